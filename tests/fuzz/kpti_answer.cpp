// The web API's JSON answers in the upgrade hooks: any text is read without a fault; the KPTI
// setting is taken only from a boolean "enable_spectre_meltdown_mitigation" inside the object
// "data", and the remote answer succeeds only with a boolean "success" that is true.
#include <json-c/json.h>

#include <string>

#include "fuzz_input.h"
#include "json_member.h"
#include "precheck/pre_check.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::require_sandbox();
    return 0;
}

// Input: the web API's answer (as a C string: up to its first NUL).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    json_object *root = json_tokener_parse(text.c_str());
    json_object *data_member = fuzz::json_member(root, "data", json_type_object);
    json_object *setting = fuzz::json_member(data_member, "enable_spectre_meltdown_mitigation", json_type_boolean);
    json_object *success = fuzz::json_member(root, "success", json_type_boolean);

    bool enabled = false;
    const bool got = updt::kpti_setting_answer(text.c_str(), &enabled);
    FUZZ_CHECK(got == (setting != nullptr));
    if (got) FUZZ_CHECK(enabled == static_cast<bool>(json_object_get_boolean(setting)));
    FUZZ_CHECK(updt::webapi_success_answer(text.c_str()) == (success && json_object_get_boolean(success)));
    json_object_put(root);
    return 0;
}
