// The boot-partition phase of the full update and its rollback.
#ifndef KEST_BOOT_UPDATE_H
#define KEST_BOOT_UPDATE_H

#include "patch_info.h"
#include "updater.h"

namespace updt {

// Enters the patch directory: argument zero cut at its last '/', or "<volume>/vud@uz"; stores its
// absolute path in ctx->patchDir.  Once that is stored, enters the stored path again.  0, or -1
// (logged).
int enter_patch_dir(UpdaterContext *ctx, const char *argv0);

struct BootPhase {
    UpdaterContext *ctx;
    const char *argv0;
    KEST_PATCH_INFO table[KEST_BOOT_IMAGE_COUNT] = {};
    int saved_dir = -1;  // taken again while the patch directory is current
    bool flash_skipped = false;
    bool changed = false;  // the boot partitions hold the new files
    bool needs_rollback = false;

    // 0, or the update's exit code with `stage` set.
    int run(char &stage);
    // Restores the previous files (not in group update, not when the phase was skipped), removes
    // the staged files, then ends the update.
    void rollback();
    // Removes the backup directory (unless told not to) and returns to the remembered directory:
    // 0, or -1 when returning failed.
    int end(bool remove_backup);
    int restore_dir();
};

}  // namespace updt

#endif
