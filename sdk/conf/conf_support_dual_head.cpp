// Appliances with two controller heads.
#include <kest/conf.h>
#include <kest/log.h>

#include "conf_internal.h"

namespace {
int known = -1;
}

extern "C" int KLIBCConfSupportDualHead(void)
{
    if (known == 0 || known == 1) return known;
    const char *untouched;
    known = kest::conf::marker_answer("/tmp/.dualhead", "/tmp/.not.dualhead", KLIBC_FACTORY_SETTINGS,
                                      "support_dual_head", &untouched);
    if (untouched) KLOGE("Failed to touch '%s'", untouched);
    return known;
}
