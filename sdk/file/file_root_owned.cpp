// Fixed names under a directory every user can write: only what root made there is trusted, and
// nothing is ever reached through a link another user put there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <kest/file.h>
#include <kest/log.h>

namespace kest {

namespace {

bool owned_regular(const struct stat &st) { return S_ISREG(st.st_mode) && st.st_uid == 0; }

bool owned_dir(const struct stat &st) { return S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & 022) == 0; }

// Removes the plant at `path` (logged with what it was); true when the name is free afterwards.
bool remove_plant(const char *path, const struct stat &st)
{
    KLOGE("%s is not root's own (mode 0%o, owner %d, %d links): removed", path, static_cast<unsigned>(st.st_mode),
          static_cast<int>(st.st_uid), static_cast<int>(st.st_nlink));
    if (!S_ISDIR(st.st_mode)) return ::unlink(path) == 0 || errno == ENOENT;
    if (::rmdir(path) == 0 || errno == ENOENT) return true;
    // A directory that is not empty goes aside, over an empty one of root's made for it.
    std::string aside = std::string(path) + ".planted.XXXXXX";
    if (!::mkdtemp(aside.data())) return false;
    if (::rename(path, aside.c_str()) == 0) {
        KLOGE("%s moved aside to %s", path, aside.c_str());
        return true;
    }
    int saved = errno;
    ::rmdir(aside.c_str());
    errno = saved;
    return false;
}

}  // namespace

bool root_regular(const char *path)
{
    struct stat st {};
    return path && ::lstat(path, &st) == 0 && owned_regular(st);
}

bool root_dir(const char *path)
{
    struct stat st {};
    return path && ::lstat(path, &st) == 0 && owned_dir(st);
}

bool drop_unless_root_file(const char *path)
{
    struct stat st {};
    if (::lstat(path, &st) != 0) return errno == ENOENT;
    if (owned_regular(st) && st.st_nlink == 1) return true;
    if (!remove_plant(path, st)) {
        KLOGE("failed to remove %s [%m]", path);
        return false;
    }
    return true;
}

unique_fd open_root_file(const char *path, int flags, mode_t mode)
{
    const int base = (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_NOFOLLOW | O_CLOEXEC;
    // Two rounds: a plant removed in the first may be put back before the exclusive create.
    for (int round = 0; round < 2; ++round) {
        unique_fd fd{::open(path, base | O_NONBLOCK)};
        if (fd) {
            struct stat st {};
            if (::fstat(fd.get(), &st) != 0) return unique_fd{};
            if (owned_regular(st) && st.st_nlink == 1) {
                ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
                if ((flags & O_TRUNC) && ::ftruncate(fd.get(), 0) != 0) return unique_fd{};
                return fd;
            }
            fd.reset();
            if (!remove_plant(path, st)) return unique_fd{};
        } else if (errno != ENOENT) {
            struct stat st {};
            if (::lstat(path, &st) != 0) {
                if (errno != ENOENT) return unique_fd{};
            } else if (!remove_plant(path, st)) {
                return unique_fd{};
            }
        }
        unique_fd made{::open(path, base | O_CREAT | O_EXCL, mode)};
        if (made || errno != EEXIST) return made;
    }
    KLOGE("%s keeps coming back: not opened", path);
    errno = EEXIST;
    return unique_fd{};
}

bool clear_for_root_dir(const char *path)
{
    struct stat st {};
    if (::lstat(path, &st) != 0) return errno == ENOENT;
    if (owned_dir(st)) return true;
    if (!remove_plant(path, st)) {
        KLOGE("failed to remove %s [%m]", path);
        return false;
    }
    return true;
}

}  // namespace kest
