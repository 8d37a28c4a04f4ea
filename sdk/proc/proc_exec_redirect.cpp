// Running a program with its standard streams redirected to files, as a shell would, but with
// an argument vector: names found in a patch or given on a command line never pass a shell.
#include <sys/wait.h>

#include <algorithm>
#include <iterator>

#include <kest/log.h>
#include <kest/proc.h>

#include "proc_internal.h"

namespace {

// The raw wait status of `path` run with `argv`, or -1 with KERR_EXEC_FAILED.
int wait_status(const char *path, char *const argv[], const kest::Redirect &redirect) noexcept
{
    const kest::proc::Waited w = kest::proc::run_child(path, argv, 0, &redirect);
    if (w.how != kest::proc::Waited::How::ended) {
        KERR(KERR_EXEC_FAILED);
        return -1;
    }
    return w.status;
}

// The fixed-size copy of a short argument list; false (KERR_BAD_PARAMETER) when it is too long.
template <size_t N>
bool copy_list(std::initializer_list<const char *> argv, const char *(&v)[N])
{
    if (argv.size() >= N) {
        KERR(KERR_BAD_PARAMETER);
        return false;
    }
    std::copy(argv.begin(), argv.end(), v);
    return true;
}

}  // namespace

namespace kest {

int proc::exit_status(const char *path, char *const argv[], const Redirect &redirect) noexcept
{
    const int status = wait_status(path, argv, redirect);
    if (status == -1) return -1;
    if (!WIFEXITED(status)) {
        KERR(KERR_EXEC_FAILED);
        return -1;
    }
    return WEXITSTATUS(status);
}

int run_status(const char *const argv[], const Redirect &redirect)
{
    if (!argv || !argv[0]) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    return wait_status(argv[0], const_cast<char *const *>(argv), redirect);
}

int run(const char *const argv[], const Redirect &redirect)
{
    if (!argv || !argv[0]) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    return proc::exit_status(argv[0], const_cast<char *const *>(argv), redirect);
}

int run_status(std::initializer_list<const char *> argv, const Redirect &redirect)
{
    const char *v[64] = {};
    return copy_list(argv, v) ? run_status(v, redirect) : -1;
}

int run(std::initializer_list<const char *> argv, const Redirect &redirect)
{
    const char *v[64] = {};
    return copy_list(argv, v) ? run(v, redirect) : -1;
}

}  // namespace kest
