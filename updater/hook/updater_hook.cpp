// The hook tables and their runner: each due action runs in a child of its own.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <kest/file.h>
#include <kest/log.h>
#include <kest/proc.h>

#include "core/updater.h"
#include "hook.h"

namespace {
constexpr char kVersionFile[] = "/etc.defaults/VERSION";
}

// Walks a table up to its end row; a hard pre-hook that fails stops the walk with its result.
int updt::hook_walk(const UPDT_HOOK_ENTRY *table, bool pre, uint32_t installed)
{
    for (const UPDT_HOOK_ENTRY *row = table; row->action; ++row) {
        int ret = UPDTHookExecute(row, installed);
        if (ret == 0) continue;
        if (!pre) {
            KLOGE("post-hook of version %d failed, err=%d", static_cast<int>(row->build), ret);
        } else if (row->type == UPDT_HOOK_HARD) {
            KLOGE("upgrade flow is interruptted by hard type pre-hook, err=%d", ret);
            return ret;
        }
    }
    return 0;
}

extern "C" {

const UPDT_HOOK_ENTRY UPDTPreHookTable[] = {
    {0, UPDTHookNop, UPDT_HOOK_HARD},
    {0, UPDTPreHookNotifyPeer, UPDT_HOOK_HARD},
    {0, UPDTPreHookSyncPatchCheck, UPDT_HOOK_HARD},
    {0, UPDTPreHookCopyRemoteDiskInfo, UPDT_HOOK_HARD},
    {23722, UPDTHookNop, UPDT_HOOK_SOFT},
    {25000, UPDTPreHookSyncKpti, UPDT_HOOK_HARD},
    {0, nullptr, 0},
};

const UPDT_HOOK_ENTRY UPDTPostHookTable[] = {
    {0, UPDTHookNop, UPDT_HOOK_HARD},
    {0, nullptr, 0},
};

int UPDTHookNop(void) { return 0; }

int UPDTHookForkAction(UPDT_HOOK_ACTION action)
{
    pid_t pid = KLIBCProcForkCloseIO();
    if (pid < 0) {
        KLOGE("fork failed");
        return -1;
    }
    if (pid == 0) ::_exit(action());

    int status = 0;
    pid_t waited;
    while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {}
    if (waited < 0 || !WIFEXITED(status)) return 0;
    return WEXITSTATUS(status);
}

int UPDTHookExecute(const UPDT_HOOK_ENTRY *entry, uint32_t installedBuild)
{
    if (!entry) {
        KLOGE("bad parameter");
        return -1;
    }
    if (entry->build != 0) {
        if (entry->build < installedBuild) return 0;
        KLOGE("execute hook action for version: %d", static_cast<int>(entry->build));
    }
    int ret = UPDTHookForkAction(entry->action);
    if (ret != 0) {
        KLOGE("failed to execute action: %d", static_cast<int>(entry->build));
        return ret;
    }
    return 0;
}

}  // extern "C"

int UPDTHookRun(int kind)
{
    char build[16] = {};
    if (KLIBCFileGetKeyValue(kVersionFile, "buildnumber", build, sizeof build, 0) <= 0) {
        KLOGE("Failed to get buildnum from %s", kVersionFile);
        build[0] = '\0';
    }
    auto installed = static_cast<uint32_t>(std::strtoul(build, nullptr, 10));
    if (kind == UPDT_HOOK_PRE) return updt::hook_walk(UPDTPreHookTable, true, installed);
    return updt::hook_walk(UPDTPostHookTable, false, installed);
}
