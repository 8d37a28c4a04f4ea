// The valid base service files; broken ones are moved into the error directory.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include <kest/file.h>
#include <kest/log.h>
#include <kest/service.h>

#include "servicecfg_internal.h"

namespace {
// Broken files of one name kept side by side in the error directory.
constexpr int kKeptCopies = 1000;
}  // namespace

namespace kest::servicecfg {

std::string move_to_error_dir(const char *path, const char *name, bool keep_earlier)
{
    const char *error_dir = KLIBC_SERVICE_BASE_DIR "/error";
    if (::mkdir(error_dir, 0755) != 0 && errno != EEXIST) KLOGE("Failed to mkdir [%s] errno=%d/%m", error_dir, errno);
    std::string moved = std::string(error_dir) + "/" + name;
    if (!keep_earlier) {
        if (std::rename(path, moved.c_str()) == 0) return moved;
    } else {
        for (int n = 1; n <= kKeptCopies; ++n) {
            if (::renameat2(AT_FDCWD, path, AT_FDCWD, moved.c_str(), RENAME_NOREPLACE) == 0) return moved;
            if (errno != EEXIST) break;
            moved = std::string(error_dir) + "/" + name + "." + std::to_string(n);
        }
    }
    KLOGE("Failed to move file [%s] to [%s] errno=%d/%m", path, moved.c_str(), errno);
    return {};
}

}  // namespace kest::servicecfg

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
    for (int i = 0; i < names->count; ++i) {
        const char *name = KLIBCSzListGet(names, i);
        if (!std::string_view{name}.ends_with(".cfg")) continue;
        char path[4096];
        (void)std::snprintf(path, sizeof path, "%s/%s", KLIBC_SERVICE_BASE_DIR, name);  // a file name fits
        if (KLIBCServiceCfgValidate(path) == 0) {
            KLIBCSzListAppend(list, path);
            continue;
        }
        kest::servicecfg::move_to_error_dir(path, name, false);
    }
    KLIBCSzListFree(names);
    return 0;
}
