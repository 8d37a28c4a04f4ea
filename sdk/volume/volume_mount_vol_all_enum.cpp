// All volumes at the locations of a mask: internal ones first (sorted), external ones after.
#include <kest/log.h>

#include "volume_internal_lib.h"

extern "C" VOLUME_INFO *KLIBCVolumeMountVolAllEnum(int single, int mask, int options)
{
    if (mask == 0) mask = VOLTAB_LOC_INTERNAL;
    VOLUME_INFO *list = nullptr;
    if (mask & (VOLTAB_LOC_INTERNAL | VOLTAB_LOC_EUNIT)) list = KLIBCVolumeMountVolInfoEnum(single, options);
    if (mask & (VOLTAB_LOC_USB | VOLTAB_LOC_ESATA)) {
        VOLTAB_ROW *rows = nullptr;
        if (kest::volume::rows_at(mask & (VOLTAB_LOC_USB | VOLTAB_LOC_ESATA), &rows) != 0 ||
            kest::volume::build_info(rows, single, 0, &list) != 0)
            KLOGE("Fail to enum external volume");
        KLIBCVolumeTableFree(rows);
    }
    return list;
}
