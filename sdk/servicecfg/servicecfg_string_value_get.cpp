#include <cstdio>

#include <kest/log.h>
#include <kest/service.h>

#include "servicecfg_internal.h"

extern "C" int KLIBCServiceCfgStringValueGet(const char *service, const char *key, char *buf, int size)
{
    if (!service || !key || !buf || size < 1) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    kest::servicecfg::json_ptr root{KLIBCServiceCfgRootObjectGet(service)};
    if (!root) return -1;
    json_object *value = nullptr;
    if (!json_object_object_get_ex(root.get(), key, &value)) return 0;
    if (!json_object_is_type(value, json_type_string)) {
        KERR(KERR_BAD_FORMAT);
        return -1;
    }
    (void)std::snprintf(buf, static_cast<size_t>(size), "%s", json_object_get_string(value));  // cut to the buffer
    return 1;
}
