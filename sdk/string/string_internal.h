// The trimming core shared by the trim units, and the field loop of the split units.
#ifndef KEST_STRING_INTERNAL_H
#define KEST_STRING_INTERNAL_H

#include <cstring>
#include <string_view>

#include <kest/list.h>

namespace kest::str {

inline constexpr std::string_view kBlanks = " \t\n\r";

// The characters of `blanks` off both ends and, with `unquote`, then one pair of double quotes
// enclosing what is left.  The result is a view into s (empty at its end when nothing is left).
inline std::string_view trim_view(std::string_view s, std::string_view blanks, bool unquote)
{
    size_t first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return s.substr(s.size());
    s = s.substr(first, s.find_last_not_of(blanks) - first + 1);
    if (unquote && s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    return s;
}

// trim_view of src written at dst (which may be src, or lie before it); the result's length.
inline int trim_into(char *src, char *dst, std::string_view blanks, bool unquote)
{
    std::string_view s = trim_view(src, blanks, unquote);
    std::memmove(dst, s.data(), s.size());
    dst[s.size()] = '\0';
    return static_cast<int>(s.size());
}

// A destination inside the source, after its start and up to its terminating NUL, overlaps.
inline bool overlaps(const char *src, const char *dst) { return dst > src && dst <= src + std::strlen(src); }

// Appends each field that next(&cursor, delim) cuts from the writable text at cursor to list: the
// number of fields, or -1 when one cannot be appended.
template <typename Next>
int append_fields(char *cursor, const char *delim, SzList **list, Next next)
{
    int n = 0;
    while (char *field = next(&cursor, delim)) {
        if (KLIBCSzListAppend(list, field) < 0) return -1;
        ++n;
    }
    return n;
}

}  // namespace kest::str

#endif
