// Exact search: binary in a strcmp-sorted list, linear otherwise; gaps are never found.
#include <cstring>

#include <kest/log.h>

#include "list_internal.h"

using namespace kest::list;

extern "C" int KLIBCSzListFind(const SzList *list, const char *str)
{
    if (!list || !str || order_of(list->sortMode) == KLIBC_LIST_SORT_CASE) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    if (order_of(list->sortMode) == KLIBC_LIST_SORT_STR) {
        int pos = search(list, str);
        return pos >= 0 ? pos : -1;
    }
    for (int i = 0; i < list->count; ++i)
        if (!is_gap(list, i) && std::strcmp(list->items[i], str) == 0) return i;
    return -1;
}
