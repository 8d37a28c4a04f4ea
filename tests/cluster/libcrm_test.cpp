// The resource-manager commands against a real two-node corosync + pacemaker pair: this appliance
// is node-a (host0), the other node node-b (host1).  One cluster serves every case; cases that
// move resources put them back.  The binary runs on a fast clock (libfaketime, x10) so that the
// commands' fixed pauses pass quickly; the cluster and the checks here keep the real clock.
#include <kest/err.h>
#include <kest/ha.h>
#include <kest/ha_crm.h>
#include <kest/list.h>

#include <kestsim/cluster.h>
#include <kestsim/testkit.h>

#include "crm_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace crmtest;
using kestsim::exists;

namespace {

// ---- where resources run ------------------------------------------------------------------

TEST_F(Crm, LocateOnThisNodeTheOtherNodeNowhereAndUnknown)
{
    EXPECT_EQ(HACrmLocateResource("node-a", HA_RES_DUMMY_START), 1);
    EXPECT_EQ(HACrmLocateResource("node-b", HA_RES_DUMMY_START), 0);
    EXPECT_EQ(HACrmLocateResource(nullptr, HA_RES_DUMMY_START), 1);
    EXPECT_EQ(HACrmIsResourceRunning(HA_RES_DUMMY_START), 1);

    ban(HA_RES_CHECKPOINT_LAST, "node-a");
    set_meta(HA_RES_INFO_SET, "target-role", "Stopped");
    Cluster::settle();
    EXPECT_EQ(HACrmLocateResource("node-b", HA_RES_CHECKPOINT_LAST), 1);
    EXPECT_EQ(HACrmLocateResource("node-a", HA_RES_CHECKPOINT_LAST), 0);
    // stopped: crm_resource answers on standard error and exits 0
    EXPECT_EQ(HACrmLocateResource(nullptr, HA_RES_INFO_SET), 0);
    EXPECT_EQ(HACrmLocateResource("node-a", HA_RES_INFO_SET), 0);
    // no such resource: today's crm_resource exits 105, which counts as running nowhere
    EXPECT_EQ(HACrmLocateResource(nullptr, "NO_SUCH_RESOURCE"), 0);
    EXPECT_FALSE(logged_now(LOG_ERR, "ERROR", "Failed to get resource location"));
    unban(HA_RES_CHECKPOINT_LAST);
    delete_meta(HA_RES_INFO_SET, "target-role");
    Cluster::settle();

    KLIBCErrSet(0, "", 0);
    EXPECT_EQ(HACrmLocateResource("node-a", nullptr), 0);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);
}

TEST_F(Crm, ListNodesGivesBothMembers)
{
    SzList *names = KLIBCSzListAlloc(4);
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(HACrmListNodes(&names), 2);
    EXPECT_GE(KLIBCSzListFind(names, "node-a"), 0);
    EXPECT_GE(KLIBCSzListFind(names, "node-b"), 0);
    KLIBCSzListFree(names);
    EXPECT_EQ(HACrmIsNodeExist(HA_NODE_LOCAL), 1);
    EXPECT_EQ(HACrmIsNodeExist(HA_NODE_REMOTE), 1);
    EXPECT_TRUE(
        logged(LOG_INFO, "INFO", "Query node existence with XPath: //node[@id=\"node-b\" or @uname=\"node-b\"]"));
}

// ---- queries and rule ids -----------------------------------------------------------------

TEST_F(Crm, RuleIds)
{
    char id[HA_RULE_ID_SIZE];
    struct Case {
        int rule;
        const char *host;
        const char *id;  // null: no id
    } cases[] = {{0, nullptr, "RULE_SYNC_DONE"},
                 {1, nullptr, "RULE_CONF_SYNC_DONE"},
                 {2, nullptr, "RULE_SPACE_SYNC"},
                 {3, nullptr, "RULE_SERV_FAIL"},
                 {4, nullptr, "RULE_MEMSIZE"},
                 {5, nullptr, "RULE_PING_SERVER"},
                 {6, "node-a", "RULE_SB_node-a"},
                 {7, nullptr, "RULE_VER_MISMATCH"},
                 {8, nullptr, "RULE_TEMP"},
                 {6, nullptr, nullptr},
                 {6, "", nullptr},
                 {9, "node-a", nullptr},
                 {-1, nullptr, nullptr}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_EQ(HACrmGetRuleId(id, c.rule, c.host), c.id != nullptr);
        if (c.id) {
            EXPECT_STREQ(id, c.id);
        }
    }
}

TEST_F(Crm, EveryRuleIsSetConfirmedAndRemoved)
{
    for (int rule = 0; rule < HA_RULE_COUNT; ++rule) EXPECT_EQ(HACrmSetConstraint(1, HA_NODE_LOCAL, rule), 0) << rule;
    for (const char *id : {"RULE_SYNC_DONE", "RULE_CONF_SYNC_DONE", "RULE_SPACE_SYNC", "RULE_SERV_FAIL", "RULE_MEMSIZE",
                           "RULE_PING_SERVER", "RULE_SB_node-a", "RULE_VER_MISMATCH", "RULE_TEMP"}) {
        EXPECT_TRUE(cib_has(std::string("//rsc_location[@id='") + id +
                            "' and @node='node-a' and @rsc='DUMMY_START' and @score='-INFINITY']"))
            << id;
    }
    EXPECT_EQ(HACrmHasConstraintId("RULE_SB_node-a"), 1);
    EXPECT_TRUE(logged(LOG_INFO, "INFO", "Add constraint RULE_SB_node-a on node node-a"));
    EXPECT_EQ(HACrmHasConstraint(HA_NODE_LOCAL, HA_RULE_TEMP), 1);
    EXPECT_EQ(HACrmHasConstraint(HA_NODE_REMOTE, HA_RULE_TEMP), 0);
    EXPECT_EQ(HACrmHasAnyRule(HA_NODE_LOCAL), 1);
    EXPECT_EQ(HACrmHasAnyRule(HA_NODE_REMOTE), 0);
    Cluster::settle();
    EXPECT_EQ(Cluster::where(HA_RES_DUMMY_START), "node-b");  // banned from node-a

    EXPECT_EQ(HACrmRemoveConstraints(HA_NODE_LOCAL), 0);
    EXPECT_TRUE(logged(LOG_NOTICE, "NOTICE", "crm remove constraint: 1"));
    EXPECT_TRUE(logged(LOG_INFO, "INFO", "Remove constraint RULE_TEMP"));
    EXPECT_FALSE(cib_has("//rsc_location[starts-with(@id,'RULE_')]"));
    EXPECT_EQ(HACrmHasAnyRule(HA_NODE_LOCAL), 0);
    EXPECT_EQ(HACrmHasConstraint(HA_NODE_LOCAL, HA_RULE_SB), 0);
    Cluster::settle();
    EXPECT_EQ(Cluster::where(HA_RES_DUMMY_START), "node-a");
}

TEST_F(Crm, HostNameThatWouldBreakThePathIsRefusedBeforeAnyToolRuns)
{
    write_pair_conf(
        "host0=\"node-a\"\nhost1=\"node-b'] | //*[@id='x\"\ndrbd_ip0=\"169.254.1.1\"\ndrbd_ip1=\"169.254.1.2\"\n");
    int before = epoch();
    char host[HA_HOSTNAME_SIZE];
    ASSERT_EQ(HANodeGetHostname(HA_NODE_RIGHT, host, sizeof host), 1);
    ASSERT_NE(std::string(host).find('\''), std::string::npos);

    EXPECT_EQ(HACrmSetConstraint(1, HA_NODE_RIGHT, HA_RULE_TEMP), -1);
    EXPECT_TRUE(logged(LOG_ERR, "ERROR", "Failed to get host name of node type 4"));
    EXPECT_EQ(HACrmSetConstraint(0, HA_NODE_RIGHT, HA_RULE_SB), -1);
    EXPECT_EQ(HACrmHasAnyRule(HA_NODE_RIGHT), 0);
    EXPECT_TRUE(logged(LOG_ERR, "ERROR", "Failed to prepare command"));
    EXPECT_EQ(HACrmHasFailedOps(HA_NODE_RIGHT), 0);
    EXPECT_TRUE(logged(LOG_ERR, "ERROR", "Failed to prepare XPath for query"));
    EXPECT_EQ(HACrmHasConstraint(HA_NODE_RIGHT, HA_RULE_TEMP), 0);
    EXPECT_EQ(epoch(), before);  // nothing in the CIB changed
    write_pair_conf();
}

// When the confirming query of HACrmRunUntil was asked (on this process's fast clock).
std::vector<std::chrono::steady_clock::time_point> checks;

TEST_F(Crm, RunUntilThatNeverHoldsRunsTheCommandFiveTimesAndLogsOnce)
{
    const std::string counter = "/tmp/run_until.count";
    ::unlink(counter.c_str());
    std::string script = "echo run >> " + counter;
    const char *argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    checks.clear();
    auto never = [](const char *) {
        checks.push_back(std::chrono::steady_clock::now());
        return 0;
    };
    EXPECT_EQ(HACrmRunUntil("NEVER", never, 1, const_cast<char *const *>(argv)), 0);
    auto end = std::chrono::steady_clock::now();
    EXPECT_EQ(lines_of(counter, "run"), 5);
    ASSERT_EQ(checks.size(), 5u);
    for (size_t i = 1; i < checks.size(); ++i)  // a pause of 3 s between passes
        EXPECT_GE(std::chrono::duration<double>(checks[i] - checks[i - 1]).count(), 3.0) << i;
    EXPECT_LT(std::chrono::duration<double>(end - checks.back()).count(), 3.0);  // none after the last
    EXPECT_TRUE(logged(LOG_ERR, "ERROR", "check NEVER timeout"));
    EXPECT_EQ(count_logged("check NEVER timeout"), 1);

    // a check that holds at once runs the command once
    ::unlink(counter.c_str());
    EXPECT_EQ(HACrmRunUntil(
                  "ALWAYS", [](const char *) { return 1; }, 1, const_cast<char *const *>(argv)),
              1);
    EXPECT_EQ(lines_of(counter, "run"), 1);
}

TEST_F(Crm, CleanStateRemovesTheCliConstraintsAndAttributes)
{
    cib_create(
        "<rsc_location id=\"cli-standby-DUMMY_START\" rsc=\"DUMMY_START\" node=\"node-b\" score=\"-INFINITY\"/>");
    cib_create("<rsc_location id=\"cli-prefer-DUMMY_START\" rsc=\"DUMMY_START\" node=\"node-a\" score=\"INFINITY\"/>");
    for (const char *r : {HA_RES_INFO_SET, HA_RES_CONF_SYNC, HA_RES_CHECKPOINT_LAST, HA_RES_DRBD})
        set_meta(r, "target-role", "Started");
    set_meta(HA_RES_DRBD, "is-managed", "false");
    ASSERT_EQ(HACrmHasConstraintId("cli-prefer-DUMMY_START"), 1);
    ASSERT_EQ(HACrmHasTargetRole(HA_RES_CONF_SYNC), 1);
    ASSERT_EQ(HACrmIsResourceManaged(HA_RES_DRBD), 0);

    EXPECT_EQ(HACrmCleanState(), 0);
    EXPECT_FALSE(cib_has("//rsc_location[starts-with(@id,'cli-')]"));
    EXPECT_FALSE(cib_has("//nvpair[@name='target-role']"));
    EXPECT_FALSE(cib_has("//nvpair[@name='is-managed']"));
    EXPECT_EQ(HACrmIsResourceManaged(HA_RES_DRBD), 1);
    EXPECT_EQ(count_logged("timeout"), 0);
}

TEST_F(Crm, BumpEpochRaisesTheEpochByOne)
{
    int before = epoch();
    EXPECT_EQ(HACrmBumpEpoch(), 0);
    EXPECT_EQ(epoch(), before + 1);
}

// ---- the floating address -----------------------------------------------------------------

class FloatingIp : public Crm {
protected:
    void SetUp() override
    {
        Crm::SetUp();
        ::unlink(Cluster::kIpAgentLog);
        ::unsetenv("OCF_ROOT");
    }
    void TearDown() override
    {
        for (const char *a : {"start", "stop"}) ::unlink(Cluster::ip_agent_exit_file(a).c_str());
        delete_meta(HA_RES_IP, "is-managed");
    }
};

// A process that tries the resource manager's lock all the time, until the returned pipe end is
// closed; its exit status is 0 when it found the lock held at least once.
pid_t watch_crm_lock(int &stop)
{
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[1]);
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        bool seen = false;
        char c;
        while (::read(fds[0], &c, 1) < 0) {
            int fd = ::open("/tmp/ha/.ha.crm_operation.lock", O_RDONLY);
            if (fd >= 0) {
                if (::flock(fd, LOCK_EX | LOCK_NB) != 0) seen = true;
                ::close(fd);
            }
            ::usleep(2000);
        }
        ::_exit(seen ? 0 : 1);
    }
    ::close(fds[0]);
    stop = fds[1];
    return pid;
}

TEST_F(FloatingIp, UnmanageAndManage)
{
    EXPECT_EQ(HACrmIsIpUnmanaged(), 0);
    int stop = -1;
    pid_t watcher = watch_crm_lock(stop);
    ASSERT_GT(watcher, 0);
    EXPECT_EQ(HACrmUnmanageIp(), 0);
    ::close(stop);
    int status = -1;
    ::waitpid(watcher, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the lock was not held during the write";
    EXPECT_TRUE(logged(LOG_NOTICE, "NOTICE", "HA crm unmanage IP"));
    EXPECT_TRUE(cib_has("//nvpair[@id='IP-meta_attributes-is-managed' and @value='false']"));
    EXPECT_EQ(HACrmIsIpUnmanaged(), 1);
    EXPECT_EQ(HACrmManageIp(), 0);
    EXPECT_TRUE(logged(LOG_NOTICE, "NOTICE", "HA crm manage IP"));
    EXPECT_EQ(HACrmIsIpUnmanaged(), 0);
    EXPECT_FALSE(logged_now(LOG_ERR, "ERROR", "Failed to lock file for operating IP"));
}

TEST_F(FloatingIp, LockHeldElsewhereIsLoggedAndTheWriteGoesAhead)
{
    kestsim::make_dirs("/tmp/ha");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t holder = ::fork();
    if (holder == 0) {
        int fd = ::open("/tmp/ha/.ha.crm_operation.lock", O_CREAT | O_RDWR, 0644);
        ::flock(fd, LOCK_EX);
        char c = 1;
        if (::write(fds[1], &c, 1) != 1) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    char c;
    ASSERT_EQ(::read(fds[0], &c, 1), 1);
    EXPECT_EQ(HACrmUnmanageIp(), 0);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_TRUE(logged(LOG_ERR, "ERROR", "Failed to lock file for operating IP"));
    EXPECT_EQ(HACrmIsIpUnmanaged(), 1);
}

TEST_F(FloatingIp, RestartStopsAndStartsTheAgentWithItsOcfRoot)
{
    ::setenv("OCF_ROOT", "/usr/lib/ocf", 1);
    EXPECT_EQ(HACrmRestartIp(), 0);
    EXPECT_EQ(read_file(Cluster::kIpAgentLog).value_or(""),
              "stop OCF_ROOT=/var/packages/ClusterPair/target/lib/ocf\n"
              "start OCF_ROOT=/var/packages/ClusterPair/target/lib/ocf\n");
    EXPECT_STREQ(std::getenv("OCF_ROOT"), "/usr/lib/ocf");
    EXPECT_EQ(HACrmIsIpUnmanaged(), 0);
    EXPECT_FALSE(exists(HA_CRM_SKIP_HOSTNAME_FLAG));
    EXPECT_TRUE(logged(LOG_NOTICE, "NOTICE", "HA crm unmanage IP"));
    EXPECT_TRUE(logged(LOG_NOTICE, "NOTICE", "HA crm manage IP"));
}

TEST_F(FloatingIp, FailingStopLeavesIpUnmanaged)
{
    write_file(Cluster::ip_agent_exit_file("stop"), "1");
    EXPECT_EQ(HACrmRestartIp(), -1);
    EXPECT_EQ(read_file(Cluster::kIpAgentLog).value_or(""), "stop OCF_ROOT=/var/packages/ClusterPair/target/lib/ocf\n");
    EXPECT_TRUE(logged(LOG_ERR, "ERROR", "Failed to stop IP, funcRet = 1"));
    EXPECT_TRUE(logged(LOG_ERR, "ERROR", "Failed to stop ip"));
    EXPECT_EQ(HACrmIsIpUnmanaged(), 1);
    EXPECT_EQ(std::getenv("OCF_ROOT"), nullptr);  // unset before, unset after
    EXPECT_FALSE(exists(HA_CRM_SKIP_HOSTNAME_FLAG));
}

TEST_F(FloatingIp, FailingStartIsReported)
{
    write_file(Cluster::ip_agent_exit_file("start"), "7");
    EXPECT_EQ(HACrmRunIpAgent(0), 0);
    EXPECT_TRUE(logged(LOG_ERR, "ERROR", "Failed to start IP, funcRet = 7"));
    EXPECT_EQ(HACrmRunIpAgent(1), 1);
}

TEST_F(FloatingIp, InterfaceChangeWritesTheConfigurationAndRestartsIp)
{
    EXPECT_EQ(HAConfSetIfConfig("bond1", "10.1.2.3", "255.255.255.0", 1), 0);
    auto conf = read_file(kHaConf).value_or("");
    EXPECT_NE(conf.find("ha_bond_if1=\"bond1\""), std::string::npos) << conf;
    EXPECT_NE(conf.find("ha_bond_ip1=\"10.1.2.3\""), std::string::npos);
    EXPECT_NE(conf.find("ha_bond_netmask1=\"255.255.255.0\""), std::string::npos);
    EXPECT_NE(conf.find("ha_bond_if_enabled1=\"true\""), std::string::npos);
    EXPECT_EQ(lines_of(Cluster::kIpAgentLog, "start OCF_ROOT"), 1);

    EXPECT_EQ(HAConfSetIfConfig("eth2", "10.9.9.9", "255.0.0.0", 0), 0);
    conf = read_file(kHaConf).value_or("");
    EXPECT_NE(conf.find("ha_if_enabled2=\"false\""), std::string::npos);
    EXPECT_EQ(conf.find("ha_ip2="), std::string::npos);  // disabled: only the flag is written

    EXPECT_EQ(HAConfSetIfConfig("lo", "10.9.9.9", "255.0.0.0", 1), -1);
    EXPECT_TRUE(logged(LOG_ERR, "ERROR", "Failed to parse interface lo"));
    write_pair_conf();
}

// ---- node state on the pair ----------------------------------------------------------------

TEST_F(Crm, SyncProgressFollowsWhereTheResourcesRun)
{
    EXPECT_EQ(HANodeGetSyncProgress(HA_NODE_LOCAL), HA_SYNC_END);
    EXPECT_EQ(HANodeGetSyncProgressLocal(), HA_SYNC_END);
    EXPECT_EQ(HANodeGetSyncProgress(HA_NODE_REMOTE), HA_SYNC_OTHER);

    ban(HA_RES_DUMMY_END, "node-a");
    Cluster::settle();
    EXPECT_EQ(HANodeGetSyncProgress(HA_NODE_LOCAL), HA_SYNC_STARTED);
    EXPECT_EQ(HANodeGetSyncProgress(HA_NODE_REMOTE), HA_SYNC_END);

    set_meta(HA_RES_DUMMY_START, "target-role", "Stopped");
    Cluster::settle();
    EXPECT_EQ(HANodeGetSyncProgress(HA_NODE_LOCAL), HA_SYNC_ALL_SYNCED);

    ban(HA_RES_CONF_SYNC, "node-a");
    Cluster::settle();
    EXPECT_EQ(HANodeGetSyncProgress(HA_NODE_LOCAL), HA_SYNC_OTHER);

    write_file(HA_SAFEMODE_FILE, "");
    EXPECT_EQ(HANodeGetSyncProgress(HA_NODE_LOCAL), HA_SYNC_SAFE_MODE);
    ::unlink(HA_SAFEMODE_FILE);
    EXPECT_EQ(HANodeGetSyncProgress(HA_NODE_LEFT), HA_SYNC_NONE);

    unban(HA_RES_DUMMY_END);
    unban(HA_RES_CONF_SYNC);
    delete_meta(HA_RES_DUMMY_START, "target-role");
    Cluster::settle();
    EXPECT_EQ(HANodeGetSyncProgress(HA_NODE_LOCAL), HA_SYNC_END);
}

TEST_F(Crm, WaitAllEndWhenDummyEndRunsHere) { EXPECT_EQ(HACrmWaitAllEnd(), 1); }

TEST_F(Crm, FailCountsOfTheLocalNode)
{
    EXPECT_EQ(HACrmHasFailedOps(HA_NODE_LOCAL), 0);
    const std::string count = "//node_state[@uname='node-a']//nvpair[contains(@id,'fail-count')]";
    tool({"crm_attribute", "--type", "status", "--node", "node-a", "--name", "fail-count-CONF_SYNC#monitor_10000",
          "--update", "1"});
    for (int i = 0; i < 50 && !cib_has(count); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(HACrmHasFailedOps(HA_NODE_LOCAL), 1);
    EXPECT_EQ(HACrmHasFailedOps(HA_NODE_REMOTE), 0);
    EXPECT_TRUE(logged(LOG_INFO, "INFO",
                       "Query failed operations with XPath: //node_state[@id=\"node-a\" or @uname=\"node-a\"]"
                       "//nvpair[contains(@id,\"fail-count\")]"));
    tool({"crm_attribute", "--type", "status", "--node", "node-a", "--name", "fail-count-CONF_SYNC#monitor_10000",
          "--delete"});
    for (int i = 0; i < 50 && cib_has(count); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(HACrmHasFailedOps(HA_NODE_LOCAL), 0);
}

TEST_F(Crm, StandbyMovesTheResourcesAwayAndOnlineBringsTheNodeBack)
{
    EXPECT_EQ(HACrmStandby(HA_NODE_LOCAL), 1);
    for (const char *r : {HA_RES_DUMMY_START, HA_RES_CHECKPOINT_LAST, HA_RES_CONF_SYNC, HA_RES_DRBD, HA_RES_INFO_SET})
        EXPECT_EQ(Cluster::where(r), "node-b") << r;
    EXPECT_TRUE(cib_has("//node[@uname='node-a']//nvpair[@name='standby' and @value='on']"));
    EXPECT_EQ(HANodeGetStatus(HA_NODE_LOCAL), HA_NODE_STATUS_WARNING_ONLINE);

    EXPECT_EQ(HACrmNodeOnline(HA_NODE_LOCAL), 1);
    EXPECT_EQ(HANodeGetStatus(HA_NODE_LOCAL), HA_NODE_STATUS_ONLINE);
    EXPECT_FALSE(cib_has("//node[@uname='node-a']//nvpair[@name='standby' and @value='on']"));
    Cluster::settle();
    EXPECT_EQ(Cluster::where(HA_RES_DUMMY_START), "node-a");
    EXPECT_FALSE(logged_now(LOG_ERR, "ERROR", "node online timeout"));

    // online already: nothing runs
    log().clear();
    EXPECT_EQ(HACrmNodeOnline(HA_NODE_LOCAL), 1);
    EXPECT_TRUE(logged(LOG_DEBUG, "DEBUG", "Remote node is online"));
}

// The node state file as a script: the status feeder is paused, and each time the library has
// read the file the next state is put in place, so that a node can be online at one reading and
// not at the next, on the fast clock, whatever the machine's load.
class ScriptedNodeStates {
public:
    explicit ScriptedNodeStates(std::vector<std::string> states) : states_(std::move(states))
    {
        feeder_ = std::stoi(read_file("/var/kestcluster/feeder.pid").value_or("0"));
        if (feeder_ > 0) ::kill(feeder_, SIGSTOP);
        fd_ = ::inotify_init1(IN_CLOEXEC);
        ::inotify_add_watch(fd_, "/tmp/ha", IN_CLOSE_NOWRITE);
        put(0);
        thread_ = std::thread([this] {
            for (size_t next = 1; next < states_.size(); ++next) {
                if (!await_read()) return;
                put(next);
            }
        });
    }
    ~ScriptedNodeStates()
    {
        stop_ = true;  // ends a wait for a reading that does not come
        thread_.join();
        ::close(fd_);
        if (feeder_ > 0) ::kill(feeder_, SIGCONT);
    }
    ScriptedNodeStates(const ScriptedNodeStates &) = delete;
    ScriptedNodeStates &operator=(const ScriptedNodeStates &) = delete;

private:
    void put(size_t i)
    {
        write_file(std::string(HA_NODE_STATUS_FILE) + ".script", "node-a: ONLINE\nnode-b: " + states_[i] + "\n");
        EXPECT_EQ(::rename((std::string(HA_NODE_STATUS_FILE) + ".script").c_str(), HA_NODE_STATUS_FILE), 0);
    }
    bool await_read()
    {
        alignas(inotify_event) char buf[4096];
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) == 0) {
                if (stop_) return false;
                continue;
            }
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) return false;
            for (ssize_t at = 0; at < n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
                if (e->len && std::strcmp(e->name, "ha_node_status") == 0) return true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }
    std::vector<std::string> states_;
    pid_t feeder_ = 0;
    int fd_ = -1;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

TEST_F(Crm, NodeOnlineRetriesANodeThatDropsOutAndGivesUpAfterTheFourthTime)
{
    // Read first (not online yet), then online and gone again at the next reading, four times,
    // then not online at all.
    {
        ScriptedNodeStates states({"ONLINE STANDBY", "ONLINE", "ONLINE STANDBY", "ONLINE", "ONLINE STANDBY", "ONLINE",
                                   "ONLINE STANDBY", "ONLINE", "ONLINE STANDBY", "ONLINE STANDBY"});
        EXPECT_EQ(HACrmNodeOnline(HA_NODE_REMOTE), 1);
    }
    Cluster::settle();
    for (int r = 0; r < 4; ++r)
        EXPECT_TRUE(logged(LOG_NOTICE, "NOTICE", "node online retry: " + std::to_string(r))) << r;
    EXPECT_EQ(count_logged("node online retry"), 4);
    EXPECT_TRUE(logged(LOG_ERR, "ERROR", "node online timeout: 4"));
}

// ---- removing the other node (after every case that needs it) ------------------------------

class CrmUnbind : public Crm {
protected:
    // HAUnbindRemote, the other node answering its message by leaving the cluster.
    static int unbind_while_the_peer_leaves(const char *text)
    {
        ::unlink(Cluster::kMesgLog);
        std::thread peer([] {
            for (int i = 0; i < 600 && !exists(Cluster::kMesgLog); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            Cluster::stop(Cluster::kRemote);
        });
        int result = HAUnbindRemote(text);
        peer.join();
        return result;
    }
};

TEST_F(CrmUnbind, WithoutRemoteOnlyClearsConstraints)
{
    write_pair_conf("host0=\"node-a\"\nhost1=\"\"\n");
    ::unlink(Cluster::kMesgLog);
    EXPECT_EQ(HAUnbindRemote("serial"), -1);
    EXPECT_TRUE(logged(LOG_WARNING, "WARN", "No remote already"));
    EXPECT_TRUE(logged(LOG_NOTICE, "NOTICE", "crm remove constraint: 2"));
    EXPECT_FALSE(exists(Cluster::kMesgLog));
    write_pair_conf();
}

TEST_F(CrmUnbind, RemoteNameWithAQuoteIsRefusedBeforeAnythingRuns)
{
    // The name would end the attribute of the node records that the unbinding deletes.
    write_pair_conf("host0=\"node-a\"\nhost1=\"node-b'x\"\ndrbd_ip0=\"169.254.1.1\"\ndrbd_ip1=\"169.254.1.2\"\n");
    ::unlink(Cluster::kMesgLog);
    ::unlink(Cluster::kObjctlLog);
    int before = epoch();
    EXPECT_EQ(HAUnbindRemote("serial"), -1);
    EXPECT_TRUE(logged(LOG_ERR, "ERROR", "Failed to get remote hostname"));
    EXPECT_FALSE(exists(Cluster::kMesgLog));
    EXPECT_FALSE(exists(Cluster::kObjctlLog));
    EXPECT_EQ(epoch(), before);
    EXPECT_EQ(Cluster::where(HA_RES_DUMMY_START), "node-a");
    write_pair_conf();
}

// The pair's configuration with node-b as its first member (169.254.1.1): the message goes to the
// node id of that address.  node-b comes back afterwards for the case below.
TEST_F(CrmUnbind, PeerAtTheFirstAddressIsMessagedAsNodeId16907945)
{
    write_pair_conf("host0=\"node-b\"\nhost1=\"node-a\"\ndrbd_ip0=\"169.254.1.1\"\ndrbd_ip1=\"169.254.1.2\"\n");
    EXPECT_EQ(unbind_while_the_peer_leaves("pair serial"), 0);
    EXPECT_EQ(read_file(Cluster::kMesgLog).value_or(""), "--node\n16907945\n--mesg\nUNBIND  pair serial\n\n");
    EXPECT_FALSE(cib_has("//node[@uname='node-b']"));
    EXPECT_FALSE(logged_now(LOG_ERR, "ERROR", "Timed out"));
    write_pair_conf();
    ASSERT_TRUE(Cluster::start(Cluster::kRemote));
    ASSERT_TRUE(Cluster::wait_online({Cluster::kLocal, Cluster::kRemote}));
    Cluster::settle();
}

TEST_F(CrmUnbind, SendsTheMessageAndRemovesTheOtherNode)
{
    ASSERT_EQ(HACrmSetConstraint(1, HA_NODE_REMOTE, HA_RULE_SB), 0);
    EXPECT_EQ(unbind_while_the_peer_leaves("pair serial"), 0);
    EXPECT_EQ(read_file(Cluster::kMesgLog).value_or(""), "--node\n33685161\n--mesg\nUNBIND  pair serial\n\n");
    EXPECT_TRUE(logged(LOG_WARNING, "WARN", "HAUnbindRemote"));
    EXPECT_FALSE(cib_has("//node[@uname='node-b']"));
    EXPECT_FALSE(cib_has("//node_state[@uname='node-b']"));
    SzList *names = KLIBCSzListAlloc(4);
    EXPECT_EQ(HACrmListNodes(&names), 1);
    EXPECT_LT(KLIBCSzListFind(names, "node-b"), 0);
    KLIBCSzListFree(names);
    // the stack may still list the stopped node, as lost
    std::string listed = tool({"crm_node", "--list"}).out;
    if (listed.find("node-b") != std::string::npos) {
        EXPECT_NE(listed.find("33685161 node-b lost"), std::string::npos) << listed;
    }
    EXPECT_NE(read_file(Cluster::kObjctlLog).value_or("").find("-d runtime.totem.pg.mrp.srp.members.node-b"),
              std::string::npos);
    EXPECT_FALSE(cib_has("//rsc_location[@id='RULE_SB_node-b']"));
    EXPECT_FALSE(logged_now(LOG_ERR, "ERROR", "Timed out"));
}

// ---- the stack going down (last) -----------------------------------------------------------

class CrmStackDown : public Crm {};

TEST_F(CrmStackDown, PacemakerStoppedEveryOperationFailsWithinItsWaits)
{
    ASSERT_TRUE(Cluster::stop(Cluster::kLocal, "pacemaker"));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(HACrmLocateResource(nullptr, HA_RES_DUMMY_START), 0);
    EXPECT_EQ(HACrmIsResourceRunning(HA_RES_IP), 0);
    EXPECT_EQ(HACrmStandby(HA_NODE_LOCAL), 0);
    EXPECT_EQ(HACrmSetConstraint(1, HA_NODE_LOCAL, HA_RULE_TEMP), -1);
    EXPECT_TRUE(logged(LOG_ERR, "ERROR", "check RULE_TEMP timeout"));
    EXPECT_EQ(HACrmHasConstraintId("RULE_TEMP"), 0);
    EXPECT_EQ(HACrmHasAnyRule(HA_NODE_LOCAL), 0);
    EXPECT_EQ(HACrmHasFailedOps(HA_NODE_LOCAL), 0);
    SzList *names = KLIBCSzListAlloc(4);
    EXPECT_EQ(HACrmListNodes(&names), -1);
    KLIBCSzListFree(names);
    EXPECT_EQ(HANodeGetSyncProgress(HA_NODE_LOCAL), HA_SYNC_NONE);
    // the longest of these is the five confirmations of the constraint (4 x 3 s)
    auto fake_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(fake_seconds, 60.0);
}

}  // namespace

int main(int argc, char **argv)
{
    kestsim::rerun_on_fast_clock(argc, argv, 10);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new ClusterEnv);
    return RUN_ALL_TESTS();
}
