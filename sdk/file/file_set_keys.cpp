// Sets many keys and removes others in one rewrite of a key-value file through a temporary file
// in the same directory: readers see the complete old or the complete new file, and a failure
// leaves the old one untouched.  The caller's hashes are consumed: a key found in the file leaves
// its hash, so afterwards the set hash holds only the appended keys and the remove hash only the
// keys the file lacked.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <kest/file.h>
#include <kest/log.h>
#include <kest/raii.h>
#include <kest/str.h>

#include "kv_internal.h"
#include "line_reader.h"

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
        if (::fstat(in.get(), &st) != 0) {
            KERR(KERR_STAT_FAILED);
            return -1;
        }
        if (S_ISDIR(st.st_mode)) {
            KERR(KERR_OPEN_FAILED);
            return -1;
        }
    }

    kest::file_rewrite rewrite;
    if (!rewrite.open(path)) {
        KERR(KERR_OPEN_FAILED);
        return -1;
    }
    FILE *out = rewrite.stream();

    int count = 0;
    bool ends_in_newline = true;
    if (in) {
        std::string text, key;
        kest::line_reader lines{in.get()};
        while (lines.next()) {
            // A line whose key neither hash holds is copied as it is, without the line handler's
            // copy of it.
            int r = 0;
            if (names_a_key(lines.text(), set, remove, key)) {
                text.assign(lines.text());
                r = KLIBILineKeyMoveHash2File(text.c_str(), set, remove, out, format);
            }
            if (r < 0) {
                KLOGE("KLIBILineKeyMoveHash2File() failed! szBuf=%s, szFormat=%s", text.c_str(), format);
                return -1;
            }
            if (r == 1) {
                ++count;
                ends_in_newline = true;
                continue;
            }
            if (std::fwrite(lines.data(), 1, lines.size(), out) != lines.size()) {
                KERR(KERR_WRITE_FAILED);
                return -1;
            }
            ends_in_newline = lines.view().back() == '\n';
        }
        if (lines.failed()) {
            KERR(KERR_WRITE_FAILED);
            return -1;
        }
    }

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
        // An old last line without a line end keeps its own line.
        if (!ends_in_newline && std::fputc('\n', out) == EOF) {
            KERR(KERR_WRITE_FAILED);
            return -1;
        }
        for (int i = 0; i < keys->count; ++i) {
            const char *key = KLIBCSzListGet(keys, i);
            if (!key || !*key) continue;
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
