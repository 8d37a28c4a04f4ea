// A real corosync + pacemaker cluster inside the simulated appliance, for the cluster library's
// tests: sim/cluster/kestcluster started from a test binary that runs whole in one sandbox with the
// cluster-node hook (kest_cluster_test in CMake).  The appliance itself is the local node "node-a";
// a two-node cluster adds "node-b" in namespaces of its own, joined by a veth pair.
#ifndef KESTSIM_CLUSTER_H
#define KESTSIM_CLUSTER_H

#include <string>
#include <vector>

#include <kestsim/testkit.h>

namespace kestsim {

class Cluster {
public:
    static constexpr const char *kLocal = "node-a";
    static constexpr const char *kRemote = "node-b";
    static constexpr const char *kLocalId = "16907945";  // 169.254.1.1
    static constexpr const char *kRemoteId = "33685161";  // 169.254.1.2
    // Where the stand-ins record: the messages sent with crm_node --mesg, the IPaddr2 actions,
    // the file whose number makes an IPaddr2 action fail.
    static constexpr const char *kMesgLog = "/var/kestcluster/crm_node.mesg";
    static constexpr const char *kObjctlLog = "/var/kestcluster/corosync-objctl.log";
    static constexpr const char *kIpAgentLog = "/var/kestcluster/IPaddr2.log";
    static std::string ip_agent_exit_file(const std::string &action)
    {
        return "/var/kestcluster/IPaddr2." + action + ".exit";
    }

    // Starts the one-node or the two-node cluster and waits until it is online with its
    // resources settled.  The failure carries the harness's words.
    static ::testing::AssertionResult up(bool two_nodes);
    static void down();
    // Stops or starts one node's daemons ("corosync" or "pacemaker" alone, or both).
    static ::testing::AssertionResult stop(const std::string &node, const std::string &which = "");
    static ::testing::AssertionResult start(const std::string &node);
    static ::testing::AssertionResult wait_online(const std::vector<std::string> &nodes);
    // Runs a command in a node's namespaces.
    static RunResult x(const std::string &node, const std::vector<std::string> &cmd);
    // Runs one of the stack's tools (/usr/sbin/<cmd[0]>) on this node, on the real clock.
    static RunResult local(const std::vector<std::string> &cmd);
    // The node a resource runs on, as crm_resource reports it ("" when stopped).
    static std::string where(const std::string &resource);
    // Waits (on the real clock) until the cluster has carried out every pending change.
    static void settle();
};

// Re-runs the test binary under libfaketime (speed-up given) unless it already is, so that the
// library's fixed pauses pass quickly; the cluster's own daemons keep the real clock.  Call first
// thing in main().
void rerun_on_fast_clock(int argc, char **argv, int speedup);

}  // namespace kestsim

#endif
