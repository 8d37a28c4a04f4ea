// The fields of a checksum list "checksum.kest", read by the updater's checker and by the patch
// verifier with the same rules: fields separated by runs of blanks and tabs, each cut at its
// longest length (the rest is read as the next field), and the "# Kestcksum" trailer with the
// totals of the lines before it.
#ifndef KEST_CKSUM_LIST_H
#define KEST_CKSUM_LIST_H

#include <charconv>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <stdlib.h>

namespace updt::cksum {

inline bool blank(char c) { return c == ' ' || c == '\t'; }
inline bool field_end(char c) { return c == '\0' || c == '\n' || blank(c); }

// The next field of a line, cut at `limit` characters (the rest is the next field); false when
// the line has no more fields.
inline bool next_field(const char *&p, char *out, size_t limit)
{
    while (blank(*p)) ++p;
    if (*p == '\0' || *p == '\n') return false;
    size_t n = 0;
    while (n < limit && !field_end(*p)) out[n++] = *p++;
    out[n] = '\0';
    return true;
}

// A whole decimal field: anything after the digits ("294xyz") makes it no number.
inline bool number(const char *text, long long &value)
{
    const char *end = text + std::strlen(text);
    auto [ptr, ec] = std::from_chars(text, end, value);
    return ec == std::errc{} && ptr == end && ptr != text;
}

// Sizes, position codes and sample sums of the file lines.
struct Totals {
    long long sizes = 0, positions = 0, sums = 0;
    bool operator==(const Totals &) const = default;
};

// A line that starts with "#": true when it is the trailer "# Kestcksum <sizes> <positions>
// <sums>" with all three totals, which are stored in `out`.
inline bool read_trailer(const char *line, Totals &out)
{
    const char *p = line + 1;
    char word[16], a[16], b[16], c[16];
    if (!next_field(p, word, 15) || std::strcmp(word, "Kestcksum") != 0) return false;
    if (!next_field(p, a, 15) || !next_field(p, b, 15) || !next_field(p, c, 15)) return false;
    return number(a, out.sizes) && number(b, out.positions) && number(c, out.sums);
}

// Whether a listed file stays inside the list's directory: its canonical path begins with the
// directory's and goes on below it.  -1 when either cannot be resolved.
inline int inside(const char *dir, const char *full)
{
    char real_dir[PATH_MAX], real_full[PATH_MAX];
    if (!::realpath(dir, real_dir) || !::realpath(full, real_full)) return -1;
    // Inside means below the directory: a sibling whose name merely extends the directory's name
    // ("/volume1/patch2" beside "/volume1/patch") is outside.
    const size_t n = std::strlen(real_dir);
    return std::strncmp(real_full, real_dir, n) == 0 &&
           (real_full[n] == '/' || real_full[n] == '\0' || (n > 0 && real_dir[n - 1] == '/'));
}

}  // namespace updt::cksum

#endif
