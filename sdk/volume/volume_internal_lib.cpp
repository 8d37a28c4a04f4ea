#include "volume_internal_lib.h"

#include <cstdio>
#include <cstdlib>

#include <kest/log.h>
#include <kest/raii.h>

namespace kest::volume {

namespace {

int by_location(const VOLTAB_ROW *row, void *mask)
{
    if (!row) return VOLTAB_FILTER_FAIL;
    return (row->location & *static_cast<int *>(mask)) ? VOLTAB_FILTER_KEEP : VOLTAB_FILTER_DROP;
}

// Internal and expansion-unit volumes that serve a glusterfs brick or carry attribute bit 2 are
// left out unless the options keep them.
bool wanted(const VOLTAB_ROW *row, int options)
{
    if (row->location == VOLTAB_LOC_USB || row->location == VOLTAB_LOC_ESATA) return true;
    if (!(options & VOLUME_KEEP_GLUSTER_BRICKS) && KLIBCVolumeIsUsedByGlusterfs(row->mountPoint) == 1) return false;
    int attribute = 0;
    if (KLIBCVolumeAttributeGet(row->mountPoint, &attribute) != 0) {
        KLOGE("Failed to get volume attribute over [%s]", row->mountPoint);
        return false;
    }
    return !(attribute & 2) || (options & VOLUME_KEEP_ATTRIBUTE_2);
}

}  // namespace

int rows_at(int mask, VOLTAB_ROW **rows)
{
    VOLTAB_FILTER filter{by_location, &mask};
    return KLIBCVolumeTableEnum(rows, &filter);
}

int build_info(const VOLTAB_ROW *rows, int single, int options, VOLUME_INFO **list)
{
    VOLUME_INFO *built = nullptr;
    for (const VOLTAB_ROW *row = rows; row; row = row->next) {
        auto *node = static_cast<VOLUME_INFO *>(std::calloc(1, sizeof(VOLUME_INFO)));
        if (!node) {
            KLOGE("Fail to allocate. errno=%m");
            KERR(KERR_NO_MEMORY);
            KLIBCVolumeInfoListFree(built);
            return -1;
        }
        if (!wanted(row, options)) {
            std::free(node);
            continue;
        }
        VOLUME_PATH_NUM num{};
        if (KLIBCVolumePathNumGet(row->mountPoint, &num) != 1) {
            KLOGE("Failed to parse volume path: %s", row->mountPoint);
            std::free(node);
            KLIBCVolumeInfoListFree(built);
            return -1;
        }
        FS_INFO *fs = nullptr;
        if (FSInfoGet(row->mountPoint, &fs) < 0) KLOGE("Failed to get file system information: %s", row->mountPoint);
        node->number = num.number;
        node->type = num.type;
        node->container = row->container;
        kest::copy_cut(node->device, row->device);
        kest::copy_cut(node->mountPoint, row->mountPoint);
        if (fs) {
            node->mounted = 1;
            node->writable = row->status != VOLTAB_STATUS_CRASHED && fs->state != FS_STATE_RO;
            node->available = fs->available;
            node->total = fs->total;
            node->fsType = fs->fsType;
            FSInfoFree(fs);
        } else {
            node->fsType = -1;
        }
        node->next = built;
        built = node;
        if (single) break;
    }
    VOLUME_INFO **tail = list;
    while (*tail) tail = &(*tail)->next;
    *tail = built;
    return 0;
}

}  // namespace kest::volume

extern "C" void KLIBCVolumeInfoListFree(VOLUME_INFO *list)
{
    while (list) {
        VOLUME_INFO *next = list->next;
        std::free(list);
        list = next;
    }
}
