// Matches a text against a pattern: anywhere, as a prefix, or as a suffix (before the last
// newline), optionally ignoring case.
#include <cstring>
#include <string_view>

#include <kest/file.h>
#include <kest/log.h>
#include <kest/raii.h>
#include <kest/str.h>

namespace {

kest::malloc_ptr<char> upper(const char *s)
{
    int len = KLIBCUnicodeUTF8StrUpper(s, nullptr, 0);
    if (len < 0) return nullptr;
    kest::malloc_ptr<char> out{static_cast<char *>(std::malloc(static_cast<size_t>(len) + 1))};
    if (!out) {
        KERR(KERR_NO_MEMORY);
        return nullptr;
    }
    if (KLIBCUnicodeUTF8StrUpper(s, out.get(), len + 1) != len) return nullptr;
    return out;
}

}  // namespace

extern "C" int KLIBCFileLineMatch(const char *text, const char *pattern, int flags)
{
    if (!text || !pattern || flags < 0) {
        KERR(KERR_BAD_PARAMETER);
        return 0;
    }
    if (*text == ';' || *text == '#') return 0;
    kest::malloc_ptr<char> utext, upattern;
    if (flags & KLIBC_MATCH_ICASE) {
        utext = upper(text);
        upattern = upper(pattern);
        if (!utext || !upattern) return 0;
        text = utext.get();
        pattern = upattern.get();
    }
    std::string_view t{text}, p{pattern};
    bool prefix = flags & KLIBC_MATCH_PREFIX, suffix = flags & KLIBC_MATCH_SUFFIX;
    if (!prefix && !suffix) return t.find(p) != std::string_view::npos ? 1 : 0;
    if (prefix && !t.starts_with(p)) return 0;
    if (suffix) {
        size_t nl = t.rfind('\n');
        if (nl != std::string_view::npos) t = t.substr(0, nl);
        if (!t.ends_with(p)) return 0;
    }
    return 1;
}
