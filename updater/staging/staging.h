/* Staging the patch on the update volume for the first boot, and the recovery patch. */
#ifndef KEST_STAGING_H
#define KEST_STAGING_H

#include "core/updater.h"
#include "space_check.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when the patch's archives are staged on the update volume (each checked first), -1 on error (logged). */
int UPDTStagePatchFiles(const UPDT_PATCH_INFO *patch);
/* Copies the patch's disk firmware tool (when there is one) onto the update volume; failures are logged. */
void UPDTSmallUpdateCopy(void);
/* 1 when the archive's checksum line is written to the list beside it, 0 on error (logged). */
int UPDTWriteChecksumFile(const char *archive);
/* Removes the files staged for the first boot (the system archive goes back into the patch when it can). */
void UPDTRemoveStagedFiles(void);
/* 0 when the recovery patch is rebuilt (the old one kept whole until then), -1 on error (logged). */
int UPDTBackupRecoverPatch(void);
/* 0 with *count names in slots, -1 on bad arguments, -5 when dir cannot be opened, -7 when size is short. */
int UPDTGetSystemPatchFileNames(const char *dir, char (*slots)[256], int size, int *count);

#ifdef __cplusplus
}

namespace updt {

// The functions above for the run `ctx` (volume, patch directory, options): the C functions obtain
// the run's context and call these.
int stage_patch_files(const UpdaterContext &ctx, const UPDT_PATCH_INFO &patch);
void small_update_copy(const UpdaterContext &ctx);
void remove_staged_files(const UpdaterContext &ctx);
int backup_recover_patch(const UpdaterContext &ctx);

}  // namespace updt
#endif
#endif
