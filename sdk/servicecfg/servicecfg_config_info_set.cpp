// Replaces a configuration-information list in the layer it belongs to (the override file, or
// the runtime file for "custom").
#include <kest/log.h>
#include <kest/service.h>

#include "servicecfg_internal.h"

extern "C" int KLIBCServiceCfgConfigInfoSet(const char *service, int type, const SzList *values)
{
    using namespace kest::servicecfg;
    const InfoRow *first = nullptr;
    for (const InfoRow &row : kInfoRows)
        if (!first && (row.type & type)) first = &row;
    if (!service || !first) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    json_ptr layer{load_level(service, first->level)};
    if (!layer) return -1;
    if (!json_object_is_type(layer.get(), json_type_object)) {
        KERR(KERR_BAD_FORMAT);
        return -1;
    }
    for (const InfoRow &row : kInfoRows) {
        if (!(row.type & type)) continue;
        json_object *container = layer.get();
        if (row.parent) {
            if (!json_object_object_get_ex(layer.get(), row.parent, &container) ||
                !json_object_is_type(container, json_type_object)) {
                container = json_object_new_object();
                if (!container) {
                    KERR(KERR_NO_MEMORY);
                    return -1;
                }
                json_object_object_add(layer.get(), row.parent, container);
            }
        }
        json_object_object_del(container, row.key);
        if (!values || values->count == 0) continue;
        json_object *array = json_object_new_array();
        if (!array) {
            KERR(KERR_NO_MEMORY);
            return -1;
        }
        for (int i = 0; i < values->count; ++i)
            json_object_array_add(array, json_object_new_string(KLIBCSzListGet(values, i)));
        json_object_object_add(container, row.key, array);
    }
    return store_level(service, layer.get(), first->level);
}
