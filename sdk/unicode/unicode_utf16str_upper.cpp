// Upper-cases UTF-16 text in the root locale into the caller's heap buffer, growing it once
// when it is too small.
#include <unicode/ustring.h>

#include <cstdlib>

#include <kest/log.h>
#include <kest/str.h>

extern "C" int KLIBCUnicodeUTF16StrUpper(const UChar *src, UChar **buf, int capacity)
{
    if (!src || !buf || !*buf || capacity < 1) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = u_strToUpper(*buf, capacity, src, -1, "", &err);
    if (err == U_BUFFER_OVERFLOW_ERROR || (U_SUCCESS(err) && len >= capacity)) {
        auto *grown = static_cast<UChar *>(std::realloc(*buf, (static_cast<size_t>(len) + 1) * sizeof(UChar)));
        if (!grown) {
            KERR(KERR_NO_MEMORY);
            return -1;
        }
        *buf = grown;
        err = U_ZERO_ERROR;
        len = u_strToUpper(*buf, len + 1, src, -1, "", &err);
    }
    if (U_FAILURE(err)) {
        KERR(KERR_UNICODE_FAILED);
        return -1;
    }
    return len;
}
