#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <kestsim/testkit.h>

#include "boot/boot.h"

using kestsim::mounted_type;
using kestsim::read_file;
using ::testing::MatchesRegex;

namespace {

int sem_value()
{
    int id = ::semget(KEST_BOOT_SEM_KEY, 1, 0);
    return id < 0 ? -1 : ::semctl(id, 0, GETVAL);
}

bool blocked(pid_t pid)
{
    int status;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

int exit_code(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

class BootLock : public kestsim::ApplianceTest {
protected:
    void SetUp() override
    {
        ApplianceTest::SetUp();
        if (IsSkipped()) return;
        if (!kestsim::exists(KEST_BOOT_DEVICE)) GTEST_SKIP() << "no boot partitions: run with the boot-partitions hook";
    }
};

TEST_F(BootLock, FirstLockCreatesTheSemaphoreAndCountsTheInstall)
{
    EXPECT_EQ(sem_value(), -1);
    ASSERT_EQ(KESTBootLock(), 1);
    EXPECT_EQ(sem_value(), 0);
    EXPECT_EQ(read_file(KEST_INSTALL_FLAG), "1");
    ASSERT_EQ(KESTBootUnlock(), 1);
    EXPECT_EQ(sem_value(), 1);  // left in place
    EXPECT_EQ(read_file(KEST_INSTALL_FLAG), "0");
    EXPECT_EQ(KESTBootUnlock(), 1);  // not held: nothing
    EXPECT_EQ(sem_value(), 1);
}

TEST_F(BootLock, ASecondProcessWaitsUntilTheHolderUnlocks)
{
    ASSERT_EQ(KESTBootLock(), 1);
    pid_t other = ::fork();
    if (other == 0) _exit(KESTBootLock() == 1 && KESTBootUnlock() == 1 ? 0 : 1);
    ::usleep(300000);
    EXPECT_TRUE(blocked(other));
    ASSERT_EQ(KESTBootUnlock(), 1);
    EXPECT_EQ(exit_code(other), 0);
    EXPECT_EQ(sem_value(), 1);
}

TEST_F(BootLock, AHolderThatDiesGivesTheLockBack)
{
    pid_t holder = ::fork();
    if (holder == 0) {
        KESTBootLock();
        ::pause();
        _exit(0);
    }
    for (int i = 0; i < 100 && sem_value() != 0; ++i) ::usleep(10000);
    ASSERT_EQ(sem_value(), 0);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(sem_value(), 1);
    EXPECT_EQ(KESTBootLock(), 1);
    KESTBootUnlock();
}

TEST_F(BootLock, Ext2PartitionMountsAndUnmounts)
{
    ASSERT_EQ(KESTBootPartitionMount(), 0);
    EXPECT_EQ(mounted_type(KEST_BOOT_MOUNT), "ext2");
    EXPECT_EQ(sem_value(), 0);
    EXPECT_EQ(KESTBootPartitionUmount(), 0);
    EXPECT_EQ(mounted_type(KEST_BOOT_MOUNT), "");
    EXPECT_EQ(sem_value(), 1);
    // A second unmount only tries the unmount: the counter is not written, the semaphore not signalled.
    kestsim::write_file(KEST_INSTALL_FLAG, "x");
    EXPECT_EQ(KESTBootPartitionUmount(), 0);
    EXPECT_EQ(read_file(KEST_INSTALL_FLAG), "x");
    EXPECT_EQ(sem_value(), 1);

    ASSERT_EQ(KESTFactoryPartitionMount(), 0);
    EXPECT_EQ(mounted_type(KEST_BOOT_MOUNT), "ext2");
    EXPECT_EQ(KESTFactoryPartitionUmount(), 0);
}

TEST_F(BootLock, VfatPartitionMountsOnTheSecondAttempt)
{
    if (read_file("/proc/filesystems")->find("vfat") == std::string::npos) GTEST_SKIP() << "this kernel has no vfat";
    if (!kestsim::exists("/usr/sbin/mkfs.vfat")) GTEST_SKIP() << "mkfs.vfat (dosfstools) is not installed";
    ASSERT_EQ(kestsim::run("/usr/sbin/mkfs.vfat", {KEST_BOOT_DEVICE}).exit_code, 0);
    ASSERT_EQ(KESTBootPartitionMount(), 0);
    EXPECT_EQ(mounted_type(KEST_BOOT_MOUNT), "vfat");
    KESTBootPartitionUmount();
}

TEST_F(BootLock, BusyMountPointFailsQuietlyAndGivesTheLockBack)
{
    // The partition is already mounted there (by someone else): the kernel answers EBUSY.
    kestsim::make_dirs(KEST_BOOT_MOUNT);
    ASSERT_EQ(::mount(KEST_BOOT_DEVICE, KEST_BOOT_MOUNT, "ext2", 0, nullptr), 0);
    EXPECT_EQ(KESTBootPartitionMount(), -1);
    EXPECT_FALSE(log().find("failed to mount boot device"));
    EXPECT_EQ(sem_value(), 1);
    EXPECT_EQ(read_file(KEST_INSTALL_FLAG), "0");
    ::umount(KEST_BOOT_MOUNT);
}

TEST_F(BootLock, WhatADeadRunLeftIsTakenBackByTheNextHolder)
{
    // A run killed while the partition was mounted: the mount stays, the counter stays raised.
    kestsim::make_dirs(KEST_BOOT_MOUNT);
    ASSERT_EQ(::mount(KEST_BOOT_DEVICE, KEST_BOOT_MOUNT, "ext2", 0, nullptr), 0);
    kestsim::write_file(KEST_INSTALL_FLAG, "1");
    ASSERT_EQ(KESTBootPartitionMount(), 0);
    EXPECT_TRUE(log().find("unmounting /tmp/bootmnt left mounted by a dead run"));
    EXPECT_TRUE(log().find("install counter on /proc/sys/kernel/kest_install_flag left raised by a dead run"));
    EXPECT_EQ(read_file(KEST_INSTALL_FLAG), "1");
    EXPECT_EQ(KESTBootPartitionUmount(), 0);
    EXPECT_EQ(mounted_type(KEST_BOOT_MOUNT), "");  // one mount only, now gone
    EXPECT_EQ(read_file(KEST_INSTALL_FLAG), "0");
    EXPECT_EQ(sem_value(), 1);
}

TEST_F(BootLock, UnformattedPartitionFailsWithItsMessage)
{
    ASSERT_EQ(kestsim::run("/bin/dd", {"if=/dev/zero", "of=" KEST_BOOT_DEVICE, "bs=64k", "count=16"}).exit_code, 0);
    EXPECT_EQ(KESTBootPartitionMount(), -1);
    auto line = log().find("failed to mount boot device");
    ASSERT_TRUE(line);
    EXPECT_THAT(
        line->text,
        MatchesRegex(
            "boot_lock\\([0-9]+\\): failed to mount boot device /dev/kestboot2 /tmp/bootmnt \\(errno:[0-9]+\\)"));
    EXPECT_EQ(sem_value(), 1);
}

TEST_F(BootLock, MissingInstallCounterStillMounts)
{
    ::unlink(KEST_INSTALL_FLAG);
    EXPECT_EQ(KESTBootLock(), 0);
    auto line = log().find("failed to open");
    ASSERT_TRUE(line);
    EXPECT_THAT(line->text, MatchesRegex("boot_lock\\([0-9]+\\): failed to open /proc/sys/kernel/kest_install_flag"));
    EXPECT_EQ(sem_value(), 1);
    EXPECT_EQ(KESTBootDevAccess(nullptr, 1), 0);  // the null device is the boot partition
    EXPECT_EQ(mounted_type(KEST_BOOT_MOUNT), "ext2");
    EXPECT_EQ(KESTBootDevAccess(nullptr, 0), 0);
    EXPECT_EQ(sem_value(), 1);
}

TEST_F(BootLock, SemaphoreArgument)
{
    EXPECT_EQ(KESTBootSemGet(nullptr), 0);
    int id = -1;
    EXPECT_EQ(KESTBootSemGet(&id), 1);
    int again = -2;
    EXPECT_EQ(KESTBootSemGet(&again), 1);
    EXPECT_EQ(id, again);
}
