// Running a program with an argument list and waiting for its exit status.
#include <cstdarg>
#include <vector>

#include <kest/cred.h>
#include <kest/log.h>
#include <kest/proc.h>

#include "proc_internal.h"
#include "proc_spawn.h"

namespace {

// Forks with the flags, runs argv in the child and waits; the exit status or -1.
int run_and_wait(const char *path, int flags, char *const argv[])
{
    kest::proc::ChildWaitable waitable;
    pid_t pid = kest::proc::Spawner(flags).run(path, argv);
    if (pid < 0) pid = KLIBCProcFork(flags);
    if (pid == 0) {
        if (!(flags & KFORK_EXEC_AS_OWNER) || SwitchCredentialsByExecutable(path, 1)) ::execv(path, argv);
        ::_exit(255);
    }
    if (pid < 0) {
        KERR(KERR_EXEC_FAILED);
        return -1;
    }
    int status = 0;
    if (kest::proc::wait_for(pid, &status) < 0) {
        if (errno == ECHILD) return 0;
        KERR(KERR_EXEC_FAILED);
        return -1;
    }
    if (!WIFEXITED(status)) {
        KERR(KERR_EXEC_FAILED);
        return -1;
    }
    return WEXITSTATUS(status);
}

}  // namespace

extern "C" int KLIBCProcExecl(const char *path, int flags, ...)
{
    if (!path) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    std::vector<char *> argv;
    va_list ap;
    va_start(ap, flags);
    const bool collected = kest::proc::collect_args(path, ap, argv);
    va_end(ap);
    if (!collected) {
        KERR(KERR_EXEC_FAILED);
        return -1;
    }
    return run_and_wait(path, flags, argv.data());
}

extern "C" int KLIBCExec(const char *path, const char *a1, const char *a2, const char *a3, const char *a4)
{
    const char *args[] = {a1, a2, a3, a4};
    const char *v[4] = {};
    int n = 0;
    for (const char *a : args) {
        if (!a) break;
        v[n++] = a;
    }
    return KLIBCProcExecl(path, KFORK_EXEC_DEFAULT, v[0], v[1], v[2], v[3], static_cast<char *>(nullptr));
}

extern "C" int KLIBCProcExecv(const char *path, char *const argv[], int wait)
{
    kest::proc::ChildWaitable waitable;
    pid_t pid = wait ? kest::proc::Spawner(KFORK_NULL_STDIO).run(path, argv) : -1;
    if (pid < 0) pid = KLIBCProcFork(wait ? 0 : KFORK_DETACH);
    if (pid == 0) {
        kest::proc::null_stdio();
        ::execv(path, argv);
        ::_exit(255);
    }
    if (!wait) return pid == 1 ? 0 : -1;
    if (pid < 0) return -1;
    int status = 0;
    if (kest::proc::wait_for(pid, &status) < 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}
