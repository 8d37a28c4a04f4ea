// The resource-manager commands that wait, against a real two-node corosync + pacemaker pair:
// the end of a node's synchronisation, a standby that cannot finish, a node that does not come
// online.  Their pauses are long (30 s passes, 1 s and 10 s polls), so this binary runs on a very
// fast clock (libfaketime, x300); the cluster and its tools keep the real clock.  The two cases
// that time out ask the stack hundreds of times; there the package's crm_resource and cibadmin
// answer with the real tool's answer to the same question, asked at most once a second.
#include <kest/ha.h>
#include <kest/ha_crm.h>
#include <kest/list.h>

#include <kestsim/cluster.h>
#include <kestsim/testkit.h>

#include "crm_fixture.h"

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace crmtest;
using kestsim::exists;

namespace {

// This binary's clock runs this much faster than the real one (main below).
constexpr int kSpeedup = 300;
// A pause of this long on the real clock.
void pause_real(std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms * kSpeedup); }

constexpr const char *kCrm = "/var/packages/ClusterPair/target/usr/bin/crm";
constexpr const char *kCrmCalls = "/var/kestcluster/crm.calls";

void standby(const std::string &node, bool on)
{
    tool({"crm_attribute", "--node", node, "--name", "standby", "--update", on ? "on" : "off"});
}
bool standing_by(const std::string &node)
{
    return cib_has("//node[@uname='" + node + "']//nvpair[@name='standby' and @value='on']");
}

// A fail count of this node, as a failed monitor leaves it, and its removal.
const std::string kFailCount = "//node_state[@uname='node-a']//nvpair[contains(@id,'fail-count')]";
void fail_count(bool set)
{
    std::vector<std::string> cmd{
        "crm_attribute", "--type", "status", "--node", "node-a", "--name", "fail-count-CONF_SYNC#monitor_10000"};
    if (set) {
        cmd.insert(cmd.end(), {"--update", "1"});
    } else {
        cmd.emplace_back("--delete");
    }
    tool(cmd);
    for (int i = 0; i < 50 && cib_has(kFailCount) != set; ++i) pause_real(std::chrono::milliseconds(100));
}

// The package's crm as a stand-in that records every call and runs the real program only the first
// time a node is put in standby: repeating it changes nothing, and the real program takes seconds,
// which six hundred repeats cannot afford.
void crm_recording_first_standby_only()
{
    write_file(kCrm,
               "#!/bin/sh\n"
               "unset LD_PRELOAD FAKETIME FAKETIME_DONT_RESET\n"
               "echo \"$*\" >> /var/kestcluster/crm.calls\n"
               "if [ \"$1 $2\" = 'node standby' ]; then\n"
               "  [ -e \"/var/kestcluster/crm.standby.$3\" ] && exit 0\n"
               "  : > \"/var/kestcluster/crm.standby.$3\"\n"
               "fi\n"
               "exec /usr/sbin/crm \"$@\"\n",
               0755);
}
// A package tool as the harness lays it out on a fast clock.
void tool_real(const std::string &name)
{
    write_file("/var/packages/ClusterPair/target/usr/bin/" + name,
               "#!/bin/sh\nunset LD_PRELOAD FAKETIME FAKETIME_DONT_RESET\nexec /usr/sbin/" + name + " \"$@\"\n", 0755);
}
void crm_real()
{
    tool_real("crm");
    ::unlink("/var/kestcluster/crm.standby.node-a");
}

// While it lives, the package's crm_resource and cibadmin answer a question with the real tool's
// answer (output and exit status) to the same question asked within the last second.
class RecentAnswers {
public:
    RecentAnswers()
    {
        kestsim::make_dirs("/var/kestcluster/answers");
        for (const char *name : kTools)
            write_file(std::string("/var/packages/ClusterPair/target/usr/bin/") + name,
                       std::string("#!/bin/bash\n"
                                   "unset LD_PRELOAD FAKETIME FAKETIME_DONT_RESET\n"
                                   "key=\"${*//[^A-Za-z0-9]/_}\"\n"
                                   "a=/var/kestcluster/answers/${0##*/}.${key:0:200}\n"
                                   "printf -v now '%(%s)T' -1\n"
                                   "if [ -f \"$a.rc\" ]; then read -r t rc < \"$a.rc\"\n"
                                   "  if ((now - t < 1)); then cat \"$a.out\"; exit \"$rc\"; fi\n"
                                   "fi\n"
                                   "/usr/sbin/${0##*/} \"$@\" > \"$a.out\" 2>/dev/null\n"
                                   "rc=$?\n"
                                   "echo \"$now $rc\" > \"$a.rc\"\n"
                                   "cat \"$a.out\"\n"
                                   "exit $rc\n"),
                       0755);
    }
    ~RecentAnswers()
    {
        for (const char *name : kTools) tool_real(name);
        kestsim::run("/bin/rm", {"-rf", "/var/kestcluster/answers"});
    }
    RecentAnswers(const RecentAnswers &) = delete;
    RecentAnswers &operator=(const RecentAnswers &) = delete;

private:
    static constexpr const char *kTools[] = {"crm_resource", "cibadmin"};
};

class CrmWait : public Crm {
protected:
    void SetUp() override
    {
        Crm::SetUp();
        ::unlink(kCrmCalls);
    }
};

// ---- waiting for the end of the synchronisation ---------------------------------------------

TEST_F(CrmWait, FailCountsEndTheWaitForDummyEnd)
{
    set_meta(HA_RES_DUMMY_END, "target-role", "Stopped");
    Cluster::settle();
    fail_count(true);
    EXPECT_EQ(HACrmWaitAllEnd(), 0);
    EXPECT_TRUE(logged(LOG_ERR, "ERROR", "Local has failed operation"));
    EXPECT_EQ(count_logged("Timed out"), 0);
    fail_count(false);
    delete_meta(HA_RES_DUMMY_END, "target-role");
    Cluster::settle();
}

TEST_F(CrmWait, DummyEndElsewhereWaitsUntilTheSyncedResourcesAllRunHere)
{
    ban(HA_RES_DUMMY_END, "node-a");
    ban(HA_RES_CONF_SYNC, "node-a");
    Cluster::settle();
    ASSERT_EQ(Cluster::where(HA_RES_DUMMY_END), "node-b");
    // CONF_SYNC comes back a few of the 30 s passes later
    std::thread later([] {
        pause_real(std::chrono::milliseconds(300));
        unban(HA_RES_CONF_SYNC);
    });
    EXPECT_EQ(HACrmWaitAllEnd(), 1);
    later.join();
    EXPECT_EQ(Cluster::where(HA_RES_CONF_SYNC), "node-a");
    EXPECT_EQ(count_logged("Timed out"), 0);
    EXPECT_FALSE(logged_now(LOG_ERR, "ERROR", "Local has failed operation"));

    // and with a fail count while a resource is missing, the wait ends with 0
    ban(HA_RES_CONF_SYNC, "node-a");
    Cluster::settle();
    fail_count(true);
    EXPECT_EQ(HACrmWaitAllEnd(), 0);
    EXPECT_TRUE(logged(LOG_ERR, "ERROR", "Local has failed operation"));
    fail_count(false);
    unban(HA_RES_CONF_SYNC);
    unban(HA_RES_DUMMY_END);
    Cluster::settle();
}

TEST_F(CrmWait, TimeoutOnBothWaitsBringsTheNodeOnlineAgain)
{
    // This node in standby and DUMMY_END stopped: neither wait can end.
    set_meta(HA_RES_DUMMY_END, "target-role", "Stopped");
    standby("node-a", true);
    Cluster::settle();
    ASSERT_EQ(Cluster::where(HA_RES_CONF_SYNC), "node-b");
    {
        RecentAnswers answers;
        EXPECT_EQ(HACrmWaitAllEnd(), 0);
    }
    EXPECT_TRUE(logged(LOG_ERR, "ERROR", "Timed out on checking DUMMY_END"));
    EXPECT_TRUE(logged(LOG_ERR, "ERROR", "Timed out on checking all end, try to online again"));
    EXPECT_EQ(count_logged("Timed out on checking DUMMY_END"), 1);
    EXPECT_FALSE(standing_by("node-a"));  // HACrmNodeOnline of this node ran
    delete_meta(HA_RES_DUMMY_END, "target-role");
    Cluster::settle();
    EXPECT_EQ(Cluster::where(HA_RES_CONF_SYNC), "node-a");
}

// ---- standby that cannot finish ------------------------------------------------------------

TEST_F(CrmWait, StandbyTimeoutLeavesItsMarkerAndClearsTheNodeState)
{
    const std::string marker = "/var/lib/ha/ha_standby_failed-node-a";
    ::unlink(marker.c_str());
    // An unmanaged resource stays where it runs, standby or not.
    set_meta(HA_RES_DUMMY_START, "is-managed", "false");
    crm_recording_first_standby_only();
    {
        RecentAnswers answers;
        EXPECT_EQ(HACrmStandby(HA_NODE_LOCAL), 0);
    }
    crm_real();
    EXPECT_TRUE(exists(marker));
    EXPECT_TRUE(logged(LOG_ERR, "ERROR", "crm standby timeout (host: node-a)"));
    // the first command, then one per pass: 601 passes, and the state cleared once at the end
    EXPECT_EQ(lines_of(kCrmCalls, "node standby node-a\n"), 602);
    EXPECT_EQ(lines_of(kCrmCalls, "-F node clearstate node-a\n"), 1);
    EXPECT_EQ(Cluster::where(HA_RES_DUMMY_START), "node-a");

    delete_meta(HA_RES_DUMMY_START, "is-managed");
    standby("node-a", false);
    Cluster::settle();
    ::unlink(marker.c_str());
}

// ---- a node that does not come online ------------------------------------------------------

TEST_F(CrmWait, NodeOnlineGivesUpOnANodeThatStaysOffline)
{
    ASSERT_TRUE(Cluster::stop(Cluster::kRemote, "pacemaker"));
    for (int i = 0; i < 100 && HANodeGetStatus(HA_NODE_REMOTE) != HA_NODE_STATUS_OFFLINE; ++i)
        pause_real(std::chrono::milliseconds(100));
    ASSERT_EQ(HANodeGetStatus(HA_NODE_REMOTE), HA_NODE_STATUS_OFFLINE);
    crm_recording_first_standby_only();
    EXPECT_EQ(HACrmNodeOnline(HA_NODE_REMOTE), 1);
    crm_real();
    EXPECT_TRUE(logged(LOG_ERR, "ERROR", "node online timeout: 6"));
    EXPECT_EQ(count_logged("node online retry"), 0);
    // clear the state once, then "online" at the start and after each of the four pauses
    EXPECT_EQ(lines_of(kCrmCalls, "-F node clearstate node-b\n"), 1);
    EXPECT_EQ(lines_of(kCrmCalls, "node online node-b\n"), 5);
    ASSERT_TRUE(Cluster::start(Cluster::kRemote));
    ASSERT_TRUE(Cluster::wait_online({Cluster::kLocal, Cluster::kRemote}));
}

}  // namespace

int main(int argc, char **argv)
{
    kestsim::rerun_on_fast_clock(argc, argv, kSpeedup);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new ClusterEnv);
    return RUN_ALL_TESTS();
}
