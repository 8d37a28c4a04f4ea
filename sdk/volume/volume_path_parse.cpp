// Volume paths: which volume a path lies in, and the volume's root.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <kest/log.h>
#include <kest/volume.h>

namespace {

// Reads a decimal number at p; false when there is no digit.
bool number(std::string_view &p, long &n)
{
    size_t len = 0;
    while (len < p.size() && std::isdigit(static_cast<unsigned char>(p[len]))) ++len;
    if (len == 0 || len > 9) return false;
    n = 0;
    for (size_t i = 0; i < len; ++i) n = n * 10 + (p[i] - '0');
    p.remove_prefix(len);
    return true;
}

bool literal(std::string_view &p, std::string_view word)
{
    if (!p.starts_with(word)) return false;
    p.remove_prefix(word.size());
    return true;
}

// "<prefix><N>" at the start of the path: the number and the rest after it.
bool numbered(std::string_view path, std::string_view prefix, long &n, std::string_view &rest)
{
    rest = path;
    return literal(rest, prefix) && number(rest, n);
}

// "<word><A>-<B>" at the start of p.
bool pair(std::string_view p, std::string_view word, long &a, long &b)
{
    return literal(p, word) && number(p, a) && literal(p, "-") && number(p, b);
}

// The volume's type and its root, formatted into `out->root` (a longer root is cut to the field).
__attribute__((format(printf, 3, 4))) int put(VOLUME_PATH_INFO *out, int type, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    (void)std::vsnprintf(out->root, sizeof out->root, fmt, ap);
    va_end(ap);
    out->type = type;
    return 0;
}

}  // namespace

extern "C" int KLIBCVolumePathNumGet(const char *path, VOLUME_PATH_NUM *out)
{
    if (!path || !out) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    struct Prefix {
        std::string_view text;
        int type;
    };
    static constexpr Prefix prefixes[] = {{"/volumeX", VOLUME_TYPE_X},
                                          {"/volumeUSB", VOLUME_TYPE_USB},
                                          {"/volumeSATA", VOLUME_TYPE_SATA},
                                          {"/volumeGluster", VOLUME_TYPE_GLUSTER},
                                          {"/volume", VOLUME_TYPE_INTERNAL}};
    std::string_view p{path};
    for (const Prefix &pre : prefixes) {
        if (!p.starts_with(pre.text)) continue;
        std::string_view rest = p.substr(pre.text.size());
        if (pre.type == VOLUME_TYPE_INTERNAL || pre.type == VOLUME_TYPE_X) {
            for (char c : rest.substr(0, rest.find('/'))) {
                if (!std::isdigit(static_cast<unsigned char>(c))) {
                    KLOGD("NOT supported volume path: %s", path);
                    return 0;
                }
            }
        }
        out->type = pre.type;
        out->number = std::atoi(path + pre.text.size());
        return 1;
    }
    KLOGD("NOT supported volume path: %s", path);
    return 0;
}

extern "C" int KLIBCVolumePathParse(const char *path, VOLUME_PATH_INFO *out)
{
    if (!path || !out) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    std::string_view p{path}, rest;
    long n = 0, s = 0, a = 0, b = 0;
    if (numbered(p, "/volume", n, rest) && literal(rest, ".snap_") && number(rest, s))
        return put(out, VOLUME_TYPE_INTERNAL, "/volume%ld.snap_%ld", n, s);
    if (numbered(p, "/volume", n, rest)) return put(out, VOLUME_TYPE_INTERNAL, "/volume%ld", n);
    if (numbered(p, "/volumeGluster", n, rest)) return put(out, VOLUME_TYPE_GLUSTER, "/volumeGluster%ld", n);
    if (numbered(p, "/volumeX", n, rest)) return put(out, VOLUME_TYPE_X, "/volumeX%ld", n);
    if (numbered(p, "/volumeUSB", n, rest) && literal(rest, "/")) {
        if (pair(rest, "usbshare", a, b)) return put(out, VOLUME_TYPE_USB, "/volumeUSB%ld/usbshare%ld-%ld", n, a, b);
        std::string_view share = rest.substr(0, rest.find('/'));
        if (share.starts_with("usbshare") && share.size() < 4096)
            return put(out, VOLUME_TYPE_USB, "/volumeUSB%ld/%.*s", n, static_cast<int>(share.size()), share.data());
    }
    if (numbered(p, "/volumeSATA", n, rest) && literal(rest, "/")) {
        if (pair(rest, "satashare", a, b))
            return put(out, VOLUME_TYPE_SATA, "/volumeSATA%ld/satashare%ld-%ld", n, a, b);
        if (rest.starts_with("satashare")) return put(out, VOLUME_TYPE_SATA, "/volumeSATA%ld/satashare", n);
    }
    rest = p;
    if (literal(rest, "/volumeSATA/") && pair(rest, "satashare", a, b))
        return put(out, VOLUME_TYPE_SATA, "/volumeSATA/satashare%ld-%ld", a, b);
    if (p.starts_with("/volumeSATA/satashare")) return put(out, VOLUME_TYPE_SATA, "%s", "/volumeSATA/satashare");
    return -1;
}
