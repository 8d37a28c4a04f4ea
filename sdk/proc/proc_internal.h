// Internals shared by the process units.
#ifndef KEST_PROC_INTERNAL_H
#define KEST_PROC_INTERNAL_H

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <new>
#include <vector>

#include <kest/proc.h>

namespace kest::proc {

// While alive, SIGCHLD does not have SA_NOCLDWAIT, so that waitpid can see the child's status.
class ChildWaitable {
public:
    ChildWaitable() noexcept
    {
        if (::sigaction(SIGCHLD, nullptr, &old_) == 0 && (old_.sa_flags & SA_NOCLDWAIT)) {
            struct sigaction now = old_;
            now.sa_flags &= ~SA_NOCLDWAIT;
            restore_ = ::sigaction(SIGCHLD, &now, nullptr) == 0;
        }
    }
    ~ChildWaitable()
    {
        if (restore_) ::sigaction(SIGCHLD, &old_, nullptr);
    }
    ChildWaitable(const ChildWaitable &) = delete;
    ChildWaitable &operator=(const ChildWaitable &) = delete;

private:
    struct sigaction old_ {};
    bool restore_ = false;
};

// waitpid retried on EINTR.
inline pid_t wait_for(pid_t pid, int *status) noexcept
{
    pid_t r;
    while ((r = ::waitpid(pid, status, 0)) < 0 && errno == EINTR) {}
    return r;
}

// Puts "/dev/null" on the descriptors 0, 1 and 2 (skipped when it cannot be opened).
inline void null_stdio() noexcept
{
    int fd = ::open("/dev/null", O_RDWR);
    if (fd < 0) return;
    for (int i = 0; i <= 2; ++i)
        if (fd != i) ::dup2(fd, i);
    if (fd > 2) ::close(fd);
}

// The argument vector {path, the NULL-ended variable arguments..., NULL}; false when it cannot be
// allocated.
inline bool collect_args(const char *path, va_list ap, std::vector<char *> &argv) noexcept
{
    try {
        argv.push_back(const_cast<char *>(path));
        while (char *arg = va_arg(ap, char *)) argv.push_back(arg);
        argv.push_back(nullptr);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// How a child that run_child() waited for ended.
struct Waited {
    enum class How {
        not_started,  // no child: the fork failed
        lost,  // waitpid failed
        reaped,  // waitpid found no such child (reaped elsewhere)
        ended,  // `status` is its raw wait status
    } how;
    int status;
};

// The one way a program is run and waited for: a child carries out the fork flags, then the
// redirections (when `redirect` is given), then the credential switch of KFORK_EXEC_AS_OWNER, and
// runs `path` with `argv`.  A child that cannot open a redirection ends with status 2, one that
// cannot run the program with 255.  Sets no error state; SA_NOCLDWAIT is off while it waits.
Waited run_child(const char *path, char *const argv[], int flags, const Redirect *redirect) noexcept;

// Starts the same child without waiting: its pid (with KFORK_DETACH, 1 when the intermediate
// child ended well), or -1 when it was not started.
pid_t start_child(const char *path, char *const argv[], int flags, const Redirect *redirect) noexcept;

// run() of `path` with `argv`: the exit status, or -1 with KERR_EXEC_FAILED.
int exit_status(const char *path, char *const argv[], const Redirect &redirect) noexcept;

}  // namespace kest::proc

#endif
