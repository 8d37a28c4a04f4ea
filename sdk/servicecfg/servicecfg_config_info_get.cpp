// A configuration-information list of a service (volumes, shares, jobs, services, ...).
#include <kest/log.h>
#include <kest/service.h>

#include "servicecfg_internal.h"

extern "C" int KLIBCServiceCfgConfigInfoGet(const char *service, int type, SzList **list)
{
    using namespace kest::servicecfg;
    bool known = false;
    for (const InfoRow &row : kInfoRows) known = known || (row.type & type);
    if (!service || !list || !*list || !known) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    json_ptr root{KLIBCServiceCfgRootObjectGet(service)};
    if (!root || !json_object_is_type(root.get(), json_type_object)) {
        KERR(KERR_BAD_FORMAT);
        return -1;
    }
    for (const InfoRow &row : kInfoRows) {
        if (!(row.type & type)) continue;
        json_object *container = root.get();
        if (row.parent) {
            if (!json_object_object_get_ex(root.get(), row.parent, &container)) continue;
            if (!json_object_is_type(container, json_type_object)) {
                KERR(KERR_BAD_FORMAT);
                return -1;
            }
        }
        json_object *array = nullptr;
        if (json_object_object_get_ex(container, row.key, &array) && list_from_array(array, list) != 0) return -1;
    }
    return (*list)->count;
}
