/* Staging the patch on the update volume for the first boot, and the recovery patch. */
#ifndef KEST_STAGING_H
#define KEST_STAGING_H

#include "updater.h"

#ifdef __cplusplus
extern "C" {
#endif

int UPDTStagePatchFiles(const UPDT_PATCH_INFO *patch);
void UPDTSmallUpdateCopy(void);
int UPDTWriteChecksumFile(const char *archive);
void UPDTRemoveStagedFiles(void);
int UPDTBackupRecoverPatch(void);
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
