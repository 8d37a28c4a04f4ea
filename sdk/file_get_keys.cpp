// Reads many keys of a key-value file in one pass into a string hash.
#include <emmintrin.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bitset>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <kest/file.h>
#include <kest/log.h>
#include <kest/raii.h>

#include "kv_internal.h"
#include "line_reader.h"
#include "list_internal.h"

namespace {

uint64_t load64(const char *p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

uint32_t load32(const char *p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A cheap hash of a key from its first and last bytes, reading only the key's own bytes.
inline uint64_t key_hash(std::string_view k)
{
    const char *p = k.data();
    const size_t n = k.size();
    uint64_t a, b;
    if (n >= 8) {
        a = load64(p);
        b = load64(p + n - 8);
    } else if (n >= 4) {
        a = load32(p) | uint64_t{load32(p + n - 4)} << 32;
        b = 0;
    } else {
        a = n ? static_cast<unsigned char>(p[0]) | uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 |
                    uint64_t{static_cast<unsigned char>(p[n - 1])} << 16
              : 0;
        b = 0;
    }
    // Keys often differ only in a few bytes (setting_00017, setting_00018): the full product
    // folded in half spreads each of their bits over the whole result.
    const unsigned __int128 m = static_cast<unsigned __int128>(a ^ 0x9E3779B97F4A7C15ull) * (b ^ n ^ 0xC2B2AE3D27D4EB4Full);
    return static_cast<uint64_t>(m) ^ static_cast<uint64_t>(m >> 64);
}

// The keys still wanted, looked up once per line of the file: a bit per hash value in a table
// that stays in the first-level cache turns nearly every line that is not wanted away at once;
// the others are looked up by open addressing on the same hash.
class pending_keys {
public:
    void add(std::string_view key)
    {
        keys_.push_back(key);
    }
    void build()
    {
        size_t cap = 16;
        while (cap < keys_.size() * 4) cap *= 2;
        slots_.assign(cap, Slot{});
        for (std::string_view k : keys_) {
            const uint64_t h = key_hash(k);
            Slot *s = probe(k, h);
            if (s->used) continue;  // a key wanted twice
            *s = Slot{h, k, true};
            seen_[bit_of(h) / 64] |= 1ull << (bit_of(h) % 64);
            ++left_;
        }
    }
    size_t left() const { return left_; }
    // False when the key is certainly not wanted (any more, or at all).
    bool may_hold(std::string_view key) const { return seen(key_hash(key)); }
    // True when the key was wanted and still is; it is then no longer wanted.
    bool take(std::string_view key)
    {
        const uint64_t h = key_hash(key);
        if (!seen(h)) return false;
        Slot *s = probe(key, h);
        if (!s->used || !s->live) return false;
        s->live = false;
        --left_;
        return true;
    }

private:
    struct Slot {
        uint64_t hash = 0;
        std::string_view key;
        bool used = false;
        bool live = false;
        Slot() = default;
        Slot(uint64_t h, std::string_view k, bool l) : hash(h), key(k), used(true), live(l) {}
    };
    // The hash's top 14 bits choose its bit in seen_.
    static size_t bit_of(uint64_t h) { return static_cast<size_t>(h >> (64 - 14)); }
    bool seen(uint64_t h) const { return seen_[bit_of(h) / 64] >> (bit_of(h) % 64) & 1; }
    Slot *probe(std::string_view k, uint64_t h)
    {
        size_t mask = slots_.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            Slot &s = slots_[i];
            if (!s.used || (s.hash == h && s.key == k)) return &s;
        }
    }

    std::vector<std::string_view> keys_;
    std::vector<Slot> slots_;
    std::array<uint64_t, (1 << 14) / 64> seen_{};
    size_t left_ = 0;
};

// The whole file in one block, read with one read() of the size fstat() gives, followed by a line
// end and zero bytes so that it can be scanned 64 bytes at a time past its last line.
class whole_file {
public:
    static constexpr size_t kPad = 64;

    // False when the file cannot be read or the block cannot be had.
    bool read(int fd)
    {
        struct stat st {};
        size_t cap = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096;
        if (!grow(cap)) return false;
        for (;;) {
            ssize_t r;
            do {
                r = ::read(fd, text_.get() + size_, cap - size_);
            } while (r < 0 && errno == EINTR);
            if (r < 0) return false;
            if (r == 0) break;
            size_ += static_cast<size_t>(r);
            if (size_ == cap && !grow(cap *= 2)) return false;  // the file grew while it was read
        }
        std::memset(text_.get() + size_, 0, kPad);
        text_.get()[size_] = '\n';  // the last line ends, whether or not the file ends it
        return true;
    }
    const char *data() const { return text_.get(); }
    size_t size() const { return size_; }
    bool holds_nul() const { return std::memchr(text_.get(), '\0', size_) != nullptr; }

private:
    bool grow(size_t cap)
    {
        kest::malloc_ptr<char> bigger{static_cast<char *>(std::malloc(cap + kPad))};
        if (!bigger) return false;
        if (size_) std::memcpy(bigger.get(), text_.get(), size_);
        text_ = std::move(bigger);
        return true;
    }

    kest::malloc_ptr<char> text_;
    size_t size_ = 0;
};

// One key and value found: stored, and the key is no longer wanted.  False when reading stops.
struct storer {
    SzHash **hash;
    pending_keys *pending;  // null: every key is stored
    std::string key, value;

    static constexpr bool plain(char c) { return c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '"'; }

    bool line(std::string_view rawKey, std::string_view rawValue)
    {
        // Most keys need no trimming: a look at their two ends tells.
        const std::string_view k =
            !rawKey.empty() && plain(rawKey.front()) && plain(rawKey.back()) ? rawKey : kest::kv::trim(rawKey);
        if (pending && !pending->take(k)) return true;
        key.assign(k);
        value.assign(kest::kv::trim(rawValue));
        KLIBCSzHashSetValue(hash, key.c_str(), value.c_str());
        return !pending || pending->left() > 0;
    }
};

// The lowest bit set for each byte of t[0, 64) equal to c.
uint64_t bytes_equal(const char *t, __m128i c)
{
    auto bits = [&](int k) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t + 16 * k));
        return uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, c)))} << (16 * k);
    };
    return bits(0) | bits(1) | bits(2) | bits(3);
}

// The first byte equal to c in t[pos, end); end when there is none.  Reads up to 15 bytes past
// end, which the whole file's padding allows.
size_t find_in(const char *t, size_t pos, size_t end, __m128i c)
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

// The line t[start, end) of a file with one separator byte: its key is the first non-empty field.
[[gnu::noinline]] bool read_line(const char *t, size_t start, size_t end, __m128i sep, storer &out)
{
    if (start == end || t[start] == ';' || t[start] == '#') return true;
    size_t s = start, at = find_in(t, s, end, sep);
    while (at == s && s < end) at = find_in(t, ++s, end, sep);  // leading separators are empty fields
    return s >= end || at >= end || out.line({t + s, at - s}, {t + at + 1, end - at - 1});
}

// One separator byte and no NUL in the file.  The line ends are found 64 bytes at a time.  When
// keys are wanted, a line that starts with its key, and whose key has no blank or quote at its
// end, is passed over at once when the key cannot be one of them.
void read_whole(const whole_file &f, char separator, storer &out)
{
    const auto byte = [](char c) { return static_cast<unsigned char>(c); };
    std::array<bool, 256> at_once{};
    for (int c = 0; c < 256; ++c) at_once[static_cast<size_t>(c)] = storer::plain(static_cast<char>(c));
    for (char c : {';', '#', separator}) at_once[byte(c)] = false;
    const char *t = f.data();
    const size_t n = f.size();
    const __m128i nl = _mm_set1_epi8('\n'), sep = _mm_set1_epi8(separator);
    size_t start = 0;
    for (size_t block = 0; block <= n; block += 64) {
        for (uint64_t ends = bytes_equal(t + block, nl); ends; ends &= ends - 1) {
            const size_t line = start, end = block + static_cast<size_t>(__builtin_ctzll(ends));
            start = end + 1;
            if (out.pending && at_once[byte(t[line])]) {
                const size_t at = find_in(t, line, end, sep);
                if (at == end) continue;  // no separator
                if (storer::plain(t[at - 1]) && !out.pending->may_hold({t + line, at - line})) continue;
            }
            if (!read_line(t, line, end, sep, out)) return;
        }
    }
}

// Any separators: line by line.
void read_lines(int fd, const char *separators, storer &out)
{
    std::bitset<256> is_sep;
    for (const char *c = separators; *c; ++c) is_sep.set(static_cast<unsigned char>(*c));
    kest::line_reader lines{fd};
    while (lines.next()) {
        const std::string_view line = lines.text();
        const char *s = line.data(), *e = s + line.size();
        if (s == e || *s == ';' || *s == '#') continue;
        while (s < e && is_sep[static_cast<unsigned char>(*s)]) ++s;
        const char *sep = s;
        while (sep < e && !is_sep[static_cast<unsigned char>(*sep)]) ++sep;
        if (s == e || sep == e) continue;
        if (!out.line({s, static_cast<size_t>(sep - s)}, {sep + 1, static_cast<size_t>(e - sep - 1)})) return;
    }
}

}  // namespace

extern "C" int KLIBCFileGetKeys(const char *path, const SzList *wanted, SzHash **hash, const char *separators)
{
    if (!path || !hash || !*hash || !separators) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    SzList *work = KLIBCSzListAlloc(512);
    if (!work) {
        KERR(KERR_NO_MEMORY);
        return -1;
    }
    kest::scope_exit free_work{[&] { KLIBCSzListFree(work); }};
    kest::unique_fd fd{::open(path, O_RDONLY | O_CLOEXEC)};
    if (!fd) {
        KERR(KERR_OPEN_FAILED);
        return -1;
    }
    const bool all = !wanted || wanted->count == 0;
    // The first occurrence of each wanted key wins, and reading stops when none is left.
    pending_keys pending;
    if (!all) {
        // Into a list kept in strcmp order, the union finds each key already copied by a binary
        // search instead of a walk over the list: the same keys come out.  A list in another
        // order is copied as it is.
        if (kest::list::order_of(wanted->sortMode) == KLIBC_LIST_SORT_NONE || wanted->sortMode == KLIBC_LIST_SORT_STR)
            KLIBCSzListSort(work, KLIBC_LIST_SORT_STR);
        if (!KLIBCSzListOr(&work, wanted, 0)) {
            KLOGE("KLIBCSzListOr() failed!! kesterr=[0x%04X]", KLIBCErrGetCode());
            return -1;
        }
        for (int i = 0; i < work->count; ++i)
            if (const char *k = KLIBCSzListGet(work, i); k && *k) pending.add(k);
        pending.build();
        if (pending.left() == 0) return (*hash)->count;
    }

    // The first non-empty field of a line is its key; the value is the rest after its separator.
    storer out{hash, all ? nullptr : &pending, {}, {}};
    if (separators[0] && !separators[1]) {
        whole_file f;
        if (f.read(fd.get()) && !f.holds_nul()) {
            read_whole(f, separators[0], out);
            return (*hash)->count;
        }
        if (::lseek(fd.get(), 0, SEEK_SET) != 0) return (*hash)->count;
    }
    read_lines(fd.get(), separators, out);
    return (*hash)->count;
}
