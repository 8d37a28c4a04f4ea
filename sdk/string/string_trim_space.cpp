// Trims TAB, LF, CR and SPACE and then one pair of enclosing double quotes.
#include <kest/log.h>
#include <kest/str.h>

#include "string_internal.h"

extern "C" int KLIBCStrTrimSpace(char *src, char *dst)
{
    if (!src || (dst && kest::str::overlaps(src, dst))) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    return kest::str::trim_into(src, dst ? dst : src, kest::str::kBlanks, true);
}
