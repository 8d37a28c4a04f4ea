/* The space and partition-size checks of the full update. */
#ifndef KEST_SPACE_CHECK_H
#define KEST_SPACE_CHECK_H

#include <stdint.h>

#include "core/updater.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when the patch fits and may go on (*patch read), else the update's exit code (5, 12, 16, or the readers'). */
int CheckPackageSize(int networkInstall, UPDT_PATCH_INFO *patch);
/* 1 when the system partition can hold extractSize KB plus the margin, 0 when not or unknown (logged). */
int UPDTCheckSystemPartition(long long extractSize);
/* 1 when a system partition of sectors (530082 or 273042) has room to grow before the data partition, else 0. */
int UPDTIsSystemPartitionResizeable(uint64_t sectors);

#ifdef __cplusplus
}

namespace updt {

// Is there room for the packages on some internal volume?  The walk over the mounted "/volume"
// file systems, in mount order, ends at the first internal volume with more than the need
// available; logged under the name of the check that walks (`check`), a failed enumeration and a
// walk that found no room or passed external volumes.
struct VolumeRoom {
    enum Outcome { room, external_only, no_room, no_list, enum_failed } outcome;
    int listed = 0;  // volumes listed
    int external = 0;  // external volumes passed before the walk ended
    int error = 0;  // the error code of a failed enumeration
};
VolumeRoom volume_room(long long need_kb, const char *check);

// CheckPackageSize for the patch in `patchDir`: 0 when the patch fits, else the refusal's code.
int check_package_size(const char *patchDir, bool networkInstall, UPDT_PATCH_INFO *patch);

}  // namespace updt
#endif
#endif
