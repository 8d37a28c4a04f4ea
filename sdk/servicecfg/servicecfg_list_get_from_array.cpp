#include <kest/log.h>

#include <kest/service.h>

#include "servicecfg_internal.h"

namespace kest::servicecfg {

const InfoRow kInfoRows[9] = {
    {KLIBC_SERVICE_INFO_VOLUME, "volume", "required_resource", KLIBC_SERVICE_LEVEL_OVERRIDE},
    {KLIBC_SERVICE_INFO_SHARE, "share", "required_resource", KLIBC_SERVICE_LEVEL_OVERRIDE},
    {KLIBC_SERVICE_INFO_UPSTART, "upstart", "init_job_map", KLIBC_SERVICE_LEVEL_OVERRIDE},
    {KLIBC_SERVICE_INFO_SYSV, "sysv", "init_job_map", KLIBC_SERVICE_LEVEL_OVERRIDE},
    {KLIBC_SERVICE_INFO_REQUIRED, "required_kestservice", nullptr, KLIBC_SERVICE_LEVEL_OVERRIDE},
    {KLIBC_SERVICE_INFO_CONFLICT, "conflict_kestservice", nullptr, KLIBC_SERVICE_LEVEL_OVERRIDE},
    {KLIBC_SERVICE_INFO_FIREWALL, "firewall_section_map", nullptr, KLIBC_SERVICE_LEVEL_OVERRIDE},
    {KLIBC_SERVICE_INFO_CUSTOM, "custom", nullptr, KLIBC_SERVICE_LEVEL_RUNTIME},
    {KLIBC_SERVICE_INFO_REQUEST, "request_service", nullptr, KLIBC_SERVICE_LEVEL_OVERRIDE},
};

int list_from_array(json_object *array, SzList **list)
{
    if (!array || !json_object_is_type(array, json_type_array)) return 0;
    const size_t n = json_object_array_length(array);
    for (size_t i = 0; i < n; ++i) {
        json_object *item = json_object_array_get_idx(array, i);
        if (!json_object_is_type(item, json_type_string)) continue;
        const char *s = json_object_get_string(item);
        if (KLIBCSzListFind(*list, s) >= 0) continue;
        if (KLIBCSzListAppend(list, s) < 0) return -1;
    }
    return 0;
}

}  // namespace kest::servicecfg
