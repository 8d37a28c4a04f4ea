#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <kest/sdk.h>
#include <kestsim/testkit.h>

using kestsim::read_file;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

std::string slurp(FILE *f)
{
    std::string out;
    char buf[256];
    while (KLIBCProcFgets(buf, sizeof buf, f)) out += buf;
    return out;
}

}  // namespace

class Processes : public kestsim::ApplianceTest {};

TEST_F(Processes, ExecReturnsTheExitStatus)
{
    EXPECT_EQ(KLIBCExec("/bin/sh", "-c", "exit 3", nullptr, nullptr), 3);
    EXPECT_EQ(KLIBCExec("/bin/true", nullptr, "ignored after the first NULL", nullptr, nullptr), 0);
    EXPECT_EQ(KLIBCExec("/no/such/program", nullptr, nullptr, nullptr, nullptr), 255);
    EXPECT_EQ(KLIBCExec("/bin/sh", "-c", "kill -9 $$", nullptr, nullptr), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_EXEC_FAILED);
    EXPECT_STREQ(KLIBCErrGetUnit(), "proc_execl");
    EXPECT_EQ(KLIBCProcExecl("/bin/sh", 0, "-c", "exit \"$1$2\"", "sh", "4", "2", static_cast<char *>(nullptr)), 42);
}

TEST_F(Processes, ExecChildIsCleanedUp)
{
    // At nice 0 the child is spawned; at nice 5 it is forked so that its priority can be reset.
    ASSERT_EQ(::setenv("SECRET", "do-not-pass", 1), 0);
    ASSERT_EQ(::chdir("/tmp"), 0);
    int leaked = ::open("/dev/zero", O_RDONLY);
    const std::string script = "env > /tmp/env; pwd > /tmp/cwd; nice > /tmp/nice;"
                               "s=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo \"$s\" > /tmp/stdio;"
                               "cut -d' ' -f6 /proc/$$/stat > /tmp/sid; echo $$ > /tmp/pid;"
                               "test -e /proc/$$/fd/" +
                               std::to_string(leaked) + " && echo leaked > /tmp/leaked; exit 0";
    for (int nice : {0, 5}) {
        ASSERT_EQ(::setpriority(PRIO_PROCESS, 0, nice), 0);
        EXPECT_EQ(KLIBCExec("/bin/sh", "-c", script.c_str(), nullptr, nullptr), 0);
        auto env = *read_file("/tmp/env");
        EXPECT_THAT(env, StartsWith("PATH=")) << nice;
        EXPECT_THAT(env, ::testing::Not(HasSubstr("SECRET")));
        EXPECT_EQ(read_file("/tmp/cwd"), "/\n");
        EXPECT_EQ(read_file("/tmp/nice"), "0\n");
        EXPECT_EQ(read_file("/tmp/stdio"), "/dev/null\n/dev/null\n/dev/null\n");
        EXPECT_EQ(read_file("/tmp/sid"), read_file("/tmp/pid"));  // a session leader
        EXPECT_EQ(read_file("/tmp/leaked"), "leaked\n");  // 0xBB does not close descriptors
        ::unlink("/tmp/leaked");
    }
    ::close(leaked);
}

TEST_F(Processes, HeldLockFilesAreNotPassedOn)
{
    ASSERT_EQ(KLIBCFileLock(KLIBC_LOCK_HOST | LOCK_EX, 0), 0);
    const int fd = fileno(KLIBCFileLockTableGet()[4].stream);
    ASSERT_EQ(::fcntl(fd, F_SETFD, 0), 0);  // even an inheritable one
    const std::string test = "test -e /proc/$$/fd/" + std::to_string(fd);
    EXPECT_EQ(KLIBCProcExecl("/bin/sh", 0, "-c", test.c_str(), static_cast<char *>(nullptr)), 0);
    EXPECT_EQ(KLIBCProcExecl("/bin/sh", KFORK_CLOSE_LOCKS, "-c", test.c_str(), static_cast<char *>(nullptr)), 1);
    KLIBCFileUnlock(KLIBC_LOCK_HOST);
}

TEST_F(Processes, ExeclFlagsActOnlyWhenAsked)
{
    ASSERT_EQ(::setpriority(PRIO_PROCESS, 0, 5), 0);
    EXPECT_EQ(KLIBCProcExecl("/bin/sh", 0, "-c", "nice > /tmp/nice", static_cast<char *>(nullptr)), 0);
    EXPECT_EQ(read_file("/tmp/nice"), "5\n");

    int leaked = ::open("/dev/zero", O_RDONLY);  // inheritable
    ASSERT_GT(leaked, 2);
    const std::string test = "test -e /proc/$$/fd/" + std::to_string(leaked);
    EXPECT_EQ(KLIBCProcExecl("/bin/sh", 0, "-c", test.c_str(), static_cast<char *>(nullptr)), 0);
    EXPECT_EQ(KLIBCProcExecl("/bin/sh", KFORK_CLOSE_FDS, "-c", test.c_str(), static_cast<char *>(nullptr)), 1);
    ::close(leaked);
}

TEST_F(Processes, NoCldWaitIsSwitchedOffAroundTheWait)
{
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sa.sa_flags = SA_NOCLDWAIT;
    ASSERT_EQ(::sigaction(SIGCHLD, &sa, nullptr), 0);
    EXPECT_EQ(KLIBCProcExecl("/bin/sh", 0, "-c", "exit 7", static_cast<char *>(nullptr)), 7);
    char *argv[] = {const_cast<char *>("/bin/sh"), const_cast<char *>("-c"), const_cast<char *>("exit 6"), nullptr};
    EXPECT_EQ(KLIBCProcExecv("/bin/sh", argv, 1), 6);
    struct sigaction now {};
    ASSERT_EQ(::sigaction(SIGCHLD, nullptr, &now), 0);
    EXPECT_TRUE(now.sa_flags & SA_NOCLDWAIT);
}

TEST_F(Processes, ExecvWaitsOrDetaches)
{
    char *argv[] = {const_cast<char *>("/bin/sh"), const_cast<char *>("-c"),
                    const_cast<char *>("s=$(readlink /proc/$$/fd/1); echo $s > /tmp/out; exit 4"), nullptr};
    EXPECT_EQ(KLIBCProcExecv("/bin/sh", argv, 1), 4);
    EXPECT_EQ(read_file("/tmp/out"), "/dev/null\n");
    char *missing[] = {const_cast<char *>("/no/such"), nullptr};
    EXPECT_EQ(KLIBCProcExecv("/no/such", missing, 1), 255);

    char *later[] = {const_cast<char *>("/bin/sh"), const_cast<char *>("-c"),
                     const_cast<char *>("echo detached > /tmp/later"), nullptr};
    EXPECT_EQ(KLIBCProcExecv("/bin/sh", later, 0), 0);
    for (int i = 0; i < 200 && !kestsim::exists("/tmp/later"); ++i) ::usleep(10000);
    ::usleep(20000);
    EXPECT_EQ(read_file("/tmp/later"), "detached\n");
}

TEST_F(Processes, DetachedGrandchildBelongsToTheReaper)
{
    pid_t r = KLIBCProcFork(KFORK_DETACH);
    if (r == 0) {
        std::FILE *f = std::fopen("/tmp/ppid.tmp", "w");
        (void)std::fprintf(f, "%d\n", static_cast<int>(::getppid()));
        (void)std::fclose(f);
        (void)std::rename("/tmp/ppid.tmp", "/tmp/ppid");
        ::_exit(0);
    }
    EXPECT_EQ(r, 1);
    for (int i = 0; i < 200 && !kestsim::exists("/tmp/ppid"); ++i) ::usleep(10000);
    auto ppid = read_file("/tmp/ppid");
    ASSERT_TRUE(ppid);
    EXPECT_NE(std::stoi(*ppid), static_cast<int>(::getpid()));
}

TEST_F(Processes, ForkCloseIO)
{
    pid_t pid = KLIBCProcForkCloseIO();
    if (pid == 0) {
        char target[64] = {};
        ssize_t n = ::readlink("/proc/self/fd/1", target, sizeof target - 1);
        ::_exit(n > 0 && std::string(target) == "/dev/null" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

struct PopenCase {
    const char *mode;
    const char *expected;
};

class PopenModes : public Processes, public ::testing::WithParamInterface<PopenCase> {};

TEST_P(PopenModes, ReadWhatTheModeConnects)
{
    FILE *f = KLIBCProcPopen("/bin/sh", GetParam().mode, "-c", "echo out; echo err >&2; exit 2",
                             static_cast<char *>(nullptr));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(slurp(f), GetParam().expected);
    int status = KLIBCProcPclose(f);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, PopenModes,
                         ::testing::Values(PopenCase{"r", "out\n"}, PopenCase{"rB", "out\nerr\n"},
                                           PopenCase{"rE", "err\n"}, PopenCase{"re", "out\n"}));

TEST_F(Processes, PopenWriteFeedsStandardInput)
{
    FILE *f = KLIBCProcPopen("/bin/sh", "w", "-c", "cat > /tmp/fed", static_cast<char *>(nullptr));
    ASSERT_NE(f, nullptr);
    (void)std::fputs("line one\nline two\n", f);
    int status = KLIBCProcPclose(f);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file("/tmp/fed"), "line one\nline two\n");
}

TEST_F(Processes, PopenErrors)
{
    for (const char *mode : {"rw", "rx", "", "B"}) {
        EXPECT_EQ(KLIBCProcPopen("/bin/true", mode, static_cast<char *>(nullptr)), nullptr) << mode;
        EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);
    }
    EXPECT_EQ(KLIBCProcPopen(nullptr, "r", static_cast<char *>(nullptr)), nullptr);

    FILE *missing = KLIBCProcPopen("/no/such", "r", static_cast<char *>(nullptr));
    ASSERT_NE(missing, nullptr);
    int status = KLIBCProcPclose(missing);
    EXPECT_EQ(WEXITSTATUS(status), 127);

    FILE *f = KLIBCProcPopen("/bin/true", "r", static_cast<char *>(nullptr));
    ASSERT_NE(f, nullptr);
    EXPECT_GE(KLIBCProcPclose(f), 0);
    EXPECT_EQ(KLIBCProcPclose(f), -1);  // no longer known
    EXPECT_EQ(KLIBCErrGetCode(), KERR_WAIT_FAILED);
    FILE *plain = std::fopen("/dev/null", "r");
    EXPECT_EQ(KLIBCProcPclose(plain), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_WAIT_FAILED);
    (void)std::fclose(plain);  // still open: pclose left it alone
}

TEST_F(Processes, ALaterChildDoesNotHoldAnEarlierPipe)
{
    FILE *first = KLIBCProcPopen("/bin/cat", "w", static_cast<char *>(nullptr));
    FILE *second = KLIBCProcPopen("/bin/cat", "w", static_cast<char *>(nullptr));
    ASSERT_TRUE(first && second);
    auto start = std::chrono::steady_clock::now();
    KLIBCProcPclose(first);  // hangs if the second cat kept the first pipe's write end
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    KLIBCProcPclose(second);
}

TEST_F(Processes, PopenvPassesTheVectorAsItIs)
{
    char *argv[] = {const_cast<char *>("zeroth"), const_cast<char *>("a b"), const_cast<char *>("$HOME;x"), nullptr};
    FILE *f = KLIBCProcPopenv("/bin/echo", "r", argv);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(slurp(f), "a b $HOME;x\n");
    KLIBCProcPclose(f);
}

TEST_F(Processes, RunRedirectsLikeAShell)
{
    using kest::Redirect;
    EXPECT_EQ(
        kest::run({"/bin/sh", "-c", "echo one; echo two >&2", nullptr}, Redirect{nullptr, "/tmp/o", false, false}), 0);
    EXPECT_EQ(read_file("/tmp/o"), "one\n");
    EXPECT_EQ(
        kest::run({"/bin/sh", "-c", "echo three; echo four >&2", nullptr}, Redirect{nullptr, "/tmp/o", true, true}), 0);
    EXPECT_EQ(read_file("/tmp/o"), "one\nthree\nfour\n");
    kestsim::write_file("/tmp/in", "fed\n");
    EXPECT_EQ(kest::run({"/bin/cat", nullptr}, Redirect{"/tmp/in", "/tmp/o", false, false}), 0);
    EXPECT_EQ(read_file("/tmp/o"), "fed\n");
    EXPECT_EQ(kest::run({"/bin/sh", "-c", "exit 9", nullptr}), 9);
    EXPECT_EQ(kest::run({"/bin/true", nullptr}, Redirect{nullptr, "/no/such/dir/o", false, false}), 2);
    EXPECT_EQ(kest::run({"/no/such/program", nullptr}), 255);
    EXPECT_EQ(kest::run({"/bin/sh", "-c", "kill -9 $$", nullptr}), -1);
    EXPECT_EQ(kest::run({nullptr}), -1);
}

TEST_F(Processes, RunStatusIsTheRawWaitStatus)
{
    int status = kest::run_status({"/bin/sh", "-c", "exit 3", nullptr});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
    status = kest::run_status({"/bin/sh", "-c", "kill -9 $$", nullptr});
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(kest::run_status({nullptr}), -1);

    // Standard input stays the caller's when asked, as system() leaves it.
    kestsim::write_file("/tmp/in", "mine\n");
    const int saved = ::dup(0);
    const int in = ::open("/tmp/in", O_RDONLY);
    ASSERT_TRUE(saved >= 0 && in >= 0);
    ASSERT_EQ(::dup2(in, 0), 0);
    kest::Redirect inherit;
    inherit.keep_input = true;
    inherit.output = "/tmp/o";
    status = kest::run_status({"/bin/cat", nullptr}, inherit);
    ::dup2(saved, 0);
    ::close(saved);
    ::close(in);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file("/tmp/o"), "mine\n");
}

// The logged text of a command is derived from the vector it runs: what the log shows is what ran.
TEST_F(Processes, CommandTextIsTheLineThatRunsItsVector)
{
    kest::Command echo{"/bin/echo", "-n", "a b"};
    echo.quoted("if=", "/x y").arg("bs=1").output("/tmp/o");
    EXPECT_EQ(echo.text(), "/bin/echo -n a b if=\"/x y\" bs=1 > /tmp/o");
    EXPECT_EQ(echo.run(), 0);
    EXPECT_EQ(read_file("/tmp/o"), "a b if=/x y bs=1");
    echo.output("/tmp/o", true);
    EXPECT_EQ(echo.text(), "/bin/echo -n a b if=\"/x y\" bs=1 >> /tmp/o");
    EXPECT_EQ(echo.run(), 0);
    EXPECT_EQ(read_file("/tmp/o"), "a b if=/x y bs=1a b if=/x y bs=1");

    // Argument zero names the program as a shell that found it would; the file run is the path.
    const kest::Command named("/bin/sh", {"sh", "-c", "echo \"$0\" > /tmp/o; exit 6"});
    EXPECT_EQ(named.text(), "sh -c echo \"$0\" > /tmp/o; exit 6");
    EXPECT_EQ(named.run(), 6);
    EXPECT_EQ(read_file("/tmp/o"), "sh\n");

    EXPECT_EQ(kest::Command{"/no/such/program"}.run(), 255);
    const kest::Command killed{"/bin/sh", "-c", "kill -9 $$"};
    EXPECT_EQ(killed.run(), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_EXEC_FAILED);
    EXPECT_EQ(kest::Command{"/bin/true"}.output("/no/such/dir/o").run(), 2);
}

TEST_F(Processes, FgetsAndWriteArguments)
{
    char buf[8];
    EXPECT_EQ(KLIBCProcFgets(nullptr, 8, stdin), nullptr);
    EXPECT_EQ(KLIBCProcFgets(buf, 0, stdin), nullptr);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);
    EXPECT_EQ(KLIBCProcWrite(-1, "x", 1), -1);
    EXPECT_EQ(KLIBCProcWrite(1, "x", 0), -1);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    errno = 1234;
    EXPECT_EQ(KLIBCProcWrite(fds[1], "hello\n", 6), 6);
    EXPECT_EQ(errno, 1234);
    ::close(fds[1]);
    FILE *in = ::fdopen(fds[0], "r");
    EXPECT_STREQ(KLIBCProcFgets(buf, sizeof buf, in), "hello\n");
    EXPECT_EQ(KLIBCProcFgets(buf, sizeof buf, in), nullptr);
    EXPECT_EQ(errno, 1234);
    (void)std::fclose(in);
}

TEST_F(Processes, PidFiles)
{
    for (const char *content : {"0\n", "text\n", ""}) {
        kestsim::write_file("/run/test.pid", content);
        EXPECT_EQ(KLIBCProcSignalByPidFile("/run/test.pid", SIGTERM), -1) << content;
        EXPECT_EQ(KLIBCErrGetCode(), KERR_OPEN_FAILED);
        EXPECT_EQ(KLIBCProcAliveByPidFile("/run/test.pid"), 0);
    }
    EXPECT_EQ(KLIBCProcSignalByPidFile("/run/missing.pid", SIGTERM), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_OPEN_FAILED);
    EXPECT_EQ(KLIBCProcReadPidFile("/run/missing.pid"), -1);
    EXPECT_EQ(KLIBCProcSignalByPidFile(nullptr, SIGTERM), -1);
    EXPECT_EQ(KLIBCProcSignalByPidFile("/run/test.pid", -1), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);

    pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    kestsim::write_file("/run/test.pid", std::to_string(child) + "\n");
    EXPECT_EQ(KLIBCProcReadPidFile("/run/test.pid"), child);
    EXPECT_EQ(KLIBCProcAliveByPidFile("/run/test.pid"), 1);
    EXPECT_EQ(KLIBCProcAlive(child), 1);
    EXPECT_EQ(KLIBCProcSignalByPidFile("/run/test.pid", SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(KLIBCProcAlive(child), 0);
    EXPECT_EQ(KLIBCProcSignalByPidFile("/run/test.pid", 0), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_SYSTEM_FAILED);
    EXPECT_EQ(KLIBCProcAlive(0), 0);  // never a process group
    EXPECT_EQ(KLIBCProcAlive(-1), 0);
}
