// Splitting at delimiter characters, skipping empty fields.
#include <cstring>

#include <kest/log.h>
#include <kest/raii.h>
#include <kest/str.h>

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
    int n = 0;
    char *cursor = copy.get();
    while (char *field = KLIBCStrSepSkipEmpty(&cursor, delim)) {
        if (KLIBCSzListAppend(list, field) < 0) return -1;
        ++n;
    }
    return n;
}
