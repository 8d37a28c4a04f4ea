// The system-wide boot-partition lock (one System V semaphore, given back by the kernel when its
// holder dies) with the kernel's install counter, and the mount of a boot partition under it.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <kest/file.h>
#include <kest/log.h>
#include <kest/proc.h>
#include <kest/raii.h>

#include "boot.h"

// "%s(%d): " with this unit and the line.
#define BOOT_LOG(fmt, ...) syslog(LOG_ERR, "%s(%d): " fmt, KEST_UNIT, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

namespace {

bool held = false;  // this process holds the lock
bool dead_holder = false;  // the lock was taken with the install counter left raised by a dead run

// How long a wait may stay stuck behind a holder that is not a live process of root's (a user
// of the mode-0666 set, or a value set to 0 and left) before the set is made afresh.
constexpr int kForeignHoldLimitSeconds = 10;
constexpr long kWaitSliceNs = 250'000'000;

bool semaphore_step(int semid, short delta)
{
    sembuf op{0, delta, SEM_UNDO};
    return ::semop(semid, &op, 1) == 0;
}

// The effective user of a live process, -1 when it is gone.
long effective_uid(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    kest::unique_file f{std::fopen(path, "re")};
    char line[256];
    long real = -1, effective = -1;
    while (f && std::fgets(line, sizeof line, f.get()))
        if (std::sscanf(line, "Uid: %ld %ld", &real, &effective) == 2) return effective;
    return -1;
}

double seconds_now()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Removes a set that root does not own (logged); the next lookup makes it afresh.
void remove_foreign_set(int semid, const char *why, long uid)
{
    syslog(LOG_ERR, "boot lock semaphore %d %s (uid %ld): removed and made afresh\n", semid, why, uid);
    ::semctl(semid, 0, IPC_RMID);
}

// Waits for the semaphore: blocking as long as a process of root's holds it; a hold by anyone
// else (or by nobody alive) is waited out for kForeignHoldLimitSeconds, then the set is removed
// and the wait goes on on a fresh one.  False on any other failure, errno set.
bool wait_semaphore(int &semid)
{
    pid_t foreign = 0;
    double since = 0;
    for (;;) {
        sembuf op{0, -1, SEM_UNDO};
        timespec slice{0, kWaitSliceNs};
        if (::semtimedop(semid, &op, 1, &slice) == 0) return true;
        if (errno == EINTR) continue;
        if (errno == EIDRM || errno == EINVAL) {  // removed under us: wait on the new one
            if (!KESTBootSemGet(&semid) || semid < 0) return false;
            continue;
        }
        if (errno != EAGAIN) return false;
        const int holder = ::semctl(semid, 0, GETPID);
        const long uid = holder > 0 ? effective_uid(holder) : -1;
        if (uid == 0) {
            foreign = 0;
            continue;
        }
        if (foreign != holder) {
            foreign = holder;
            since = seconds_now();
            continue;
        }
        if (seconds_now() - since < kForeignHoldLimitSeconds) continue;
        remove_foreign_set(semid, "held too long by a process not of root's", uid);
        foreign = 0;
        if (!KESTBootSemGet(&semid) || semid < 0) return false;
    }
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
        if (::lstat(dir, &here) != 0 || !S_ISDIR(here.st_mode) ||
            ::stat((std::string(dir) + "/..").c_str(), &parent) != 0 || here.st_dev == parent.st_dev)
            return;
        BOOT_LOG("unmounting %s left mounted by a dead run", dir);
        if (::umount2(dir, UMOUNT_NOFOLLOW) != 0) return;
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
    // Only a set root made is trusted: another user's could be held or set to 0 by them forever.
    semid_ds ds{};
    if (*semid >= 0 && ::geteuid() == 0 && ::semctl(*semid, 0, IPC_STAT, &ds) == 0 &&
        (ds.sem_perm.cuid != 0 || ds.sem_perm.uid != 0)) {
        remove_foreign_set(*semid, "was not made by root", static_cast<long>(ds.sem_perm.cuid));
        id = ::semget(KEST_BOOT_SEM_KEY, 1, IPC_CREAT | IPC_EXCL | 0666);
        if (id < 0 || ::semctl(id, 0, SETVAL, 1) != 0) return 0;
        *semid = id;
    }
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
    if (!wait_semaphore(semid)) {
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

namespace {

// The mount point is a directory of root's that only root can write, checked without following
// a link: what another user put at the name is removed first, and a directory mkdir made under
// a loose umask loses its group and other write.
bool own_mount_point(const char *dir)
{
    struct stat st {};
    if (::lstat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & 022) != 0)
        ::chmod(dir, st.st_mode & 07755);
    if (kest::root_dir(dir)) return true;
    BOOT_LOG("%s is not a directory only root can write", dir);
    return false;
}

}  // namespace

extern "C" int KESTBootDevMount(const char *device, const char *dir)
{
    if (!kest::clear_for_root_dir(dir) || KLIBCExec("/bin/mkdir", "-p", dir, nullptr, nullptr) != 0 ||
        !own_mount_point(dir)) {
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
    ::umount2(dir, UMOUNT_NOFOLLOW);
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
