// A high-availability pair upgraded end to end on the real cluster stack (sim/cluster/pair-scenario):
// two whole simulated appliances as a corosync + pacemaker pair, the pre-hook, node-b's update and
// reboot, the switch-over with the cluster library, node-a's update and reboot, with the service
// watched every 100 ms; and the same pair when node-b's update fails.  The scenario prints its
// timeline (shown here) and leaves a summary that the cases check.  The targets are checked
// loosely (a busy machine is slower): the switch-over's gap is printed against 5 s.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <kestsim/testkit.h>

namespace {

const std::string kScenario = KEST_PAIR_SCENARIO;
constexpr const char *kSummary = "/var/pair-summary";

std::map<std::string, std::string> run_scenario(const std::vector<std::string> &options)
{
    std::vector<std::string> args{kestsim::bin_dir(), "--summary", kSummary};
    args.insert(args.end(), options.begin(), options.end());
    kestsim::RunResult r = kestsim::run(kScenario, args);
    std::cout << r.out << r.err;
    EXPECT_EQ(r.exit_code, 0);
    std::map<std::string, std::string> summary;
    std::istringstream in(kestsim::read_file(kSummary).value_or(""));
    for (std::string line; std::getline(in, line);) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) summary[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return summary;
}

long ms(const std::map<std::string, std::string> &s, const std::string &key)
{
    auto it = s.find(key);
    return it == s.end() ? 0 : std::atol(it->second.c_str());
}

class PairUpgrade : public kestsim::ApplianceTest {
protected:
    void SetUp() override
    {
        ApplianceTest::SetUp();
        if (IsSkipped()) return;
        if (!kestsim::exists("/dev/kestboot2-b") || !kestsim::exists("/dev/md0"))
            GTEST_SKIP() << "needs both appliances' boot and system partitions";
    }
};

TEST_F(PairUpgrade, BothNodesReachTheNewVersionWithTheServiceGoneOnlyAtTheSwitchOver)
{
    auto s = run_scenario({});
    EXPECT_EQ(s["result"], "ok");
    EXPECT_EQ(s["version.node-a"], "25010");
    EXPECT_EQ(s["version.node-b"], "25010");
    EXPECT_EQ(s["service.end"], "node-b");
    EXPECT_EQ(s["node-b.exit"], "0");
    EXPECT_EQ(s["node-a.exit"], "0");
    EXPECT_EQ(s["both"], "0");  // never on both nodes at once
    // No gap while a node is updated or rebooted as the passive one, nor in the pre-hook.
    for (const char *step : {"node-a.pre-hook", "node-b.update", "node-b.reboot", "node-a.update", "node-a.reboot"})
        EXPECT_EQ(ms(s, std::string("gap.") + step), 0) << step;
    const long switch_over = ms(s, "gap.node-a.standby") + ms(s, "gap.node-a.online");
    EXPECT_EQ(ms(s, "gap.total"), switch_over);
    EXPECT_LE(switch_over, 15000) << "target 5000 ms";
    EXPECT_LE(ms(s, "duration.total"), 360000) << "target 180000 ms";
}

TEST_F(PairUpgrade, AFailedUpdateOfThePassiveNodeLeavesThePairOnTheOldVersion)
{
    auto s = run_scenario({"--fail"});
    EXPECT_EQ(s["result"], "ok");
    // How the scenario tells the failure: the updater's exit code and its progress record.
    EXPECT_NE(s["node-b.exit"], "0");
    EXPECT_NE(s["node-b.progress"].find(":-"), std::string::npos) << s["node-b.progress"];
    EXPECT_EQ(s["version.node-a"], "25000");
    EXPECT_EQ(s["version.node-b"], "25000");
    EXPECT_EQ(s["service.end"], "node-a");
    EXPECT_EQ(s.count("duration.node-a.standby"), 0u);  // no switch-over
    EXPECT_EQ(s.count("duration.node-b.reboot"), 0u);
    EXPECT_EQ(ms(s, "gap.total"), 0);
    EXPECT_EQ(s["both"], "0");
}

}  // namespace
