// The appliance's virtual-machine platforms, named by the factory setting "kestbios".
#include <string_view>

#include <kest/conf.h>
#include <kest/file.h>

#include "conf_internal.h"

namespace {
kest::conf::Cached virtual_platform;
}

extern "C" int KLIBCConfIsVirtualPlatform(void)
{
    return virtual_platform.get([] {
        char value[16] = {};
        if (KLIBCFileGetKeyValue(KLIBC_FACTORY_SETTINGS, "kestbios", value, sizeof value, 0) <= 0) return 0;
        std::string_view v{value};
        return v == "orvex" || v == "norvex" || v == "skyvex" ? 1 : 0;
    });
}
