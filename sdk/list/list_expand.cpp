// Growth of a string list: a block of twice the size, strings repacked in item order, so the
// bytes of removed items are reclaimed.
#include <climits>
#include <cstdlib>

#include <kest/log.h>

#include "list_internal.h"

using namespace kest::list;

int KLIBCSzListExpand(SzList **list)
{
    SzList *old = *list;
    if (old->size > INT_MAX / 2) {
        KERR(KERR_NO_MEMORY);
        return -1;
    }
    int size = old->size * 2;
    auto *l = static_cast<SzList *>(std::malloc(static_cast<size_t>(size)));
    if (!l) {
        KERR(KERR_NO_MEMORY);
        return -1;
    }
    init(l, size, old->sortMode);
    for (int i = 0; i < old->count; ++i) {
        if (is_gap(old, i)) {
            l->items[i] = l->empty;
            l->free -= kPtr;
            continue;
        }
        size_t len = std::strlen(old->items[i]);
        l->free -= string_cost(l, len) + kPtr;
        l->items[i] = store(l, old->items[i], len);
    }
    l->count = old->count;
    std::free(old);
    *list = l;
    return 0;
}
