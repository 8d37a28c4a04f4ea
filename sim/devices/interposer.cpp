// The appliance's devices that this kernel lacks, for programs in the simulated appliance: loaded
// with LD_PRELOAD, it answers the requests of the flash partitions /dev/mtd0 ... /dev/mtd7 and of
// the hardware-control device /dev/kestbios, whose contents are regular files in the sandbox's
// /dev.  Programs keep calling the real open, read, write and ioctl; only what a regular file
// would do differently from the device is changed here:
// - opening a device never truncates or creates it;
// - a write (write, pwrite, writev) ends at the device's end (ENOSPC), as on a flash partition;
//   the C library's own streams and copy_file_range are not bounded, and nothing here uses them
//   on a device;
// - ioctl answers the devices' requests by number and record size, rejects every other request
//   with ENOTTY (EINVAL for a bad record), and records each request with its bytes in
//   /run/kestsim-devices/requests ("<device> 0x<request> <result> <errno> <hex bytes>").
//
// The flash driver's state lives beside the log: "erasesize" (decimal, 16384 when absent),
// "formatted" (the flash was formatted and waits for its partition counts), "rtc" ("HH:MM:SS",
// the board clock; the current UTC time when absent).  Faults for tests: "fail-write" ("mtd<N>
// <offset>": the next write to that partition at or past the offset fails with EIO) and
// "fail-ioctl" ("0x<request>": the next such request fails with EIO); each is used once.
//
// The MSys requests carry a pointer to their record (8 int32 block counts; 8 pairs of int32 size
// and data length), the format request the unit count itself.  The data length of a partition is
// the length up to its last programmed (not 0xFF) byte.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr const char *kStateDir = "/run/kestsim-devices";
constexpr int kPartitions = 8;
constexpr unsigned kFlashUnits = 967;
constexpr unsigned kMsysBlock = 16384;

constexpr unsigned long kMemGetInfo = 0x80204D01UL;
constexpr unsigned long kMsysFormat = 0x40044D18UL;
constexpr unsigned long kMsysPartition = 0x40084D19UL;
constexpr unsigned long kMsysList = 0x80084D1AUL;
constexpr unsigned long kRtcRead = 0xC0074B05UL;
constexpr unsigned long kScheduleSet = 0xC1344B13UL;
constexpr unsigned long kHwCommand = 0xC0904B01UL;

template <typename F>
F next(const char *name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

using open_fn = int (*)(const char *, int, ...);
using openat_fn = int (*)(int, const char *, int, ...);
using write_fn = ssize_t (*)(int, const void *, size_t);
using pwrite_fn = ssize_t (*)(int, const void *, size_t, off_t);
using writev_fn = ssize_t (*)(int, const struct iovec *, int);
using ioctl_fn = int (*)(int, unsigned long, ...);

open_fn real_open()
{
    static open_fn f = next<open_fn>("open");
    return f;
}
open_fn real_open64()
{
    static open_fn f = next<open_fn>("open64");
    return f;
}
openat_fn real_openat()
{
    static openat_fn f = next<openat_fn>("openat");
    return f;
}
openat_fn real_openat64()
{
    static openat_fn f = next<openat_fn>("openat64");
    return f;
}
write_fn real_write()
{
    static write_fn f = next<write_fn>("write");
    return f;
}
pwrite_fn real_pwrite()
{
    static pwrite_fn f = next<pwrite_fn>("pwrite");
    return f;
}
pwrite_fn real_pwrite64()
{
    static pwrite_fn f = next<pwrite_fn>("pwrite64");
    return f;
}
writev_fn real_writev()
{
    static writev_fn f = next<writev_fn>("writev");
    return f;
}
ioctl_fn real_ioctl()
{
    static ioctl_fn f = next<ioctl_fn>("ioctl");
    return f;
}

// "mtd<N>" or "kestbios" for one of our device paths, else null.
const char *device_name(const char *path)
{
    if (!path) return nullptr;
    if (strcmp(path, "/dev/kestbios") == 0) return path + 5;
    if (strncmp(path, "/dev/mtd", 8) == 0 && path[8] >= '0' && path[8] <= '9' &&
        (path[9] == '\0' || (path[9] >= '0' && path[9] <= '9' && path[10] == '\0')))
        return path + 5;
    return nullptr;
}

// The device an open descriptor refers to: a regular file in /dev under one of our names.
bool device_of_fd(int fd, char (&name)[16], struct stat *st_out = nullptr)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    static dev_t dev_fs = [] {
        struct stat d {};
        return ::stat("/dev", &d) == 0 ? d.st_dev : static_cast<dev_t>(-1);
    }();
    if (st.st_dev != dev_fs) return false;
    char link[64], path[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    const char *dev = device_name(path);
    if (!dev) return false;
    snprintf(name, sizeof name, "%s", dev);
    if (st_out) *st_out = st;
    return true;
}

int flags_for(const char *path, int flags) { return device_name(path) ? flags & ~(O_TRUNC | O_CREAT) : flags; }

void state_path(char (&buf)[128], const char *file) { snprintf(buf, sizeof buf, "%s/%s", kStateDir, file); }

// Reads a small state file; false when it is missing.
bool read_state(const char *file, char *buf, size_t len)
{
    char path[128];
    state_path(path, file);
    int fd = real_open()(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = ::read(fd, buf, len - 1);
    ::close(fd);
    buf[n > 0 ? n : 0] = '\0';
    return true;
}

void write_state(const char *file, const char *text, bool append)
{
    ::mkdir(kStateDir, 0755);
    char path[128];
    state_path(path, file);
    int fd = real_open()(path, O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
    if (fd < 0) return;
    real_write()(fd, text, strlen(text));
    ::close(fd);
}

void remove_state(const char *file)
{
    char path[128];
    state_path(path, file);
    ::unlink(path);
}

void record(const char *dev, unsigned long request, int rc, int err, const void *bytes, size_t len)
{
    static const char hex[] = "0123456789abcdef";
    char line[1024];
    int at = snprintf(line, sizeof line, "%s 0x%08lX %d %d ", dev, request, rc, err);
    const unsigned char *b = static_cast<const unsigned char *>(bytes);
    if (!len) line[at++] = '-';
    for (size_t i = 0; i < len && at + 3 < static_cast<int>(sizeof line); ++i) {
        line[at++] = hex[b[i] >> 4];
        line[at++] = hex[b[i] & 15];
    }
    line[at++] = '\n';
    line[at] = '\0';
    write_state("requests", line, true);
}

// A one-shot fault for this request.
bool ioctl_fault(unsigned long request)
{
    char text[64];
    if (!read_state("fail-ioctl", text, sizeof text)) return false;
    if (strtoul(text, nullptr, 16) != request) return false;
    remove_state("fail-ioctl");
    return true;
}

unsigned erase_size()
{
    char text[32];
    unsigned v = read_state("erasesize", text, sizeof text) ? static_cast<unsigned>(strtoul(text, nullptr, 10)) : 0;
    return v ? v : kMsysBlock;
}

void partition_path(char (&buf)[32], int n) { snprintf(buf, sizeof buf, "/dev/mtd%d", n); }

// Sets a partition to `size` erased bytes.
bool erase(int n, off_t size)
{
    char path[32];
    partition_path(path, n);
    int fd = real_open()(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::ftruncate(fd, 0) == 0 && ::ftruncate(fd, size) == 0;
    static unsigned char ff[65536];
    memset(ff, 0xFF, sizeof ff);
    for (off_t at = 0; ok && at < size;) {
        size_t chunk = size - at < static_cast<off_t>(sizeof ff) ? static_cast<size_t>(size - at) : sizeof ff;
        ok = real_pwrite()(fd, ff, chunk, at) == static_cast<ssize_t>(chunk);
        at += static_cast<off_t>(chunk);
    }
    ::close(fd);
    return ok;
}

// Size and data length of a partition (0, 0 when it does not exist).
void partition_lengths(int n, int32_t &size, int32_t &data)
{
    size = data = 0;
    char path[32];
    partition_path(path, n);
    int fd = real_open()(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    unsigned char buf[65536];
    off_t at = 0;
    for (ssize_t got; (got = ::pread(fd, buf, sizeof buf, at)) > 0; at += got)
        for (ssize_t i = 0; i < got; ++i)
            if (buf[i] != 0xFF) data = static_cast<int32_t>(at + i + 1);
    size = static_cast<int32_t>(at);
    ::close(fd);
}

int fail(int err)
{
    errno = err;
    return -1;
}

int flash_request(const char *dev, const struct stat &st, unsigned long request, void *arg)
{
    const bool control = strcmp(dev, "mtd0") == 0;
    if (request == kMemGetInfo) {
        unsigned char info[32] = {};
        info[0] = 3;  // NOR flash
        uint32_t size = static_cast<uint32_t>(st.st_size), erasesize = erase_size(), writesize = 1;
        memcpy(info + 8, &size, 4);
        memcpy(info + 12, &erasesize, 4);
        memcpy(info + 16, &writesize, 4);
        memcpy(arg, info, sizeof info);
        record(dev, request, 0, 0, info, sizeof info);
        return 0;
    }
    if (control && request == kMsysFormat) {
        const uint32_t units = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
        if (units != kFlashUnits) {
            record(dev, request, -1, EINVAL, &units, 4);
            return fail(EINVAL);
        }
        for (int n = 0; n < kPartitions; ++n) {
            int32_t size, data;
            partition_lengths(n, size, data);
            erase(n, size);
        }
        write_state("formatted", "1", false);
        record(dev, request, 0, 0, &units, 4);
        return 0;
    }
    if (control && request == kMsysPartition) {
        int32_t counts[kPartitions];
        memcpy(counts, arg, sizeof counts);
        char flag[8];
        int err = 0;
        long total = 0;
        for (int32_t c : counts) {
            if (c < 0) err = EINVAL;
            total += c;
        }
        if (total > static_cast<long>(kFlashUnits)) err = EINVAL;
        if (!read_state("formatted", flag, sizeof flag)) err = EBUSY;  // partitions follow a format
        for (int n = 0; !err && n < kPartitions; ++n)
            if (!erase(n, static_cast<off_t>(counts[n]) * kMsysBlock)) err = EIO;
        if (!err) remove_state("formatted");
        record(dev, request, err ? -1 : 0, err, counts, sizeof counts);
        return err ? fail(err) : 0;
    }
    if (control && request == kMsysList) {
        int32_t list[kPartitions][2];
        for (int n = 0; n < kPartitions; ++n) partition_lengths(n, list[n][0], list[n][1]);
        memcpy(arg, list, sizeof list);
        record(dev, request, 0, 0, list, sizeof list);
        return 0;
    }
    record(dev, request, -1, ENOTTY, nullptr, 0);
    return fail(ENOTTY);
}

int bios_request(const char *dev, unsigned long request, void *arg)
{
    if (request == kRtcRead) {
        unsigned char rtc[7] = {};
        char text[32];
        unsigned h, m, s;
        if (read_state("rtc", text, sizeof text) && sscanf(text, "%u:%u:%u", &h, &m, &s) == 3) {
            rtc[0] = static_cast<unsigned char>(s);
            rtc[1] = static_cast<unsigned char>(m);
            rtc[2] = static_cast<unsigned char>(h);
        } else {
            time_t now = time(nullptr);
            struct tm utc {};
            gmtime_r(&now, &utc);
            unsigned char v[7] = {
                static_cast<unsigned char>(utc.tm_sec),       static_cast<unsigned char>(utc.tm_min),
                static_cast<unsigned char>(utc.tm_hour),      static_cast<unsigned char>(utc.tm_wday),
                static_cast<unsigned char>(utc.tm_mday),      static_cast<unsigned char>(utc.tm_mon + 1),
                static_cast<unsigned char>(utc.tm_year % 100)};
            memcpy(rtc, v, sizeof rtc);
        }
        memcpy(arg, rtc, sizeof rtc);
        record(dev, request, 0, 0, rtc, sizeof rtc);
        return 0;
    }
    if (request == kScheduleSet) {
        unsigned char schedule[308];
        memcpy(schedule, arg, sizeof schedule);
        int32_t count;
        memcpy(&count, schedule, 4);
        int err = count < 0 || count > 100 ? EINVAL : 0;
        record(dev, request, err ? -1 : 0, err, schedule, sizeof schedule);
        return err ? fail(err) : 0;
    }
    if (request == kHwCommand) {
        unsigned char command[144];
        memcpy(command, arg, sizeof command);
        int err = memchr(command + 16, '\0', 128) ? 0 : EINVAL;  // the data ends with a zero byte
        record(dev, request, err ? -1 : 0, err, command, sizeof command);
        return err ? fail(err) : 0;
    }
    record(dev, request, -1, ENOTTY, nullptr, 0);
    return fail(ENOTTY);
}

// How many of `len` bytes at `offset` a partition takes: its end, and a fault set by a test.
ssize_t writable(int fd, size_t len, off_t offset)
{
    char dev[16];
    struct stat st {};
    if (!device_of_fd(fd, dev, &st) || strncmp(dev, "mtd", 3) != 0) return static_cast<ssize_t>(len);
    if (offset < 0) offset = ::lseek(fd, 0, SEEK_CUR);
    off_t end = st.st_size;
    char text[64], fault_dev[16];
    long long fault_at;
    if (read_state("fail-write", text, sizeof text) && sscanf(text, "%15s %lld", fault_dev, &fault_at) == 2 &&
        strcmp(fault_dev, dev) == 0) {
        if (offset >= fault_at) {
            remove_state("fail-write");
            return fail(EIO);
        }
        if (fault_at < end) end = static_cast<off_t>(fault_at);
    }
    if (len && offset >= end) return fail(ENOSPC);
    return static_cast<ssize_t>(static_cast<off_t>(len) < end - offset ? static_cast<off_t>(len) : end - offset);
}

mode_t mode_arg(int flags, va_list ap)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return real_open()(path, flags_for(path, flags), mode);
}

int open64(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return real_open64()(path, flags_for(path, flags), mode);
}

int openat(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return real_openat()(dirfd, path, flags_for(path, flags), mode);
}

int openat64(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return real_openat64()(dirfd, path, flags_for(path, flags), mode);
}

// NOLINTBEGIN(bugprone-reserved-identifier): the C library's own checked entry points, which the program calls
int __open_2(const char *path, int flags) { return real_open()(path, flags_for(path, flags)); }
int __open64_2(const char *path, int flags) { return real_open64()(path, flags_for(path, flags)); }
// NOLINTEND(bugprone-reserved-identifier)

ssize_t write(int fd, const void *buf, size_t len)
{
    ssize_t n = writable(fd, len, -1);
    return n < 0 ? n : real_write()(fd, buf, static_cast<size_t>(n));
}

ssize_t pwrite(int fd, const void *buf, size_t len, off_t offset)
{
    ssize_t n = writable(fd, len, offset);
    return n < 0 ? n : real_pwrite()(fd, buf, static_cast<size_t>(n), offset);
}

ssize_t pwrite64(int fd, const void *buf, size_t len, off_t offset)
{
    ssize_t n = writable(fd, len, offset);
    return n < 0 ? n : real_pwrite64()(fd, buf, static_cast<size_t>(n), offset);
}

// Vectored writes to a partition go out one buffer at a time, so that its end applies.
ssize_t writev(int fd, const struct iovec *iov, int count)
{
    char dev[16];
    if (!device_of_fd(fd, dev)) return real_writev()(fd, iov, count);
    ssize_t total = 0;
    for (int i = 0; i < count; ++i) {
        ssize_t n = write(fd, iov[i].iov_base, iov[i].iov_len);
        if (n < 0) return total ? total : n;
        total += n;
        if (static_cast<size_t>(n) < iov[i].iov_len) break;
    }
    return total;
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    char dev[16];
    struct stat st {};
    if (!device_of_fd(fd, dev, &st)) return real_ioctl()(fd, request, arg);
    if (ioctl_fault(request)) {
        record(dev, request, -1, EIO, nullptr, 0);
        return fail(EIO);
    }
    if (strcmp(dev, "kestbios") == 0) return bios_request(dev, request, arg);
    return flash_request(dev, st, request, arg);
}

}  // extern "C"
