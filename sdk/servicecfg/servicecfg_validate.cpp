// The schema every base service file must pass.
#include <unistd.h>

#include <cerrno>

#include <kest/log.h>
#include <kest/service.h>

#include "servicecfg_internal.h"

namespace {

struct SchemaRow {
    const char *key;
    const char *parent;
    json_type type;
    bool required;
};

constexpr SchemaRow kSchema[] = {
    {"service_name", nullptr, json_type_string, false},
    {"user_controllable", nullptr, json_type_string, false},
    {"support_one_click_enable", nullptr, json_type_string, false},
    {"auto_start", nullptr, json_type_string, true},
    {"volume", "required_resource", json_type_array, false},
    {"share", "required_resource", json_type_array, false},
    {"custom", "required_resource", json_type_array, false},
    {"init_job_map", nullptr, json_type_object, true},
    {"upstart", "init_job_map", json_type_array, true},
    {"sysv", "init_job_map", json_type_array, false},
    {"required_kestservice", nullptr, json_type_array, false},
    {"conflict_kestservice", nullptr, json_type_array, false},
    {"firewall_section_map", nullptr, json_type_array, false},
    {"status_hook", nullptr, json_type_string, false},
    {"start_hook", nullptr, json_type_string, false},
    {"stop_hook", nullptr, json_type_string, false},
    {"restart_hook", nullptr, json_type_string, false},
    {"reload_hook", nullptr, json_type_string, false},
    {"display_name", nullptr, json_type_string, false},
    {"skip_bootup_check", nullptr, json_type_string, false},
    {"request_service", nullptr, json_type_array, false},
    {"set_start_on_bootup", nullptr, json_type_string, false},
    {"set_stop_on_bootup", nullptr, json_type_string, false},
};

// Whether the row holds in the object; the failure is logged.
bool row_holds(json_object *root, const SchemaRow &row)
{
    json_object *container = root;
    if (row.parent) {
        if (!json_object_object_get_ex(root, row.parent, &container)) {
            if (!row.required) return true;
            KLOGE("required object [%s] is not exist", row.parent);
            return false;
        }
        if (!json_object_is_type(container, json_type_object)) {
            KLOGE("[%s] is not a json type object", row.parent);
            return false;
        }
    }
    json_object *value = nullptr;
    if (!json_object_object_get_ex(container, row.key, &value)) {
        if (!row.required) return true;
        KLOGE("required key [%s] not exist", row.key);
        return false;
    }
    if (!json_object_is_type(value, row.type)) {
        KLOGE("[%s] json type is not correct", row.key);
        return false;
    }
    if (row.type == json_type_array && json_object_array_length(value) == 0) {
        KLOGE("[%s] json array is empty", row.key);
        return false;
    }
    return true;
}

}  // namespace

extern "C" int KLIBCServiceCfgValidate(const char *path)
{
    if (!path) {
        KLOGE("Bad Parameters.");
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    if (::access(path, R_OK) != 0) {
        KERR(errno == ENOENT ? KERR_NO_SUCH_FILE : KERR_SYSTEM_FAILED);
        return -1;
    }
    kest::servicecfg::json_ptr root{json_object_from_file(path)};
    if (!root) {
        KLOGE("[%s] is not a json format file.", path);
        KERR(KERR_BAD_FORMAT);
        return -1;
    }
    for (const SchemaRow &row : kSchema) {
        if (!row_holds(root.get(), row)) {
            KLOGE("[%s] CheckFromat failed", row.key);
            KERR(KERR_BAD_FORMAT);
            return -1;
        }
    }
    return 0;
}
