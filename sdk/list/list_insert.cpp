// Insertion into a string list, growing it as needed; sorted lists choose the position.
#include <cstdint>
#include <cstring>

#include <kest/log.h>

#include "list_internal.h"

using namespace kest::list;

extern "C" int KLIBCSzListInsert(SzList **list, int index, const char *str)
{
    if (!list || !*list || !str || index < 0) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    SzList *l = *list;
    if (order_of(l->sortMode) != KLIBC_LIST_SORT_NONE) {
        int pos = search(l, str);
        index = pos >= 0 ? pos : ~pos;
    }
    size_t len = std::strlen(str);
    int64_t slots = index >= l->count ? int64_t{index} - l->count + 1 : 1;
    int64_t needed = int64_t{string_cost(l, len)} + slots * kPtr;
    if (len >= INT32_MAX / 2 || needed > INT32_MAX / 2) {
        KERR(KERR_NO_MEMORY);
        return -1;
    }
    while (l->free < needed) {
        if (KLIBCSzListExpand(list) != 0) return -1;
        l = *list;
        needed = int64_t{string_cost(l, len)} + slots * kPtr;
    }
    char *copy = store(l, str, len);
    if (index < l->count) {
        std::memmove(&l->items[index + 1], &l->items[index], static_cast<size_t>(l->count - index) * sizeof(char *));
        ++l->count;
    } else {
        for (int i = l->count; i < index; ++i) l->items[i] = l->empty;
        l->count = index + 1;
    }
    l->items[index] = copy;
    l->free -= static_cast<int>(needed);
    return index;
}

extern "C" int KLIBCSzListAppend(SzList **list, const char *str)
{
    if (!list || !*list) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    return KLIBCSzListInsert(list, (*list)->count, str);
}

extern "C" int KLIBCSzListPrepend(SzList **list, const char *str) { return KLIBCSzListInsert(list, 0, str); }
