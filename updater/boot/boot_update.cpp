// The boot-partition phase of the full update: new kernel, ramdisk and boot-loader files on the
// second boot partition, verified with retries, the boot loader and factory partition after it;
// and the rollback that restores the previous files when a later step fails.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include <kest/log.h>
#include <kest/proc.h>

#include "boot.h"
#include "boot_backup.h"
#include "boot_update.h"
#include "core/updater.h"
#include "patch_info.h"
#include "staging/staging.h"

namespace {

constexpr int kAttempts = 5;
constexpr unsigned kRemountPause = 5;

const KEST_PATCH_INFO kBootImages[KEST_BOOT_IMAGE_COUNT] = {
    {"zImage", "zImage", 0, 0, 0, 0, 0, 0, 1},     {"rd.gz", "rd.gz", 0, 0, 0, 0, 0, 0, 1},
    {"vendor", "vender", 0, 0, 0, 0, 0, 0, 0},     {"grub_cksum.kest", "grub_cksum.kest", 0, 0, 0, 0, 0, 0, 1},
    {"hda1.tgz", "hda1.tgz", 0, 0, 0, 0, 0, 0, 0}, {"updater", "updater", 0, 0, 0, 0, 0, 0, 0},
    {"VERSION", "VERSION", 0, 0, 0, 0, 0, 0, 0},   {"checksum.kest", "checksum.kest", 0, 0, 0, 0, 0, 0, 0},
};

// The boot loader's own update script, when the patch brings one.
int redboot_check_and_apply(bool group)
{
    const char *script = "uboot_do_upd.sh";
    if (::access(script, F_OK) != 0) {
        KLOGE("%s(%d): Skip bootloader update, no %s exists", "KESTRedBootUpdCheckAndApply", __LINE__, script);
        return 0;
    }
    kest::Redirect inherit;
    inherit.keep_input = true;
    // Only a script that could not be started counts: its exit status is not looked at.
    if (kest::run_status({"/bin/sh", script, group ? "-g" : nullptr, nullptr}, inherit) == -1) {
        KLOGE("%s(%d):Execute %s Error", "KESTRedBootUpdCheckAndApply", __LINE__, script);
        return -1;
    }
    return 0;
}

// Group update with ".update_kestboot1": the first boot partition gets the images directly.
bool special_factory_update()
{
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        bool ok = KESTFactoryPartitionMount() == 0;
        if (!ok) KLOGE("Failed to mount factory partition");
        struct Copy {
            const char *file;
            std::string target;
        } copies[] = {{"rd.gz", std::string(KEST_BOOT_MOUNT) + "/rd.gz"},
                      {"zImage", std::string(KEST_BOOT_MOUNT) + "/zImage"},
                      {"grub.conf", std::string(KEST_BOOT_MOUNT) + "/boot/grub/grub.conf"}};
        for (const Copy &c : copies) {
            if (!ok) break;
            if (KLIBCProcExecl("/bin/cp", 0xAB, "-af", c.file, c.target.c_str(), static_cast<char *>(nullptr)) != 0) {
                KLOGE("Failed to update %s on kestboot1", c.file);
                ok = false;
            }
        }
        KESTFactoryPartitionUmount();
        if (ok) return true;
        KLOG(LOG_INFO, "failed to specially update factory partition, retry %d", attempt);
    }
    KLOGE("fail to specially upgrade factory partition");
    return false;
}

}  // namespace

namespace updt {

void BootPhase::rollback()
{
    if (ctx->groupUpdate || flash_skipped) {
        end(true);
        return;
    }
    if (KESTBootPartitionMount() != 0) {
        KLOGE("fail to rollback flash (mount)");
        end(false);
        return;
    }
    const bool restored = boot_restore_images(*ctx, table, KEST_BOOT_IMAGE_COUNT) == 0;
    if (!restored) KLOGE("fail to rollback flash (restore)");
    KESTBootPartitionUmount();
    // The GRUB files of the first partition, when they were written; the backup stays while any
    // file of either partition could not be restored, for a later run to restore from.
    const bool factory_restored = restore_factory_files(*ctx);
    remove_staged_files(*ctx);
    end(restored && factory_restored);
}

int BootPhase::end(bool remove_backup)
{
    if (remove_backup) {
        const std::string dir = backup_dir(*ctx);
        ::unlink(backup_record_path(dir).c_str());  // first: a removal cut short leaves no record
        sync_path(dir);
        int rc = KLIBCExec("/bin/rm", "-rf", dir.c_str(), nullptr, nullptr);
        if (rc != 0) KLOGE("fail to remove %s [%d]", dir.c_str(), rc);
    }
    return restore_dir();
}

int BootPhase::restore_dir()
{
    if (!saved_dir) return 0;
    const kest::unique_fd dir = std::move(saved_dir);
    return ::fchdir(dir.get()) == 0 ? 0 : -1;
}

PhaseResult BootPhase::run()
{
    auto fail = [](ExitCode code, Stage stage, bool unmount) {
        if (unmount) KESTBootPartitionUmount();
        return PhaseResult{updt::code(code), stage};
    };
    // The new files are in place: the failure restores the previous ones.
    auto undo = [](ExitCode code) { return PhaseResult{updt::code(code), Stage::boot, true}; };
    KLOGE("==== Start flash update ====");
    KLOGE("This is X86 platform");
    for (const char *tool : {"i211Tools.tgz", "i211-tools.txz", "realtek-r8168-pg-tools.txz"})
        if (KESTBootRemoveFile(tool) < 0) return fail(ExitCode::boot_failed, Stage::start, false);
    std::memcpy(table, kBootImages, sizeof table);
    KLOGE("The KestBoot partitions exist.");

    saved_dir.reset(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!saved_dir) {
        int err = errno;
        KLOGE("fail to open current directory. errno=%d, %s", err, std::strerror(err));
        return fail(ExitCode::no_saved_dir, Stage::start, false);
    }
    if (enter_patch_dir(ctx, argv0) != 0) return fail(ExitCode::no_patch_dir, Stage::start, false);
    set_progress(Stage::start, 10);
    set_progress(Stage::boot, 0);

    if (redboot_check_and_apply(ctx->groupUpdate) != 0) {
        KLOGE("fail to check if the uboot update is needed");
        return fail(ExitCode::boot_prepare_failed, Stage::boot, false);
    }
    if (KESTBootPartitionMount() != 0) {
        KLOGE("fail to unlock boot partition");
        return fail(ExitCode::boot_failed, Stage::boot, false);
    }
    set_progress(Stage::boot, 10);
    if (KESTBootInitPatch(table, KEST_BOOT_IMAGE_COUNT) != 0) {
        KLOGE("fail to initialize patch info");
        return fail(ExitCode::boot_prepare_failed, Stage::boot, true);
    }
    set_progress(Stage::boot, 30);
    if (!ctx->groupUpdate && boot_backup_images(*ctx, table, KEST_BOOT_IMAGE_COUNT) != 0) {
        KLOGE("failed to backup images");
        return fail(ExitCode::boot_backup_failed, Stage::boot, true);
    }
    set_progress(Stage::boot, 40);
    for (int attempt = 0;; ++attempt) {
        if (boot_install_images(*ctx, table, KEST_BOOT_IMAGE_COUNT, ctx->smallUpdate) != 0) {
            KLOGE("failed to install images");
            if (!ctx->groupUpdate) boot_restore_images(*ctx, table, KEST_BOOT_IMAGE_COUNT);
            return fail(ExitCode::images_not_installed, Stage::boot, true);
        }
        set_progress(Stage::boot, 60);
        if (ctx->smallUpdate) break;
        KESTBootPartitionUmount();
        ::sleep(kRemountPause);
        if (KESTBootPartitionMount() != 0) {
            KLOGE("fail to unlock boot partition");
            return fail(ExitCode::boot_failed, Stage::boot, false);
        }
        if (KESTBootVerifyPatch(KEST_BOOT_MOUNT) == 0) break;
        KLOGE("failed to verify images, retry %d", attempt);
        if (ctx->groupUpdate) return fail(ExitCode::boot_failed, Stage::boot, true);
        if (attempt + 1 >= kAttempts) {
            KESTBootPartitionUmount();
            return undo(ExitCode::boot_failed);
        }
    }
    set_progress(Stage::boot, 70);
    KESTBootPartitionUmount();
    set_progress(Stage::boot, 80);
    if (factory_update(ctx) != 0) {
        KLOGE("fail to upgrade factory partition");
        return undo(ExitCode::boot_failed);
    }
    if (ctx->groupUpdate && ::access(".update_kestboot1", F_OK) == 0 && !special_factory_update()) {
        return undo(ExitCode::boot_failed);  // the rollback is skipped in group update
    }
    KLOGE("Skip BIOS upgrade with this platform.");
    set_progress(Stage::boot, 100);
    KLOGE("==== Finish flash update ====");
    changed = true;
    return {};
}

}  // namespace updt
