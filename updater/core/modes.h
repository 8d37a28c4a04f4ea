// The run modes of the updater; each returns the process exit status.
#ifndef KEST_UPDATER_MODES_H
#define KEST_UPDATER_MODES_H

#include "core/updater.h"

// argv0: the program's argument zero, which names the patch directory.
// 0 when the update is installed, else its exit code (the progress record shows it negated at its stage).
int UPDTFullUpdate(UpdaterContext *ctx, const char *argv0);
// One of the pre-check results (pre_check.h).
int UPDTPreCheck(UpdaterContext *ctx);
// The hooks of the installed build (pre when `pre` is set): 0, or the failing hard pre-hook's result.
int UPDTHookRun(int pre);
// Installer only (else -1): 0 when the patch may go onto the system on disk (or none is there), else the exit code.
int UPDTDiskVersionCheck(UpdaterContext *ctx);
// 0 when the recovery patch under the root mount point verifies, else -1.
int UPDTRecoverPatchCheck(UpdaterContext *ctx);
// KESTFactoryUpdate's result: 0 when the boot loader is up to date, else -1.
int UPDTFactoryPartitionUpdate(UpdaterContext *ctx);

#endif
