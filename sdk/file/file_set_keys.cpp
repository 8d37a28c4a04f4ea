// Sets many keys and removes others in one rewrite of a key-value file through a temporary file
// in the same directory: readers see the complete old or the complete new file, and a failure
// leaves the old one untouched.  The caller's hashes are consumed: a key found in the file leaves
// its hash, so afterwards the set hash holds only the appended keys and the remove hash only the
// keys the file lacked.
#include <emmintrin.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include <kest/file.h>
#include <kest/log.h>
#include <kest/raii.h>
#include <kest/str.h>

#include "kv_internal.h"
#include "kv_scan.h"

namespace {

// Whether the key of a line, found as KLIBILineKeyMoveHash2File finds it (the line trimmed, the
// first non-empty field before '=', trimmed), is in the set or the remove hash.
bool names_a_key(std::string_view line, const SzHash *set, const SzHash *remove, std::string &key)
{
    line = kest::kv::trim(line);
    if (line.empty() || line.front() == ';' || line.front() == '#') return false;
    size_t start = line.find_first_not_of('=');
    if (start == std::string_view::npos) return false;
    line.remove_prefix(start);
    key.assign(kest::kv::trim(line.substr(0, line.find('='))));
    return (remove && KLIBCSzHashGetValue(remove, key.c_str())) || KLIBCSzHashGetValue(set, key.c_str());
}

// Every key of a hash into the filter.
void add_keys(const SzHash *h, kest::kv::key_filter &filter)
{
    for (int i = 0; h && i < h->buckets; ++i)
        if (const char *key = h->slots[i].key) filter.add(key);
}

// Room for the whole new file, within reason.
size_t output_buffer_size(size_t old_size)
{
    constexpr size_t kMax = 8u << 20;
    return std::min(old_size + (64u << 10), kMax);
}

}  // namespace

extern "C" int KLIBILineKeyMoveHash2File(const char *line, SzHash *set, SzHash *remove, FILE *out, const char *format)
{
    if (!line) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    kest::malloc_ptr<char> copy{strdup(line)};
    if (!copy) {
        KERR(KERR_NO_MEMORY);
        return -1;
    }
    KLIBCStrTrimSpace(copy.get(), nullptr);
    char *cursor = copy.get();
    if (*cursor == ';' || *cursor == '#' || *cursor == '\0') return 0;
    char *key = KLIBCStrSepSkipEmpty(&cursor, "=");
    if (!key) return 0;
    KLIBCStrTrimSpace(key, nullptr);

    if (remove && KLIBCSzHashGetValue(remove, key)) {
        if (!KLIBCSzHashRemoveKey(remove, key)) {
            KLOGE("KLIBCSzHashRemoveKey() szKey=%s", key);
            return -1;
        }
        return 1;
    }
    const char *value = set ? KLIBCSzHashGetValue(set, key) : nullptr;
    if (!value) return 0;
    if (kest::kv::print(out, format, key, value) < 0) {
        KERR(KERR_WRITE_FAILED);
        return -1;
    }
    if (!KLIBCSzHashRemoveKey(set, key)) {
        KLOGE("KLIBCSzHashRemoveKey() szKey=%s", key);
        return -1;
    }
    return 1;
}

namespace {
// Copies the old file to out, each line that names a key of the set or the remove hash handled by
// KLIBILineKeyMoveHash2File.  A line whose plain key the key filter does not know is not looked up,
// and the lines copied unchanged between two handled ones are written with one call.  False, with
// the error recorded or logged, when a write or the handling of a line fails.
bool copy_handling_keys(const kest::kv::whole_file &old, SzHash *set, SzHash *remove, FILE *out, const char *format,
                        int &count, bool &ends_in_newline)
{
    kest::kv::key_filter keys;
    add_keys(set, keys);
    add_keys(remove, keys);
    const kest::kv::key_starts starts{'='};
    const __m128i eq = _mm_set1_epi8('=');
    const bool nul = old.holds_nul();
    const char *t = old.data();
    const size_t n = old.size();
    size_t copied = 0;  // the old file up to here is written or replaced
    auto copy_to = [&](size_t end) {
        const size_t from = std::exchange(copied, end);
        if (std::fwrite(t + from, 1, end - from, out) == end - from) return true;
        KERR(KERR_WRITE_FAILED);
        return false;
    };
    std::string text, key;
    bool ok = true;
    kest::kv::for_each_line(old, [&](size_t start, size_t end) {
        if (!nul) {
            const std::string_view plain = kest::kv::plain_key(t, start, end, eq, starts);
            if (!plain.empty() && !keys.may_hold(plain)) return true;
        }
        // The line with its line end, as a C string would read it: up to its first NUL.
        std::string_view line{t + start, (end < n ? end + 1 : n) - start};
        if (nul) line = line.substr(0, line.find('\0'));
        if (!names_a_key(line, set, remove, key)) return true;
        if (!copy_to(start)) return ok = false;
        text.assign(line);
        const int r = KLIBILineKeyMoveHash2File(text.c_str(), set, remove, out, format);
        if (r < 0) {
            KLOGE("KLIBILineKeyMoveHash2File() failed! szBuf=%s, szFormat=%s", text.c_str(), format);
            return ok = false;
        }
        if (r == 1) {
            ++count;
            copied = end < n ? end + 1 : n;
        }
        return true;
    });
    // The new file's last line ends in a line end when the old one did or when it was rewritten.
    ends_in_newline = n == 0 || t[n - 1] == '\n' || copied == n;
    return ok && copy_to(n);
}

// A value with a line end would add lines (and keys) of its own: the whole write is refused.
bool values_fit_one_line(const SzHash *set)
{
    for (int i = 0; i < set->buckets; ++i) {
        const SzHashSlot &slot = set->slots[i];
        if (slot.key && slot.value && !kest::kv::fits_one_line(slot.value)) return false;
    }
    return true;
}
}  // namespace

extern "C" int KLIBCFileSetKeys(const char *path, SzHash *set, SzHash *remove, const char *format)
{
    if (!path || !set || !values_fit_one_line(set)) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    if (!format) format = "%s=%s\n";

    // A missing file is rewritten from nothing, owned by the caller's real ids, mode 0644.
    struct stat st {};
    st.st_uid = ::getuid();
    st.st_gid = ::getgid();
    st.st_mode = 0644;
    kest::unique_fd in{::open(path, O_RDONLY | O_CLOEXEC)};
    if (!in && errno != ENOENT) {
        KERR(KERR_OPEN_FAILED);
        return -1;
    }
    if (in) {
        if (int code = kest::kv::rewrite_attributes(in.get(), st)) {
            KERR(code);
            return -1;
        }
    }

    // The old file is read whole before the temporary file exists, and the new one is written
    // through a buffer that holds it whole: a few large writes instead of one per 4 KiB.
    kest::kv::whole_file old;
    if (in && !old.read(in.get())) {
        KERR(KERR_WRITE_FAILED);
        return -1;
    }
    kest::malloc_ptr<char> buffer{static_cast<char *>(std::malloc(output_buffer_size(old.size())))};
    kest::file_rewrite rewrite;
    if (!rewrite.open(path)) {
        KERR(KERR_OPEN_FAILED);
        return -1;
    }
    FILE *out = rewrite.stream();
    // Without the larger buffer the stream keeps its own: slower, never wrong.
    if (buffer) (void)std::setvbuf(out, buffer.get(), _IOFBF, output_buffer_size(old.size()));

    int count = 0;
    bool ends_in_newline = true;
    if (in && !copy_handling_keys(old, set, remove, out, format, count, ends_in_newline)) return -1;
    if (set->count > 0) {
        SzList *keys = KLIBCSzListAlloc(1024);
        if (!keys) {
            KERR(KERR_NO_MEMORY);
            return -1;
        }
        kest::scope_exit free_keys{[&] { KLIBCSzListFree(keys); }};
        if (KLIBCSzHashEnumKey(set, &keys) < 0) {
            KLOGE("KLIBCSzHashEnumKey() failed!");
            return -1;
        }
        for (int i = 0; i < keys->count; ++i) {
            const char *key = KLIBCSzListGet(keys, i);
            if (!key || !*key) continue;
            // An old last line without a line end keeps its own line, once a key follows it.
            if (!std::exchange(ends_in_newline, true) && std::fputc('\n', out) == EOF) {
                KERR(KERR_WRITE_FAILED);
                return -1;
            }
            if (kest::kv::print(out, format, key, KLIBCSzHashGetValue(set, key)) < 0) {
                KERR(KERR_WRITE_FAILED);
                return -1;
            }
            ++count;
        }
    }

    if (int code = rewrite.commit(st.st_uid, st.st_gid, st.st_mode)) {
        if (code == KERR_RENAME_FAILED) KLOGE("file set keys rename fail %d [%m]", errno);
        KERR(code);
        return -1;
    }
    return count;
}
