// The internal and expansion-unit volumes, sorted by number.
#include <kest/log.h>

#include "volume_internal_lib.h"

namespace {

VOLUME_INFO *sorted_by_number(VOLUME_INFO *list)
{
    VOLUME_INFO *sorted = nullptr;
    while (list) {
        VOLUME_INFO *node = list;
        list = list->next;
        VOLUME_INFO **at = &sorted;
        while (*at && (*at)->number <= node->number) at = &(*at)->next;
        node->next = *at;
        *at = node;
    }
    return sorted;
}

}  // namespace

extern "C" VOLUME_INFO *KLIBCVolumeMountVolInfoEnum(int single, int options)
{
    VOLTAB_ROW *rows = nullptr;
    if (kest::volume::rows_at(VOLTAB_LOC_INTERNAL | VOLTAB_LOC_EUNIT, &rows) != 0) {
        KLOGE("Fail to enum volume table");
        KERR(KERR_VOLUME_TABLE_FAILED);
        return nullptr;
    }
    VOLUME_INFO *list = nullptr;
    if (kest::volume::build_info(rows, single, options, &list) != 0) {
        KLOGE("Fail to get vol info list by vol tab list");
        KERR(KERR_VOLUME_INFO_FAILED);
        KLIBCVolumeTableFree(rows);
        return nullptr;
    }
    KLIBCVolumeTableFree(rows);
    KLIBCErrSet(0, KEST_UNIT, __LINE__);
    return sorted_by_number(list);
}
