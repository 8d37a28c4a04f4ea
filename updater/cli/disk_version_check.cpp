// updater -d: may the patch in the -d directory go over the system on the internal disk?  And
// updater -f: the factory-partition update alone.
#include <kest/log.h>

#include "boot/boot.h"
#include "core/updater.h"

int UPDTDiskVersionCheck(UpdaterContext *ctx)
{
    if (!ctx->networkInstall) {
        KLOGE("Bad parameters: is network install: %d", 0);
        return -1;
    }
    char device[32];
    if (KESTSysDevicePathGet(device, sizeof device) != 0 || KESTRootPartitionMount(device) != 0) {
        KLOGE("fail to mount root partition at %s", KEST_ROOT_MOUNT);
        return updt::code(updt::ExitCode::root_not_mounted);
    }
    int result = 0, err = 0;
    UPDT_SYSTEM_INFO sys{};
    if (UPDTGetSystemInfo(KEST_ROOT_MOUNT, &sys, &err) == 0) {
        UPDT_PATCH_INFO patch{};
        if (UPDTGetPatchInfo(ctx->volume, &patch, &err) != 0 || UPDTCheckUpgradePath(&sys, &patch, 1, 1, &err) != 0)
            result = err;
    }
    updt::umount(KEST_ROOT_MOUNT, ctx->networkInstall);
    return result;
}

int UPDTFactoryPartitionUpdate(UpdaterContext *ctx) { return updt::factory_update(ctx); }
