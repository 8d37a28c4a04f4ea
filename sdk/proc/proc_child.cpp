// The one way a program is started and waited for: posix_spawn where it can carry out the child's
// work, fork otherwise, with the fork flags' clean-ups and the redirections in the same order on
// both paths.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <kest/cred.h>
#include <kest/proc.h>

#include "proc_internal.h"
#include "proc_spawn.h"

namespace kest::proc {

namespace {

// The redirections a child carries out, resolved from a Redirect (none without one).
struct Streams {
    explicit Streams(const Redirect *redirect) noexcept
    {
        if (!redirect) return;
        if (!redirect->keep_input) input = redirect->input ? redirect->input : "/dev/null";
        output = redirect->output;
        output_flags = O_WRONLY | O_CREAT | O_NOFOLLOW | (redirect->append ? O_APPEND : O_TRUNC);
        error_too = output && redirect->error_too;
    }
    const char *input = nullptr;
    const char *output = nullptr;
    int output_flags = 0;
    bool error_too = false;
};

// In the child: opens `path` and puts it on `target`; false when it cannot be opened.
bool put_on(const char *path, int oflags, int target) noexcept
{
    int fd = ::open(path, oflags | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    ::dup2(fd, target);
    if (fd != target) ::close(fd);
    return true;
}

}  // namespace

pid_t start_child(const char *path, char *const argv[], int flags, const Redirect *redirect) noexcept
{
    const Streams s{redirect};
    pid_t pid = -1;
    {
        Spawner spawner(flags);
        if (s.input) spawner.open(0, s.input, O_RDONLY);
        if (s.output) {
            spawner.open(1, s.output, s.output_flags);
            if (s.error_too) spawner.dup(1, 2);
        }
        pid = spawner.run(path, argv);
    }
    if (pid < 0) pid = KLIBCProcFork(flags);
    if (pid != 0) return pid;
    // The child of the fork path: the same work by hand.
    if (s.input && !put_on(s.input, O_RDONLY, 0)) ::_exit(2);  // as a shell reports a redirection it cannot open
    if (s.output) {
        if (!put_on(s.output, s.output_flags, 1)) ::_exit(2);
        if (s.error_too) ::dup2(1, 2);
    }
    if (!(flags & KFORK_EXEC_AS_OWNER) || SwitchCredentialsByExecutable(path, 1)) ::execv(path, argv);
    ::_exit(255);
}

Waited run_child(const char *path, char *const argv[], int flags, const Redirect *redirect) noexcept
{
    ChildWaitable waitable;
    const pid_t pid = start_child(path, argv, flags, redirect);
    if (pid < 0) return {Waited::How::not_started, 0};
    int status = 0;
    if (wait_for(pid, &status) < 0) return {errno == ECHILD ? Waited::How::reaped : Waited::How::lost, 0};
    return {Waited::How::ended, status};
}

}  // namespace kest::proc
