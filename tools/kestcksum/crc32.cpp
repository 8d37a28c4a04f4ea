#include "crc32.h"

#include <immintrin.h>
#include <zlib.h>

#include <array>

namespace kest::crc {

namespace {

// x^e mod P in the normal bit order (bit m is the coefficient of x^m), P = 0x104C11DB7.
constexpr uint32_t x_pow_mod(unsigned e)
{
    uint64_t r = 1;
    for (unsigned i = 0; i < e; ++i) {
        r <<= 1;
        if (r & 0x100000000ull) r ^= 0x104C11DB7ull;
    }
    return static_cast<uint32_t>(r);
}

constexpr uint32_t reflect32(uint32_t v)
{
    uint32_t r = 0;
    for (int i = 0; i < 32; ++i)
        if (v & (1u << i)) r |= 1u << (31 - i);
    return r;
}

// Folding a 16-byte block D bits forward.  A block of the reflected stream is L(x)*x^64 + H(x)
// (L: its first eight bytes); moving it forward multiplies it by x^D, which is L*x^(64+D) +
// H*x^D mod P.  A carry-less product of two reflected 64-bit values comes out multiplied by x
// once more, so the constants are x^(63+D) and x^(D-1) mod P, reflected into the upper half of a
// 64-bit word.
struct Fold {
    uint64_t lo, hi;
};
constexpr Fold fold_by(unsigned bits)
{
    return {uint64_t{reflect32(x_pow_mod(63 + bits))} << 32, uint64_t{reflect32(x_pow_mod(bits - 1))} << 32};
}
constexpr Fold k128 = fold_by(128), k512 = fold_by(512), k1024 = fold_by(1024);

// The CRC of the 16 bytes the folding ended with, then of the tail, both table-driven.
uint32_t finish(__m128i x, const unsigned char *tail, size_t len)
{
    alignas(16) unsigned char last[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(last), x);
    uLong c = ::crc32(0xFFFFFFFFul, last, 16);  // the state was already complemented in
    return static_cast<uint32_t>(::crc32(c, tail, static_cast<uInt>(len)));
}

[[gnu::target("pclmul,sse4.1")]] inline __m128i fold128(__m128i x, __m128i k)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

[[gnu::target("pclmul,sse4.1")]] inline __m128i load(const unsigned char *q)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
}

[[gnu::target("avx2,vpclmulqdq,pclmul")]] inline __m256i load256(const unsigned char *q)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q));
}

[[gnu::target("pclmul,sse4.1")]] uint32_t crc_pclmul(uint32_t crc, const unsigned char *p, size_t len)
{
    const __m128i k4 = _mm_set_epi64x(static_cast<long long>(k512.hi), static_cast<long long>(k512.lo));
    const __m128i k1 = _mm_set_epi64x(static_cast<long long>(k128.hi), static_cast<long long>(k128.lo));
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(~crc)));
    __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
    p += 64;
    len -= 64;
    for (; len >= 64; p += 64, len -= 64) {
        x0 = _mm_xor_si128(fold128(x0, k4), load(p));
        x1 = _mm_xor_si128(fold128(x1, k4), load(p + 16));
        x2 = _mm_xor_si128(fold128(x2, k4), load(p + 32));
        x3 = _mm_xor_si128(fold128(x3, k4), load(p + 48));
    }
    __m128i x = _mm_xor_si128(fold128(x0, k1), x1);
    x = _mm_xor_si128(fold128(x, k1), x2);
    x = _mm_xor_si128(fold128(x, k1), x3);
    for (; len >= 16; p += 16, len -= 16) x = _mm_xor_si128(fold128(x, k1), load(p));
    return finish(x, p, len);
}

[[gnu::target("avx2,vpclmulqdq,pclmul")]] inline __m256i fold256(__m256i y, __m256i k)
{
    return _mm256_xor_si256(_mm256_clmulepi64_epi128(y, k, 0x00), _mm256_clmulepi64_epi128(y, k, 0x11));
}

[[gnu::target("avx2,vpclmulqdq,pclmul")]] uint32_t crc_vpclmul(uint32_t crc, const unsigned char *p, size_t len)
{
    const __m256i k8 = _mm256_set_epi64x(static_cast<long long>(k1024.hi), static_cast<long long>(k1024.lo),
                                         static_cast<long long>(k1024.hi), static_cast<long long>(k1024.lo));
    const __m128i k1 = _mm_set_epi64x(static_cast<long long>(k128.hi), static_cast<long long>(k128.lo));
    __m256i y0 = _mm256_xor_si256(load256(p), _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(~crc))));
    __m256i y1 = load256(p + 32), y2 = load256(p + 64), y3 = load256(p + 96);
    p += 128;
    len -= 128;
    for (; len >= 128; p += 128, len -= 128) {
        y0 = _mm256_xor_si256(fold256(y0, k8), load256(p));
        y1 = _mm256_xor_si256(fold256(y1, k8), load256(p + 32));
        y2 = _mm256_xor_si256(fold256(y2, k8), load256(p + 64));
        y3 = _mm256_xor_si256(fold256(y3, k8), load256(p + 96));
    }
    const __m256i ys[4] = {y0, y1, y2, y3};
    __m128i x = _mm256_castsi256_si128(ys[0]);
    x = _mm_xor_si128(fold128(x, k1), _mm256_extracti128_si256(ys[0], 1));
    for (int i = 1; i < 4; ++i) {
        x = _mm_xor_si128(fold128(x, k1), _mm256_castsi256_si128(ys[i]));
        x = _mm_xor_si128(fold128(x, k1), _mm256_extracti128_si256(ys[i], 1));
    }
    for (; len >= 16; p += 16, len -= 16) x = _mm_xor_si128(fold128(x, k1), load(p));
    return finish(x, p, len);
}

uint32_t crc_table(uint32_t crc, const unsigned char *p, size_t len)
{
    uLong c = crc;
    while (len > 0) {
        uInt n = len > (1u << 30) ? (1u << 30) : static_cast<uInt>(len);
        c = ::crc32(c, p, n);
        p += n;
        len -= n;
    }
    return static_cast<uint32_t>(c);
}

}  // namespace

bool supported(Path p)
{
    switch (p) {
    case Path::table:
        return true;
    case Path::pclmul:
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    case Path::vpclmul:
        return __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx2") &&
               __builtin_cpu_supports("pclmul");
    }
    return false;
}

Path best()
{
    static const Path p = supported(Path::vpclmul)  ? Path::vpclmul
                          : supported(Path::pclmul) ? Path::pclmul
                                                    : Path::table;
    return p;
}

std::string_view name(Path p)
{
    switch (p) {
    case Path::table:
        return "table";
    case Path::pclmul:
        return "pclmul";
    case Path::vpclmul:
        return "vpclmul";
    }
    return "?";
}

uint32_t update(uint32_t crc, const void *data, size_t len, Path p)
{
    const auto *bytes = static_cast<const unsigned char *>(data);
    if (p == Path::vpclmul && len >= 256) return crc_vpclmul(crc, bytes, len);
    if (p != Path::table && len >= 64) return crc_pclmul(crc, bytes, len);
    return crc_table(crc, bytes, len);
}

uint32_t combine(uint32_t crc_a, uint32_t crc_b, uint64_t len_b)
{
    return static_cast<uint32_t>(::crc32_combine64(crc_a, crc_b, static_cast<z_off64_t>(len_b)));
}

namespace {
constexpr std::array<uint32_t, 256> kPosixTable = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int b = 0; b < 8; ++b) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        t[i] = c;
    }
    return t;
}();
}  // namespace

void Posix::update(const void *data, size_t len)
{
    const auto *p = static_cast<const unsigned char *>(data);
    uint32_t c = crc;
    for (size_t i = 0; i < len; ++i) c = (c << 8) ^ kPosixTable[(c >> 24) ^ p[i]];
    crc = c;
    length += len;
}

uint32_t Posix::finish() const
{
    uint32_t c = crc;
    for (uint64_t n = length; n; n >>= 8) c = (c << 8) ^ kPosixTable[(c >> 24) ^ (n & 0xFF)];
    return ~c;
}

void Bsd::update(const void *data, size_t len)
{
    const auto *p = static_cast<const unsigned char *>(data);
    uint32_t s = sum;
    for (size_t i = 0; i < len; ++i) {
        s = (s >> 1) | ((s & 1u) << 15);  // rotate right within 16 bits
        s = (s + p[i]) & 0xFFFFu;
    }
    sum = s;
}

void SysV::update(const void *data, size_t len)
{
    const auto *p = static_cast<const unsigned char *>(data);
    uint32_t s = sum;
    for (size_t i = 0; i < len; ++i) s += p[i];
    sum = s;
}

uint32_t SysV::finish() const
{
    uint32_t r = (sum & 0xFFFFu) + (sum >> 16);
    return (r & 0xFFFFu) + (r >> 16);
}

}  // namespace kest::crc
