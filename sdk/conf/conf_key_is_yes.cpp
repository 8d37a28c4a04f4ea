// Factory settings that are "yes" in any letter case.
#include <strings.h>

#include <kest/conf.h>
#include <kest/file.h>

#include "conf_internal.h"

extern "C" int KLIBCConfKeyIsYes(const char *key)
{
    char value[5] = {};  // a longer value does not fit and is false
    return key && KLIBCFileGetKeyValue(KLIBC_FACTORY_SETTINGS, key, value, sizeof value, 0) > 0 &&
           strcasecmp(value, "yes") == 0;
}

namespace {
kest::conf::Cached flashbox, raid;
}

extern "C" int KLIBCConfIsFlashbox(void)
{
    return flashbox.get([] { return KLIBCConfKeyIsYes("flashbox"); });
}
extern "C" int KLIBCConfSupportRaid(void)
{
    return raid.get([] { return KLIBCConfKeyIsYes("supportraid"); });
}
