// Starting a child for an immediate exec with posix_spawn (no copy of the caller's memory map),
// carrying out the same child-side work as the fork flags.  Whatever posix_spawn cannot do, or
// any failure to start (including a failed exec), makes run() return -1 without running the
// program: the caller then takes the fork path, which gives the exact exit statuses of a child
// that could not run the program.
#ifndef KEST_PROC_SPAWN_H
#define KEST_PROC_SPAWN_H

#include <spawn.h>
#include <sys/types.h>

namespace kest::proc {

class Spawner {
public:
    // The flags' child-side actions: KFORK_PATH_ONLY_ENV, KFORK_CLOSE_LOCKS, KFORK_NULL_STDIO,
    // KFORK_CLOSE_FDS, KFORK_SETSID, KFORK_CHDIR_ROOT, and KFORK_RESET_PRIORITY when it has
    // nothing to do; KFORK_DETACH and KFORK_EXEC_AS_OWNER are left to the fork path.
    explicit Spawner(int flags) noexcept;
    ~Spawner();
    Spawner(const Spawner &) = delete;
    Spawner &operator=(const Spawner &) = delete;

    // Further actions, carried out in order after those of the flags.
    void dup(int fd, int target) noexcept;
    void open(int target, const char *path, int oflag) noexcept;
    void close(int fd) noexcept;

    // The child's pid, or -1 when the program was not started.
    pid_t run(const char *path, char *const argv[]) noexcept;

private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attr_{};
    int flags_;
    bool usable_ = true;
};

}  // namespace kest::proc

#endif
