// Reads many keys of a key-value file in one pass into a string hash.
#include <emmintrin.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bitset>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <kest/file.h>
#include <kest/log.h>
#include <kest/raii.h>

#include "kv_internal.h"
#include "line_reader.h"

namespace {

// The keys still wanted, looked up once per line of the file: open addressing on a cheap hash of
// the key's first and last eight bytes, so that the lines that are not wanted cost little.
class pending_keys {
public:
    void add(std::string_view key) { keys_.push_back(key); }
    void build()
    {
        size_t cap = 16;
        while (cap < keys_.size() * 4) cap *= 2;
        slots_.assign(cap, Slot{});
        for (std::string_view k : keys_) {
            if (find(k) != nullptr) continue;  // a key wanted twice
            Slot *s = probe(k, hash(k));
            *s = Slot{hash(k), k, true};
            ++left_;
        }
    }
    size_t left() const { return left_; }
    // True when the key was wanted and still is; it is then no longer wanted.
    bool take(std::string_view key)
    {
        Slot *s = find(key);
        if (!s) return false;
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
    static uint64_t load(const char *p, size_t n)
    {
        uint64_t v = 0;
        std::memcpy(&v, p, n < 8 ? n : 8);
        return v;
    }
    static uint64_t hash(std::string_view k)
    {
        const size_t n = k.size();
        uint64_t a = load(k.data(), n), b = n > 8 ? load(k.data() + n - 8, 8) : 0;
        uint64_t h = (a * 0x9E3779B97F4A7C15ull) ^ b ^ n;
        h ^= h >> 33;
        h *= 0xC2B2AE3D27D4EB4Full;
        return h ^ (h >> 29);
    }
    Slot *probe(std::string_view k, uint64_t h)
    {
        size_t mask = slots_.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            Slot &s = slots_[i];
            if (!s.used || (s.hash == h && s.key == k)) return &s;
        }
    }
    Slot *find(std::string_view k)
    {
        Slot *s = probe(k, hash(k));
        return s->used && s->live ? s : nullptr;
    }

    std::vector<std::string_view> keys_;
    std::vector<Slot> slots_;
    size_t left_ = 0;
};

// The whole file in memory, with bitmaps of where its line ends and its separator bytes are, made
// sixteen bytes at a time: lines are then found with a bit scan instead of a byte loop.
class marked_file {
public:
    bool read(int fd)
    {
        struct stat st {};
        size_t cap = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096;
        text_ = std::make_unique_for_overwrite<char[]>(cap);
        for (;;) {
            ssize_t r;
            do {
                r = ::read(fd, text_.get() + size_, cap - size_);
            } while (r < 0 && errno == EINTR);
            if (r < 0) return false;
            if (r == 0) return true;
            size_ += static_cast<size_t>(r);
            if (size_ == cap) {  // the file grew while it was read
                auto bigger = std::make_unique_for_overwrite<char[]>(cap * 2);
                std::memcpy(bigger.get(), text_.get(), size_);
                text_ = std::move(bigger);
                cap *= 2;
            }
        }
    }
    // Marks the line ends and separators; false when the file holds a NUL byte (its lines are
    // then read as C strings, line by line).
    bool mark(char sep)
    {
        const size_t words = (size_ + 63) / 64;
        nl_.assign(words, 0);
        sep_.assign(words, 0);
        const __m128i vnl = _mm_set1_epi8('\n'), vsep = _mm_set1_epi8(sep), vnul = _mm_setzero_si128();
        const size_t full = size_ / 64;
        int nul = 0;
        for (size_t w = 0; w < full; ++w) {
            const char *p = text_.get() + w * 64;
            uint64_t a = 0, b = 0;
            for (int k = 0; k < 4; ++k) {
                __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * static_cast<ptrdiff_t>(k)));
                a |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, vnl))))
                     << (16 * k);
                b |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, vsep))))
                     << (16 * k);
                nul |= _mm_movemask_epi8(_mm_cmpeq_epi8(x, vnul));
            }
            nl_[w] = a;
            sep_[w] = b;
        }
        for (size_t i = full * 64; i < size_; ++i) {
            if (text_[i] == '\n') nl_[i / 64] |= 1ull << (i % 64);
            if (text_[i] == sep) sep_[i / 64] |= 1ull << (i % 64);
            nul |= text_[i] == '\0';
        }
        return nul == 0;
    }
    const char *data() const { return text_.get(); }
    size_t size() const { return size_; }
    // The first line end or separator at or after pos; size() when there is none.
    size_t next_nl(size_t pos) const { return next(nl_, pos); }
    size_t next_sep(size_t pos) const { return next(sep_, pos); }

private:
    size_t next(const std::vector<uint64_t> &bits, size_t pos) const
    {
        if (pos >= size_) return size_;
        size_t w = pos / 64;
        uint64_t word = bits[w] & (~0ull << (pos % 64));
        while (!word) {
            if (++w == bits.size()) return size_;
            word = bits[w];
        }
        return w * 64 + static_cast<size_t>(__builtin_ctzll(word));
    }

    std::unique_ptr<char[]> text_;
    size_t size_ = 0;
    std::vector<uint64_t> nl_, sep_;
};

// One key and value found: stored, and the key is no longer wanted.  False when reading stops.
struct storer {
    SzHash **hash;
    pending_keys *pending;  // null: every key is stored
    std::string key, value;

    static bool plain(char c) { return c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '"'; }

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

// One separator byte and no NUL in the file: lines are found through the bitmaps.
void read_marked(const marked_file &f, storer &out)
{
    const char *t = f.data();
    const size_t n = f.size();
    for (size_t start = 0; start < n;) {
        const size_t end = f.next_nl(start);
        const size_t next = end + 1;
        if (t[start] != ';' && t[start] != '#' && start != end) {
            size_t s = start, sep = f.next_sep(s);
            while (sep == s && s < end) sep = f.next_sep(++s);  // leading separators are empty fields
            if (s < end && sep < end && !out.line({t + s, sep - s}, {t + sep + 1, end - sep - 1})) return;
        }
        start = next;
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
        marked_file f;
        if (f.read(fd.get()) && f.mark(separators[0])) {
            read_marked(f, out);
            return (*hash)->count;
        }
        if (::lseek(fd.get(), 0, SEEK_SET) != 0) return (*hash)->count;
    }
    read_lines(fd.get(), separators, out);
    return (*hash)->count;
}
