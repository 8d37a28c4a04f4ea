// The appliance's checksum program (installed as /usr/bin/cksum): with -o 3 the Ethernet CRC-32
// of each file as "<crc> <size> <name>", with -o 1 and -o 2 the historical BSD and System V
// sums, and without -o the POSIX CRC as the POSIX cksum prints it.  Standard input without file
// operands.  A file that cannot be read is reported on standard error; the others are still done
// and the exit status is 1.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "crc32.h"

namespace {

constexpr size_t kBuffer = 262144;
constexpr uint64_t kThreadShare = 64ull << 20;  // at least this much per thread

struct Result {
    uint32_t value = 0;
    uint64_t size = 0;
};

struct Buffer {
    std::unique_ptr<unsigned char[]> bytes{new unsigned char[kBuffer]};
};

// Reads the whole descriptor, handing each piece to `consume`; false on a read error.
template <typename F>
bool read_all(int fd, Buffer &buf, F consume)
{
    for (;;) {
        ssize_t n = ::read(fd, buf.bytes.get(), kBuffer);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        consume(buf.bytes.get(), static_cast<size_t>(n));
    }
}

// A large regular file, from the descriptor's offset to its end: split between threads that each
// read their part with pread, the parts' CRCs joined.  False when the rest of the file is too
// small to be worth it (or a thread cannot start).
bool crc_parallel(int fd, uint64_t offset, uint64_t size, Result &r, bool &failed)
{
    unsigned threads = static_cast<unsigned>(
        std::min<uint64_t>({std::max(1u, std::thread::hardware_concurrency()), 8, size / kThreadShare}));
    if (threads < 2) return false;
    std::vector<uint32_t> parts(threads);
    std::vector<uint64_t> lengths(threads);
    std::vector<int> errors(threads, 0);
    std::vector<std::thread> workers;
    const uint64_t share = (size / threads) & ~uint64_t{4095};
    try {
        for (unsigned i = 0; i < threads; ++i) {
            const uint64_t begin = offset + share * i, end = offset + (i + 1 == threads ? size : share * (i + 1));
            lengths[i] = end - begin;
            workers.emplace_back([&, i, begin] {
                Buffer buf;
                uint32_t c = 0;
                for (uint64_t done = 0; done < lengths[i];) {
                    size_t want = static_cast<size_t>(std::min<uint64_t>(lengths[i] - done, kBuffer));
                    ssize_t n = ::pread(fd, buf.bytes.get(), want, static_cast<off_t>(begin + done));
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) {  // an error, or the file shrank under us
                        errors[i] = n < 0 ? errno : EIO;
                        return;
                    }
                    c = kest::crc::update(c, buf.bytes.get(), static_cast<size_t>(n));
                    done += static_cast<uint64_t>(n);
                }
                parts[i] = c;
            });
        }
    } catch (const std::system_error &) {
        for (auto &w : workers) w.join();
        return false;
    }
    for (auto &w : workers) w.join();
    for (int e : errors) {
        if (e) {
            errno = e;
            failed = true;
            return true;
        }
    }
    uint32_t c = parts[0];
    for (unsigned i = 1; i < threads; ++i) c = kest::crc::combine(c, parts[i], lengths[i]);
    r = {c, size};
    return true;
}

bool checksum(int fd, int algorithm, Buffer &buf, Result &r)
{
    struct stat st {};
    bool failed = false;
    const off_t offset = ::lseek(fd, 0, SEEK_CUR);
    if (algorithm == 3 && offset >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > offset &&
        crc_parallel(fd, static_cast<uint64_t>(offset), static_cast<uint64_t>(st.st_size - offset), r, failed)) {
        if (!failed) ::lseek(fd, 0, SEEK_END);
        return !failed;
    }
    uint64_t size = 0;
    bool ok = false;
    switch (algorithm) {
    case 3: {
        uint32_t c = 0;
        ok = read_all(fd, buf, [&](const unsigned char *p, size_t n) {
            c = kest::crc::update(c, p, n);
            size += n;
        });
        r = {c, size};
        break;
    }
    case 1: {
        kest::crc::Bsd s;
        ok = read_all(fd, buf, [&](const unsigned char *p, size_t n) {
            s.update(p, n);
            size += n;
        });
        r = {s.sum, (size + 1023) / 1024};
        break;
    }
    case 2: {
        kest::crc::SysV s;
        ok = read_all(fd, buf, [&](const unsigned char *p, size_t n) {
            s.update(p, n);
            size += n;
        });
        r = {s.finish(), (size + 511) / 512};
        break;
    }
    default: {
        kest::crc::Posix s;
        ok = read_all(fd, buf, [&](const unsigned char *p, size_t n) { s.update(p, n); });
        r = {s.finish(), s.length};
        break;
    }
    }
    return ok;
}

void print(const Result &r, const char *name)
{
    if (name)
        std::printf("%u %llu %s\n", r.value, static_cast<unsigned long long>(r.size), name);
    else
        std::printf("%u %llu\n", r.value, static_cast<unsigned long long>(r.size));
}

// The exit status once everything is printed: 1 when the output could not be written (a full
// disk, a closed pipe), so that no reader takes a cut line for a result.
int finish(int status)
{
    const bool failed = std::ferror(stdout) != 0;
    if (std::fclose(stdout) != 0 || failed) {
        std::fprintf(stderr, "kestcksum: write error: %s\n", std::strerror(errno ? errno : EIO));
        return 1;
    }
    return status;
}

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: kestcksum [-o 1 | 2 | 3] [file ...]\n");
    std::exit(1);
}

}  // namespace

int main(int argc, char **argv)
{
    int algorithm = 0, opt;
    while ((opt = ::getopt(argc, argv, "o:")) != -1) {
        if (opt != 'o') usage();
        if (!std::strcmp(optarg, "1") || !std::strcmp(optarg, "2") || !std::strcmp(optarg, "3")) {
            algorithm = optarg[0] - '0';
        } else {
            std::fprintf(stderr, "kestcksum: illegal argument to -o option\n");
            usage();
        }
    }
    Buffer buf;
    Result r;
    if (optind == argc) {
        if (!checksum(0, algorithm, buf, r)) {
            std::fprintf(stderr, "kestcksum: stdin: %s\n", std::strerror(errno));
            return 1;
        }
        print(r, nullptr);
        return finish(0);
    }
    int status = 0;
    for (int i = optind; i < argc; ++i) {
        int fd = ::open(argv[i], O_RDONLY | O_CLOEXEC);
        if (fd < 0 || !checksum(fd, algorithm, buf, r)) {
            std::fprintf(stderr, "kestcksum: %s: %s\n", argv[i], std::strerror(errno));
            status = 1;
        } else {
            print(r, argv[i]);
        }
        if (fd >= 0) ::close(fd);
    }
    return finish(status);
}
