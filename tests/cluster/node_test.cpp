// Node and cluster state read from the files the cluster stack and the package's services write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include <kest/ha.h>
#include <kest/sdk.h>
#include <kestsim/testkit.h>

#include "ha_fixture.h"

using kestsim::read_file;
using kestsim::write_file;
using ::testing::HasSubstr;

namespace {

// A process standing in for a daemon of the cluster stack: it sleeps until stopped, and its pid
// is in the daemon's pid file.
class StackDaemon {
public:
    explicit StackDaemon(const char *pidFile)
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::pause();
            ::_exit(0);
        }
        write_file(pidFile, std::to_string(pid_) + "\n");
    }
    ~StackDaemon() { stop(); }
    void stop()
    {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

}  // namespace

class Node : public HaTest {
protected:
    void SetUp() override
    {
        HaTest::SetUp();
        if (IsSkipped()) return;
        set_running();
        write_file(HA_CONF_PATH, "host0=\"nodeA\"\nhost1=\"nodeB\"\n");
        write_file(HA_HOSTNAME_SAVED, "nodeB");
        corosync_.emplace(HA_COROSYNC_PID_FILE);
        pacemaker_.emplace(HA_PACEMAKER_PID_FILE);
    }
    static void states(const std::string &a, const std::string &b)
    {
        write_file(HA_NODE_STATUS_FILE, "nodeA: " + a + "\nnodeB: " + b + "\n");
    }
    std::optional<StackDaemon> corosync_, pacemaker_;
};

TEST_F(Node, StackFollowsThePidFiles)
{
    EXPECT_EQ(HAIsStackRunning(), 1);
    pacemaker_->stop();
    EXPECT_EQ(HAIsCorosyncRunning(), 1);
    EXPECT_EQ(HAIsPacemakerRunning(), 0);
    EXPECT_EQ(HAIsStackRunning(), 0);
    EXPECT_TRUE(logline("[HA-ERROR] node:") && logline(": ERROR. corosync:1. pcmk:0."));
    states("ONLINE", "ONLINE");
    EXPECT_EQ(HAGetClusterStatus(), HA_CLUSTER_NONE);
    corosync_->stop();
    log().clear();
    EXPECT_EQ(HAIsStackRunning(), 0);
    EXPECT_FALSE(log().find("ERROR. corosync"));  // both down is not an inconsistency
    ::unlink(HA_COROSYNC_PID_FILE);
    EXPECT_EQ(HAIsCorosyncRunning(), 0);
}

TEST_F(Node, StateWords)
{
    write_file(HA_NODE_STATUS_FILE,
               "nodeA: ONLINE STANDBY\nno colon ONLINE\n nodeC:OFFLINE\nnodeB:PENDING UNCLEAN ONFAIL\n"
               "nodeA: OFFLINE\n");
    EXPECT_EQ(HANodeReadCrmStates("nodeA"), HA_CRM_OFFLINE);  // the later line wins
    EXPECT_EQ(HANodeReadCrmStates("nodeB"), HA_CRM_PENDING | HA_CRM_UNCLEAN | HA_CRM_ONFAIL);
    EXPECT_EQ(HANodeReadCrmStates("nodeC"), 0);  // the name is not trimmed
    EXPECT_EQ(HANodeReadCrmStates(" nodeC"), HA_CRM_OFFLINE);
    EXPECT_EQ(HANodeReadCrmStates(nullptr), 0);
    EXPECT_TRUE(logline(": Invalid argument"));
    ::unlink(HA_NODE_STATUS_FILE);
    EXPECT_EQ(HANodeReadCrmStates("nodeA"), 0);
    EXPECT_TRUE(logline(": Failed to open /tmp/ha/ha_node_status: No such file or directory"));
    EXPECT_EQ(HANodeGetStatus(HA_NODE_LEFT), HA_NODE_STATUS_UNKNOWN);
}

TEST_F(Node, StatusFromTheWords)
{
    struct Case {
        const char *words;
        int status;
    } cases[] = {
        {"ONLINE", HA_NODE_STATUS_ONLINE},           {"ONLINE STANDBY", HA_NODE_STATUS_WARNING_ONLINE},
        {"OFFLINE UNCLEAN", HA_NODE_STATUS_OFFLINE}, {"OFFLINE PENDING", HA_NODE_STATUS_WARNING_OFFLINE},
        {"ONLINE ONFAIL", HA_NODE_STATUS_ERROR},     {"PENDING", HA_NODE_STATUS_UNKNOWN},
        {"OFFLINE", HA_NODE_STATUS_OFFLINE},         {"", HA_NODE_STATUS_UNKNOWN},
    };
    for (const Case &c : cases) {
        states(c.words, "ONLINE");
        EXPECT_EQ(HANodeGetStatus(HA_NODE_LEFT), c.status) << c.words;
    }
    auto info = logline(": node:3. crmst:0x");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->priority, LOG_INFO);
}

TEST_F(Node, LocalAndRemoteByThisNodesName)
{
    states("OFFLINE", "ONLINE STANDBY");
    EXPECT_EQ(HANodeGetStatus(HA_NODE_LOCAL), HA_NODE_STATUS_WARNING_ONLINE);
    EXPECT_EQ(HANodeGetStatus(HA_NODE_REMOTE), HA_NODE_STATUS_OFFLINE);
    EXPECT_EQ(HANodeGetStatus(HA_NODE_RIGHT), HA_NODE_STATUS_WARNING_ONLINE);
    EXPECT_EQ(HANodeGetStatus(0), HA_NODE_STATUS_UNKNOWN);
    EXPECT_EQ(HANodeGetStatus(5), HA_NODE_STATUS_UNKNOWN);
    write_file(HA_HOSTNAME_SAVED, "nodeZ");
    EXPECT_EQ(HANodeGetStatus(HA_NODE_LOCAL), HA_NODE_STATUS_UNKNOWN);
    EXPECT_TRUE(logline(": Failed to check node 1"));
    EXPECT_EQ(HANodeGetStatus(HA_NODE_LEFT), HA_NODE_STATUS_OFFLINE);
}

TEST_F(Node, NotRunningOrStackDown)
{
    for (int round = 0; round < 2; ++round) {
        if (round == 0) {
            ::unlink(HA_RUNNING_FLAG);
        } else {
            set_running();
            pacemaker_->stop();
        }
        states("ONLINE", "ONLINE");
        EXPECT_EQ(HANodeGetStatus(HA_NODE_LOCAL), HA_NODE_STATUS_STANDALONE);
        EXPECT_EQ(HANodeGetStatus(HA_NODE_LEFT), HA_NODE_STATUS_STANDALONE);
        EXPECT_EQ(HANodeGetStatus(HA_NODE_REMOTE), HA_NODE_STATUS_NONE);
        EXPECT_EQ(HANodeGetStatus(HA_NODE_RIGHT), HA_NODE_STATUS_NONE);
        EXPECT_EQ(HAGetClusterStatus(), HA_CLUSTER_NONE);
        EXPECT_EQ(HAHasPassiveServer(), -1);
    }
}

TEST_F(Node, ClusterStatusAndPassiveServer)
{
    struct Case {
        const char *a, *b;
        const char *host1;
        int cluster, passive;
    } cases[] = {
        {"ONLINE", "ONLINE", "nodeB", HA_CLUSTER_ONLINE, 1},
        {"ONLINE", "OFFLINE", "nodeB", HA_CLUSTER_WARNING, 1},
        {"ONLINE", "ONLINE STANDBY", "nodeB", HA_CLUSTER_WARNING, 1},
        {"ONLINE", "ONLINE", "", HA_CLUSTER_ONE_SERVER, 0},
        {"ONLINE ONFAIL", "ONLINE", "nodeB", HA_CLUSTER_ERROR, -1},
        {"OFFLINE", "", "", HA_CLUSTER_WARNING, 1},
    };
    for (const Case &c : cases) {
        write_file(HA_CONF_PATH, std::string("host0=\"nodeA\"\nhost1=\"") + c.host1 + "\"\n");
        ::unlink(HA_CONF_CACHE_PATH);
        states(c.a, c.b);
        EXPECT_EQ(HAGetClusterStatus(), c.cluster) << c.a << "/" << c.b << "/" << c.host1;
        EXPECT_EQ(HAHasPassiveServer(), c.passive) << c.a << "/" << c.b << "/" << c.host1;
    }
    EXPECT_EQ(HANodeGetStatus(HA_NODE_RIGHT), HA_NODE_STATUS_NONE);
}

TEST_F(Node, Hostnames)
{
    char buf[HA_HOSTNAME_SIZE];
    ASSERT_EQ(HANodeGetHostname(HA_NODE_LOCAL, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "nodeB");
    ASSERT_EQ(HANodeGetHostname(HA_NODE_REMOTE, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "nodeA");
    ASSERT_EQ(HANodeGetHostname(HA_NODE_LEFT, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "nodeA");
    EXPECT_EQ(HANodeGetHostname(5, buf, sizeof buf), 0);
    EXPECT_TRUE(logline(": Invalid argument"));
    ::unlink(HA_CONF_CACHE_PATH);
    write_file(HA_CONF_PATH, "host0=\"nodeA\"\nhost1=\"\"\n");
    EXPECT_EQ(HANodeGetHostname(HA_NODE_RIGHT, buf, sizeof buf), 0);
    auto debug = logline(": Failed to get host");
    ASSERT_TRUE(debug);
    EXPECT_EQ(debug->priority, LOG_DEBUG);
}

TEST_F(Node, SafeModeNeedsRunning)
{
    EXPECT_EQ(HAIsSafeMode(), 0);
    write_file(HA_SAFEMODE_FILE, "");
    EXPECT_EQ(HAIsSafeMode(), 1);
    ::unlink(HA_RUNNING_FLAG);
    EXPECT_EQ(HAIsSafeMode(), 0);
}

TEST_F(Node, BindingProgress)
{
    int p = -1;
    EXPECT_EQ(HAGetBindingProgress(&p), -1);
    EXPECT_EQ(p, 0);
    EXPECT_TRUE(logline(": Failed to get binding progress [0x"));
    EXPECT_EQ(HAIsBinding(), 0);
    ASSERT_EQ(HASetBindingProgress(3), 0);
    ASSERT_EQ(HASetUnbindingProgress(-2), 0);
    EXPECT_EQ(read_file(HA_STATUS_FILE), "BINDING=\"3\"\nUNBINDING=\"-2\"\n");
    EXPECT_EQ(HAGetBindingProgress(&p), 0);
    EXPECT_EQ(p, 3);
    EXPECT_EQ(HAGetUnbindingProgress(&p), 0);
    EXPECT_EQ(p, -2);
    EXPECT_EQ(HAIsBinding(), 1);
    ASSERT_EQ(HASetBindingProgress(7), 0);
    EXPECT_EQ(HAIsBinding(), 0);  // done
    write_file(HA_PASSIVE_BINDING_FLAG, "");
    EXPECT_EQ(HAIsBinding(), 1);
    ::unlink(HA_STATUS_FILE);
    kestsim::make_dirs(HA_STATUS_FILE);  // cannot be written
    EXPECT_EQ(HASetUnbindingProgress(1), -1);
    EXPECT_TRUE(logline(": Failed to set unbinding progress [0x"));
}

TEST_F(Node, ClusterAddresses)
{
    write_file(HA_IP_LOCAL_FILE, "  10.0.0.1\t\r\n\n");
    write_file(HA_IP_REMOTE_FILE, "10.0.0.2\n10.0.0.10\n");
    EXPECT_EQ(HAIsClusterIp("10.0.0.1"), 1);
    EXPECT_EQ(HAIsClusterIp("10.0.0.2"), 1);
    EXPECT_EQ(HAIsClusterIp("10.0.0.3"), 0);
    EXPECT_EQ(HAIsClusterIp("10.0.0"), 0);
    EXPECT_EQ(HAIsClusterIp(""), 0);
    EXPECT_EQ(HAIsClusterIp(nullptr), 0);
    ::unlink(HA_RUNNING_FLAG);
    EXPECT_EQ(HAIsClusterIp("10.0.0.1"), 0);
}

TEST_F(Node, SyncLogPaths)
{
    struct Case {
        int type, kind, result;
        const char *path;
    } cases[] = {
        {HA_NODE_LOCAL, HA_SYNC_LOG_LOGSET, 0, "/var/lib/ha/sync/kestlogset_right.log"},
        {HA_NODE_REMOTE, HA_SYNC_LOG_HA, 0, "/var/lib/ha/sync/kestha_left.log"},
        {HA_NODE_LEFT, HA_SYNC_LOG_HA, 0, "/var/lib/ha/sync/kestha_left.log"},
        {HA_NODE_RIGHT, HA_SYNC_LOG_LOGSET, 0, "/var/lib/ha/sync/kestlogset_right.log"},
        {5, HA_SYNC_LOG_HA, 0, ""},  // nothing written
        {HA_NODE_LEFT, 2, -1, ""},
        {0, HA_SYNC_LOG_HA, -1, ""},
    };
    for (const Case &c : cases) {
        char buf[64] = {};
        EXPECT_EQ(HANodeGetSyncLogPath(c.type, c.kind, buf, sizeof buf), c.result) << c.type << "/" << c.kind;
        EXPECT_STREQ(buf, c.path) << c.type << "/" << c.kind;
    }
    EXPECT_TRUE(logline(": Failed to get log prefix"));
    EXPECT_EQ(logline(": Unknown node type")->priority, LOG_WARNING);
    char small[20];
    EXPECT_EQ(HANodeGetSyncLogPath(HA_NODE_LEFT, HA_SYNC_LOG_HA, small, sizeof small), -1);
    write_file(HA_HOSTNAME_SAVED, "nodeZ");
    EXPECT_EQ(HANodeGetSyncLogPath(HA_NODE_LOCAL, HA_SYNC_LOG_HA, small, sizeof small), -1);
    EXPECT_TRUE(logline(": Unknown node type: 0"));
    pacemaker_->stop();
    EXPECT_EQ(HANodeGetSyncLogPath(HA_NODE_LEFT, HA_SYNC_LOG_HA, small, sizeof small), -1);
    EXPECT_TRUE(logline("[HA-WARN] node:") && logline(": HA is not running"));
}
