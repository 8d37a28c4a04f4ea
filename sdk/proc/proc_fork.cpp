// Fork with child-side clean-ups, carried out in a fixed order.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <kest/lock.h>
#include <kest/log.h>
#include <kest/proc.h>

#include "proc_internal.h"

namespace {

void keep_only_path()
{
    const char *path = std::getenv("PATH");
    std::string saved = path ? path : "";
    ::clearenv();
    if (path) ::setenv("PATH", saved.c_str(), 1);
}

void close_from_3()
{
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
    long max = ::sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < max; ++fd) ::close(static_cast<int>(fd));
}

}  // namespace

extern "C" pid_t KLIBCProcFork(int flags)
{
    (void)std::fflush(nullptr);  // best effort: output still buffered would be written twice
    pid_t pid = ::fork();
    if (pid < 0) {
        KERR(KERR_FORK_FAILED);
        return -1;
    }
    if (pid > 0) {
        if (!(flags & KFORK_DETACH)) return pid;
        int status = 0;
        if (kest::proc::wait_for(pid, &status) < 0) return errno == ECHILD ? 1 : -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : -1;
    }

    if (flags & KFORK_RESET_PRIORITY) ::setpriority(PRIO_PROCESS, 0, 0);
    if (flags & KFORK_PATH_ONLY_ENV) keep_only_path();
    if (flags & (KFORK_CLOSE_LOCKS | KFORK_CLOSE_FDS)) KLIBCFileLockCloseAll();
    if (flags & KFORK_NULL_STDIO) kest::proc::null_stdio();
    if (flags & KFORK_CLOSE_FDS) close_from_3();
    if (flags & KFORK_DETACH) {
        pid_t grandchild = ::fork();
        if (grandchild < 0) {
            KLOGE("Failed to fork(). errno=[%d/%m]", errno);
            ::_exit(255);
        }
        if (grandchild > 0) ::_exit(0);
        ::usleep(1);
    }
    if (flags & KFORK_SETSID) ::setsid();
    if (flags & KFORK_CHDIR_ROOT) {
        int ignored = ::chdir("/");
        (void)ignored;
    }
    return 0;
}
