// Reads one key of a key-value file.
#include <fcntl.h>

#include <cstring>

#include <kest/file.h>
#include <kest/log.h>
#include <kest/raii.h>

#include "kv_internal.h"
#include "line_reader.h"

extern "C" int KLIBCFileGetKeyValue(const char *path, const char *key, char *buf, int size, int flags)
{
    if (flags < 0 || !path || !key || (!buf && size != 0)) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    kest::unique_fd f{::open(path, O_RDONLY | O_CLOEXEC)};
    if (!f) {
        KERR(KERR_OPEN_FAILED);
        return -1;
    }
    int result = 0;
    const std::string_view wanted{key};
    kest::line_reader lines{f.get()};
    // Only lines that contain the key's bytes can carry it.
    while (lines.next_containing(wanted)) {
        auto l = kest::kv::split(lines.text());
        if (!l || !kest::kv::carries(*l, wanted)) continue;
        if (auto v = kest::kv::value(*l)) {
            int needed = static_cast<int>(v->size()) + 1;
            if (buf && needed <= size) {
                std::memcpy(buf, v->data(), v->size());
                buf[v->size()] = '\0';
            }
            result = needed;
        }
        if (!(flags & KLIBC_GET_KEY_LAST)) break;
    }
    if (buf && result > size) {
        KERR(KERR_BUFFER_TOO_SMALL);
        return -1;
    }
    if (result == 0) KERR(KERR_KEY_NOT_FOUND);
    return result;
}
