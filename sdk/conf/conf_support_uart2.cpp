#include <cstring>

#include <kest/conf.h>
#include <kest/file.h>

#include "conf_internal.h"

namespace {
kest::conf::Cached uart2;
}

extern "C" int KLIBCConfSupportUart2(void)
{
    return uart2.get([] {
        char value[512] = {};
        return KLIBCFileGetKeyValue(KLIBC_FACTORY_SETTINGS, "supportuart2", value, sizeof value, 0) > 0 &&
               std::strcmp(value, "yes") == 0;
    });
}
