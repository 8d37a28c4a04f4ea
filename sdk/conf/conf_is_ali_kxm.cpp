// The cloud editions: a factory setting whose value is exactly "yes".
#include <cstring>

#include <kest/conf.h>
#include <kest/file.h>

#include "conf_internal.h"

namespace {
int exactly_yes(const char *key)
{
    char value[16] = {};
    return KLIBCFileGetKeyValue(KLIBC_FACTORY_SETTINGS, key, value, sizeof value, 0) > 0 &&
           std::strcmp(value, "yes") == 0;
}
kest::conf::Cached ali, zq;
}  // namespace

extern "C" int KLIBCConfIsAliKxm(void)
{
    return ali.get([] { return exactly_yes("ali_kxm"); });
}
extern "C" int KLIBCConfIsZqKxm(void)
{
    return zq.get([] { return exactly_yes("zq_kxm"); });
}
