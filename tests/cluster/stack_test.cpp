// The real cluster stack on one node, as the package's services leave it: corosync and
// pacemakerd running, their process ids in /var/run/corosync.pid and /var/run/pacemaker.pid, the
// node state file written from crm_mon.  The stack tests, node status and cluster status of the
// cluster library follow when one of the daemons stops.
#include <kest/ha.h>

#include <kestsim/cluster.h>
#include <kestsim/testkit.h>

#include <signal.h>

#include <string>

using kestsim::Cluster;
using kestsim::read_file;
using kestsim::write_file;

namespace {

std::string command_of(const std::string &pid_file)
{
    auto pid = read_file(pid_file);
    if (!pid) return "";
    auto comm = read_file("/proc/" + std::to_string(std::stoi(*pid)) + "/comm");
    return comm ? comm->substr(0, comm->find('\n')) : "";
}

class StackTest : public kestsim::ApplianceTest {
protected:
    static void SetUpTestSuite()
    {
        if (!kestsim::inside()) return;
        up_ = Cluster::up(false);
        // a pair whose second server is not there yet
        kestsim::make_dirs("/usr/kest/etc/packages/ClusterPair");
        write_file("/usr/kest/etc/packages/ClusterPair/ha.conf", "host0=\"node-a\"\nhost1=\"\"\n");
        write_file("/tmp/.ha.running", "");
    }
    static void TearDownTestSuite()
    {
        if (kestsim::inside()) Cluster::down();
    }
    void SetUp() override
    {
        kestsim::ApplianceTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(up_);
    }
    static inline ::testing::AssertionResult up_ = ::testing::AssertionFailure();
};

TEST_F(StackTest, OneNodeClusterRunsWithItsPidFiles)
{
    EXPECT_EQ(command_of("/var/run/corosync.pid"), "corosync");
    EXPECT_EQ(command_of("/var/run/pacemaker.pid"), "pacemakerd");
    auto mon = Cluster::x(Cluster::kLocal, {"crm_mon", "-1"});
    EXPECT_NE(mon.out.find("Online: [ node-a ]"), std::string::npos) << mon.out;
    EXPECT_EQ(Cluster::where("DUMMY_START"), "node-a");
}

// Waits (real clock) until the node state file says what crm_mon says.
bool node_state_is(const std::string &line)
{
    for (int i = 0; i < 100; ++i) {
        if (read_file("/tmp/ha/ha_node_status").value_or("") == line) return true;
        usleep(100 * 1000);
    }
    return false;
}

bool logged(kestsim::SyslogCapture &log, const std::string &text)
{
    for (int i = 0; i < 50; ++i)  // the log reader may not have run yet on a busy machine
        for (const auto &l : log.lines())
            if (l.priority == LOG_ERR && l.text.starts_with("[HA-ERROR] node:") && l.text.ends_with(": " + text))
                return true;
    return false;
}

TEST_F(StackTest, StackNodeAndClusterStatusFollowTheDaemons)
{
    EXPECT_EQ(HAIsCorosyncRunning(), 1);
    EXPECT_EQ(HAIsPacemakerRunning(), 1);
    EXPECT_EQ(HAIsStackRunning(), 1);
    ASSERT_TRUE(node_state_is("node-a: ONLINE\n"));
    EXPECT_EQ(HANodeGetStatus(HA_NODE_LOCAL), HA_NODE_STATUS_ONLINE);
    EXPECT_EQ(HANodeGetStatus(HA_NODE_REMOTE), HA_NODE_STATUS_NONE);
    EXPECT_EQ(HAGetClusterStatus(), HA_CLUSTER_ONE_SERVER);
    EXPECT_EQ(HAHasPassiveServer(), 0);

    // pacemaker stopped, corosync still up: its pid file names a process that is gone
    ASSERT_TRUE(Cluster::stop(Cluster::kLocal, "pacemaker"));
    EXPECT_TRUE(kestsim::exists("/var/run/pacemaker.pid"));
    EXPECT_EQ(HAIsPacemakerRunning(), 0);
    EXPECT_EQ(HAIsCorosyncRunning(), 1);
    EXPECT_EQ(HAIsStackRunning(), 0);
    EXPECT_TRUE(logged(log(), "ERROR. corosync:1. pcmk:0."));
    EXPECT_EQ(HANodeGetStatus(HA_NODE_LOCAL), HA_NODE_STATUS_STANDALONE);
    EXPECT_EQ(HANodeGetStatus(HA_NODE_REMOTE), HA_NODE_STATUS_NONE);
    EXPECT_EQ(HAGetClusterStatus(), HA_CLUSTER_NONE);
    EXPECT_EQ(HAHasPassiveServer(), -1);

    // both again
    ASSERT_TRUE(Cluster::stop(Cluster::kLocal));
    ASSERT_TRUE(Cluster::start(Cluster::kLocal));
    ASSERT_TRUE(Cluster::wait_online({Cluster::kLocal}));
    EXPECT_EQ(HAIsStackRunning(), 1);
    EXPECT_EQ(HANodeGetStatus(HA_NODE_LOCAL), HA_NODE_STATUS_ONLINE);
    EXPECT_EQ(HAGetClusterStatus(), HA_CLUSTER_ONE_SERVER);

    // corosync stopped: the stack is down whatever pacemakerd does about it
    log().clear();
    ASSERT_TRUE(Cluster::stop(Cluster::kLocal, "corosync"));
    EXPECT_EQ(HAIsCorosyncRunning(), 0);
    EXPECT_EQ(HAIsStackRunning(), 0);
    EXPECT_EQ(HANodeGetStatus(HA_NODE_LOCAL), HA_NODE_STATUS_STANDALONE);
    EXPECT_EQ(HAGetClusterStatus(), HA_CLUSTER_NONE);
}

}  // namespace
