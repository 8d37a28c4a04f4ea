// write retried when a signal interrupts it; the caller's errno is kept.
#include <unistd.h>

#include <cerrno>

#include <kest/log.h>
#include <kest/proc.h>

extern "C" ssize_t KLIBCProcWrite(int fd, const void *buf, size_t len)
{
    if (fd < 0 || !buf || len == 0) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    const int saved = errno;
    ssize_t r = -1;
    for (int attempt = 0; attempt < 3; ++attempt) {
        r = ::write(fd, buf, len);
        if (r >= 0 || errno != EINTR) break;
    }
    errno = saved;
    return r;
}
