// Unique temporary names "<prefix><pid>-<n>"; nothing is created.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include <kest/file.h>
#include <kest/log.h>

namespace {
std::atomic<int> counter{0};
}

extern "C" int KLIBCFileTmpName(const char *prefix, char *buf, int size)
{
    if (!prefix || !buf || size < 0) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    std::memset(buf, 0, static_cast<size_t>(size));
    char scratch[128];
    int n = std::snprintf(scratch, sizeof scratch, "%d-%d", static_cast<int>(::getpid()), counter++);
    if (std::strlen(prefix) + static_cast<size_t>(n) + 1 > static_cast<size_t>(size)) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    size_t plen = std::strlen(prefix);
    std::memcpy(buf, prefix, plen);  // NOLINT(bugprone-not-null-terminated-result): the next copy ends it
    std::memcpy(buf + plen, scratch, static_cast<size_t>(n) + 1);
    return 0;
}
