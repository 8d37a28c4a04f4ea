// The service configuration: any base, override and runtime file is read, merged and checked
// against the schema without a fault; a list written to the override afterwards is there, and
// an override that did not parse is kept in the error directory rather than lost.
#include <json-c/json.h>

#include <filesystem>
#include <string>

#include <kest/list.h>
#include <kest/service.h>

#include "fuzz_input.h"

namespace {
const std::string kName = "fz";
const std::string kBase = KLIBC_SERVICE_BASE_DIR "/fz.cfg";
const std::string kOverride = KLIBC_SERVICE_OVERRIDE_DIR "/fz.cfg";
const std::string kRuntime = KLIBC_SERVICE_RUNTIME_DIR "/fz.cfg";
const std::string kErrorDir = KLIBC_SERVICE_BASE_DIR "/error";

// A broken file moved aside keeps its bytes; a broken layer moved there earlier by the same input
// keeps "fz.cfg", so this one may be "fz.cfg.N".
bool kept_in_error_dir(const std::string &text)
{
    for (const auto &e : std::filesystem::directory_iterator(kErrorDir))
        if (e.path().filename().string().rfind("fz.cfg", 0) == 0 && fuzz::get(e.path().string()) == text) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::require_sandbox();
    for (const char *d : {KLIBC_SERVICE_BASE_DIR, KLIBC_SERVICE_OVERRIDE_DIR, KLIBC_SERVICE_RUNTIME_DIR})
        std::filesystem::create_directories(d);
    return 0;
}

// Input: the base file, "@@", the override file, "@@", the runtime file (an empty part: no file).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    auto p = fuzz::parts(data, size, 3);
    std::filesystem::remove_all(kErrorDir);
    const std::string paths[] = {kBase, kOverride, kRuntime};
    for (size_t i = 0; i < 3; ++i) {
        if (p[i].empty())
            ::unlink(paths[i].c_str());
        else
            fuzz::put(paths[i], p[i]);
    }

    KLIBCServiceCfgValidate(kBase.c_str());
    json_object_put(KLIBCServiceCfgRootObjectGet(kName.c_str()));
    SzList *list = KLIBCSzListAlloc(0);
    FUZZ_CHECK(list);
    KLIBCServiceCfgConfigInfoGet(kName.c_str(), 0x1ff, &list);
    int runkey = 0;
    KLIBCServiceCfgServiceRunkeyGet(kName.c_str(), &runkey);
    char buf[8];
    KLIBCServiceCfgStringValueGet(kName.c_str(), "service_name", buf, sizeof buf);
    KLIBCServiceIsPackage(kName.c_str());

    // Writing a list into the override.
    const std::string before = fuzz::get(kOverride);
    const bool existed = ::access(kOverride.c_str(), F_OK) == 0;
    json_object *old = existed ? json_object_from_file(kOverride.c_str()) : nullptr;
    const bool loadable = old != nullptr;
    json_object_put(old);
    KLIBCSzListClear(list);
    KLIBCSzListAppend(&list, "a");
    if (KLIBCServiceCfgConfigInfoSet(kName.c_str(), KLIBC_SERVICE_INFO_REQUIRED, list) == 0) {
        json_object *o = json_object_from_file(kOverride.c_str());
        json_object *arr = nullptr;
        FUZZ_CHECK(o && json_object_object_get_ex(o, "required_kestservice", &arr) &&
                   json_object_array_length(arr) == 1);
        json_object_put(o);
        if (existed && !loadable) FUZZ_CHECK(kept_in_error_dir(before));
    }
    KLIBCSzListFree(list);
    return 0;
}
