// Whether a line carries a key; the line is cut at the '=' that ends its key text.
#include <cstring>

#include <kest/file.h>
#include <kest/log.h>

#include "kv_internal.h"

extern "C" int KLIBCFileLineKeyMatch(char *line, const char *key)
{
    if (!line || !key) {
        KERR(KERR_BAD_PARAMETER);
        return 0;
    }
    auto l = kest::kv::split(line);
    if (!l) return 0;
    if (l->rest) line[l->key.data() + l->key.size() - line] = '\0';
    return kest::kv::carries(*l, key) ? 1 : 0;
}
