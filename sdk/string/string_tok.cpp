// Splitting at delimiter characters, skipping empty fields.
#include <cstring>

#include <kest/log.h>
#include <kest/raii.h>
#include <kest/str.h>

#include "string_internal.h"

extern "C" int KLIBCStrTok(const char *str, const char *delim, SzList **list)
{
    if (!str || !delim || !list || !*list) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    kest::malloc_ptr<char> copy{strdup(str)};
    if (!copy) {
        KERR(KERR_NO_MEMORY);
        return -1;
    }
    return kest::str::append_fields(copy.get(), delim, list, KLIBCStrSepSkipEmpty);
}
