// How a key-value line is read: shared by the key readers and the writer.
#ifndef KEST_KV_INTERNAL_H
#define KEST_KV_INTERNAL_H

#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <string_view>

#include <kest/err.h>

#include "string/string_internal.h"

namespace kest::kv {

// Trimming rule of keys and values: the one of KLIBCStrTrimSpace.
inline std::string_view trim(std::string_view s) { return str::trim_view(s, str::kBlanks, true); }

struct Line {
    std::string_view key;  // the key text as it stands in the file
    std::optional<std::string_view> rest;  // after the '=' that ends the key; none without '='
};

// Splits a line: comment lines (first byte ';' or '#') and lines made only of '=' have no key.
// Leading '=' characters are passed over, as empty fields.
inline std::optional<Line> split(std::string_view line)
{
    if (!line.empty() && (line.front() == ';' || line.front() == '#')) return std::nullopt;
    size_t start = line.find_first_not_of('=');
    if (start == std::string_view::npos) return std::nullopt;
    line.remove_prefix(start);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return Line{line, std::nullopt};
    return Line{line.substr(0, eq), line.substr(eq + 1)};
}

// The value of a key line: the text after the '=' up to the newline, trimmed.  A line whose '='
// is followed directly by the end of the line has no value.
inline std::optional<std::string_view> value(const Line &l)
{
    if (!l.rest) return std::nullopt;
    std::string_view v = *l.rest;
    size_t first = v.find_first_not_of('\n');
    if (first == std::string_view::npos) return std::nullopt;
    v.remove_prefix(first);
    v = v.substr(0, v.find('\n'));
    return trim(v);
}

inline bool carries(const Line &l, std::string_view key) { return trim(l.key) == key; }

// A value the writers put on a line of its own: a newline or carriage return would end that line
// and turn the rest of the value into lines (keys) of their own.  The writers refuse such a value
// with KERR_BAD_PARAMETER before they touch the file.
inline bool fits_one_line(std::string_view value) { return value.find_first_of("\n\r") == std::string_view::npos; }

// The owner, group and mode of the old file open at fd, which a rewrite keeps: 0, or the error
// code for the caller to record (KERR_STAT_FAILED; KERR_OPEN_FAILED for a directory).
inline int rewrite_attributes(int fd, struct stat &st)
{
    if (::fstat(fd, &st) != 0) return KERR_STAT_FAILED;
    return S_ISDIR(st.st_mode) ? KERR_OPEN_FAILED : 0;
}

// Writes one key line in the caller's format ("%s=%s\n" and the like: the key, then the value).
// The writers take that format from their caller on purpose, so it cannot be checked here.
inline int print(FILE *out, const char *format, const char *key, const char *value)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    return std::fprintf(out, format, key, value);
#pragma GCC diagnostic pop
}

}  // namespace kest::kv

#endif
