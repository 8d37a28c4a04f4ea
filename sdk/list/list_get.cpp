#include <kest/log.h>

#include "list_internal.h"

extern "C" const char *KLIBCSzListGet(const SzList *list, int index)
{
    if (!list || index < 0 || index >= list->count) {
        KERR(KERR_BAD_PARAMETER);
        return nullptr;
    }
    return list->items[index];
}
