// The valid base service files; broken ones are moved into the error directory.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include <kest/file.h>
#include <kest/log.h>
#include <kest/service.h>

extern "C" int KLIBCServiceCfgEnum(SzList **list)
{
    if (!list || !*list) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    SzList *names = KLIBCSzListAlloc(1024);
    if (!names) return -1;
    if (KLIBCFileEnumDir(KLIBC_SERVICE_BASE_DIR, nullptr, &names, KLIBC_MATCH_REG) < 0) {
        KLIBCSzListFree(names);
        return -1;
    }
    const char *error_dir = KLIBC_SERVICE_BASE_DIR "/error";
    for (int i = 0; i < names->count; ++i) {
        const char *name = KLIBCSzListGet(names, i);
        if (!std::string_view{name}.ends_with(".cfg")) continue;
        char path[4096];
        std::snprintf(path, sizeof path, "%s/%s", KLIBC_SERVICE_BASE_DIR, name);
        if (KLIBCServiceCfgValidate(path) == 0) {
            KLIBCSzListAppend(list, path);
            continue;
        }
        if (::mkdir(error_dir, 0755) != 0 && errno != EEXIST)
            KLOGE("Failed to mkdir [%s] errno=%d/%m", error_dir, errno);
        char moved[4096];
        std::snprintf(moved, sizeof moved, "%s/%s", error_dir, name);
        if (std::rename(path, moved) != 0) KLOGE("Failed to move file [%s] to [%s] errno=%d/%m", path, moved, errno);
    }
    KLIBCSzListFree(names);
    return 0;
}
