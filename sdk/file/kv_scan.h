// Reading a whole key-value file quickly: the file in one block, its bytes compared 16 and 64 at a
// time, and a table of key hashes that turns most lines away without a hash lookup.  Shared by
// the multi-key reader and writer.
#ifndef KEST_KV_SCAN_H
#define KEST_KV_SCAN_H

#include <emmintrin.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <kest/raii.h>

namespace kest::kv {

// A cheap hash of a key from its first and last bytes, reading only the key's own bytes.
inline uint64_t key_hash(std::string_view k)
{
    const auto load = [](const char *p, auto v) {
        std::memcpy(&v, p, sizeof v);
        return uint64_t{v};
    };
    const char *p = k.data();
    const size_t n = k.size();
    uint64_t a = 0, b = 0;
    if (n >= 8) {
        a = load(p, uint64_t{});
        b = load(p + n - 8, uint64_t{});
    } else if (n >= 4) {
        a = load(p, uint32_t{}) | load(p + n - 4, uint32_t{}) << 32;
    } else if (n > 0) {
        a = load(p, uint8_t{}) | load(p + n / 2, uint8_t{}) << 8 | load(p + n - 1, uint8_t{}) << 16;
    }
    // Keys often differ only in a few bytes (setting_00017, setting_00018): the full product
    // folded in half spreads each of their bits over the whole result.
    const unsigned __int128 m =
        static_cast<unsigned __int128>(a ^ 0x9E3779B97F4A7C15ull) * (b ^ n ^ 0xC2B2AE3D27D4EB4Full);
    return static_cast<uint64_t>(m) ^ static_cast<uint64_t>(m >> 64);
}

// The hash of the line scan's first look at a key of length len at p: its last eight bytes (all of
// a shorter key) and its length, multiplied once.  The eight bytes at p must be readable even when
// the key is shorter, which a whole file's padding allows.
inline uint64_t suffix_hash(const char *p, size_t len)
{
    uint64_t v;
    if (len >= 8) {
        std::memcpy(&v, p + len - 8, sizeof v);
    } else {
        std::memcpy(&v, p, sizeof v);
        v &= (uint64_t{1} << (8 * len)) - 1;
    }
    return (v ^ len) * 0x9E3779B97F4A7C15ull;
}

// suffix_hash of a key that may have fewer than eight readable bytes.
inline uint64_t suffix_hash(std::string_view k)
{
    char buf[8] = {};
    if (k.size() >= 8) return suffix_hash(k.data(), k.size());
    std::memcpy(buf, k.data(), k.size());
    return suffix_hash(buf, k.size());
}

// One bit per key hash (its top 14 bits) in 2 KiB, which stay in the first-level cache: a key
// whose bit is clear was never added.
class key_filter {
public:
    void add(uint64_t hash) { bits_[bit(hash) / 64] |= 1ull << (bit(hash) % 64); }
    void add(std::string_view key) { add(key_hash(key)); }
    bool may_hold(uint64_t hash) const { return bits_[bit(hash) / 64] >> (bit(hash) % 64) & 1; }
    bool may_hold(std::string_view key) const { return may_hold(key_hash(key)); }

private:
    static size_t bit(uint64_t hash) { return static_cast<size_t>(hash >> (64 - 14)); }
    std::array<uint64_t, (1 << 14) / 64> bits_{};
};

// The whole file in one page-aligned block, read with one read() of the size fstat() gives,
// followed by a line end and zero bytes, so that it can be scanned 64 bytes at a time past its
// last line.
class whole_file {
public:
    static constexpr size_t kPad = 64;

    // False when the file cannot be read or the block cannot be had.
    bool read(int fd)
    {
        struct stat st {};
        size_t cap = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096;
        if (!text_.reset(cap + kPad)) return false;
        for (;;) {
            ssize_t r;
            do {
                r = ::read(fd, text_.chars() + size_, cap - size_);
            } while (r < 0 && errno == EINTR);
            if (r < 0) return false;
            if (r == 0) break;
            size_ += static_cast<size_t>(r);
            // All of a regular file's size, and less than asked: its end, without another read.
            if (S_ISREG(st.st_mode) && st.st_size > 0 && size_ == static_cast<size_t>(st.st_size)) break;
            if (size_ == cap && !text_.grow((cap *= 2) + kPad, size_)) return false;  // the file grew while it was read
        }
        std::memset(text_.chars() + size_, 0, kPad);
        text_.chars()[size_] = '\n';  // the last line ends, whether or not the file ends it
        return true;
    }
    const char *data() const { return text_.chars(); }
    size_t size() const { return size_; }
    bool holds_nul() const { return std::memchr(text_.chars(), '\0', size_) != nullptr; }

private:
    kest::page_buffer text_;
    size_t size_ = 0;
};

// The lowest bit set for each byte of t[0, 64) equal to c.
inline uint64_t bytes_equal(const char *t, __m128i c)
{
    auto bits = [&](int k) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t + 16 * static_cast<ptrdiff_t>(k)));
        return uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, c)))} << (16 * k);
    };
    return bits(0) | bits(1) | bits(2) | bits(3);
}

// The first byte equal to c in t[pos, end); end when there is none.  Reads up to 15 bytes past
// end, which a whole file's padding allows.
inline size_t find_in(const char *t, size_t pos, size_t end, __m128i c)
{
    for (; pos < end; pos += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t + pos));
        if (const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, c)))) {
            const size_t at = pos + static_cast<size_t>(__builtin_ctz(m));
            return at < end ? at : end;
        }
    }
    return end;
}

// A byte that trimming leaves at either end of a key: no blank and no double quote.
constexpr bool is_plain(char c) { return c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '"'; }

// The bytes a line can start with when its key starts with that byte: plain bytes other than the
// comment marks and the separator.
class key_starts {
public:
    explicit key_starts(char separator)
    {
        for (int c = 0; c < 256; ++c) starts_[static_cast<size_t>(c)] = is_plain(static_cast<char>(c));
        for (char c : {';', '#', separator}) starts_[static_cast<unsigned char>(c)] = false;
    }
    bool operator[](char c) const { return starts_[static_cast<unsigned char>(c)]; }

private:
    std::array<bool, 256> starts_{};
};

// The key of the line t[start, end) when no reading rule can change it: the line starts with it,
// it ends at the line's first separator, and it has no blank or quote at either end.  Empty
// otherwise (the line is then read by the rules).
inline std::string_view plain_key(const char *t, size_t start, size_t end, __m128i separator, const key_starts &starts)
{
    if (!starts[t[start]]) return {};
    const size_t at = find_in(t, start, end, separator);
    return at < end && is_plain(t[at - 1]) ? std::string_view{t + start, at - start} : std::string_view{};
}

// Calls line(start, end) for each line t[start, end) of a whole file, in order, until it returns
// false: end is the position of the line's line end, or size() for a last line without one.
template <typename Line>
void for_each_line(const whole_file &f, Line &&line)
{
    const char *t = f.data();
    const size_t n = f.size();
    const __m128i nl = _mm_set1_epi8('\n');
    size_t start = 0;
    for (size_t block = 0; block <= n; block += 64) {
        for (uint64_t ends = bytes_equal(t + block, nl); ends; ends &= ends - 1) {
            const size_t end = block + static_cast<size_t>(__builtin_ctzll(ends));
            if ((end == n && start == n) || !line(start, end)) return;
            start = end + 1;
        }
    }
}

}  // namespace kest::kv

#endif
