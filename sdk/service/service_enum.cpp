// The names of the services with a valid base file.
#include <cstdio>
#include <cstring>

#include <kest/log.h>
#include <kest/service.h>

extern "C" int KLIBCServiceEnum(SzList **list)
{
    if (!list || !*list) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    SzList *paths = KLIBCSzListAlloc(512);
    if (!paths || KLIBCServiceCfgEnum(&paths) != 0) {
        KLIBCSzListFree(paths);
        return -1;
    }
    for (int i = 0; i < paths->count; ++i) {
        const char *path = KLIBCSzListGet(paths, i);
        const char *slash = std::strrchr(path, '/');
        char name[255];
        (void)std::snprintf(name, sizeof name, "%s", slash ? slash + 1 : path);  // cut to the buffer
        size_t len = std::strlen(name);
        name[len >= 4 ? len - 4 : 0] = '\0';  // the ".cfg"
        if (KLIBCSzListAppend(list, name) < 0) break;
    }
    KLIBCSzListFree(paths);
    return 0;
}
