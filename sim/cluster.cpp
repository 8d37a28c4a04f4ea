#include <kestsim/cluster.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace kestsim {

namespace {

const std::string kHarness = KESTSIM_CLUSTER_HARNESS;

// On a fast clock the package's tools are laid out to keep the real one (see kestcluster).
::testing::AssertionResult harness(const std::vector<std::string> &args)
{
    RunOptions opts;
    if (std::getenv("FAKETIME")) opts.env = {"KESTCLUSTER_REAL_CLOCK=1"};
    RunResult r = run(kHarness, args, opts);
    if (r.exit_code == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "kestcluster " << args.front() << " exited " << r.exit_code << ": " << r.err
                                         << r.out;
}

}  // namespace

::testing::AssertionResult Cluster::up(bool two_nodes)
{
    if (two_nodes) return harness({"up", kLocal, kRemote});
    return harness({"up", kLocal});
}

void Cluster::down() { run(kHarness, {"down"}); }

::testing::AssertionResult Cluster::stop(const std::string &node, const std::string &which)
{
    if (which.empty()) return harness({"stop", node});
    return harness({"stop", node, which});
}

::testing::AssertionResult Cluster::start(const std::string &node) { return harness({"start", node}); }

::testing::AssertionResult Cluster::wait_online(const std::vector<std::string> &nodes)
{
    std::vector<std::string> args{"wait-online"};
    args.insert(args.end(), nodes.begin(), nodes.end());
    return harness(args);
}

RunResult Cluster::x(const std::string &node, const std::vector<std::string> &cmd)
{
    std::vector<std::string> args{"x", node};
    args.insert(args.end(), cmd.begin(), cmd.end());
    return run(kHarness, args);
}

RunResult Cluster::local(const std::vector<std::string> &cmd)
{
    RunOptions opts;
    opts.env = {"LD_PRELOAD=", "FAKETIME="};
    return run("/usr/sbin/" + cmd.front(), {cmd.begin() + 1, cmd.end()}, opts);
}

std::string Cluster::where(const std::string &resource)
{
    RunResult r = local({"crm_resource", "--resource", resource, "--locate"});
    const std::string mark = "is running on: ";
    size_t at = r.out.find(mark);
    if (at == std::string::npos) return "";
    std::string node = r.out.substr(at + mark.size());
    return node.substr(0, node.find_first_of(" \n"));
}

void Cluster::settle() { local({"crm_resource", "--wait", "--timeout=60s"}); }

void rerun_on_fast_clock(int argc, char **argv, int speedup)
{
    if (!inside() || std::getenv("FAKETIME") != nullptr) return;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return;
    for (const std::string &e : faketime_env(speedup)) {
        size_t eq = e.find('=');
        ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    ::execv("/proc/self/exe", argv);
}

}  // namespace kestsim
