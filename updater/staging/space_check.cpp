// Does the patch fit: its version record, room on the system partition, the upgrade path, the
// model, room for the packages on old systems, and in the installer the system on the disk.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <cstdio>
#include <cstring>

#include <kest/conf.h>
#include <kest/list.h>
#include <kest/log.h>
#include <kest/raii.h>
#include <kest/volume.h>

#include "boot/boot.h"
#include "core/updater.h"
#include "space_check.h"

namespace {

constexpr long long kExtractMargin = 10240;
constexpr unsigned long kResizeableCapacity = 361431;
constexpr uint64_t kDataStartLimit = 1333331;
constexpr int kVolumeCheckBuild = 7277;

void store_message(const char *text)
{
    if (UPDTSetExtraMsg(text) < 0) KLOGE("Failed to KLIBCFileSetKeyValue" KERR_TRIPLE_FMT, KERR_TRIPLE_ARGS);
}

// Some internal volume has more than `need_kb` available; false also when the list cannot be made.
bool volume_has_room(long long need_kb)
{
    const updt::VolumeRoom walk = updt::volume_room(need_kb, "CheckPackageSize");
    using R = updt::VolumeRoom;
    if (walk.outcome == R::room || walk.outcome == R::external_only) {
        KLOGE("%s, err=%d", "CheckPackageSize", 0);
        return true;
    }
    if (walk.outcome == R::no_room) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "Insufficient capacity for update. Please make sure the volume has at least %.2f MB available.",
                      // NOLINTNEXTLINE(bugprone-integer-division): whole MB, rounded up
                      static_cast<double>(need_kb / 1024 + 1));
        store_message(text);
    }
    return false;
}

// The walk itself, not logged.
updt::VolumeRoom walk_volumes(long long need_kb)
{
    SzList *paths = KLIBCSzListAlloc(1024);
    if (!paths) return {updt::VolumeRoom::no_list};
    kest::scope_exit free_list{[&] { KLIBCSzListFree(paths); }};
    FS_PATH_FILTER filter{"/volume", 1};
    if (FSPathEnum(&filter, &paths) != 0) return {updt::VolumeRoom::enum_failed, 0, 0, KLIBCErrGetCode()};
    updt::VolumeRoom walk{updt::VolumeRoom::no_room, paths->count};
    for (int i = 0; i < paths->count; ++i) {
        const char *path = KLIBCSzListGet(paths, i);
        VOLUME_PATH_NUM num{};
        if (KLIBCVolumePathNumGet(path, &num) != 1 || num.type != VOLUME_TYPE_INTERNAL) {
            ++walk.external;
            continue;
        }
        if (static_cast<long long>(FSGetFSAvailSize(path) / 1024) > need_kb) {
            walk.outcome = updt::VolumeRoom::room;
            return walk;
        }
    }
    if (walk.external == walk.listed) walk.outcome = updt::VolumeRoom::external_only;
    return walk;
}

}  // namespace

updt::VolumeRoom updt::volume_room(long long need_kb, const char *check)
{
    const VolumeRoom walk = walk_volumes(need_kb);
    if (walk.outcome == VolumeRoom::enum_failed) KLOGE("Failed to enumerate file system path, errno=%d \n", walk.error);
    if (walk.outcome == VolumeRoom::no_room || (walk.outcome == VolumeRoom::room && walk.listed != walk.external))
        KLOGE("[%s] Find [%d] internal volume, external volume count= [%d]", check, walk.listed, walk.external);
    return walk;
}

extern "C" int UPDTIsSystemPartitionResizeable(uint64_t sectors)
{
    const int data = KLIBCConfIsAliKxm() ? 7 : 3;
    uint64_t start = 0, id = 0;
    if (KLIBCDiskPartitionGet(data, "/dev/sda", &start, &id) < 0) {
        KLOGE("RCPartitionConfigs(/dev/sda%d) failed", data);
        return 0;
    }
    if (start <= kDataStartLimit) {
        KLOGE("System Partition is not resizeable. (%llu)", static_cast<unsigned long long>(start));
        return 0;
    }
    return sectors == 530082 || sectors == 273042;
}

extern "C" int UPDTCheckSystemPartition(long long extractSize)
{
    const long long required = extractSize + kExtractMargin;
    unsigned long capacity = 0;
    if (KLIBCConfSupportRaid()) {
        kest::unique_fd fd{::open("/dev/md0", O_RDONLY | O_CLOEXEC)};
        if (!fd) {
            KLOGE("Failed to open [%s]", "/dev/md0");
            return 0;
        }
        uint64_t bytes = 0;
        if (::ioctl(fd.get(), BLKGETSIZE64, &bytes) != 0) {
            KLOGE("Failed to ioctl get size [BLKGETSIZE64]");
            return 0;
        }
        capacity = static_cast<unsigned long>(bytes / 1024);
    } else {
        const int part = KLIBCConfIsAliKxm() ? 5 : 1;
        uint64_t start = 0, id = 0;
        long long sectors = KLIBCDiskPartitionGet(part, "/dev/sda", &start, &id);
        if (sectors < 0) {
            KLOGE("RCPartitionConfigs(/dev/sda%d) failed", part);
            return 0;
        }
        capacity = UPDTIsSystemPartitionResizeable(static_cast<uint64_t>(sectors))
                       ? kResizeableCapacity
                       : static_cast<unsigned long>(sectors / 2);
    }
    if (static_cast<long long>(capacity) < required) {
        KLOGE("System Partition is not sufficient. (%lu < %lld)", capacity, required);
        return 0;
    }
    return 1;
}

extern "C" int CheckPackageSize(int networkInstall, UPDT_PATCH_INFO *patch)
{
    const UpdaterContext *ctx = updt::run_context();
    return updt::check_package_size(ctx ? ctx->patchDir : ".", networkInstall, patch);
}

int updt::check_package_size(const char *patchDir, bool networkInstall, UPDT_PATCH_INFO *patch)
{
    // In the installer the disk's root partition is unmounted on every way out.
    kest::scope_exit unmount{[&] {
        if (networkInstall) umount(KEST_ROOT_MOUNT, true);
    }};
    std::memset(patch, 0, sizeof *patch);
    int err = 0;
    if (UPDTGetPatchInfo(patchDir, patch, &err) != 0) return err;
    if (!UPDTCheckSystemPartition(patch->extractSize)) {
        store_message("System volume is insufficient to extract upgrade patch, please backup all files and restore "
                      "to factory default.");
        return updt::code(updt::ExitCode::no_room);
    }
    UPDT_SYSTEM_INFO sys{};
    if (UPDTGetSystemInfo("/", &sys, &err) != 0) return err;
    if (UPDTCheckUpgradePath(&sys, patch, networkInstall, 0, &err) != 0) return err;
    if (!UPDTUniqueMatch(sys.unique, patch->unique)) {
        KLOGE("Org Unique = [%s], New Unique=[%s]", sys.unique, patch->unique);
        return updt::code(updt::ExitCode::model_mismatch);
    }
    if (sys.buildNumber <= kVolumeCheckBuild && !volume_has_room(patch->packageExtractSize * 2)) {
        KLOGE("%s, err=%d", "CheckPackageSize", -1);
        return updt::code(updt::ExitCode::no_room);
    }
    if (!networkInstall) return 0;
    char device[32];
    if (KESTSysDevicePathGet(device, sizeof device) != 0 || KESTRootPartitionMount(device) != 0) {
        KLOGE("fail to mount root partition at %s", KEST_ROOT_MOUNT);
        return updt::code(updt::ExitCode::root_not_mounted);
    }
    UPDT_SYSTEM_INFO disk{};
    if (UPDTGetSystemInfo(KEST_ROOT_MOUNT, &disk, &err) != 0) return 0;  // no installed system
    if (UPDTCheckUpgradePath(&disk, patch, networkInstall, 1, &err) != 0) return err;
    return 0;
}
