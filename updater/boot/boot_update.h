// The boot-partition phase of the full update and its rollback.
#ifndef KEST_BOOT_UPDATE_H
#define KEST_BOOT_UPDATE_H

#include <kest/raii.h>

#include "core/updater.h"
#include "patch_info.h"

namespace updt {

// KESTBootBackupImages, KESTBootInstallImages and KESTBootRestoreImages for the run `ctx` (its
// backup directory on the volume, patch directory and boot medium).
int boot_backup_images(const UpdaterContext &ctx, KEST_PATCH_INFO *table, int count);
int boot_install_images(const UpdaterContext &ctx, KEST_PATCH_INFO *table, int count, bool smallUpdate);
int boot_restore_images(const UpdaterContext &ctx, KEST_PATCH_INFO *table, int count);
// KESTFactoryUpdate for the run `ctx` (null: no backup of the first partition's files).
int factory_update(const UpdaterContext *ctx);

// Enters the patch directory: argument zero cut at its last '/', or "<volume>/vud@uz"; stores its
// absolute path in ctx->patchDir.  Once that is stored, enters the stored path again.  0, or -1
// (logged).
int enter_patch_dir(UpdaterContext *ctx, const char *argv0);

// The outcome of a phase of the full update: exit code 0, or the code and stage of its failure.
struct PhaseResult {
    int code = 0;
    Stage stage = Stage::start;
    bool rollback = false;  // the failure undoes the boot partitions
    bool failed() const { return code != 0; }
};

struct BootPhase {
    UpdaterContext *ctx;
    const char *argv0;
    KEST_PATCH_INFO table[KEST_BOOT_IMAGE_COUNT] = {};
    kest::unique_fd saved_dir{};  // taken again while the patch directory is current
    bool flash_skipped = false;
    bool changed = false;  // the boot partitions hold the new files

    // The code 0, or the update's exit code and stage; `rollback` when the new files are in place.
    PhaseResult run();
    // Restores the previous files (not in group update, not when the phase was skipped), removes
    // the staged files, then ends the update.
    void rollback();
    // Removes the backup directory (unless told not to) and returns to the remembered directory:
    // 0, or -1 when returning failed.
    int end(bool remove_backup);
    // Returns to the remembered directory and lets it go: 0 (also when none is held), or -1.
    int restore_dir();
};

}  // namespace updt

#endif
