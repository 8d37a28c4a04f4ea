// Baselines for the checksum benchmark: "read FILE" reads the file once with read() into a 1 MiB
// buffer; "zlib FILE" does the same and runs zlib's crc32 over it.  Each prints its seconds.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

int main(int argc, char **argv)
{
    if (argc != 3) return 2;
    const bool with_crc = std::strcmp(argv[1], "zlib") == 0;
    constexpr size_t kBuffer = 1 << 20;
    std::unique_ptr<unsigned char[]> buf(new unsigned char[kBuffer]);
    auto start = std::chrono::steady_clock::now();
    int fd = ::open(argv[2], O_RDONLY);
    if (fd < 0) return 1;
    uLong crc = 0;
    ssize_t n;
    while ((n = ::read(fd, buf.get(), kBuffer)) > 0)
        if (with_crc) crc = ::crc32(crc, buf.get(), static_cast<uInt>(n));
    ::close(fd);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.6f %lu\n", s, crc);
    return 0;
}
