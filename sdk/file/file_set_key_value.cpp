// Replaces or adds one key by rewriting the whole file through a temporary file in the same
// directory: readers see the complete old or the complete new file, and a failure leaves the
// old one untouched.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <kest/file.h>
#include <kest/log.h>
#include <kest/raii.h>

#include "kv_internal.h"
#include "line_reader.h"

namespace {

// The file does not exist: create it with the one line.  Nothing half-written is left behind.
int create_with(const char *path, const char *format, const char *key, const char *value)
{
    kest::unique_fd fd{::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
    if (!fd) {
        KERR(KERR_OPEN_FAILED);
        return -1;
    }
    kest::unique_file out{::fdopen(fd.get(), "w")};
    if (!out) {
        KERR(KERR_OPEN_FAILED);
        ::unlink(path);
        return -1;
    }
    fd.release();
    bool ok = kest::kv::print(out.get(), format, key, value) >= 0 && std::fflush(out.get()) == 0 &&
              ::fsync(fileno(out.get())) == 0;
    ok = std::fclose(out.release()) == 0 && ok;
    if (!ok) {
        KERR(KERR_WRITE_FAILED);
        ::unlink(path);
        return -1;
    }
    return 1;
}

// The key's line written with the new value, the key spelled as it stands in the file: the text
// before the '=', or the whole line without its newline.  0, or -1 with the failure recorded.
int write_key_line(kest::line_reader &lines, const kest::kv::Line &l, FILE *out, const char *format, const char *value)
{
    std::string_view k = l.key;
    if (!l.rest && !k.empty() && k.back() == '\n') k.remove_suffix(1);
    lines.data()[k.data() + k.size() - lines.data()] = '\0';
    if (kest::kv::print(out, format, k.data(), value) < 0) {
        KERR(KERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}

// The old file's lines copied to `out`, the key's first line rewritten with the new value and its
// later duplicates dropped; the key appended on a line of its own when the file lacks it.  0, or
// -1 with the failure recorded.
int copy_with_key(int in, FILE *out, const char *format, const char *key, const char *value)
{
    bool found = false, ends_in_newline = true, empty = true;
    const std::string_view wanted{key};
    kest::line_reader lines{in};
    while (lines.next()) {
        empty = false;
        ends_in_newline = lines.view().back() == '\n';
        auto l = kest::kv::split(lines.text());
        if (!l || !kest::kv::carries(*l, wanted)) {
            if (std::fwrite(lines.data(), 1, lines.size(), out) != lines.size()) {
                KERR(KERR_WRITE_FAILED);
                return -1;
            }
            continue;
        }
        if (found) continue;  // later duplicates collapse into the first
        found = true;
        if (write_key_line(lines, *l, out, format, value) != 0) return -1;
    }
    if (lines.failed()) {
        KERR(KERR_WRITE_FAILED);
        return -1;
    }
    if (!found) {
        if ((!empty && !ends_in_newline && std::fputc('\n', out) == EOF) ||
            kest::kv::print(out, format, key, value) < 0) {
            KERR(KERR_WRITE_FAILED);
            return -1;
        }
    }
    return 0;
}

}  // namespace

extern "C" int KLIBCFileSetKeyValue(const char *path, const char *key, const char *value, const char *format)
{
    if (!path || !key || !value || !kest::kv::fits_one_line(value)) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    if (!format) format = "%s=%s\n";

    kest::unique_fd in{::open(path, O_RDONLY | O_CLOEXEC)};
    if (!in) {
        if (errno == ENOENT) return create_with(path, format, key, value);
        KERR(KERR_OPEN_FAILED);
        return -1;
    }
    struct stat st {};
    if (int code = kest::kv::rewrite_attributes(in.get(), st)) {
        KERR(code);
        return -1;
    }

    kest::file_rewrite rewrite;
    if (!rewrite.open(path)) {
        KERR(KERR_OPEN_FAILED);
        return -1;
    }
    if (copy_with_key(in.get(), rewrite.stream(), format, key, value) != 0) return -1;
    if (int code = rewrite.commit(st.st_uid, st.st_gid, st.st_mode)) {
        KERR(code);
        return -1;
    }
    return 1;
}
