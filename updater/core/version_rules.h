// The version records and the upgrade-path rule for programs that judge a patch without
// installing it (the patch verifier): the same readers and rule as the update, without the
// message file and update log that the update writes.
#ifndef KEST_VERSION_RULES_H
#define KEST_VERSION_RULES_H

#include "updater.h"

namespace updt {

// The installed system's record from its two files; `root` only names the system in log lines.
// 0, or -1 with the error code set (as UPDTGetSystemInfo).
int read_system_info(const char *kestinfo, const char *version, const char *root, UPDT_SYSTEM_INFO *info, int *err);

// The upgrade-path rule: 0 when the patch may go onto the system, else its error code (13, 20,
// 10).  With 20, `message` is the sentence telling the user which release to install first.
int upgrade_path_rule(const UPDT_SYSTEM_INFO &sys, const UPDT_PATCH_INFO &patch, bool networkInstall, bool sameBuild,
                      const char **message);

}  // namespace updt

#endif
