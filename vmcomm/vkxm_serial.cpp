// The instance's serial number: from the kernel on the cloud edition, otherwise from the host.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <kest/conf.h>
#include <kest/log.h>
#include <kest/raii.h>

#include "vmcomm.h"

namespace {

constexpr const char *kKernelSerial = "/proc/sys/kernel/kest_serial";
constexpr unsigned kTimeoutUs = 10000000;

int cloud_serial(char *buf, int size)
{
    char serial[36] = {};
    if (size < 0) {
        KLOGE("Bad parameters, [cbSize <= 0]");
        KLOGE("Failed to get alikxm sn");
        return -1;
    }
    kest::unique_fd fd{::open(kKernelSerial, O_RDONLY | O_CLOEXEC)};
    ssize_t n = fd ? ::read(fd.get(), serial, 35) : -1;
    if (n < 0) {
        KLOGE("Failed to get alikxm sn");
        return -1;
    }
    serial[n] = '\0';
    if (n > 0 && serial[n - 1] == '\n') serial[n - 1] = '\0';
    if (size > static_cast<int>(std::strlen(serial)))
        std::snprintf(buf, static_cast<size_t>(size), "%s", serial);
    else
        std::memset(buf, 0, static_cast<size_t>(size));
    return 0;
}

}  // namespace

extern "C" int vkxm_get_serial(char *buf, int size)
{
    if (!buf || size == 0) {
        KLOGE("bad parameter");
        return -1;
    }
    if (KLIBCConfIsAliKxm()) return cloud_serial(buf, size);

    int result = -1, len = 0;
    void *data = nullptr;
    int rc = guest_command_send(&result, GUEST_COMMAND_SERIAL, 1, nullptr, 0, &data, &len, 1, kTimeoutUs);
    if (rc != 0 || !data) {
        KLOGE("Failed to get vkxm sn");
        std::free(data);
        KLOGE("Failed to get vkxm sn");
        return -1;
    }
    // The reply is text ending in NUL; without one the copy stops at the reply's length.
    const size_t text = strnlen(static_cast<const char *>(data), static_cast<size_t>(len));
    std::snprintf(buf, static_cast<size_t>(size), "%.*s", static_cast<int>(text), static_cast<const char *>(data));
    std::free(data);
    return 0;
}
