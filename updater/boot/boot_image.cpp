// The images on the second boot partition: which the patch brings, their backup on the update
// volume, their install with the partition's checksum list rebuilt from the patch's, and their
// restore.  Programs run with argument vectors: file and volume names never pass a shell.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <kest/conf.h>
#include <kest/log.h>
#include <kest/proc.h>
#include <kest/volume.h>

#include "boot.h"
#include "boot_backup.h"
#include "boot_update.h"
#include "cksum/cksum.h"
#include "core/updater.h"
#include "patch_info.h"

using updt::exists;

namespace {

constexpr const char *kTmpList = "/tmp/checksum.kest.tmp";
constexpr const char *kBoot2 = "kestboot2";

std::string on_boot(const char *name) { return std::string(KEST_BOOT_MOUNT) + "/" + name; }

}  // namespace

extern "C" int KESTBootVerifyPatch(const char *dir)
{
    if (CksumCheckDir(dir) != 0) {
        KLOGOP("fail to copy checksum file.");
        return -1;
    }
    return 0;
}

extern "C" int KESTBootInitPatch(KEST_PATCH_INFO *table, int count)
{
    for (int i = 0; i < count; ++i) {
        KEST_PATCH_INFO &e = table[i];
        struct stat st {};
        if (::access(e.file, F_OK) != 0) {
            e.fneedupdate = 0;
            if (e.required) {
                KLOGE("Lake of %s for upgrade", e.file);
                return -1;
            }
            const std::string path = on_boot(e.partition);
            if (::stat(path.c_str(), &st) == 0) {
                e.datalen = static_cast<int64_t>(st.st_blocks) * 512;
            } else if (errno == ENOENT) {
                e.datalen = 0;
            } else {
                KLOGE("Failed to stat file %s", path.c_str());
                return -1;
            }
            continue;
        }
        if (::stat(e.file, &st) != 0) {
            KLOGOP("failed to stat file %s", e.file);
            return -1;
        }
        e.fneedupdate = 1;
        e.datalen = static_cast<int64_t>(st.st_blocks) * 512;
    }
    return 0;
}

extern "C" int KESTBootBackupImages(KEST_PATCH_INFO *table, int count)
{
    return updt::boot_backup_images(*updt::run_context(), table, count);
}

int updt::boot_backup_images(const UpdaterContext &ctx, KEST_PATCH_INFO *table, int count)
{
    using State = updt::BackupRecord::State;
    const std::string dir = updt::backup_dir(ctx);
    // A complete backup of an earlier run that did not finish holds the state before anything new
    // was installed: it is kept.  A backup without its record was cut short before the partition
    // was touched: it is taken again.
    // A record of another system (the update ended, unrecorded, and the appliance started the new
    // system) describes boot files that are gone: it is taken again as well.
    updt::BackupRecord record{dir};
    bool kept = record.load();
    if (kept && !record.of_this_system()) {
        KLOGE("the backup in %s describes another system, it is taken again", dir.c_str());
        kept = false;
    }
    struct stat st {};
    if (!kept && ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        kest::run({"/bin/rm", "-rf", dir.c_str(), nullptr});
    if (!kept) record.start();
    int rc = kest::run({"/bin/mkdir", "-p", dir.c_str(), nullptr});
    if (rc != 0 && rc != 17) {
        KLOGE("fail to create %s.", KEST_BACKUP_DIR);
        return -1;
    }
    if (kept) KLOGE("the backup in %s of an unfinished update is kept", dir.c_str());
    for (int i = 0; i < count; ++i) {
        const KEST_PATCH_INFO &e = table[i];
        if (e.fneedupdate != 1 || record.state(kBoot2, e.partition) != State::unknown) continue;
        const std::string src = on_boot(e.partition), dst = dir + "/" + e.partition;
        if (!exists(src)) {  // nothing to keep: a rollback removes the new file
            record.add(kBoot2, e.partition, State::absent);
            continue;
        }
        const kest::Command cp("/bin/cp", {"cp", "-f", src, dst});
        if (cp.run() != 0 || !updt::sync_path(dst)) {
            if (!e.required) continue;
            KLOGE("fail to backup images. %s", cp.text().c_str());
            return -1;
        }
        record.add(kBoot2, e.partition, State::saved);
    }
    // The record last, synced: the partition is not touched before the backup is whole.
    if (!record.save()) {
        KLOGE("failed to write the backup record %s [%m]", updt::backup_record_path(dir).c_str());
        return -1;
    }
    return 0;
}

extern "C" int KESTBootInstallImages(KEST_PATCH_INFO *table, int count, int smallUpdate)
{
    return updt::boot_install_images(*updt::run_context(), table, count, smallUpdate);
}

int updt::boot_install_images(const UpdaterContext &ctx, KEST_PATCH_INFO *table, int count, bool smallUpdate)
{
    UPDT_SYSTEM_INFO sys{};
    UPDT_PATCH_INFO patch{};
    int err = 0;
    if (UPDTGetSystemInfo("/", &sys, &err) != 0) {
        KLOGE("Failed to get sys (/) info");
        return err;
    }
    if (UPDTGetPatchInfo(ctx.patchDir, &patch, &err) != 0) {
        KLOGE("Failed to get patch (%s) info", ctx.patchDir);
        return err;
    }
    if (!updt::create_private(kTmpList)) {
        KLOGE("failed to create %s [%m]", kTmpList);
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        const KEST_PATCH_INFO &e = table[i];
        if (e.fneedupdate != 1 || std::strcmp(e.partition, KEST_CHECKSUM_LIST) == 0) continue;
        const std::string_view file{e.file};
        const bool remove = file == "updater" || file == "VERSION" || (file == "hda1.tgz" && !ctx.emmcBoot);
        if (!remove && !smallUpdate) {
            const kest::Command grep =
                kest::Command{"/bin/grep", "-i", e.partition, KEST_CHECKSUM_LIST}.output(kTmpList, true);
            if (grep.run() != 0) {
                KLOGE("Fail to get checksum. [%s]", grep.text().c_str());
                return -1;
            }
            KLOGE("checksum generated by [%s]", grep.text().c_str());
        }
        int rc;
        if (remove) {
            KLOGE("file [%s/%s] is being removed", KEST_BOOT_MOUNT, e.file);
            rc = kest::run({"/bin/rm", "-f", on_boot(e.file).c_str(), nullptr});
        } else {
            KLOGE("file [%s] is being copied to [%s]", e.file, KEST_BOOT_MOUNT);
            rc = kest::run({"/bin/cp", "-f", e.file, KEST_BOOT_MOUNT, nullptr});
        }
        if (rc != 0) {
            KLOGE("fail to install patch.");
            return -1;
        }
        KLOGE("file [%s/%s] process done.", KEST_BOOT_MOUNT, e.file);
    }
    if (!smallUpdate) {
        const std::string cmd = std::string("/bin/cp -f ") + kTmpList + " " + on_boot(KEST_CHECKSUM_LIST);
        if (UPDTExecute(cmd.c_str()) != 0) {
            KLOGE("Cmd [%s] fail, ret = %d [%m]", cmd.c_str(), -1);
            return -1;
        }
        KLOGE("checksum file updated by [%s]", cmd.c_str());
    }
    const kest::Command sync{"/bin/sync"};
    if (int rc = sync.run(); rc != 0) {
        KLOGE("Cmd [%s] fail, ret = %d", sync.text().c_str(), rc);
        return -1;
    }
    return 0;
}

extern "C" int KESTBootRestoreImages(KEST_PATCH_INFO *table, int count)
{
    return updt::boot_restore_images(*updt::run_context(), table, count);
}

int updt::boot_restore_images(const UpdaterContext &ctx, KEST_PATCH_INFO *table, int count)
{
    int result = 0;
    const std::string dir = updt::backup_dir(ctx);
    updt::BackupRecord record{dir};
    const bool have_record = record.load();
    for (int i = 0; i < count; ++i) {
        const KEST_PATCH_INFO &e = table[i];
        if (e.fneedupdate != 1) {
            KLOGE("Skip restoring [%s]", e.partition);
            continue;
        }
        KLOGE("Restoring [%s]", e.partition);
        const std::string backup = dir + "/" + e.partition, target = on_boot(e.partition);
        // The record says what the partition held; without one, the backup directory does.
        const auto state = have_record ? record.state(kBoot2, e.partition) : updt::BackupRecord::State::unknown;
        const bool saved =
            state == updt::BackupRecord::State::unknown ? exists(backup) : state == updt::BackupRecord::State::saved;
        int rc;
        if (saved) {
            rc = kest::run({"/bin/cp", "-f", backup.c_str(), target.c_str(), nullptr});
            KLOGE("Copying file [%s] as [%s], result[%d]", backup.c_str(), target.c_str(), rc);
        } else {  // the file did not exist before the update
            rc = ::unlink(target.c_str());
            if (rc != 0 && errno == ENOENT && state == updt::BackupRecord::State::absent) rc = 0;  // never installed
            KLOGE("Removing file [%s], result[%d]", target.c_str(), rc);
        }
        if (rc != 0) {
            KLOGE("Restore [%s] fail, remove it from kestboot", e.partition);
            result = -1;
        }
    }
    return result;
}

extern "C" int KESTBootRemoveFile(const char *file)
{
    int result = 0;
    if (KESTBootPartitionMount() != 0) {
        KLOGE("Failed to mount boot partition");
        result = -1;
    } else {
        const std::string path = on_boot(file);
        if (exists(path)) {
            int rc = kest::run({"/bin/rm", "-f", path.c_str(), nullptr});
            if (rc != 0) {
                KLOGE("Failed to remove file:%s, Err[%d]", path.c_str(), rc);
                result = rc;
            }
        }
    }
    KESTBootPartitionUmount();
    return result;
}

extern "C" int KESTRootPartitionMount(const char *device)
{
    int rc = kest::run({"/bin/mkdir", "-p", KEST_ROOT_MOUNT, nullptr}, {nullptr, "/dev/null", false, true});
    if (rc != 0 && errno != EEXIST) {
        KLOGE("fail to make directory :%s", KEST_ROOT_MOUNT);
        return rc;
    }
    FS_INFO *fs = nullptr;
    if (FSInfoGet(KEST_ROOT_MOUNT, &fs) == 1 && std::strcmp(fs->device, device) == 0) {
        FSInfoFree(fs);
        KLOGE("already mounted. dev=%s, path=%s", device, KEST_ROOT_MOUNT);
        return 0;
    }
    FSInfoFree(fs);
    rc = kest::run({"/bin/mount", device, KEST_ROOT_MOUNT, nullptr});
    if (rc != 0) KLOGE("mount root partition failed. devPath=%s, path=%s", device, KEST_ROOT_MOUNT);
    return rc;
}

extern "C" int KESTSysDevicePathGet(char *buf, int len)
{
    if (!buf || len == 0) {
        KLOGE("out put szDevPath can not be NULL and path length can't be zero");
        return -1;
    }
    if (KLIBCConfSupportRaid())
        std::snprintf(buf, static_cast<size_t>(len), "%s", "/dev/md0");
    else
        std::snprintf(buf, static_cast<size_t>(len), "%s/%sa1", "/dev", "sd");
    return 0;
}
