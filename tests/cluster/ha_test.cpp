// The flag tests, the log line, priority raising and the resource locks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include <kest/ha.h>
#include <kest/sdk.h>
#include <kestsim/testkit.h>

#include "ha_fixture.h"

using kestsim::exists;
using kestsim::write_file;

class HaRunning : public HaTest {};

TEST_F(HaRunning, NegativeAnswerIsCachedUntilTheFlagGoes)
{
    set_settings("yes", "no");
    EXPECT_EQ(HAIsRunning(), 0);
    EXPECT_TRUE(exists(HA_NOT_RUNNING_FLAG));
    set_settings("yes", "yes");
    EXPECT_EQ(HAIsRunning(), 0);  // cached
    ::unlink(HA_NOT_RUNNING_FLAG);
    EXPECT_EQ(HAIsRunning(), 1);
    EXPECT_FALSE(exists(HA_NOT_RUNNING_FLAG));
    EXPECT_FALSE(exists(HA_RUNNING_FLAG));  // a positive answer writes no flag
}

TEST_F(HaRunning, SettingsCompareWithoutCaseAndAbsentMeansNo)
{
    struct Case {
        const char *support, *run;
        int expected;
    } cases[] = {{"YES", "Yes", 1}, {"yes", nullptr, 0}, {nullptr, "yes", 0}, {"no", "yes", 0}};
    for (const Case &c : cases) {
        ::unlink(HA_NOT_RUNNING_FLAG);
        set_settings(c.support, c.run);
        EXPECT_EQ(HAIsRunning(), c.expected) << (c.support ? c.support : "-") << "/" << (c.run ? c.run : "-");
    }
}

TEST_F(HaRunning, RunningFlagWinsOverEverything)
{
    write_file(HA_NOT_RUNNING_FLAG, "");
    write_file(HA_RUNNING_FLAG, "");
    EXPECT_EQ(HAIsRunning(), 1);
    ::unlink(HA_RUNNING_FLAG);
    EXPECT_EQ(HAIsRunning(), 0);
    kestsim::make_dirs(HA_RUNNING_FLAG);  // not a regular file
    EXPECT_EQ(HAIsRunning(), 0);
}

TEST_F(HaRunning, RoleActiveNeedsRunning)
{
    write_file(HA_ROLE_ACTIVE_FLAG, "");
    EXPECT_EQ(HAIsRoleActive(), 0);
    write_file(HA_RUNNING_FLAG, "");
    EXPECT_EQ(HAIsRoleActive(), 1);
    ::unlink(HA_ROLE_ACTIVE_FLAG);
    EXPECT_EQ(HAIsRoleActive(), 0);
}

TEST_F(HaTest, LogLineCarriesWordUnitAndLine)
{
    HA_WARN("value %d", 42);
    const int line = __LINE__ - 1;
    auto l = logline("[HA-WARN]");
    ASSERT_TRUE(l);
    EXPECT_EQ(l->priority, LOG_WARNING);
    EXPECT_EQ(l->facility, LOG_USER);
    EXPECT_THAT(l->text, ::testing::EndsWith("[HA-WARN] ha_test:" + std::to_string(line) + ": value 42"));
}

namespace {

kestsim::RunResult probe(const std::vector<std::string> &args, const kestsim::RunOptions &opts = {})
{
    return kestsim::run(kestsim::bin_dir() + "/kestsim-haprobe", args, opts);
}

bool has_cap_sys_resource()
{
    auto status = kestsim::read_file("/proc/self/status");
    size_t at = status ? status->find("CapEff:\t") : std::string::npos;
    return at != std::string::npos && (std::stoull(status->substr(at + 8, 16), nullptr, 16) >> 24 & 1);
}

int ioprio_now() { return static_cast<int>(::syscall(SYS_ioprio_get, 1, 0)); }

int oom_score_adj_now()
{
    auto text = kestsim::read_file("/proc/self/oom_score_adj");
    return text ? std::stoi(*text) : INT_MIN;
}

}  // namespace

class Priority : public HaTest {};

TEST_F(Priority, RaisedAndRestored)
{
    EXPECT_EQ(kestsim::in_child([] {
                  int nice = 0, io = 0, score = INT_MIN, adj = INT_MIN;
                  if (HAGetPriority(&nice, &io, &score, &adj) != 1) return false;
                  if (nice != ::getpriority(PRIO_PROCESS, 0) || score != oom_score_adj_now() || adj != INT_MIN)
                      return false;
                  HASetPriority(HA_PRIO_RAISED_NICE, HA_PRIO_RAISED_IOPRIO, 300, INT_MIN);
                  const int raised[] = {::getpriority(PRIO_PROCESS, 0), ioprio_now(), oom_score_adj_now()};
                  HASetPriority(nice, io, score, adj);
                  const int restored[] = {::getpriority(PRIO_PROCESS, 0), ioprio_now(), oom_score_adj_now()};
                  // An I/O value without a class comes back as best effort.
                  const int expected_io = (io >> 13) ? io : io + 16384;
                  (void)std::fprintf(stderr, "before %d %d %d, raised %d %d %d, restored %d %d %d\n", nice, io, score,
                                     raised[0], raised[1], raised[2], restored[0], restored[1], restored[2]);
                  return raised[0] == -15 && raised[1] == 8192 && raised[2] == 300 && restored[0] == nice &&
                         restored[1] == expected_io && restored[2] == score;
              }),
              0);
}

// Lowering the OOM score needs CAP_SYS_RESOURCE, which some hosts keep from the sandbox: then the
// write is refused, the SDK error says so, and the old interface takes a value it allows.
TEST_F(Priority, OomScoreLoweredOrRefused)
{
    EXPECT_EQ(kestsim::in_child([] {
                  const bool capable = has_cap_sys_resource();
                  HASetPriority(0, 0, HA_PRIO_RAISED_OOM_SCORE_ADJ, HA_PRIO_RAISED_OOM_ADJ);
                  if (capable) return oom_score_adj_now() == -900;
                  if (oom_score_adj_now() != 0 || KLIBCErrGetCode() != KERR_WRITE_FAILED) return false;
                  HASetPriority(0, 0, -900, 5);  // oom_adj 5 is oom_score_adj 5 * 1000 / 17
                  return oom_score_adj_now() == 294;
              }),
              0);
}

TEST_F(Priority, MissingRecordFieldsAreABadParameter)
{
    int a = 0, b = 0, c = 0;
    EXPECT_EQ(HAGetPriority(&a, &b, &c, nullptr), 0);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);
}

TEST_F(Priority, OnlyStorageWebApiWorkersRaiseWhileRunning)
{
    struct Case {
        const char *title;
        bool running;
        const char *answer;
    } cases[] = {
        {"kestscgi_KEST.Storage.CGI.volume", true, "1\n"},  {"kestscgi_KEST.Core.Storage.pool", true, "1\n"},
        {"kestscgi_KEST.Core.Share", true, "0\n"},          {"kestscgi_KEST.Storage.CG", true, "0\n"},
        {"kestscgi_KEST.Storage.CGI.volume", false, "0\n"},
    };
    for (const Case &c : cases) {
        if (c.running)
            set_running();
        else
            ::unlink(HA_RUNNING_FLAG);
        kestsim::RunOptions opts;
        opts.argv0 = c.title;
        EXPECT_EQ(probe({"change-priority"}, opts).out, c.answer) << c.title << " running=" << c.running;
    }
}

class ResourceLock : public HaTest {};

TEST_F(ResourceLock, BadArgumentsAreLogged)
{
    FILE *handle = nullptr;
    EXPECT_EQ(HAResourceLock(nullptr, HA_LOCK_UPGRADE, 0), -1);
    EXPECT_TRUE(logline("[HA-ERROR] ha:") && logline(": Error parameter"));
    EXPECT_EQ(HAResourceLock(&handle, HA_LOCK_TYPE_COUNT, 0), -1);
    EXPECT_TRUE(logline(": Error file lock type : 15"));
    EXPECT_EQ(HAResourceLock(&handle, -1, 0), -1);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(HAResourceUnlock(nullptr), -1);
    EXPECT_EQ(HAResourceUnlock(&handle), -1);
}

TEST_F(ResourceLock, HeldUntilUnlockedAndTheDirectoryIsMade)
{
    ::rmdir("/tmp/ha");
    FILE *handle = nullptr;
    ASSERT_EQ(HAResourceLock(&handle, HA_LOCK_HOTSPARE_CONF, 0), 0);
    ASSERT_NE(handle, nullptr);
    struct stat st {};
    ASSERT_EQ(::stat("/tmp/ha", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_TRUE(kestsim::exists("/tmp/ha/.ha.hotspare_conf.lock"));
    EXPECT_THAT(probe({"lock", "14", "0"}).out, ::testing::StartsWith("-1 0.0 null"));
    EXPECT_THAT(probe({"lock", "13", "0"}).out, ::testing::StartsWith("0 "));  // another type is free
    EXPECT_EQ(HAResourceUnlock(&handle), 0);
    EXPECT_EQ(handle, nullptr);
    EXPECT_THAT(probe({"lock", "14", "0"}).out, ::testing::StartsWith("0 0.0 held"));
}

TEST_F(ResourceLock, GivesUpAfterTheRetriesOneSecondApart)
{
    FILE *handle = nullptr;
    ASSERT_EQ(HAResourceLock(&handle, HA_LOCK_UPGRADE, 0), 0);
    kestsim::RunOptions fast;
    fast.env = kestsim::faketime_env(10);
    auto start = std::chrono::steady_clock::now();
    auto r = probe({"lock", "5", "10"}, fast);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    int result = 0;
    double took = 0;
    char state[8] = {};
    ASSERT_EQ(std::sscanf(r.out.c_str(), "%d %lf %7s", &result, &took, state), 3) << r.out << r.err;
    EXPECT_EQ(result, -1);
    EXPECT_STREQ(state, "null");
    // Ten pauses of a second between eleven tries.  The fast clock also stretches the scheduling
    // delays of a busy machine, so only the lower bound is tight.
    EXPECT_GE(took, 9.5);
    EXPECT_LT(took, 20.0);
    HAResourceUnlock(&handle);
}

TEST_F(ResourceLock, TakenWhenTheHolderLetsGoDuringTheRetries)
{
    pid_t holder = ::fork();
    if (holder == 0) {  // nothing but system calls in the child
        int fd = ::open("/tmp/ha/.ha.crm_operation.lock", O_RDWR | O_CREAT, 0644);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
        ::usleep(1200 * 1000);
        ::_exit(0);
    }
    ::usleep(300 * 1000);
    FILE *handle = nullptr;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(HAResourceLock(&handle, HA_LOCK_CRM_OPERATION, 5), 0);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::milliseconds(3500));
    HAResourceUnlock(&handle);
    ::waitpid(holder, nullptr, 0);
}
