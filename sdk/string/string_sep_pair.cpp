// Splits "key=value" once at the first '=' and appends the trimmed key and value.
#include <cstring>

#include <kest/log.h>
#include <kest/raii.h>
#include <kest/str.h>

extern "C" int KLIBCStrSepPair(const char *str, SzList **list)
{
    if (!str || !list || !*list) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    kest::malloc_ptr<char> copy{strdup(str)};
    if (!copy) {
        KERR(KERR_NO_MEMORY);
        return -1;
    }
    char *cursor = copy.get();
    char *key = strsep(&cursor, "=");
    if (KLIBCStrTrimSpace(key, nullptr) <= 0 || !cursor) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    if (KLIBCSzListAppend(list, key) < 0) return -1;
    KLIBCStrTrimSpace(cursor, nullptr);
    if (KLIBCSzListAppend(list, cursor) < 0) return -1;
    return 0;
}
