#include "file_util.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <kest/raii.h>

extern char **environ;

namespace kestpatch {

void throw_errno(const std::string &what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

void replace_file(const std::string &path, const std::string &text, mode_t mode)
{
    std::string tmp = path + ".XXXXXX";
    kest::unique_fd fd{::mkostemp(tmp.data(), O_CLOEXEC)};
    if (!fd) throw_errno("cannot create a file beside " + path);
    kest::scope_exit remove{[&] { ::unlink(tmp.c_str()); }};
    for (size_t done = 0; done < text.size();) {
        ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw_errno("cannot write " + tmp);
        done += static_cast<size_t>(n);
    }
    if (::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0) throw_errno("cannot write " + tmp);
    if (::close(fd.release()) != 0) throw_errno("cannot write " + tmp);
    if (::rename(tmp.c_str(), path.c_str()) != 0) throw_errno("cannot replace " + path);
    remove.dismiss();
}

pid_t spawn(const std::vector<std::string> &argv, int in_fd, int out_fd)
{
    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    kest::scope_exit destroy{[&] { posix_spawn_file_actions_destroy(&actions); }};
    if (in_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    if (rc != 0) {
        errno = rc;
        throw_errno("cannot run " + argv[0]);
    }
    return pid;
}

int wait_for(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Bar::Bar(std::string what, uint64_t total) : what_(std::move(what)), total_(total), tty_(::isatty(2) == 1) {}

Bar::~Bar()
{
    if (tty_ && shown_ >= 0) (void)std::fputc('\n', stderr);
}

void Bar::update(uint64_t done)
{
    if (!tty_) return;
    const int percent = total_ ? static_cast<int>(std::min<uint64_t>(done, total_) * 100 / total_) : 100;
    if (percent == shown_) return;
    shown_ = percent;
    const int width = 30, filled = percent * width / 100;
    (void)std::fprintf(stderr, "\r%-28s [%s%s] %3d%%", what_.c_str(),
                       std::string(static_cast<size_t>(filled), '#').c_str(),
                       std::string(static_cast<size_t>(width - filled), ' ').c_str(), percent);
    (void)std::fflush(stderr);
}

}  // namespace kestpatch
