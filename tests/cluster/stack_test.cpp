// The real cluster stack on one node, as the package's services leave it: corosync and
// pacemakerd running, their process ids in /var/run/corosync.pid and /var/run/pacemaker.pid.
#include <kestsim/cluster.h>
#include <kestsim/testkit.h>

#include <signal.h>

#include <string>

using kestsim::Cluster;
using kestsim::read_file;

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
        if (kestsim::inside()) up_ = Cluster::up(false);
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

}  // namespace
