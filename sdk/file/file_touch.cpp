// Makes sure a regular file exists, leaving an existing one untouched.
#include <fcntl.h>
#include <sys/stat.h>

#include <kest/file.h>
#include <kest/log.h>
#include <kest/raii.h>

extern "C" int KLIBCFileTouch(const char *path)
{
    if (!path) {
        KLOGE("Bad parameters");
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    // The last component is never followed: a link, even to a regular file, is not the file, and
    // creating through a dangling one would make a file wherever it points.
    struct stat st {};
    if (::lstat(path, &st) == 0 && S_ISREG(st.st_mode)) return 0;
    // Non-blocking, so that a FIFO without a reader fails instead of hanging the caller.
    kest::unique_fd fd{::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0666)};
    if (!fd) {
        KLOGE("file exist: %s, errno=%m", path);
        return -1;
    }
    return 0;
}
