// The CRC the checksum program must agree with, as zlib computes it.
#ifndef KEST_TESTS_ZLIB_CRC_H
#define KEST_TESTS_ZLIB_CRC_H

#include <zlib.h>

#include <cstddef>
#include <cstdint>

inline uint32_t zlib_crc(const unsigned char *p, size_t n)
{
    return static_cast<uint32_t>(::crc32(0, p, static_cast<uInt>(n)));
}

#endif
