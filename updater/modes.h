// The run modes of the updater; each returns the process exit status.
#ifndef KEST_UPDATER_MODES_H
#define KEST_UPDATER_MODES_H

#include "updater.h"

int UPDTFullUpdate(UpdaterContext *ctx);
int UPDTPreCheck(UpdaterContext *ctx);
int UPDTHookRun(int pre);
int UPDTDiskVersionCheck(UpdaterContext *ctx);
int UPDTRecoverPatchCheck(UpdaterContext *ctx);
int UPDTFactoryPartitionUpdate(UpdaterContext *ctx);

#endif
