/* The space and partition-size checks of the full update. */
#ifndef KEST_SPACE_CHECK_H
#define KEST_SPACE_CHECK_H

#include <stdint.h>

#include "updater.h"

#ifdef __cplusplus
extern "C" {
#endif

int CheckPackageSize(int networkInstall, UPDT_PATCH_INFO *patch);
int UPDTCheckSystemPartition(long long extractSize);
int UPDTIsSystemPartitionResizeable(uint64_t sectors);

#ifdef __cplusplus
}
#endif
#endif
