// Sorting an unsorted list by strcmp or by the case-insensitive UTF-8 order.
#include <unicode/ucol.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <kest/log.h>

#include "list_internal.h"
#include "unicode/unicode_internal.h"

using namespace kest::list;

namespace {

// The case-insensitive order compares collation keys of the upper-cased text, computed once
// per item; that is the same order as the pairwise comparison.  Items that cannot be converted
// sort after all others, by strcmp among themselves, so the order stays total.
void sort_case(SzList *l)
{
    struct Entry {
        char *item;
        bool ok;
        std::string key;
    };
    UCollator *coll = kest::unicode::collator();
    std::vector<Entry> entries;
    entries.reserve(static_cast<size_t>(l->count));
    for (int i = 0; i < l->count; ++i) {
        Entry e{l->items[i], false, {}};
        kest::malloc_ptr<UChar> upper;
        int32_t units = 0;
        if (coll && kest::unicode::upper16(e.item, upper, units) == 0) {
            int32_t n = ucol_getSortKey(coll, upper.get(), units, nullptr, 0);
            e.key.resize(static_cast<size_t>(n));
            ucol_getSortKey(coll, upper.get(), units, reinterpret_cast<uint8_t *>(e.key.data()), n);
            e.ok = n > 0;
        }
        entries.push_back(std::move(e));
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        if (a.ok != b.ok) return a.ok;
        if (!a.ok) return std::strcmp(a.item, b.item) < 0;
        return a.key < b.key;
    });
    for (int i = 0; i < l->count; ++i) l->items[i] = entries[static_cast<size_t>(i)].item;
}

}  // namespace

extern "C" void KLIBCSzListSort(SzList *list, int mode)
{
    if (!list) return;
    if (order_of(list->sortMode) == KLIBC_LIST_SORT_NONE) {
        int order = order_of(mode);
        if (order == KLIBC_LIST_SORT_STR) {
            compact(list);
            std::sort(list->items, list->items + list->count,
                      [](const char *a, const char *b) { return std::strcmp(a, b) < 0; });
        } else if (order == KLIBC_LIST_SORT_CASE) {
            compact(list);
            try {
                sort_case(list);
            } catch (const std::bad_alloc &) {
                KERR(KERR_NO_MEMORY);
                return;  // the list stays unsorted
            }
        }
    }
    list->sortMode = mode;
}
