// A service's configuration: the base file merged with its override and runtime files.
#include <sys/stat.h>
#include <unistd.h>

#include <kest/file.h>
#include <kest/log.h>
#include <kest/service.h>

#include "servicecfg_internal.h"

namespace kest::servicecfg {

json_object *load_level(const char *service, int level)
{
    if (!service) {
        KERR(KERR_BAD_PARAMETER);
        return nullptr;
    }
    char path[4095];
    if (KLIBCServiceCfgConfigPathGet(level, service, path, sizeof path) != 0 ||
        (level == KLIBC_SERVICE_LEVEL_BASE && !KLIBCFileIsRegular(path))) {
        KLOGE("Fail to get config for service [%s]", service);
        return nullptr;
    }
    // A missing or unreadable override or runtime file counts as empty; a base file that does not
    // parse fails the validation below.
    json_ptr object{::access(path, F_OK) == 0 ? json_object_from_file(path) : nullptr};
    if (!object) object.reset(json_object_new_object());
    if (!object) {
        KLOGE("Failed to create json object for service [%s]", service);
        return nullptr;
    }
    if (level != KLIBC_SERVICE_LEVEL_BASE) {
        if (!json_object_is_type(object.get(), json_type_object)) {
            KLOGE("Incorrect object format on service [%s] type [%d] config, remove file [%s]", service, level, path);
            keep_broken(path);
            return nullptr;
        }
        return object.release();
    }
    if (!json_object_is_type(object.get(), json_type_object)) {
        KLOGE("Incorrect object format on service [%s]", service);
        return nullptr;
    }
    if (KLIBCServiceCfgValidate(path) != 0) {
        KLOGE("Failed to validate service file [%s]", path);
        return nullptr;
    }
    return object.release();
}

}  // namespace kest::servicecfg

extern "C" json_object *KLIBCServiceCfgRootObjectGet(const char *service)
{
    using namespace kest::servicecfg;
    if (!service) {
        KLOGE("Invaild Argument (%s)=[%d]\n", "NULL == service", 1);
        KERR(KERR_BAD_PARAMETER);
        return nullptr;
    }
    json_ptr base{load_level(service, KLIBC_SERVICE_LEVEL_BASE)};
    if (!base) return nullptr;
    for (int level : {KLIBC_SERVICE_LEVEL_OVERRIDE, KLIBC_SERVICE_LEVEL_RUNTIME}) {
        json_ptr layer{load_level(service, level)};
        if (!layer) continue;
        json_object_object_foreach(layer.get(), key, value)
        {
            json_object_object_add(base.get(), key, json_object_get(value));
        }
    }
    return base.release();
}
