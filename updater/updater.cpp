// The upgrade-path rule: which installed systems a patch may go onto.
#include <cstdio>

#include <kest/log.h>

#include "updater.h"

namespace {

// The last directly upgradable build; older systems must take an intermediate release first.
constexpr int kOldestDirectBuild = 7320;

const char *minimum_version_message(const UPDT_SYSTEM_INFO &sys)
{
    if (sys.version <= 200) return "Please upgrade to KXM 2.1 first.";
    if (sys.version <= 402) return "Please upgrade to KXM 4.3 first.";
    if (sys.version <= 499) return "Please upgrade to KXM 5.0 first.";
    if (sys.buildNumber > 5564) return "Please upgrade to KXM 6.0-7321 first.";
    return "Please upgrade to KXM 5.2-5565 first.";
}

}  // namespace

extern "C" int UPDTCheckUpgradePath(const UPDT_SYSTEM_INFO *sys, const UPDT_PATCH_INFO *patch, int networkInstall,
                                    int sameBuild, int *err)
{
    if (!sys || !patch || !err) {
        KLOGE("bad parameters");
        return -1;
    }
    if (sys->major <= 1 || patch->major <= 1) {
        KLOGE("orgMajorVersion=%d, patch version: %d", sys->major, patch->major);
        *err = 13;
        return -1;
    }
    if (!networkInstall && sys->buildNumber <= kOldestDirectBuild) {
        KLOGE("orgKXMVersion=%d", sys->version);
        if (UPDTSetExtraMsg(minimum_version_message(*sys)) < 0)
            KLOGE("Failed to KLIBCFileSetKeyValue" KERR_TRIPLE_FMT, KERR_TRIPLE_ARGS);
        *err = 20;
        return -1;
    }
    bool newer = networkInstall || sameBuild ? patch->buildNumber >= sys->buildNumber
                                             : patch->buildNumber > sys->buildNumber;
    KLOGE("orgBuildNumber = %d, newBuildNumber=%d", sys->buildNumber, patch->buildNumber);
    if (!newer) {
        *err = 10;
        return -1;
    }
    char line[256];
    if (sys->productVersion[0])
        std::snprintf(line, sizeof line, "Upgrade from version %s.%d to version %s.%d", sys->productVersion,
                      sys->buildNumber, patch->productVersion, patch->buildNumber);
    else
        std::snprintf(line, sizeof line, "Upgrade from version %d.%d.%d.%d to version %s.%d", sys->major, sys->minor,
                      sys->buildPhase, sys->buildNumber, patch->productVersion, patch->buildNumber);
    UPDTWriteUpdateLog(line);
    return 0;
}
