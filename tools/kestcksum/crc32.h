// The Ethernet CRC-32 (reflected polynomial 0xEDB88320, the CRC of zlib and gzip), computed with
// carry-less multiplication where the CPU has it, and the other sums the checksum program prints.
#ifndef KEST_CRC32_H
#define KEST_CRC32_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kest::crc {

enum class Path {
    table,  // zlib's table-driven loop: any x86-64
    pclmul,  // 128-bit PCLMULQDQ folding
    vpclmul,  // 256-bit VPCLMULQDQ folding (AVX2)
};

// The fastest path this CPU supports.
Path best();
std::string_view name(Path p);
bool supported(Path p);

// crc32 with zlib's conventions: start with 0, feed the data in pieces.
uint32_t update(uint32_t crc, const void *data, size_t len, Path p = best());
// The CRC of A followed by B, from the CRCs of A and of B and B's length.
uint32_t combine(uint32_t crc_a, uint32_t crc_b, uint64_t len_b);

// The POSIX cksum CRC (polynomial 0x04C11DB7, MSB first, length appended, complemented).
struct Posix {
    uint32_t crc = 0;
    uint64_t length = 0;
    void update(const void *data, size_t len);
    uint32_t finish() const;
};

// The historical BSD sum (16-bit rotate and add) and System V sum.
struct Bsd {
    uint32_t sum = 0;
    void update(const void *data, size_t len);
};
struct SysV {
    uint32_t sum = 0;
    void update(const void *data, size_t len);
    uint32_t finish() const;
};

}  // namespace kest::crc

#endif
