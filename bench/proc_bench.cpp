// Running a program with KLIBCExec and reading one through a pipe stream, each as a ratio to a
// bare posix_spawn + waitpid of the same program measured in the same run.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <kest/proc.h>

#include "ratio_reporter.h"

extern char **environ;

namespace {

void SpawnTrue(benchmark::State &state)
{
    char *argv[] = {const_cast<char *>("/bin/true"), nullptr};
    for (auto _ : state) {
        pid_t pid;
        if (::posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) std::abort();
        int status;
        ::waitpid(pid, &status, 0);
    }
}
BENCHMARK(SpawnTrue)->UseRealTime();

void ForkExecTrue(benchmark::State &state)
{
    char *argv[] = {const_cast<char *>("/bin/true"), nullptr};
    for (auto _ : state) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::execv("/bin/true", argv);
            ::_exit(255);
        }
        int status;
        ::waitpid(pid, &status, 0);
    }
}
BENCHMARK(ForkExecTrue)->UseRealTime();

void ExecTrue(benchmark::State &state)
{
    for (auto _ : state)
        if (KLIBCExec("/bin/true", nullptr, nullptr, nullptr, nullptr) != 0) std::abort();
}
BENCHMARK(ExecTrue)->UseRealTime();

void SpawnEchoPipe(benchmark::State &state)
{
    char *argv[] = {const_cast<char *>("/bin/echo"), const_cast<char *>("hello"), nullptr};
    char buf[64];
    for (auto _ : state) {
        int fds[2];
        if (::pipe(fds) != 0) std::abort();
        posix_spawn_file_actions_t fa;
        ::posix_spawn_file_actions_init(&fa);
        ::posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        ::posix_spawn_file_actions_addclose(&fa, fds[0]);
        pid_t pid;
        if (::posix_spawn(&pid, "/bin/echo", &fa, nullptr, argv, environ) != 0) std::abort();
        ::posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        while (::read(fds[0], buf, sizeof buf) > 0) {}
        ::close(fds[0]);
        int status;
        ::waitpid(pid, &status, 0);
    }
}
BENCHMARK(SpawnEchoPipe)->UseRealTime();

void PopenEcho(benchmark::State &state)
{
    char buf[64];
    for (auto _ : state) {
        FILE *f = KLIBCProcPopen("/bin/echo", "r", "hello", static_cast<char *>(nullptr));
        if (!f) std::abort();
        while (std::fgets(buf, sizeof buf, f)) {}
        KLIBCProcPclose(f);
    }
}
BENCHMARK(PopenEcho)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    kest::bench::RatioReporter reporter(
        "ratio to a bare posix_spawn + waitpid of the same program",
        {{"KLIBCExec(/bin/true)", "ExecTrue/real_time", "SpawnTrue/real_time"},
         {"KLIBCProcPopen+pclose(/bin/echo)", "PopenEcho/real_time", "SpawnEchoPipe/real_time"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
