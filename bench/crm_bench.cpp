// A confirming query of the resource-manager commands (HACrmHasConstraintId) against a bare run of
// the same cibadmin query, measured in the same run on a real cluster.  Run it through
// bench/crm_bench.sh, which starts the cluster in the simulated appliance.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <kest/ha_crm.h>

#include "ratio_reporter.h"

namespace {

constexpr const char *kId = "home-IP";

// cibadmin -Ql --xpath "//rsc_location[@id='home-IP']" with its output to /dev/null.
void BareCibadminQuery(benchmark::State &state)
{
    char *argv[] = {const_cast<char *>(HA_CRM_CIBADMIN), const_cast<char *>("-Ql"), const_cast<char *>("--xpath"),
                    const_cast<char *>("//rsc_location[@id='home-IP']"), nullptr};
    char *envp[] = {const_cast<char *>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", O_RDWR, 0);
    for (auto _ : state) {
        pid_t pid;
        if (posix_spawn(&pid, argv[0], &fa, nullptr, argv, envp) != 0) std::abort();
        int status;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
    }
    posix_spawn_file_actions_destroy(&fa);
}
BENCHMARK(BareCibadminQuery)->UseRealTime()->MinTime(3);

void HasConstraintId(benchmark::State &state)
{
    for (auto _ : state)
        if (HACrmHasConstraintId(kId) != 1) std::abort();
}
BENCHMARK(HasConstraintId)->UseRealTime()->MinTime(3);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    kest::bench::RatioReporter reporter("Ratios to a bare cibadmin query (target <= 1.1x)",
                                        {{"HACrmHasConstraintId", "HasConstraintId/min_time:3.000/real_time",
                                          "BareCibadminQuery/min_time:3.000/real_time"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return 0;
}
