// Reads many keys of a key-value file in one pass into a string hash.
#include <emmintrin.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <kest/file.h>
#include <kest/log.h>
#include <kest/raii.h>

#include "kv_internal.h"
#include "kv_scan.h"
#include "line_reader.h"
#include "list/list_internal.h"

namespace {

// The keys still wanted, looked up once per line of the file: the key filter turns nearly every
// line that is not wanted away at once; the others are looked up by open addressing on the same
// hash.
class pending_keys {
public:
    void add(std::string_view key) { keys_.push_back(key); }
    void build()
    {
        size_t cap = 16;
        while (cap < keys_.size() * 4) cap *= 2;
        slots_.assign(cap, Slot{});
        for (std::string_view k : keys_) {
            const uint64_t h = kest::kv::key_hash(k);
            Slot *s = probe(k, h);
            if (s->used) continue;  // a key wanted twice
            *s = Slot{h, k, true};
            filter_.add(h);
            suffixes_.add(kest::kv::suffix_hash(k));
            if (std::find(lengths_.begin(), lengths_.end(), k.size()) == lengths_.end()) lengths_.push_back(k.size());
            ++left_;
        }
    }
    size_t left() const { return left_; }
    // The lengths of the keys wanted, each once.
    const std::vector<size_t> &lengths() const { return lengths_; }
    // False when the key is certainly not wanted (any more, or at all).
    bool may_hold(std::string_view key) const { return filter_.may_hold(key); }
    // The same for the key of length len at p, with eight bytes readable at p.
    bool may_hold(const char *p, size_t len) const { return suffixes_.may_hold(kest::kv::suffix_hash(p, len)); }
    // True when the key was wanted and still is; it is then no longer wanted.
    bool take(std::string_view key)
    {
        const uint64_t h = kest::kv::key_hash(key);
        if (!filter_.may_hold(h)) return false;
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
    kest::kv::key_filter filter_, suffixes_;
    std::vector<size_t> lengths_;
    size_t left_ = 0;
};

// One key and value found: stored, and the key is no longer wanted.  False when reading stops.
struct storer {
    SzHash **hash;
    pending_keys *pending;  // null: every key is stored
    std::string key, value;

    bool line(std::string_view rawKey, std::string_view rawValue)
    {
        // Most keys need no trimming: a look at their two ends tells.
        const std::string_view k =
            !rawKey.empty() && kest::kv::is_plain(rawKey.front()) && kest::kv::is_plain(rawKey.back())
                ? rawKey
                : kest::kv::trim(rawKey);
        if (pending && !pending->take(k)) return true;
        key.assign(k);
        value.assign(kest::kv::trim(rawValue));
        KLIBCSzHashSetValue(hash, key.c_str(), value.c_str());
        return !pending || pending->left() > 0;
    }
};

// The line t[start, end) of a file with one separator byte: its key is the first non-empty field.
// Where nul is set, a line that holds a NUL byte ends there, as a C string would read it.
[[gnu::noinline]] bool read_line(const char *t, size_t start, size_t end, __m128i sep, bool nul, storer &out)
{
    if (nul)
        if (const void *z = std::memchr(t + start, '\0', end - start))
            end = static_cast<size_t>(static_cast<const char *>(z) - t);
    if (start == end || t[start] == ';' || t[start] == '#') return true;
    size_t s = start, at = kest::kv::find_in(t, s, end, sep);
    while (at == s && s < end) at = kest::kv::find_in(t, ++s, end, sep);  // leading separators are empty fields
    return s >= end || at >= end || out.line({t + s, at - s}, {t + at + 1, end - at - 1});
}

// One separator byte.  When keys are wanted, a line that starts with a key byte is passed over at
// once when its key cannot be one of them: a wanted key at the start of a line is followed by the
// separator or a blank, and the key filter knows it.  With a few key lengths wanted, each is tried
// without looking for the separator.  Neither look can pass over a line whose key a NUL byte
// cuts: the bytes it looks at come before the separator that ends a wanted key.  The lines that
// are read are cut at a NUL byte; without wanted keys, only in a file that holds one.
void read_whole(const kest::kv::whole_file &f, char separator, storer &out)
{
    const char *t = f.data();
    const __m128i sep = _mm_set1_epi8(separator);
    if (!out.pending) {
        const bool nul = f.holds_nul();
        kest::kv::for_each_line(f, [&](size_t start, size_t end) { return read_line(t, start, end, sep, nul, out); });
        return;
    }
    const pending_keys &pending = *out.pending;
    const kest::kv::key_starts starts{separator};
    constexpr size_t kFewLengths = 4;
    if (pending.lengths().size() > kFewLengths) {
        kest::kv::for_each_line(f, [&](size_t start, size_t end) {
            if (starts[t[start]]) {
                const std::string_view key = kest::kv::plain_key(t, start, end, sep, starts);
                if (!key.empty() && !pending.may_hold(key)) return true;
            }
            return read_line(t, start, end, sep, true, out);
        });
        return;
    }
    const auto byte = [](char c) { return static_cast<unsigned char>(c); };
    std::array<bool, 256> ends_key{};
    for (char c : {' ', '\t', '\r', separator}) ends_key[byte(c)] = true;
    std::array<size_t, kFewLengths> lengths{};
    const size_t few = pending.lengths().size();
    std::copy(pending.lengths().begin(), pending.lengths().end(), lengths.begin());
    if (few == 1) {
        // One key length, the common case (keys that differ only in their digits): a tighter loop.
        const size_t len = lengths[0];
        kest::kv::for_each_line(f, [&](size_t start, size_t end) {
            const bool maybe = !starts[t[start]] || (start + len < end && ends_key[byte(t[start + len])] &&
                                                     pending.may_hold(t + start, len));
            return !maybe || read_line(t, start, end, sep, true, out);
        });
        return;
    }
    auto may_be_wanted = [&](size_t start, size_t end) {
        if (!starts[t[start]]) return true;
        for (size_t i = 0; i < few; ++i) {
            const size_t len = lengths[i];
            if (start + len < end && ends_key[byte(t[start + len])] && pending.may_hold(t + start, len)) return true;
        }
        return false;
    };
    kest::kv::for_each_line(f, [&](size_t start, size_t end) {
        return !may_be_wanted(start, end) || read_line(t, start, end, sep, true, out);
    });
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
    kest::unique_fd fd{::open(path, O_RDONLY | O_CLOEXEC)};
    if (!fd) {
        KERR(KERR_OPEN_FAILED);
        return -1;
    }
    SzList *work = nullptr;  // holds the wanted keys when they are copied
    kest::scope_exit free_work{[&] { KLIBCSzListFree(work); }};
    const bool all = !wanted || wanted->count == 0;
    // The first occurrence of each wanted key wins, and reading stops when none is left.
    pending_keys pending;
    if (!all) {
        if (kest::list::order_of(wanted->sortMode) == KLIBC_LIST_SORT_CASE) {
            // A list in the case-insensitive order wants each key once under that comparison: the
            // union into an empty list keeps the first of keys that differ only in case.
            if (!(work = KLIBCSzListAlloc(512))) {
                KERR(KERR_NO_MEMORY);
                return -1;
            }
            if (!KLIBCSzListOr(&work, wanted, 0)) {
                KLOGE("KLIBCSzListOr() failed!! kesterr=[0x%04X]", KLIBCErrGetCode());
                return -1;
            }
            for (int i = 0; i < work->count; ++i) pending.add(work->items[i]);
        } else {
            // Compared by strcmp, a key wanted twice is the same key: the pending keys keep one.
            // The empty key is wanted like any other: a line "\"\" = y" or "  =x" carries it.
            for (int i = 0; i < wanted->count; ++i)
                if (!kest::list::is_gap(wanted, i)) pending.add(wanted->items[i]);
        }
        pending.build();
        if (pending.left() == 0) return (*hash)->count;
    }

    // The first non-empty field of a line is its key; the value is the rest after its separator.
    storer out{hash, all ? nullptr : &pending, {}, {}};
    // The whole file is cut into lines at their line ends, which a separator "\n" names: that
    // one is read line by line, each line with its line end.
    if (separators[0] && !separators[1] && separators[0] != '\n') {
        kest::kv::whole_file f;
        if (f.read(fd.get())) {
            read_whole(f, separators[0], out);
            return (*hash)->count;
        }
        if (::lseek(fd.get(), 0, SEEK_SET) != 0) return (*hash)->count;
    }
    read_lines(fd.get(), separators, out);
    return (*hash)->count;
}
