// Files the updater writes as root under fixed names in /tmp: whatever another user put at such a
// name beforehand (a link to a file of root's, a file of their own to be read or changed later)
// must decide nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <kest/file.h>
#include <kest/log.h>

#include "updater_internal.h"

namespace updt {

kest::unique_fd create_private(const char *path, mode_t mode)
{
    if (::unlink(path) != 0 && errno != ENOENT) return kest::unique_fd{};
    return kest::unique_fd{::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode)};
}

kest::unique_file open_private(const char *path, mode_t mode)
{
    kest::unique_fd fd = create_private(path, mode);
    kest::unique_file out{fd ? ::fdopen(fd.get(), "w") : nullptr};
    if (out) fd.release();
    return out;
}

bool own_fixed_file(const char *path)
{
    if (kest::open_root_file(path, O_RDONLY, 0644)) return true;
    KERR(KERR_OPEN_FAILED);
    return false;
}

}  // namespace updt
