// File contents for tests: n bytes of a pattern that a seed varies, with no run that a checksum
// or a sample could mistake for another seed's.
#ifndef KESTSIM_BYTES_H
#define KESTSIM_BYTES_H

#include <cstddef>
#include <string>

namespace kestsim {

inline std::string bytes(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + static_cast<size_t>(seed * 7)) % 251);
    return s;
}

}  // namespace kestsim

#endif
