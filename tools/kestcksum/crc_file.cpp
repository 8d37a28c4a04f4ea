#include "crc_file.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <kest/raii.h>

#include "crc32.h"

namespace kest::crc {

namespace {

constexpr size_t kBuffer = 262144;
constexpr uint64_t kThreadShare = 64ull << 20;  // at least this much per thread
constexpr uint64_t kMapAtLeast = 1ull << 20;  // smaller parts are read, not mapped
constexpr uint64_t kReleaseEvery = 8ull << 20;  // a mapped part lets go of its folded pages this often

// Counts the bytes done by all threads and reports them, one report at a time.
class Reporter {
public:
    explicit Reporter(const std::function<void(uint64_t)> &report) : report_(report) {}
    void add(uint64_t n)
    {
        const uint64_t total = done_ += n;
        if (!report_) return;
        std::unique_lock lock(mutex_, std::try_to_lock);
        if (lock) report_(total);
    }

private:
    const std::function<void(uint64_t)> &report_;
    std::atomic<uint64_t> done_{0};
    std::mutex mutex_;
};

// A file that shrinks while it is mapped raises SIGBUS at the first page past its new end.  While
// a thread folds mapped bytes, its recovery point is set and the handler returns the thread there;
// a SIGBUS anywhere else goes to the action that was installed before.  The handler is installed
// while any part is mapped and the previous action restored when the last one is done.
thread_local sigjmp_buf *t_recovery = nullptr;

class SigbusHandler {
public:
    SigbusHandler()
    {
        const std::lock_guard lock(mutex_);
        if (users_++ > 0) return;
        // SA_NODEFER leaves SIGBUS unblocked in the handler, so leaving it by siglongjmp (which
        // restores no mask) leaves the thread's mask as it was.
        struct sigaction action {};
        action.sa_sigaction = &on_sigbus;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &previous_);
    }
    ~SigbusHandler()
    {
        const std::lock_guard lock(mutex_);
        if (--users_ == 0) ::sigaction(SIGBUS, &previous_, nullptr);
    }
    SigbusHandler(const SigbusHandler &) = delete;
    SigbusHandler &operator=(const SigbusHandler &) = delete;

private:
    static void on_sigbus(int /*signal*/, siginfo_t * /*info*/, void * /*context*/)
    {
        if (t_recovery) siglongjmp(*t_recovery, 1);
        // Not a fold of ours: the fault happens again on return, under the previous action.
        ::sigaction(SIGBUS, &previous_, nullptr);
    }
    static inline std::mutex mutex_;
    static inline int users_ = 0;
    static inline struct sigaction previous_ {};
};

// Folds `n` mapped bytes into `crc`; false when they are gone (the file shrank under the mapping).
// Nothing between the recovery point and the fold has a destructor to skip.
bool fold_mapped(const unsigned char *p, size_t n, uint32_t &crc)
{
    sigjmp_buf here;
    if (sigsetjmp(here, 0) != 0) {
        t_recovery = nullptr;
        return false;
    }
    t_recovery = &here;
    crc = update(crc, p, n);
    t_recovery = nullptr;
    return true;
}

// A read-only shared mapping of part of a file, unmapped when it goes.
class Mapping {
public:
    Mapping(int fd, uint64_t offset, uint64_t length) noexcept
    {
        const uint64_t start = offset & ~uint64_t{page_buffer::kPage - 1};
        size_ = static_cast<size_t>(length + (offset - start));
        void *m = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(start));
        if (m == MAP_FAILED) return;
        base_ = static_cast<unsigned char *>(m);
        skip_ = static_cast<size_t>(offset - start);
        data_ = base_ + skip_;
        (void)::madvise(base_, size_, MADV_SEQUENTIAL);
    }
    ~Mapping()
    {
        if (base_) ::munmap(base_, size_);
    }
    Mapping(const Mapping &) = delete;
    Mapping &operator=(const Mapping &) = delete;
    const unsigned char *data() const noexcept { return data_; }
    explicit operator bool() const noexcept { return base_ != nullptr; }
    // Lets go of the pages wholly before the first `done` bytes (the page cache keeps them), so
    // that the process holds little of a large file at a time.
    void release(uint64_t done) noexcept
    {
        const size_t end = (skip_ + static_cast<size_t>(done)) & ~(page_buffer::kPage - 1);
        if (end <= released_) return;
        (void)::madvise(base_ + released_, end - released_, MADV_DONTNEED);
        released_ = end;
    }

private:
    unsigned char *base_ = nullptr;
    const unsigned char *data_ = nullptr;
    size_t size_ = 0, skip_ = 0, released_ = 0;
};

// One part of a regular file, folded where the page cache holds it: mapped, so the kernel copies
// nothing.  0; EIO when the file shrank under it; -1 when it cannot be mapped (read it instead).
int crc_mapped(int fd, uint64_t begin, uint64_t length, uint32_t &crc, Reporter &reporter)
{
    Mapping map(fd, begin, length);
    if (!map) return -1;
    uint32_t c = 0;
    for (uint64_t done = 0; done < length;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(length - done, kBuffer));
        if (!fold_mapped(map.data() + done, n, c)) return EIO;
        done += n;
        if (done % kReleaseEvery == 0) map.release(done);
        reporter.add(n);
    }
    crc = c;
    return 0;
}

// One part of a regular file: mapped when it is large, else (or when it cannot be mapped) read
// with pread.  0, or the errno of the failure.
int crc_part(int fd, uint64_t begin, uint64_t length, uint32_t &crc, Reporter &reporter)
{
    if (length >= kMapAtLeast) {
        const int rc = crc_mapped(fd, begin, length, crc, reporter);
        if (rc >= 0) return rc;
    }
    kest::page_buffer buf{kBuffer};
    if (!buf) return ENOMEM;
    uint32_t c = 0;
    for (uint64_t done = 0; done < length;) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(length - done, kBuffer));
        ssize_t n = ::pread(fd, buf.data(), want, static_cast<off_t>(begin + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;  // an error, or the file shrank under us
        c = update(c, buf.data(), static_cast<size_t>(n));
        done += static_cast<uint64_t>(n);
        reporter.add(static_cast<uint64_t>(n));
    }
    crc = c;
    return 0;
}

// `size` bytes of a regular file from `offset`, in parts joined by their CRCs.  False with errno
// set on a read error.
bool crc_parts(int fd, uint64_t offset, uint64_t size, FileCrc &out, Reporter &reporter)
{
    unsigned threads = static_cast<unsigned>(std::min<uint64_t>(
        {std::max(1u, std::thread::hardware_concurrency()), 8, std::max<uint64_t>(1, size / kThreadShare)}));
    std::vector<uint32_t> parts(threads);
    std::vector<uint64_t> lengths(threads);
    std::vector<int> errors(threads, 0);
    std::vector<std::thread> workers;
    const SigbusHandler sigbus;
    const uint64_t share = (size / threads) & ~uint64_t{4095};
    for (unsigned i = 0; i < threads; ++i) {
        const uint64_t begin = offset + share * i, end = offset + (i + 1 == threads ? size : share * (i + 1));
        lengths[i] = end - begin;
        auto work = [&, i, begin] { errors[i] = crc_part(fd, begin, lengths[i], parts[i], reporter); };
        if (i + 1 == threads) {
            work();  // the last part in this thread
            break;
        }
        try {
            workers.emplace_back(work);
        } catch (const std::system_error &) {
            work();  // no thread to be had: read the part here
        }
    }
    for (auto &w : workers) w.join();
    for (int e : errors) {
        if (e) {
            errno = e;
            return false;
        }
    }
    uint32_t c = parts[0];
    for (unsigned i = 1; i < threads; ++i) c = combine(c, parts[i], lengths[i]);
    out = {c, size};
    return true;
}

}  // namespace

bool of_range(int fd, uint64_t offset, uint64_t size, FileCrc &out, const std::function<void(uint64_t)> &progress)
{
    Reporter reporter(progress);
    return crc_parts(fd, offset, size, out, reporter);
}

bool of_fd(int fd, FileCrc &out, const std::function<void(uint64_t)> &progress)
{
    Reporter reporter(progress);
    struct stat st {};
    const off_t offset = ::lseek(fd, 0, SEEK_CUR);
    if (offset >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > offset) {
        if (!crc_parts(fd, static_cast<uint64_t>(offset), static_cast<uint64_t>(st.st_size - offset), out, reporter))
            return false;
        ::lseek(fd, 0, SEEK_END);
        return true;
    }
    // A pipe, a terminal, or nothing left: read on to the end.
    kest::page_buffer buf{kBuffer};
    if (!buf) {
        errno = ENOMEM;
        return false;
    }
    FileCrc c;
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), kBuffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        c.crc = update(c.crc, buf.data(), static_cast<size_t>(n));
        c.size += static_cast<uint64_t>(n);
        reporter.add(static_cast<uint64_t>(n));
    }
    out = c;
    return true;
}

std::string line(const FileCrc &c, std::string_view name)
{
    std::string s = std::to_string(c.crc) + " " + std::to_string(c.size);
    if (!name.empty()) s.append(" ").append(name);
    return s;
}

}  // namespace kest::crc
