// The resource-manager commands against a real two-node corosync + pacemaker pair: this appliance
// is node-a (host0), the other node node-b (host1).  One cluster serves every case of a binary;
// cases that move resources put them back.  The stack's tools and the checks keep the real clock.
#ifndef KEST_TESTS_CRM_FIXTURE_H
#define KEST_TESTS_CRM_FIXTURE_H

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <kestsim/cluster.h>
#include <kestsim/testkit.h>

namespace crmtest {

using kestsim::Cluster;
using kestsim::read_file;
using kestsim::write_file;

inline constexpr const char *kHaConf = "/usr/kest/etc/packages/ClusterPair/ha.conf";
inline const std::string kPairConf =
    "host0=\"node-a\"\nhost1=\"node-b\"\ndrbd_ip0=\"169.254.1.1\"\ndrbd_ip1=\"169.254.1.2\"\n";

// The appliance as the package's services leave it on a running pair.
inline void write_pair_conf(const std::string &conf = kPairConf)
{
    kestsim::make_dirs("/usr/kest/etc/packages/ClusterPair");
    write_file(kHaConf, conf);
    ::unlink("/tmp/.ha.conf");
}

// Tools on the real clock, in this node's namespaces.
inline kestsim::RunResult tool(const std::vector<std::string> &cmd) { return Cluster::local(cmd); }
inline bool cib_has(const std::string &xpath) { return tool({"cibadmin", "-Ql", "--xpath", xpath}).exit_code == 0; }
inline void cib_create(const std::string &xml) { tool({"cibadmin", "--create", "-o", "constraints", "-X", xml}); }
inline void cib_delete(const std::string &id)
{
    tool({"cibadmin", "--delete", "--xpath", "//rsc_location[@id='" + id + "']"});
}
inline void ban(const std::string &resource, const std::string &node)
{
    cib_create("<rsc_location id=\"ban-" + resource + "\" rsc=\"" + resource + "\" node=\"" + node +
               "\" score=\"-INFINITY\"/>");
}
inline void unban(const std::string &resource) { cib_delete("ban-" + resource); }
inline void set_meta(const std::string &resource, const std::string &name, const std::string &value)
{
    tool({"crm_resource", "--resource", resource, "--meta", "--set-parameter", name, "--parameter-value", value});
}
inline void delete_meta(const std::string &resource, const std::string &name)
{
    tool({"crm_resource", "--resource", resource, "--meta", "--delete-parameter", name});
}
inline int epoch()
{
    std::string out = tool({"cibadmin", "-Ql", "--no-children"}).out;
    size_t at = out.find(" epoch=\"");
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 8);
}
inline int lines_of(const std::string &path, const std::string &needle)
{
    auto text = read_file(path);
    int n = 0;
    for (size_t at = text ? text->find(needle) : std::string::npos; at != std::string::npos;
         at = text->find(needle, at + 1))
        ++n;
    return n;
}

class ClusterEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!kestsim::inside()) return;
        up = Cluster::up(true);
        kestsim::make_dirs("/var/lib/ha");
        write_pair_conf();
        write_file("/tmp/.ha.running", "");
    }
    void TearDown() override
    {
        if (kestsim::inside()) Cluster::down();
    }
    static inline ::testing::AssertionResult up = ::testing::AssertionFailure() << "not started";
};

class Crm : public kestsim::ApplianceTest {
protected:
    void SetUp() override
    {
        kestsim::ApplianceTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(ClusterEnv::up);
    }
    // The library's line at `priority` with this text, from this unit, received so far.
    bool logged_now(int priority, const std::string &word, const std::string &text)
    {
        for (const auto &l : log().lines())
            if (l.priority == priority && l.text.starts_with("[HA-" + word + "] libcrm:") &&
                l.text.find(": " + text) != std::string::npos)
                return true;
        return false;
    }
    // The same, giving the log reader time: on the fast clock its short settling wait can end
    // before a busy machine has run it.
    bool logged(int priority, const std::string &word, const std::string &text)
    {
        for (int i = 0; i < 500; ++i)
            if (logged_now(priority, word, text)) return true;
        return false;
    }
    int count_logged(const std::string &text)
    {
        int n = 0;
        for (const auto &l : log().lines()) n += l.text.find(text) != std::string::npos;
        return n;
    }
};

}  // namespace crmtest

#endif
