#include "crc_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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

// One part of a regular file, read with pread: 0, or the errno of the failure.
int crc_part(int fd, uint64_t begin, uint64_t length, uint32_t &crc, Reporter &reporter)
{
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

// From `offset` to the end of a regular file of `size` bytes, in parts joined by their CRCs.
// False with errno set on a read error.
bool crc_parts(int fd, uint64_t offset, uint64_t size, FileCrc &out, Reporter &reporter)
{
    unsigned threads = static_cast<unsigned>(std::min<uint64_t>(
        {std::max(1u, std::thread::hardware_concurrency()), 8, std::max<uint64_t>(1, size / kThreadShare)}));
    std::vector<uint32_t> parts(threads);
    std::vector<uint64_t> lengths(threads);
    std::vector<int> errors(threads, 0);
    std::vector<std::thread> workers;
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
