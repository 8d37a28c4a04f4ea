#include "proc_spawn.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <kest/lock.h>
#include <kest/proc.h>

extern char **environ;

namespace kest::proc {

namespace {
constexpr int kHandled = KFORK_RESET_PRIORITY | KFORK_PATH_ONLY_ENV | KFORK_CLOSE_LOCKS | KFORK_NULL_STDIO |
                         KFORK_CLOSE_FDS | KFORK_SETSID | KFORK_CHDIR_ROOT;
}

Spawner::Spawner(int flags) noexcept : flags_(flags)
{
    usable_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    if (::posix_spawnattr_init(&attr_) != 0) usable_ = false;
    if (flags & ~kHandled) usable_ = false;
    if (flags & KFORK_RESET_PRIORITY) {
        errno = 0;
        if (::getpriority(PRIO_PROCESS, 0) != 0 || errno != 0) usable_ = false;  // only fork can reset it
    }
    if (!usable_) return;
    if (flags & (KFORK_CLOSE_LOCKS | KFORK_CLOSE_FDS)) {
        for (const FILE_LOCK_ENTRY *row = KLIBCFileLockTableGet(); row->id; ++row)
            if (row->stream) close(fileno(row->stream));
    }
    if (flags & KFORK_NULL_STDIO) {
        open(0, "/dev/null", O_RDWR);
        dup(0, 1);
        dup(0, 2);
    }
    if (flags & KFORK_CLOSE_FDS) usable_ = usable_ && ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0;
    if (flags & KFORK_SETSID) usable_ = usable_ && ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSID) == 0;
}

Spawner::~Spawner()
{
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
}

void Spawner::dup(int fd, int target) noexcept
{
    usable_ = usable_ && ::posix_spawn_file_actions_adddup2(&actions_, fd, target) == 0;
}

void Spawner::open(int target, const char *path, int oflag) noexcept
{
    usable_ = usable_ && ::posix_spawn_file_actions_addopen(&actions_, target, path, oflag, 0666) == 0;
}

void Spawner::close(int fd) noexcept { usable_ = usable_ && ::posix_spawn_file_actions_addclose(&actions_, fd) == 0; }

pid_t Spawner::run(const char *path, char *const argv[]) noexcept
{
    if (!usable_) return -1;
    if (flags_ & KFORK_CHDIR_ROOT && ::posix_spawn_file_actions_addchdir_np(&actions_, "/") != 0) return -1;
    char path_var[4096];
    char *only_path[2] = {nullptr, nullptr};
    char *const *envp = environ;
    if (flags_ & KFORK_PATH_ONLY_ENV) {
        if (const char *p = std::getenv("PATH")) {
            if (std::snprintf(path_var, sizeof path_var, "PATH=%s", p) >= static_cast<int>(sizeof path_var)) return -1;
            only_path[0] = path_var;
        }
        envp = only_path;
    }
    (void)std::fflush(nullptr);  // best effort: output still buffered would be written twice
    const int saved = errno;
    pid_t pid = -1;
    if (::posix_spawn(&pid, path, &actions_, &attr_, argv, envp) != 0) pid = -1;
    errno = saved;
    return pid;
}

}  // namespace kest::proc
