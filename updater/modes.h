// The run modes of the updater; each returns the process exit status.
#ifndef KEST_UPDATER_MODES_H
#define KEST_UPDATER_MODES_H

#include "updater.h"

// argv0: the program's argument zero, which names the patch directory.
int UPDTFullUpdate(UpdaterContext *ctx, const char *argv0);
int UPDTPreCheck(UpdaterContext *ctx);
int UPDTHookRun(int pre);
int UPDTDiskVersionCheck(UpdaterContext *ctx);
int UPDTRecoverPatchCheck(UpdaterContext *ctx);
int UPDTFactoryPartitionUpdate(UpdaterContext *ctx);

#endif
