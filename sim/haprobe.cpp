// kestsim-haprobe: asks the cluster library one question and prints the answer, so that tests
// can ask from another process (a second lock holder, a process with a web-API worker's title,
// a process on a fast clock, a node of a real cluster).
//
//   kestsim-haprobe running | role-active | corosync | pacemaker | stack | cluster-status |
//                   passive | safe-mode | binding
//   kestsim-haprobe node-status TYPE        the status value and its name
//   kestsim-haprobe change-priority         HACheckIfChangePriority
//   kestsim-haprobe lock TYPE RETRY [HOLD]  HAResourceLock: the result and the seconds it took by
//                                           this process's clock; held for HOLD seconds on success
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <kest/ha.h>

namespace {

int usage()
{
    (void)std::fprintf(stderr, "usage: kestsim-haprobe QUESTION [ARG]...\n");
    return 2;
}

int lock(int type, int retry, int hold)
{
    FILE *handle = nullptr;
    auto start = std::chrono::steady_clock::now();
    int r = HAResourceLock(&handle, type, retry);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%d %.1f %s\n", r, took.count(), handle ? "held" : "null");
    (void)std::fflush(stdout);
    if (r == 0) {
        ::sleep(static_cast<unsigned>(hold));
        HAResourceUnlock(&handle);
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) return usage();
    const std::string_view q = argv[1];
    struct Question {
        const char *name;
        int (*ask)();
    };
    static constexpr Question kQuestions[] = {
        {"running", HAIsRunning},          {"role-active", HAIsRoleActive},
        {"corosync", HAIsCorosyncRunning}, {"pacemaker", HAIsPacemakerRunning},
        {"stack", HAIsStackRunning},       {"cluster-status", HAGetClusterStatus},
        {"passive", HAHasPassiveServer},   {"safe-mode", HAIsSafeMode},
        {"binding", HAIsBinding},          {"change-priority", HACheckIfChangePriority},
    };
    for (const Question &k : kQuestions) {
        if (q == k.name) {
            std::printf("%d\n", k.ask());
            return 0;
        }
    }
    if (q == "node-status" && argc == 3) {
        int s = HANodeGetStatus(std::atoi(argv[2]));
        std::printf("%d %s\n", s, HANodeStatusName(s));
        return 0;
    }
    if (q == "lock" && argc >= 4)
        return lock(std::atoi(argv[2]), std::atoi(argv[3]), argc > 4 ? std::atoi(argv[4]) : 0);
    return usage();
}
