#include <cstring>

#include <kest/log.h>
#include <kest/service.h>

#include "servicecfg/servicecfg_internal.h"

extern "C" int KLIBCServiceIsPackage(const char *service)
{
    if (!service) {
        KLOGE("Invaild Argument (%s)=[%d]\n", "NULL == service", 1);
        KERR(KERR_BAD_PARAMETER);
        return 0;
    }
    kest::servicecfg::json_ptr root{KLIBCServiceCfgRootObjectGet(service)};
    json_object *value = nullptr;
    return root && json_object_object_get_ex(root.get(), "is_package", &value) &&
           json_object_is_type(value, json_type_string) && std::strcmp(json_object_get_string(value), "yes") == 0;
}
