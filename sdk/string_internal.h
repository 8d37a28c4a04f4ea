// The trimming core shared by the trim units.
#ifndef KEST_STRING_INTERNAL_H
#define KEST_STRING_INTERNAL_H

#include <cstring>
#include <string_view>

namespace kest::str {

// Trims the characters of `blanks` from both ends of src and, with `unquote`, then drops one pair
// of double quotes enclosing what is left.  Writes the result at dst (which may be src, or lie
// before it) and returns its length.
inline int trim_into(char *src, char *dst, std::string_view blanks, bool unquote)
{
    std::string_view s{src};
    size_t first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        *dst = '\0';
        return 0;
    }
    s.remove_prefix(first);
    s.remove_suffix(s.size() - 1 - s.find_last_not_of(blanks));
    if (unquote && s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    std::memmove(dst, s.data(), s.size());
    dst[s.size()] = '\0';
    return static_cast<int>(s.size());
}

// A destination inside the source, after its start and up to its terminating NUL, overlaps.
inline bool overlaps(const char *src, const char *dst)
{
    return dst > src && dst <= src + std::strlen(src);
}

}  // namespace kest::str

#endif
