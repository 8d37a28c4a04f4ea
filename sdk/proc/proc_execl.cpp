// Running a program with an argument list and waiting for its exit status.
#include <cstdarg>
#include <vector>

#include <kest/log.h>
#include <kest/proc.h>

#include "proc_internal.h"

namespace {

// Runs argv with the flags and waits: the exit status, or -1 with KERR_EXEC_FAILED.
int run_and_wait(const char *path, int flags, char *const argv[])
{
    using How = kest::proc::Waited::How;
    const kest::proc::Waited w = kest::proc::run_child(path, argv, flags, nullptr);
    if (w.how == How::reaped) return 0;
    if (w.how != How::ended || !WIFEXITED(w.status)) {
        KERR(KERR_EXEC_FAILED);
        return -1;
    }
    return WEXITSTATUS(w.status);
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
    if (!wait) {
        kest::proc::ChildWaitable waitable;
        return kest::proc::start_child(path, argv, KFORK_DETACH | KFORK_NULL_STDIO, nullptr) == 1 ? 0 : -1;
    }
    const kest::proc::Waited w = kest::proc::run_child(path, argv, KFORK_NULL_STDIO, nullptr);
    if (w.how != kest::proc::Waited::How::ended || !WIFEXITED(w.status)) return -1;
    return WEXITSTATUS(w.status);
}
