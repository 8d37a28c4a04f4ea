// Internals shared by the list and hash units.
#ifndef KEST_LIST_INTERNAL_H
#define KEST_LIST_INTERNAL_H

#include <cstddef>
#include <cstring>

#include <kest/list.h>

namespace kest::list {

inline constexpr int kHeader = static_cast<int>(offsetof(SzList, items));
inline constexpr int kMinSize = 512;
inline constexpr int kPtr = static_cast<int>(sizeof(char *));

inline char *block_end(SzList *l) { return reinterpret_cast<char *>(l) + l->size; }
inline bool is_gap(const SzList *l, int i) { return l->items[i] == l->empty; }

// Which comparison orders the list: 0 none, 1 strcmp, 0x10 case-insensitive UTF-8.
inline int order_of(int mode)
{
    if (mode & KLIBC_LIST_SORT_STR) return KLIBC_LIST_SORT_STR;
    if (mode & KLIBC_LIST_SORT_CASE) return KLIBC_LIST_SORT_CASE;
    return KLIBC_LIST_SORT_NONE;
}

// String bytes one more item of `len` characters costs.  The block's last byte is the shared
// empty string of gaps; an empty item stored first would land exactly on it and become
// indistinguishable from a gap, so that item takes one extra byte.
inline int string_cost(const SzList *l, size_t len)
{
    bool at_end = l->strLow == reinterpret_cast<const char *>(l) + l->size;
    return static_cast<int>(len) + 1 + (len == 0 && at_end ? 1 : 0);
}

// Copies s below strLow (the caller has checked the space) and returns the copy.
inline char *store(SzList *l, const char *s, size_t len)
{
    int cost = string_cost(l, len);
    l->strLow -= cost;
    std::memcpy(l->strLow, s, len + 1);
    if (cost > static_cast<int>(len) + 1) l->strLow[1] = '\0';
    return l->strLow;
}

// Resets a block of `size` bytes to an empty list with the given mode.
void init(SzList *l, int size, int mode);

// Binary search over the items in the list's order: the index of an equal item, or the bitwise
// complement of the insertion point.
int search(const SzList *l, const char *s);

// Compares in the list's order (strcmp or the case-insensitive UTF-8 comparison, -2 on failure).
int compare(int order, const char *a, const char *b);

// Drops the gaps, moving later items down.
void compact(SzList *l);

}  // namespace kest::list

// Doubles the list's block (the old list stays valid on failure); -1 with KERR_NO_MEMORY.
int KLIBCSzListExpand(SzList **list);

#endif
