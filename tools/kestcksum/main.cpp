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

#include <kest/raii.h>

#include "crc32.h"
#include "crc_file.h"

namespace {

constexpr size_t kBuffer = 262144;

struct Result {
    uint32_t value = 0;
    uint64_t size = 0;
};

using Buffer = kest::page_buffer;

// Reads the whole descriptor, handing each piece to `consume`; false on a read error.
template <typename F>
bool read_all(int fd, Buffer &buf, F consume)
{
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), kBuffer);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        consume(buf.data(), static_cast<size_t>(n));
    }
}

bool checksum(int fd, int algorithm, Buffer &buf, Result &r)
{
    uint64_t size = 0;
    bool ok = false;
    switch (algorithm) {
    case 3: {
        kest::crc::FileCrc c;
        ok = kest::crc::of_fd(fd, c);
        r = {c.crc, c.size};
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
    std::printf("%s\n", kest::crc::line({r.value, r.size}, name ? name : "").c_str());
}

// The exit status once everything is printed: 1 when the output could not be written (a full
// disk, a closed pipe), so that no reader takes a cut line for a result.
int finish(int status)
{
    const bool failed = std::ferror(stdout) != 0;
    if (std::fclose(stdout) != 0 || failed) {
        (void)std::fprintf(stderr, "kestcksum: write error: %s\n", std::strerror(errno ? errno : EIO));
        return 1;
    }
    return status;
}

[[noreturn]] void usage()
{
    (void)std::fprintf(stderr, "usage: kestcksum [-o 1 | 2 | 3] [file ...]\n");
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
            (void)std::fprintf(stderr, "kestcksum: illegal argument to -o option\n");
            usage();
        }
    }
    Buffer buf{kBuffer};
    if (!buf) {
        (void)std::fprintf(stderr, "kestcksum: %s\n", std::strerror(ENOMEM));
        return 1;
    }
    Result r;
    if (optind == argc) {
        if (!checksum(0, algorithm, buf, r)) {
            (void)std::fprintf(stderr, "kestcksum: stdin: %s\n", std::strerror(errno));
            return 1;
        }
        print(r, nullptr);
        return finish(0);
    }
    int status = 0;
    for (int i = optind; i < argc; ++i) {
        int fd = ::open(argv[i], O_RDONLY | O_CLOEXEC);
        if (fd < 0 || !checksum(fd, algorithm, buf, r)) {
            (void)std::fprintf(stderr, "kestcksum: %s: %s\n", argv[i], std::strerror(errno));
            status = 1;
        } else {
            print(r, argv[i]);
        }
        if (fd >= 0) ::close(fd);
    }
    return finish(status);
}
