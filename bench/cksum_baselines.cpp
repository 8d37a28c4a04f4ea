// Baselines for the checksum benchmark, each reading FILE once in 256 KiB pieces and printing its
// seconds and a CRC (0 where none is computed):
//   read FILE       read() into a page-aligned buffer: one thread's limit
//   read+16 FILE    the same into a buffer 16 bytes past a page boundary, where new[] puts one
//   pread2 FILE     two threads, each pread() of its half into its own page-aligned buffer: the
//                   limit for a program that splits the file as the checksum program does
//   zlib FILE       read() into a page-aligned buffer and zlib's crc32 over it
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

#include <kest/raii.h>

namespace {

constexpr size_t kPiece = 256 << 10;

// Reads [begin, end) of fd with pread into buf + skew; false on a read error.
bool read_part(int fd, off_t begin, off_t end, size_t skew)
{
    kest::page_buffer buf{kPiece + kest::page_buffer::kPage};
    if (!buf) return false;
    for (off_t at = begin; at < end;) {
        const size_t want = static_cast<size_t>(std::min<off_t>(end - at, kPiece));
        const ssize_t n = ::pread(fd, buf.data() + skew, want, at);
        if (n <= 0) return false;
        at += n;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) return 2;
    const std::string_view mode = argv[1];
    const auto start = std::chrono::steady_clock::now();
    const kest::unique_fd fd{::open(argv[2], O_RDONLY | O_CLOEXEC)};
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return 1;
    uLong crc = 0;
    bool ok = true;
    if (mode == "pread2") {
        const off_t half = st.st_size / 2 / 4096 * 4096;
        bool first = true;
        std::thread other{[&] { first = read_part(fd.get(), 0, half, 0); }};
        ok = read_part(fd.get(), half, st.st_size, 0);
        other.join();
        ok = ok && first;
    } else if (mode == "read" || mode == "read+16" || mode == "zlib") {
        const size_t skew = mode == "read+16" ? 16 : 0;
        kest::page_buffer buf{kPiece + kest::page_buffer::kPage};
        if (!buf) return 1;
        ssize_t n;
        while ((n = ::read(fd.get(), buf.data() + skew, kPiece)) > 0)
            if (mode == "zlib") crc = ::crc32(crc, buf.data(), static_cast<uInt>(n));
        ok = n == 0;
    } else {
        return 2;
    }
    if (!ok) return 1;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.6f %lu\n", s, crc);
    return 0;
}
