// Set union of two string lists, in place or into a new list.
#include <kest/log.h>

#include "list_internal.h"

using namespace kest::list;

namespace {

int used_bytes(const SzList *l) { return l->size - kHeader - l->free; }

// Whether one of the first `limit` items of l equals s in the given order.
bool holds(const SzList *l, int limit, const char *s, int order)
{
    if (order != KLIBC_LIST_SORT_NONE && order_of(l->sortMode) == order && limit == l->count) return search(l, s) >= 0;
    for (int i = 0; i < limit; ++i)
        if (!is_gap(l, i) && compare(order, l->items[i], s) == 0) return true;
    return false;
}

}  // namespace

extern "C" SzList *KLIBCSzListOr(SzList **dst, const SzList *src, int flags)
{
    if (!dst || !*dst || !src) {
        KERR(KERR_BAD_PARAMETER);
        return nullptr;
    }
    int dorder = order_of((*dst)->sortMode), sorder = order_of(src->sortMode);
    if (dorder != KLIBC_LIST_SORT_NONE && sorder != KLIBC_LIST_SORT_NONE && (*dst)->sortMode != src->sortMode) {
        KERR(KERR_BAD_PARAMETER);
        return nullptr;
    }
    // Items compare in the order of whichever list is sorted, by strcmp when neither is.
    int order = dorder != KLIBC_LIST_SORT_NONE ? dorder : sorder;

    SzList *fresh = nullptr;
    SzList **result = dst;
    if (flags & KLIBC_LIST_OR_NEW) {
        fresh = KLIBCSzListAlloc(kHeader + used_bytes(*dst) + used_bytes(src));
        if (!fresh) return nullptr;
        fresh->sortMode = (*dst)->sortMode;
        for (int i = 0; i < (*dst)->count; ++i) {
            if (is_gap(*dst, i)) continue;
            if (KLIBCSzListAppend(&fresh, (*dst)->items[i]) < 0) {
                KLIBCSzListFree(fresh);
                return nullptr;
            }
        }
        result = &fresh;
    } else {
        compact(*dst);
    }

    // Both unsorted into a new list: a source item is checked against the destination only.
    bool against_dst_only = fresh && dorder == KLIBC_LIST_SORT_NONE && sorder == KLIBC_LIST_SORT_NONE;
    for (int i = 0; i < src->count; ++i) {
        if (is_gap(src, i)) continue;
        const char *s = src->items[i];
        bool present =
            against_dst_only ? holds(*dst, (*dst)->count, s, order) : holds(*result, (*result)->count, s, order);
        if (present) continue;
        if (KLIBCSzListAppend(result, s) < 0) {
            KLIBCSzListFree(fresh);
            return nullptr;
        }
    }
    return *result;
}
