// Running a program with its standard streams redirected to files, as a shell would, but with
// an argument vector: names found in a patch or given on a command line never pass a shell.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

#include <kest/log.h>
#include <kest/proc.h>

#include "proc_internal.h"
#include "proc_spawn.h"

namespace {

// In the child: opens `path` and puts it on `target`; false when it cannot be opened.
bool put_on(const char *path, int oflags, int target)
{
    int fd = ::open(path, oflags | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    ::dup2(fd, target);
    if (fd != target) ::close(fd);
    return true;
}

}  // namespace

namespace kest {

int run(const char *const argv[], const Redirect &redirect)
{
    if (!argv || !argv[0]) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    proc::ChildWaitable waitable;
    char *const *args = const_cast<char *const *>(argv);
    const char *input = redirect.input ? redirect.input : "/dev/null";
    const int output_flags = O_WRONLY | O_CREAT | (redirect.append ? O_APPEND : O_TRUNC);
    pid_t pid = -1;
    {
        proc::Spawner spawner(0);
        spawner.open(0, input, O_RDONLY);
        if (redirect.output) {
            spawner.open(1, redirect.output, output_flags);
            if (redirect.error_too) spawner.dup(1, 2);
        }
        pid = spawner.run(argv[0], args);
    }
    if (pid < 0) pid = KLIBCProcFork(0);
    if (pid == 0) {  // the spawn did not start it: the same redirections by hand
        if (!put_on(input, O_RDONLY, 0)) ::_exit(2);
        if (redirect.output) {
            if (!put_on(redirect.output, output_flags, 1)) ::_exit(2);
            if (redirect.error_too) ::dup2(1, 2);
        }
        ::execv(argv[0], args);
        ::_exit(255);
    }
    if (pid < 0) {
        KERR(KERR_EXEC_FAILED);
        return -1;
    }
    int status = 0;
    if (proc::wait_for(pid, &status) < 0 || !WIFEXITED(status)) {
        KERR(KERR_EXEC_FAILED);
        return -1;
    }
    return WEXITSTATUS(status);
}

int run(std::initializer_list<const char *> argv, const Redirect &redirect)
{
    const char *v[64] = {};
    if (argv.size() >= std::size(v)) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    std::copy(argv.begin(), argv.end(), v);
    return run(v, redirect);
}

}  // namespace kest
