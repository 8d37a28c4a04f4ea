// Trims the characters of a caller's set (by default blanks) from both ends.
#include <kest/log.h>
#include <kest/str.h>

#include "string_internal.h"

extern "C" int KLIBCStrTrim(char *src, char *dst, const char *set)
{
    if (!src || (dst && kest::str::overlaps(src, dst))) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    return kest::str::trim_into(src, dst ? dst : src, set ? set : kest::str::kBlanks, false);
}
