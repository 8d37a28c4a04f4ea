// Removal frees only the pointer slot; the string's bytes come back when the list next grows.
#include <cstring>

#include <kest/log.h>

#include "list_internal.h"

extern "C" const char *KLIBCSzListRemove(SzList *list, int index)
{
    if (!list || index < 0 || index >= list->count) {
        KERR(KERR_BAD_PARAMETER);
        return nullptr;
    }
    char *removed = list->items[index];
    std::memmove(&list->items[index], &list->items[index + 1],
                 static_cast<size_t>(list->count - index - 1) * sizeof(char *));
    --list->count;
    list->free += kest::list::kPtr;
    return removed;
}

extern "C" const char *KLIBCSzListRemoveFirst(SzList *list) { return KLIBCSzListRemove(list, 0); }

extern "C" const char *KLIBCSzListRemoveLast(SzList *list)
{
    if (!list) {
        KERR(KERR_BAD_PARAMETER);
        return nullptr;
    }
    return KLIBCSzListRemove(list, list->count - 1);
}
