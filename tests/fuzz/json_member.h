// The JSON side of the answer models: an object's member by name when it has the type.
#ifndef KEST_FUZZ_JSON_MEMBER_H
#define KEST_FUZZ_JSON_MEMBER_H

#include <json-c/json.h>

namespace fuzz {

// Null when `o` is not an object, lacks the member, or the member is of another type.
inline json_object *json_member(json_object *o, const char *name, json_type type)
{
    json_object *m = nullptr;
    if (!o || !json_object_is_type(o, json_type_object) || !json_object_object_get_ex(o, name, &m) ||
        !json_object_is_type(m, type))
        return nullptr;
    return m;
}

}  // namespace fuzz

#endif
