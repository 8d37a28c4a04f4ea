// Case-insensitive comparison in the root locale's collation order.
#include <kest/log.h>
#include <kest/str.h>

#include "unicode_internal.h"

extern "C" int KLIBCUnicodeUTF8StrCaseCmp(const char *a, const char *b)
{
    if (!a || !b) {
        KERR(KERR_BAD_PARAMETER);
        return -2;
    }
    UCollator *coll = kest::unicode::collator();
    if (!coll) return -2;
    kest::malloc_ptr<UChar> ua, ub;
    int32_t la = 0, lb = 0;
    if (int code = kest::unicode::upper16(a, ua, la); code != 0) {
        KERR(code);
        return -2;
    }
    if (int code = kest::unicode::upper16(b, ub, lb); code != 0) {
        KERR(code);
        return -2;
    }
    switch (ucol_strcoll(coll, ua.get(), la, ub.get(), lb)) {
    case UCOL_LESS:
        return -1;
    case UCOL_GREATER:
        return 1;
    default:
        return 0;
    }
}
