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

SzList *KLIBCSzListAlloc(int size);
void KLIBCSzListFree(SzList *list);
int KLIBCSzListInsert(SzList **list, int index, const char *str);
int KLIBCSzListAppend(SzList **list, const char *str);
int KLIBCSzListPrepend(SzList **list, const char *str);
const char *KLIBCSzListGet(const SzList *list, int index);
int KLIBCSzListFind(const SzList *list, const char *str);
int KLIBCSzListCaseFind(const SzList *list, const char *str);
const char *KLIBCSzListRemove(SzList *list, int index);
const char *KLIBCSzListRemoveFirst(SzList *list);
const char *KLIBCSzListRemoveLast(SzList *list);
void KLIBCSzListClear(SzList *list);
int KLIBCSzListDump2Str(const SzList *list, const char *sep, char *out, int size);
void KLIBCSzListSort(SzList *list, int mode);
SzList *KLIBCSzListOr(SzList **dst, const SzList *src, int flags);

SzHash *KLIBCSzHashAlloc(int size);
void KLIBCSzHashFree(SzHash *hash);
int KLIBCSzHashSetValue(SzHash **hash, const char *key, const char *value);
const char *KLIBCSzHashGetValue(const SzHash *hash, const char *key);
const char *KLIBCSzHashRemoveKey(SzHash *hash, const char *key);
int KLIBCSzHashEnumKey(const SzHash *hash, SzList **list);

#ifdef __cplusplus
}
#endif
#endif
