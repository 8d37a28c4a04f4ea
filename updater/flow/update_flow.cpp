// The full update: enter the patch directory, check, run the patch's manufacturing hook, update
// the boot partitions, stage the patch, finish; a failure is reported, undone where the boot
// partitions changed, and becomes the exit code.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

#include "boot/boot.h"
#include "core/updater.h"
#include "staging/staging.h"

namespace {
const UpdaterContext *the_run_context = nullptr;

// Held by the running full update for its whole life; the kernel drops it when the process ends,
// however it ends.
constexpr const char *kRunLock = "/run/kestupdate.lock";
}

namespace updt {

const UpdaterContext *run_context() { return the_run_context; }
void register_run_context(const UpdaterContext *ctx) { the_run_context = ctx; }
std::string backup_dir(const UpdaterContext &ctx) { return std::string(ctx.volume) + "/" + KEST_BACKUP_DIR; }

int umount(const char *mountPoint, bool networkInstall)
{
    return kest::run({"/bin/umount", networkInstall ? "-f" : "-R", mountPoint, nullptr});
}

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
    const UpdaterContext *ctx = updt::run_context();
    return updt::umount(mountPoint, ctx && ctx->networkInstall);
}

namespace {

using updt::ExitCode;
using updt::PhaseResult;
using updt::Stage;

PhaseResult failure(ExitCode code, Stage stage = Stage::start, bool rollback = false)
{
    return {updt::code(code), stage, rollback};
}

bool in_patch_dir(const UpdaterContext &ctx, const char *name)
{
    return updt::exists(std::string(ctx.patchDir) + "/" + name);
}

// Remembers the current directory, then enters the patch directory.
PhaseResult enter(updt::BootPhase &boot, UpdaterContext &ctx, const char *argv0)
{
    boot.saved_dir.reset(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!boot.saved_dir) {
        int err = errno;
        KLOGE("fail to open current directory. errno=%d, %s", err, std::strerror(err));
        return failure(ExitCode::no_saved_dir);
    }
    if (updt::enter_patch_dir(&ctx, argv0) != 0) return failure(ExitCode::no_patch_dir);
    return {};
}

// A small update checks only that the patch is for this model.
PhaseResult check_small_update()
{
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
    if (ok) return {};
    KLOGE("fail to analyze smallupdate Unique");
    return failure(ExitCode::model_mismatch);
}

// Does the patch fit this system: a small update checks the model, a group update nothing, any
// other the version, the model and the space (and fills `patch`).
PhaseResult check(const UpdaterContext &ctx, UPDT_PATCH_INFO &patch)
{
    if (ctx.smallUpdate) return check_small_update();
    if (ctx.groupUpdate) return {};
    const int rc = updt::check_package_size(ctx.patchDir, ctx.networkInstall, &patch);
    if (rc != 0) {
        int err = errno;
        KLOGE("fail to analyze, error = %d, %s", rc, std::strerror(err));
        return {rc, Stage::start};
    }
    return {};
}

// The patch's own manufacturing step, when it brings one; its failure does not stop the update.
void run_manufacturing_hook(const UpdaterContext &ctx)
{
    const std::string manutil = std::string(ctx.patchDir) + "/updater_manutil";
    if (!updt::exists(manutil)) return;
    KLOGE("%s exist, execute %s", "updater_manutil", "updater_manutil");
    if (KLIBCProcExecl(manutil.c_str(), 0, ctx.patchDir, ctx.volume, static_cast<char *>(nullptr)) != 0)
        KLOGE("Fail to execute %s", manutil.c_str());
}

// The boot partitions, unless the patch says "noflashupdate".
PhaseResult update_boot(updt::BootPhase &boot, const UpdaterContext &ctx)
{
    if (in_patch_dir(ctx, "noflashupdate")) {
        KLOGE("==== Skip flash update ====");
        boot.flash_skipped = true;
        return {};
    }
    boot.saved_dir.reset();  // the phase takes the current directory again
    const PhaseResult result = boot.run();
    if (result.failed() && !result.rollback) boot.restore_dir();
    return result;
}

// The recovery patch and the patch's archives on the update volume.
PhaseResult stage_patch(const UpdaterContext &ctx, const UPDT_PATCH_INFO &patch)
{
    updt::set_progress(Stage::staging, 0);
    if (ctx.groupUpdate) {
        if (ctx.smallUpdate) updt::small_update_copy(ctx);
        return {};
    }
    if ((ctx.migrationBackup || !ctx.smallUpdate) && !KLIBCConfIsFlashbox() && updt::backup_recover_patch(ctx) != 0 &&
        KLIBCConfSupportDualHead()) {
        KLOGE("Failed to backup image");
        return failure(ExitCode::recovery_patch_failed, Stage::staging, true);
    }
    if (ctx.smallUpdate) {
        updt::small_update_copy(ctx);
        return {};
    }
    if (updt::stage_patch_files(ctx, patch) != 0) {
        updt::remove_staged_files(ctx);
        KLOGE("Fail to move/extract hda1 and packages!!");
        return failure(ExitCode::not_staged, Stage::staging, true);
    }
    return {};
}

// The actions after the update, the report of success and the end of the update.
PhaseResult finish(updt::BootPhase &boot, const UpdaterContext &ctx)
{
    updt::set_progress(Stage::staging, 100);
    KLOGE("==== Finish updater post-action ====");
    UPDTDumpPgsqlDatabase();

    const auto final_stage = static_cast<Stage>(ctx.finalStage);
    updt::set_progress(final_stage, 0);
    const char *done = "Congratulations!! The update has been completed!! Do configupdate when next bootup.";
    KLOGE("%s", done);
    UPDTWriteUpdateLog(done);
    if (boot.end(true) != 0) return failure(ExitCode::dir_not_restored, final_stage);
    updt::set_progress(final_stage, 0);
    return {};
}

// The failure path: undo, report, and leave the progress record negative; the exit code.
int report_failure(updt::BootPhase &boot, const PhaseResult &result)
{
    int code = result.code;
    if (result.rollback) {
        boot.rollback();  // skipped in group update and when the phase was skipped
    } else if (boot.restore_dir() != 0) {
        code = updt::code(ExitCode::dir_not_restored);
    }
    UPDTResetUpgradeReason();
    const std::string text = "Failed to accomplish the update! (errno = " + std::to_string(code) + ")";
    KLOGE("%s", text.c_str());
    UPDTWriteUpdateLog(text.c_str());
    updt::set_failed(result.stage, code);
    return code;
}

// Takes the run lock.  A lock another process holds means another update runs: this one leaves
// that update's progress record alone.  Any other failure names its cause, and this update does
// not start (without the lock nothing keeps a second one out); that one does report its failure.
bool take_run_lock(kest::unique_fd &lock)
{
    lock.reset(::open(kRunLock, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    int err = errno;
    struct stat st {};
    if (lock && ::fstat(lock.get(), &st) == 0 && !S_ISREG(st.st_mode)) {
        lock.reset();
        err = EINVAL;  // a FIFO, a device: not a file this update made
    }
    if (lock && ::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) return true;
    if (lock) {
        err = errno;
        if (err == EWOULDBLOCK) {
            KLOGE("another update is running (%s is locked), this one does not start", kRunLock);
            return false;
        }
    }
    const char *cause = err == ELOOP    ? "it is a symbolic link"
                        : err == EINVAL ? "it is not a regular file"
                                        : std::strerror(err);
    KLOGE("cannot take the update lock %s (%s), this update does not start", kRunLock, cause);
    const std::string text =
        "Failed to accomplish the update! (errno = " + std::to_string(updt::code(ExitCode::boot_failed)) + ")";
    UPDTWriteUpdateLog(text.c_str());
    updt::set_failed(Stage::start, ExitCode::boot_failed);
    return false;
}

}  // namespace

int UPDTFullUpdate(UpdaterContext *ctx, const char *argv0)
{
    // One full update at a time: a second one refuses before it touches anything.
    kest::unique_fd run_lock;
    if (!take_run_lock(run_lock)) return updt::code(ExitCode::boot_failed);
    updt::BootPhase boot{ctx, argv0};
    UPDT_PATCH_INFO patch{};
    PhaseResult result = enter(boot, *ctx, argv0);
    if (!result.failed()) result = check(*ctx, patch);
    if (!result.failed()) {
        run_manufacturing_hook(*ctx);
        result = update_boot(boot, *ctx);
    }
    if (!result.failed()) result = stage_patch(*ctx, patch);
    if (!result.failed()) result = finish(boot, *ctx);
    return result.failed() ? report_failure(boot, result) : 0;
}
