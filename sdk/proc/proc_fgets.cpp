// fgets retried when a signal interrupts it; the caller's errno is kept.
#include <cerrno>
#include <cstdio>

#include <kest/log.h>
#include <kest/proc.h>

extern "C" char *KLIBCProcFgets(char *buf, int size, FILE *stream)
{
    if (!buf || !stream || size < 1) {
        KERR(KERR_BAD_PARAMETER);
        return nullptr;
    }
    const int saved = errno;
    char *r = nullptr;
    for (int attempt = 0; attempt < 3; ++attempt) {
        errno = 0;
        r = std::fgets(buf, size, stream);
        if (r || errno != EINTR) break;
        std::clearerr(stream);
    }
    errno = saved;
    return r;
}
