// Compares one key's value, ignoring ASCII case.
#include <strings.h>

#include <kest/file.h>
#include <kest/log.h>

extern "C" int KLIBCFileCheckKeyValue(const char *path, const char *key, const char *expected, int dflt)
{
    if (!path || !key || !expected) {
        KERR(KERR_BAD_PARAMETER);
        return 0;
    }
    char value[512] = {};
    int r = KLIBCFileGetKeyValue(path, key, value, sizeof value, 0);
    if (r < 0) {
        KLOGD("KLIBCFileGetKeyValue(%s) failed " KERR_TRIPLE_FMT, key, KERR_TRIPLE_ARGS);
        return 0;
    }
    if (r == 0) return dflt;
    return strcasecmp(value, expected) == 0 ? 1 : 0;
}
