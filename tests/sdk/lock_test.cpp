#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <kest/sdk.h>
#include <kestsim/testkit.h>

namespace {

using Clock = std::chrono::steady_clock;
const char *const kHostLock = "/run/kestsdk/lock/lock_host";
const char *const kPwLock = "/run/kestsdk/lock/lock_pw";

const FILE_LOCK_ENTRY &row(uint32_t id)
{
    const FILE_LOCK_ENTRY *t = KLIBCFileLockTableGet();
    while (t->id && t->id != id) ++t;
    return *t;
}

// Whether another process could take the lock file exclusively right now.
bool free_for_others(const char *path)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(path, O_RDONLY);
        ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WEXITSTATUS(status) == 0;
}

// A second process holding a lock file exclusively until it is told to let go (or for `hold`).
class Holder {
public:
    Holder(const char *path, std::chrono::milliseconds hold = std::chrono::hours(1))
    {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        KLIBCFileLockCheckDir();
        pid_ = ::fork();
        if (pid_ == 0) {
            int fd = ::open(path, O_RDONLY);
            ::flock(fd, LOCK_EX);
            char c = 1;
            if (::write(ready[1], &c, 1) != 1) ::_exit(1);
            ::usleep(static_cast<useconds_t>(hold.count() * 1000));
            ::_exit(0);
        }
        char c;
        EXPECT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        ::close(ready[1]);
    }
    ~Holder()
    {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

}  // namespace

class NamedLocks : public kestsim::ApplianceTest {};

TEST_F(NamedLocks, CountedPerThread)
{
    ASSERT_EQ(KLIBCFileLock(0x105, 5), 0);
    ASSERT_EQ(KLIBCFileLock(0x105, 5), 0);
    EXPECT_EQ(row(KLIBC_LOCK_HOST).count, 2);
    EXPECT_EQ(row(KLIBC_LOCK_HOST).mode, LOCK_SH | LOCK_NB);
    EXPECT_EQ(KLIBCFileUnlock(0x100), 0);
    EXPECT_EQ(row(KLIBC_LOCK_HOST).count, 1);
    EXPECT_FALSE(free_for_others(kHostLock));
    EXPECT_EQ(KLIBCFileUnlock(0x100), 0);
    EXPECT_EQ(row(KLIBC_LOCK_HOST).stream, nullptr);
    EXPECT_TRUE(free_for_others(kHostLock));
    EXPECT_EQ(KLIBCFileUnlock(0x100), 0);  // not held: ignored
}

TEST_F(NamedLocks, ASharedHoldIsNotUpgradedButOtherRequestsOnlyCount)
{
    ASSERT_EQ(KLIBCFileLock(0x105, 0), 0);
    auto start = Clock::now();
    EXPECT_EQ(KLIBCFileLock(KLIBC_LOCK_PW | KLIBC_LOCK_HOST | LOCK_EX | LOCK_NB, 5), -1);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));  // at once, no waiting
    EXPECT_EQ(KLIBCErrGetCode(), KERR_LOCK_FAILED);
    EXPECT_STREQ(KLIBCErrGetUnit(), "file_lock");
    EXPECT_EQ(row(KLIBC_LOCK_HOST).count, 1);
    EXPECT_EQ(row(KLIBC_LOCK_PW).stream, nullptr);  // taken before the host lock in table order, given back
    EXPECT_EQ(KLIBCFileLock(0x102, 0), 0);
    EXPECT_EQ(row(KLIBC_LOCK_HOST).count, 2);
    EXPECT_EQ(row(KLIBC_LOCK_HOST).mode, LOCK_SH | LOCK_NB);
}

TEST_F(NamedLocks, TimeoutsAgainstAnotherProcess)
{
    Holder holder(kHostLock);
    auto start = Clock::now();
    EXPECT_EQ(KLIBCFileLock(0x105, 0), -1);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(KLIBCErrGetCode(), KERR_LOCK_FAILED);
    start = Clock::now();
    EXPECT_EQ(KLIBCFileLock(0x105, 1), -1);
    auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(950));
    EXPECT_LT(waited, std::chrono::milliseconds(3000));
    EXPECT_EQ(row(KLIBC_LOCK_HOST).stream, nullptr);
}

TEST_F(NamedLocks, SucceedsWhenTheHolderLetsGoWithinTheTimeout)
{
    Holder holder(kHostLock, std::chrono::milliseconds(300));
    EXPECT_EQ(KLIBCFileLock(0x106, 5), 0);
    EXPECT_EQ(row(KLIBC_LOCK_HOST).mode, LOCK_EX | LOCK_NB);
}

TEST_F(NamedLocks, AllOrNone)
{
    Holder holder(kHostLock);
    EXPECT_EQ(KLIBCFileLock(KLIBC_LOCK_PW | KLIBC_LOCK_HOST | LOCK_EX | LOCK_NB, 0), -1);
    EXPECT_EQ(row(KLIBC_LOCK_PW).stream, nullptr);
    EXPECT_TRUE(free_for_others(kPwLock));
}

TEST_F(NamedLocks, LockFilesAreCreatedButNotTheirDirectory)
{
    ::unlink(kHostLock);
    ASSERT_EQ(KLIBCFileLock(0x105, 0), 0);
    struct stat st {};
    ASSERT_EQ(::stat(kHostLock, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(KLIBCFileLockCheckDir(), 0);
    KLIBCFileUnlock(0x100);

    std::filesystem::remove_all(KLIBC_LOCK_DIR);
    EXPECT_EQ(KLIBCFileLock(0x105, 1), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_OPEN_FAILED);
    EXPECT_STREQ(KLIBCErrGetUnit(), "file_lock_check_dir");
}

TEST_F(NamedLocks, AForkedChildStartsWithAnEmptyTable)
{
    ASSERT_EQ(KLIBCFileLock(KLIBC_LOCK_HOST | LOCK_EX, 0), 0);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        const FILE_LOCK_ENTRY &r = row(KLIBC_LOCK_HOST);
        if (r.stream || r.count || r.mode) ::_exit(2);
        if (KLIBCFileLock(KLIBC_LOCK_HOST | LOCK_EX | LOCK_NB, 0) == 0) ::_exit(3);  // the parent holds it
        char c;
        if (::read(go[0], &c, 1) != 1) ::_exit(4);
        ::_exit(KLIBCFileLock(KLIBC_LOCK_HOST | LOCK_EX | LOCK_NB, 2) == 0 ? 0 : 5);
    }
    ::usleep(100000);
    EXPECT_EQ(KLIBCFileUnlock(KLIBC_LOCK_HOST), 0);
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(NamedLocks, CloseAllForgetsEverything)
{
    ASSERT_EQ(KLIBCFileLock(KLIBC_LOCK_HOST | KLIBC_LOCK_SFTP_CURRLOG | LOCK_EX, 0), 0);
    EXPECT_EQ(KLIBCFileLockCloseAll(), 0);
    EXPECT_EQ(row(KLIBC_LOCK_HOST).stream, nullptr);
    EXPECT_EQ(row(KLIBC_LOCK_SFTP_CURRLOG).count, 0);
    EXPECT_TRUE(free_for_others(kHostLock));
}

TEST_F(NamedLocks, ThreadsExcludeEachOtherLikeProcesses)
{
    ASSERT_EQ(KLIBCFileLock(KLIBC_LOCK_HOST | LOCK_EX, 0), 0);
    int other = 0;
    std::thread([&] { other = KLIBCFileLock(KLIBC_LOCK_HOST | LOCK_EX | LOCK_NB, 0); }).join();
    EXPECT_EQ(other, -1);
    KLIBCFileUnlock(KLIBC_LOCK_HOST);
    std::thread([&] {
        other = KLIBCFileLock(KLIBC_LOCK_HOST | LOCK_EX | LOCK_NB, 0);
        KLIBCFileUnlock(KLIBC_LOCK_HOST);
    }).join();
    EXPECT_EQ(other, 0);
}
