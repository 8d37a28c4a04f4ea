// The comparison and binary search shared by the sorted-list operations.
#include <cstring>

#include <kest/str.h>

#include "list_internal.h"

namespace kest::list {

int compare(int order, const char *a, const char *b)
{
    if (order == KLIBC_LIST_SORT_CASE) return KLIBCUnicodeUTF8StrCaseCmp(a, b);
    int c = std::strcmp(a, b);
    return (c > 0) - (c < 0);
}

int search(const SzList *l, const char *s)
{
    int order = order_of(l->sortMode);
    int lo = 0, hi = l->count - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        int c = compare(order, l->items[mid], s);
        if (c == -2) break;  // the comparison failed: insert at the current lower bound
        if (c < 0)
            lo = mid + 1;
        else if (c > 0)
            hi = mid - 1;
        else
            return mid;
    }
    return ~lo;
}

}  // namespace kest::list
