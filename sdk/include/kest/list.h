/* String lists and string hashes.  Each container is one heap block that owns copies of its
 * strings: one free() releases it, and it moves when it grows (functions that may grow it take
 * the address of the caller's pointer). */
#ifndef KEST_LIST_H
#define KEST_LIST_H

#ifdef __cplusplus
extern "C" {
#endif

#define KLIBC_LIST_SORT_NONE 0x00
#define KLIBC_LIST_SORT_STR  0x01 /* kept sorted by strcmp */
#define KLIBC_LIST_SORT_CASE 0x10 /* kept sorted by the case-insensitive UTF-8 comparison */

#define KLIBC_LIST_OR_NEW 0x1000 /* KLIBCSzListOr: build a new list */

typedef struct SzList {
    int size; /* bytes in the whole block */
    int count; /* items */
    int free; /* bytes free between the pointer array and the strings */
    int sortMode; /* KLIBC_LIST_SORT_* */
    char *strLow; /* lowest byte used by strings */
    char *empty; /* the block's last byte, always NUL: the shared empty string of gaps */
    char *items[]; /* `count` item pointers */
} SzList;

typedef struct SzHashSlot {
    char *key;
    char *value;
} SzHashSlot;

typedef struct SzHash {
    int size; /* capacity of the string area */
    int free; /* bytes left in the string area */
    int buckets; /* slots in the bucket array */
    int count; /* live keys */
    char *next; /* where the next string goes */
    SzHashSlot slots[]; /* `buckets` slots, then the string area */
} SzHash;

/* A new empty unsorted list of size bytes (at least the minimum), NULL when out of memory. */
SzList *KLIBCSzListAlloc(int size);
/* Releases the list (NULL is fine). */
void KLIBCSzListFree(SzList *list);
/* The index the copy of str went to (a sorted list chooses it; gaps fill up to index), -1 on error. */
int KLIBCSzListInsert(SzList **list, int index, const char *str);
/* The new item's index (a sorted list chooses it), -1 on error. */
int KLIBCSzListAppend(SzList **list, const char *str);
/* The new item's index, 0 unless the list is sorted; -1 on error. */
int KLIBCSzListPrepend(SzList **list, const char *str);
/* The item at index (the empty string for a gap), NULL when index is out of range. */
const char *KLIBCSzListGet(const SzList *list, int index);
/* The index of an item equal to str, -1 when none or on error (also for a case-sorted list). */
int KLIBCSzListFind(const SzList *list, const char *str);
/* The index of an item equal to str ignoring case, -1 when none or on error (also for a strcmp-sorted list). */
int KLIBCSzListCaseFind(const SzList *list, const char *str);
/* The removed item (its bytes stay until the list grows or is cleared), NULL when index is out of range. */
const char *KLIBCSzListRemove(SzList *list, int index);
/* KLIBCSzListRemove of the first item: the item, NULL when the list is empty. */
const char *KLIBCSzListRemoveFirst(SzList *list);
/* KLIBCSzListRemove of the last item: the item, NULL when the list is empty. */
const char *KLIBCSzListRemoveLast(SzList *list);
/* Empties the list, keeping its size and sort mode (NULL is fine). */
void KLIBCSzListClear(SzList *list);
/* The length of the items joined by sep in out, -1 when they do not fit in size bytes or on error. */
int KLIBCSzListDump2Str(const SzList *list, const char *sep, char *out, int size);
/* Sorts an unsorted list as mode asks and keeps it sorted from now on; a sorted list only takes the mode. */
void KLIBCSzListSort(SzList *list, int mode);
/* The union (*dst, or a new list with KLIBC_LIST_OR_NEW, for the caller to free), NULL on error. */
SzList *KLIBCSzListOr(SzList **dst, const SzList *src, int flags);

/* A new empty hash with at least size bytes for strings, NULL when out of memory. */
SzHash *KLIBCSzHashAlloc(int size);
/* Releases the hash (NULL is fine). */
void KLIBCSzHashFree(SzHash *hash);
/* The key's slot (>= 0) after adding or replacing its value, -1 on error. */
int KLIBCSzHashSetValue(SzHash **hash, const char *key, const char *value);
/* The key's value, NULL when absent. */
const char *KLIBCSzHashGetValue(const SzHash *hash, const char *key);
/* The removed key's value (valid until the hash next grows), NULL when absent. */
const char *KLIBCSzHashRemoveKey(SzHash *hash, const char *key);
/* The number of keys, each appended to *list when list is not NULL; -1 on error. */
int KLIBCSzHashEnumKey(const SzHash *hash, SzList **list);

#ifdef __cplusplus
}
#endif
#endif
