// Whether a service starts automatically: auto_start and pause of its merged configuration.
#include <strings.h>

#include <kest/log.h>
#include <kest/service.h>

extern "C" int KLIBCServiceCfgServiceRunkeyGet(const char *service, int *runkey)
{
    if (!service || !runkey) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    char auto_start[6] = {}, pause[6] = {};
    if (KLIBCServiceCfgStringValueGet(service, "auto_start", auto_start, sizeof auto_start) <= 0) return -1;
    if (KLIBCServiceCfgStringValueGet(service, "pause", pause, sizeof pause) < 0) return -1;
    if (strcasecmp(auto_start, "yes") == 0) {
        *runkey = strcasecmp(pause, "yes") == 0 ? KLIBC_SERVICE_RUNKEY_PAUSED : KLIBC_SERVICE_RUNKEY_AUTO;
    } else if (strcasecmp(auto_start, "no") == 0) {
        *runkey = KLIBC_SERVICE_RUNKEY_MANUAL;
    } else if (strcasecmp(auto_start, "pause") == 0) {
        *runkey = KLIBC_SERVICE_RUNKEY_PAUSED;
    } else {
        KERR(KERR_BAD_FORMAT);
        return -1;
    }
    return 0;
}
