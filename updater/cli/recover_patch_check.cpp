// updater -a: is the recovery patch under a mounted root partition usable?
#include <cstdio>

#include <kest/log.h>

#include "boot/boot.h"
#include "core/updater.h"

int UPDTRecoverPatchCheck(UpdaterContext *ctx)
{
    char dir[1024];
    std::snprintf(dir, sizeof dir, "%s%s", ctx->rootMountPoint, "/.kest/patch");
    if (KESTBootVerifyPatch(dir) != 0) {
        KLOGE("fail to verify recover patch at %s", dir);
        return -1;
    }
    return 0;
}
