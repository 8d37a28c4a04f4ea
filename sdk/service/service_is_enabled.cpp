#include <kest/log.h>
#include <kest/service.h>

extern "C" int KLIBCServiceIsEnabled(const char *service)
{
    if (!service) {
        KLOGE("Invaild Argument (%s)=[%d]\n", "NULL == service", 1);
        KERR(KERR_BAD_PARAMETER);
        return 0;
    }
    int key = 0;
    return KLIBCServiceCfgServiceRunkeyGet(service, &key) == 0 &&
           (key == KLIBC_SERVICE_RUNKEY_AUTO || key == KLIBC_SERVICE_RUNKEY_PAUSED);
}
