// Joins the items with a separator into the caller's buffer.
#include <cstring>

#include <kest/log.h>

#include "list_internal.h"

extern "C" int KLIBCSzListDump2Str(const SzList *list, const char *sep, char *out, int size)
{
    if (!list || !sep || !out || size < 1) {
        KERR(KERR_BAD_PARAMETER);
        KLOGE("Parameter error");
        return -1;
    }
    std::memset(out, 0, static_cast<size_t>(size));
    size_t seplen = std::strlen(sep);
    size_t used = 0;
    for (int i = 0; i < list->count; ++i) {
        size_t len = std::strlen(list->items[i]);
        size_t add = len + (i > 0 ? seplen : 0);
        if (used + add >= static_cast<size_t>(size)) {
            KERR(KERR_STRING_TOO_LONG);
            return -1;
        }
        if (i > 0) std::memcpy(out + used, sep, seplen);  // NOLINT(bugprone-not-null-terminated-result): zeroed above
        std::memcpy(out + used + (add - len), list->items[i], len);
        used += add;
    }
    return static_cast<int>(used);
}
