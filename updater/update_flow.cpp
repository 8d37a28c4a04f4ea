// The full update: enter the patch directory, check, run the patch's manufacturing hook, update
// the boot partitions, stage the patch, finish; a failure is reported, undone where the boot
// partitions changed, and becomes the exit code.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <kest/conf.h>
#include <kest/file.h>
#include <kest/log.h>
#include <kest/proc.h>
#include <kest/raii.h>
#include <kest/volume.h>

#include "boot.h"
#include "boot_update.h"
#include "modes.h"
#include "space_check.h"
#include "staging.h"
#include "updater_internal.h"

namespace {
UpdaterContext *the_context = nullptr;

// Held by the running full update for its whole life; the kernel drops it when the process ends,
// however it ends.
constexpr const char *kRunLock = "/run/kestupdate.lock";
constexpr int kBusyCode = 21;  // the boot partitions are taken: the code of a failed boot-partition lock
}

namespace updt {

UpdaterContext *context() { return the_context; }
void set_context(UpdaterContext *ctx) { the_context = ctx; }
std::string backup_dir() { return std::string(the_context->volume) + "/" + KEST_BACKUP_DIR; }

int enter_patch_dir(UpdaterContext *ctx, const char *argv0)
{
    char dir[256];
    if (*ctx->patchDir) {  // resolved once: a relative argument zero means nothing from inside it
        std::snprintf(dir, sizeof dir, "%s", ctx->patchDir);
    } else {
        std::snprintf(dir, sizeof dir, "%s", argv0);
        if (char *slash = std::strrchr(dir, '/'))
            *slash = '\0';
        else
            std::snprintf(dir, sizeof dir, "%s/vud@uz", ctx->volume);
        if (!*dir) std::snprintf(dir, sizeof dir, "/");  // "/updater": the root
    }
    if (::chdir(dir) != 0) {
        int err = errno;
        KLOGE("fail to chdir, errno = %d, %s", err, std::strerror(err));
        return -1;
    }
    if (!::getcwd(ctx->patchDir, sizeof ctx->patchDir)) ctx->patchDir[0] = '\0';
    return 0;
}

}  // namespace updt

extern "C" int UPDTExecute(const char *cmd)
{
    if (!cmd) return -1;
    // A command line of the shell, run as system() runs it.
    kest::Redirect inherit;
    inherit.keep_input = true;
    const int status = kest::run_status({"/bin/sh", "-c", cmd, nullptr}, inherit);
    const int code = status == -1 || !WIFEXITED(status) ? -1 : WEXITSTATUS(status);
    if (code != 0) {
        KLOGE("%s(%d): failed to execute cmd=[%s], ret = %d", "UPDTExecute", __LINE__, cmd, code);
        return -1;
    }
    return 0;
}

extern "C" int UPDTUmount(const char *mountPoint)
{
    const UpdaterContext *ctx = updt::context();
    return kest::run({"/bin/umount", ctx && ctx->networkInstall ? "-f" : "-R", mountPoint, nullptr});
}

int UPDTFullUpdate(UpdaterContext *ctx, const char *argv0)
{
    // One full update at a time: a second one refuses before it touches anything.
    kest::unique_fd run_lock{::open(kRunLock, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (!run_lock || ::flock(run_lock.get(), LOCK_EX | LOCK_NB) != 0) {
        KLOGE("another update is running (%s is locked), this one does not start [%m]", kRunLock);
        UPDTSetProgress('A', -kBusyCode);
        return kBusyCode;
    }
    updt::BootPhase boot{ctx, argv0};
    UPDT_PATCH_INFO patch{};
    int code = 0;
    char stage = 'A';
    bool rollback = false;

    // The failure path: undo, report, and leave the progress record negative.
    auto failed = [&]() {
        if (rollback) {
            boot.rollback();  // skipped in group update and when the phase was skipped
        } else if (boot.saved_dir >= 0 && boot.restore_dir() != 0) {
            code = 2;
        }
        UPDTResetUpgradeReason();
        char text[128];
        std::snprintf(text, sizeof text, "Failed to accomplish the update! (errno = %d)", code);
        KLOGE("%s", text);
        UPDTWriteUpdateLog(text);
        UPDTSetProgress(stage, -code);
        return code;
    };

    boot.saved_dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (boot.saved_dir < 0) {
        int err = errno;
        KLOGE("fail to open current directory. errno=%d, %s", err, std::strerror(err));
        code = 1;
        return failed();
    }
    if (updt::enter_patch_dir(ctx, argv0) != 0) {
        code = 3;
        return failed();
    }

    if (ctx->smallUpdate) {
        UPDT_SYSTEM_INFO sys{};
        int err = 0;
        char unique[129] = {};
        bool ok = UPDTGetSystemInfo("/", &sys, &err) == 0;
        if (ok && !KLIBCFileIsRegular("VERSION")) {
            KLOGE("the file [%s] is not exist", "VERSION");
            ok = false;
        }
        if (ok && KLIBCFileGetKeyValue("VERSION", "unique", unique, sizeof unique, 0) <= 0) {
            KLOGE("Fail to Read Patch Unique");
            ok = false;
        }
        if (ok && !UPDTUniqueMatch(sys.unique, unique)) {
            KLOGE("Org Unique = [%s], New Unique=[%s]", sys.unique, unique);
            ok = false;
        }
        if (!ok) {
            KLOGE("fail to analyze smallupdate Unique");
            code = 12;
            return failed();
        }
    } else if (!ctx->groupUpdate) {
        int rc = CheckPackageSize(ctx->networkInstall, &patch);
        if (rc != 0) {
            int err = errno;
            KLOGE("fail to analyze, error = %d, %s", rc, std::strerror(err));
            code = rc;
            return failed();
        }
    }

    const std::string manutil = std::string(ctx->patchDir) + "/updater_manutil";
    if (::access(manutil.c_str(), F_OK) == 0) {
        KLOGE("%s exist, execute %s", "updater_manutil", "updater_manutil");
        if (KLIBCProcExecl(manutil.c_str(), 0, ctx->patchDir, ctx->volume, static_cast<char *>(nullptr)) != 0)
            KLOGE("Fail to execute %s", manutil.c_str());
    }

    if (::access((std::string(ctx->patchDir) + "/noflashupdate").c_str(), F_OK) == 0) {
        KLOGE("==== Skip flash update ====");
        boot.flash_skipped = true;
    } else {
        ::close(boot.saved_dir);  // the phase takes the current directory again
        boot.saved_dir = -1;
        code = boot.run(stage);
        if (code != 0) {
            rollback = boot.needs_rollback;
            if (!rollback) boot.restore_dir();
            return failed();
        }
    }

    UPDTSetProgress('C', 0);
    if (ctx->groupUpdate) {
        if (ctx->smallUpdate) UPDTSmallUpdateCopy();
    } else {
        if ((ctx->migrationBackup || !ctx->smallUpdate) && !KLIBCConfIsFlashbox() && UPDTBackupRecoverPatch() != 0 &&
            KLIBCConfSupportDualHead()) {
            KLOGE("Failed to backup image");
            code = 61;
            stage = 'C';
            rollback = true;
            return failed();
        }
        if (ctx->smallUpdate) {
            UPDTSmallUpdateCopy();
        } else if (UPDTStagePatchFiles(&patch) != 0) {
            UPDTRemoveStagedFiles();
            KLOGE("Fail to move/extract hda1 and packages!!");
            code = 26;
            stage = 'C';
            rollback = true;
            return failed();
        }
    }

    UPDTSetProgress('C', 100);
    KLOGE("==== Finish updater post-action ====");
    UPDTDumpPgsqlDatabase();

    UPDTSetProgress(ctx->finalStage, 0);
    const char *done = "Congratulations!! The update has been completed!! Do configupdate when next bootup.";
    KLOGE("%s", done);
    UPDTWriteUpdateLog(done);
    if (boot.end(true) != 0) {
        code = 2;
        stage = ctx->finalStage;
        return failed();
    }
    UPDTSetProgress(ctx->finalStage, 0);
    return 0;
}
