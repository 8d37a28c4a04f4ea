#include <cstdio>

#include <kest/log.h>
#include <kest/service.h>

extern "C" int KLIBCServiceCfgConfigPathGet(int level, const char *service, char *buf, int size)
{
    if (!service || !buf || size < 1) {
        KLOGE("Invaild Argument (%s)=[%d]\n", "NULL == service || NULL == buf || size < 1", 1);
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    static const char *const dirs[] = {KLIBC_SERVICE_BASE_DIR, KLIBC_SERVICE_OVERRIDE_DIR, KLIBC_SERVICE_RUNTIME_DIR};
    if (level < 0 || level > 2) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    if (std::snprintf(buf, static_cast<size_t>(size), "%s/%s.cfg", dirs[level], service) >= size) {
        KERR(KERR_BUFFER_TOO_SMALL);
        return -1;
    }
    return 0;
}
