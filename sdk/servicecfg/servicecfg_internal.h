// Internals shared by the service-configuration units.
#ifndef KEST_SERVICECFG_INTERNAL_H
#define KEST_SERVICECFG_INTERNAL_H

#include <json-c/json.h>

#include <memory>
#include <string>

#include <kest/list.h>

namespace kest::servicecfg {

struct JsonPut {
    void operator()(json_object *o) const noexcept { json_object_put(o); }
};
using json_ptr = std::unique_ptr<json_object, JsonPut>;

// One row of the configuration-information table.
struct InfoRow {
    int type;
    const char *key;
    const char *parent;  // null: the top level
    int level;  // the layer that Set writes
};
extern const InfoRow kInfoRows[9];

// One layer of a service alone (servicecfg_root_object_get): null on failure.
json_object *load_level(const char *service, int level);
// Writes one layer atomically, pretty-printed, mode 0644 (servicecfg_root_object_set).
int store_level(const char *service, json_object *object, int level);
// Moves a broken service file into the error directory of the base files under its own name
// (servicecfg_enum).  The base files' way replaces an earlier file of that name; `keep_earlier`
// takes the first free one of name, name.1, name.2, ... instead.  The new path, or "" when the
// file could not be moved (logged).
std::string move_to_error_dir(const char *path, const char *name, bool keep_earlier);
// Takes an override or runtime file that cannot be used out of the way without losing it: into
// the error directory, earlier files there kept; logged.  False when it could not be moved
// (servicecfg_root_object_set).
bool keep_broken(const char *path);

// Appends the string elements of a JSON array that the list does not hold yet.
int list_from_array(json_object *array, SzList **list);

}  // namespace kest::servicecfg

#endif
