// Makes sure a regular file exists, leaving an existing one untouched.
#include <fcntl.h>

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
    if (KLIBCFileIsRegular(path)) return 0;
    // Non-blocking, so that a FIFO without a reader fails instead of hanging the caller.
    kest::unique_fd fd{::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666)};
    if (!fd) {
        KLOGE("file exist: %s, errno=%m", path);
        return -1;
    }
    return 0;
}
