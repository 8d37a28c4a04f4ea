// The upgrade-path rule: which installed systems a patch may go onto.
#include <cstdio>

#include <kest/log.h>

#include "exit_codes.h"
#include "updater.h"
#include "version_rules.h"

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

int updt::upgrade_path_rule(const UPDT_SYSTEM_INFO &sys, const UPDT_PATCH_INFO &patch, bool networkInstall,
                            bool sameBuild, const char **message)
{
    if (sys.major <= 1 || patch.major <= 1) return updt::code(updt::ExitCode::major_too_old);
    if (!networkInstall && sys.buildNumber <= kOldestDirectBuild) {
        if (message) *message = minimum_version_message(sys);
        return updt::code(updt::ExitCode::system_too_old);
    }
    bool newer =
        networkInstall || sameBuild ? patch.buildNumber >= sys.buildNumber : patch.buildNumber > sys.buildNumber;
    return updt::code(newer ? updt::ExitCode::ok : updt::ExitCode::build_not_newer);
}

extern "C" int UPDTCheckUpgradePath(const UPDT_SYSTEM_INFO *sys, const UPDT_PATCH_INFO *patch, int networkInstall,
                                    int sameBuild, int *err)
{
    if (!sys || !patch || !err) {
        KLOGE("bad parameters");
        return -1;
    }
    const char *message = nullptr;
    const int code = updt::upgrade_path_rule(*sys, *patch, networkInstall, sameBuild, &message);
    if (code == updt::code(updt::ExitCode::major_too_old)) {
        KLOGE("orgMajorVersion=%d, patch version: %d", sys->major, patch->major);
    } else if (code == updt::code(updt::ExitCode::system_too_old)) {
        KLOGE("orgKXMVersion=%d", sys->version);
        if (UPDTSetExtraMsg(message) < 0) KLOGE("Failed to KLIBCFileSetKeyValue" KERR_TRIPLE_FMT, KERR_TRIPLE_ARGS);
    } else {
        KLOGE("orgBuildNumber = %d, newBuildNumber=%d", sys->buildNumber, patch->buildNumber);
    }
    if (code != 0) {
        *err = code;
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
