// Allocation, release and clearing of string lists.
#include <cstdlib>

#include <kest/log.h>

#include "list_internal.h"

namespace kest::list {

void init(SzList *l, int size, int mode)
{
    char *base = reinterpret_cast<char *>(l);
    l->size = size;
    l->count = 0;
    l->free = size - kHeader;
    l->sortMode = mode;
    l->strLow = base + size;
    l->empty = base + size - 1;
    *l->empty = '\0';
}

void compact(SzList *l)
{
    int kept = 0;
    for (int i = 0; i < l->count; ++i)
        if (!is_gap(l, i)) l->items[kept++] = l->items[i];
    l->free += (l->count - kept) * kPtr;
    l->count = kept;
}

}  // namespace kest::list

extern "C" SzList *KLIBCSzListAlloc(int size)
{
    if (size < kest::list::kMinSize) size = kest::list::kMinSize;
    auto *l = static_cast<SzList *>(std::malloc(static_cast<size_t>(size)));
    if (!l) {
        KERR(KERR_NO_MEMORY);
        return nullptr;
    }
    kest::list::init(l, size, KLIBC_LIST_SORT_NONE);
    return l;
}

extern "C" void KLIBCSzListFree(SzList *list) { std::free(list); }

extern "C" void KLIBCSzListClear(SzList *list)
{
    if (list) kest::list::init(list, list->size, list->sortMode);
}
