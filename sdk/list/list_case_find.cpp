// Case-insensitive search: binary in a case-sorted list, linear otherwise; gaps are never found.
#include <kest/log.h>
#include <kest/str.h>

#include "list_internal.h"

using namespace kest::list;

extern "C" int KLIBCSzListCaseFind(const SzList *list, const char *str)
{
    if (!list || !str || order_of(list->sortMode) == KLIBC_LIST_SORT_STR) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    if (order_of(list->sortMode) == KLIBC_LIST_SORT_CASE) {
        int pos = search(list, str);
        return pos >= 0 ? pos : -1;
    }
    for (int i = 0; i < list->count; ++i)
        if (!is_gap(list, i) && KLIBCUnicodeUTF8StrCaseCmp(list->items[i], str) == 0) return i;
    return -1;
}
