// The system-wide boot-partition lock (one System V semaphore, given back by the kernel when its
// holder dies) with the kernel's install counter, and the mount of a boot partition under it.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <kest/log.h>
#include <kest/proc.h>
#include <kest/raii.h>

#include "boot.h"

// "%s(%d): " with this unit and the line.
#define BOOT_LOG(fmt, ...) syslog(LOG_ERR, "%s(%d): " fmt, KEST_UNIT, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

namespace {

bool held = false;  // this process holds the lock
bool dead_holder = false;  // the lock was taken with the install counter left raised by a dead run

bool semaphore_step(int semid, short delta)
{
    sembuf op{0, delta, SEM_UNDO};
    return ::semop(semid, &op, 1) == 0;
}

// Writes the one byte to the install counter; false when the file cannot be opened or written
// (the failure is logged with `what`).
bool count_install(const char *byte, const char *what)
{
    kest::unique_fd fd{::open(KEST_INSTALL_FLAG, O_RDWR | O_CLOEXEC)};
    if (!fd) {
        BOOT_LOG("failed to open %s", KEST_INSTALL_FLAG);
        return false;
    }
    if (KLIBCProcWrite(fd.get(), byte, 1) < 1) {
        BOOT_LOG("failed to %s refcnt on %s", what, KEST_INSTALL_FLAG);
        return false;
    }
    return true;
}

// True when the install counter shows an installation in progress.  Read only while holding the
// semaphore: no live holder can have raised it, so a dead one did (killed, or the power lost).
bool counter_left_raised()
{
    kest::unique_fd fd{::open(KEST_INSTALL_FLAG, O_RDONLY | O_CLOEXEC)};
    char c = '0';
    return fd && ::read(fd.get(), &c, 1) == 1 && c != '0';
}

// A boot partition a dead run left mounted: the next holder of the lock takes it off.
void unmount_stale(const char *dir)
{
    for (int i = 0; i < 8; ++i) {
        struct stat here {
        }, parent{};
        if (::stat(dir, &here) != 0 || ::stat((std::string(dir) + "/..").c_str(), &parent) != 0 ||
            here.st_dev == parent.st_dev)
            return;
        BOOT_LOG("unmounting %s left mounted by a dead run", dir);
        if (::umount(dir) != 0) return;
    }
}

}  // namespace

extern "C" int KESTBootSemGet(int *semid)
{
    if (!semid) return 0;
    int id = ::semget(KEST_BOOT_SEM_KEY, 1, IPC_CREAT | IPC_EXCL | 0666);
    if (id >= 0) {
        if (::semctl(id, 0, SETVAL, 1) != 0) return 0;
        *semid = id;
        return 1;
    }
    if (errno != EEXIST) return 0;
    *semid = ::semget(KEST_BOOT_SEM_KEY, 1, 0666);  // a failure shows in the following semop
    return 1;
}

extern "C" int KESTBootSemSignal(void)
{
    int semid = -1;
    if (!KESTBootSemGet(&semid)) {
        syslog(LOG_ERR, "KESTBootSemGet fail\n");
        return 0;
    }
    if (!semaphore_step(semid, 1)) {
        syslog(LOG_ERR, "semop fail semid %d errno %d\n", semid, errno);
        return 0;
    }
    return 1;
}

extern "C" int KESTBootLock(void)
{
    int semid = -1;
    if (!KESTBootSemGet(&semid)) {
        syslog(LOG_ERR, "KESTBootSemGet fail\n");
        syslog(LOG_ERR, "Wait fail");
        return 0;
    }
    if (!semaphore_step(semid, -1)) {
        syslog(LOG_ERR, "semop fail semid %d errno %d\n", semid, errno);
        syslog(LOG_ERR, "Wait fail");
        return 0;
    }
    dead_holder = counter_left_raised();
    if (dead_holder) {
        BOOT_LOG("install counter on %s left raised by a dead run, lowering it", KEST_INSTALL_FLAG);
        count_install("0", "dec");
    }
    if (!count_install("1", "inc")) {
        KESTBootSemSignal();
        return 0;
    }
    held = true;
    return 1;
}

extern "C" int KESTBootUnlock(void)
{
    if (!held) return 1;
    int result = count_install("0", "dec") ? 1 : 0;
    if (!KESTBootSemSignal()) syslog(LOG_ERR, "Signal fail");
    held = false;
    return result;
}

extern "C" int KESTBootDevMount(const char *device, const char *dir)
{
    if (KLIBCExec("/bin/mkdir", "-p", dir, nullptr, nullptr) != 0) {
        BOOT_LOG("failed to mkdir.");
        return -1;
    }
    if (::mount(device, dir, "ext2", MS_SILENT, nullptr) == 0) return 0;
    if (errno == EBUSY) return -1;
    if (::mount(device, dir, "vfat", MS_SILENT, nullptr) == 0) return 0;
    if (errno != EBUSY) BOOT_LOG("failed to mount boot device %s %s (errno:%d)", device, dir, errno);
    return -1;
}

namespace {

int access_at(const char *device, const char *dir, int mode)
{
    char name[4096];
    std::snprintf(name, sizeof name, "%s", device ? device : KEST_BOOT_DEVICE);
    if (mode == 1) {
        // Without the lock (already logged) the mount still goes ahead; with it, what a dead
        // holder left mounted is taken off first.
        if (KESTBootLock() && dead_holder) unmount_stale(dir);
        if (KESTBootDevMount(name, dir) == 0) return 0;
        KESTBootUnlock();
        return -1;
    }
    ::umount(dir);
    KESTBootUnlock();
    return 0;
}

}  // namespace

extern "C" int KESTBootDevAccess(const char *device, int mode) { return access_at(device, KEST_BOOT_MOUNT, mode); }
extern "C" int KESTBootEfiAccess(int mode) { return access_at(KEST_FACTORY_DEVICE, KEST_EFI_MOUNT, mode); }
extern "C" int KESTFactoryPartitionMount(void) { return KESTBootDevAccess(KEST_FACTORY_DEVICE, 1); }
extern "C" int KESTFactoryPartitionUmount(void) { return KESTBootDevAccess(KEST_FACTORY_DEVICE, 0); }
extern "C" int KESTBootPartitionMount(void) { return KESTBootDevAccess(KEST_BOOT_DEVICE, 1); }
extern "C" int KESTBootPartitionUmount(void) { return KESTBootDevAccess(KEST_BOOT_DEVICE, 0); }
