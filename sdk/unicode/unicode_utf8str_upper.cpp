// Upper-cases UTF-8 text; the result may be longer than the source ("ß" becomes "SS").
#include <unicode/ustring.h>

#include <cstring>

#include <kest/log.h>
#include <kest/str.h>

#include "unicode_internal.h"

namespace kest::unicode {

int upper16(const char *src, malloc_ptr<UChar> &out, int32_t &len)
{
    size_t bytes = std::strlen(src);
    int32_t cap = static_cast<int32_t>(2 * bytes + 1);
    malloc_ptr<UChar> wide{static_cast<UChar *>(std::malloc(static_cast<size_t>(cap) * sizeof(UChar)))};
    if (!wide) return KERR_NO_MEMORY;
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF8(wide.get(), cap, nullptr, src, static_cast<int32_t>(bytes), &err);
    if (U_FAILURE(err)) return KERR_UNICODE_FAILED;
    malloc_ptr<UChar> upper{static_cast<UChar *>(std::malloc(static_cast<size_t>(cap) * sizeof(UChar)))};
    if (!upper) return KERR_NO_MEMORY;
    UChar *raw = upper.release();
    len = KLIBCUnicodeUTF16StrUpper(wide.get(), &raw, cap);
    upper.reset(raw);
    if (len < 0) return KLIBCErrGetCode();
    out = std::move(upper);
    return 0;
}

}  // namespace kest::unicode

extern "C" int KLIBCUnicodeUTF8StrUpper(const char *src, char *dst, int size)
{
    if (!src || size < 0 || (size > 0 && !dst)) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    if (!*src) {
        if (size > 0) *dst = '\0';
        return 0;
    }
    kest::malloc_ptr<UChar> upper;
    int32_t units = 0;
    if (int code = kest::unicode::upper16(src, upper, units); code != 0) {
        KERR(code);
        return -1;
    }
    int32_t cap = units * 6 + 1;
    kest::malloc_ptr<char> utf8{static_cast<char *>(std::malloc(static_cast<size_t>(cap)))};
    if (!utf8) {
        KERR(KERR_NO_MEMORY);
        return -1;
    }
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = 0;
    u_strToUTF8(utf8.get(), cap, &len, upper.get(), units, &err);
    if (U_FAILURE(err)) {
        KERR(KERR_UNICODE_FAILED);
        return -1;
    }
    if (size > len)
        std::memcpy(dst, utf8.get(), static_cast<size_t>(len) + 1);
    else if (size > 0)
        *dst = '\0';
    return len;
}
