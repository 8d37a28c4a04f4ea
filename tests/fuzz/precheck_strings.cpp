// The patch's strings file that the pre-check's explanations come from: any file gives each key
// the value the key-value model reads when it fits the pre-check's buffer (and an empty text
// otherwise); a template takes its argument as plain text in place of its first "%s" and nothing
// else of it is formatted; every text stays within its size; what is stored in the result file
// reads back.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <kest/file.h>

#include "fuzz_input.h"
#include "kv_model.h"
#include "precheck/pre_check.h"

namespace {
const std::string kStrings = "/volume1/patch/texts/enu/strings";
const std::string kResult = "/tmp/fuzz.precheck.result";

// The keys the pre-check reads, with the buffer size it reads each with.
constexpr std::pair<const char *, int> kKeys[] = {
    {"not_enough_version", 512},
    {"full_volume_desc", 512},
    {"ldap_with_kha_desc", 512},
    {"not_supported_pkg_for_kha", 512},
    {"block_new_kxm_dr_desc", 512},
    {"incompatible_desc", 512},
    {"never_support_desc", 512},
    {"update_to_deskora3", 512},
    {"update_to_deskora3_and_replace_cloud", 512},
    {"must_read_description_short", 1024},
};
}  // namespace

FUZZ_NO_DISK_SYNC()

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::require_sandbox();
    std::filesystem::create_directories("/volume1/patch/texts/enu");
    return 0;
}

// Input: the strings file, "@@", the argument a template is filled with.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    auto p = fuzz::parts(data, size, 2);
    const std::string_view file = p[0];
    const std::string arg{p[1].substr(0, p[1].find('\0'))};
    fuzz::put(kStrings, file);
    const updt::Strings strings{kStrings};

    std::string reason;
    for (const auto &[key, bufsize] : kKeys) {
        const std::string got = strings.get(key, bufsize);
        const auto want = model::get(file, key, false);
        FUZZ_CHECK(got == (want && want->size() < static_cast<size_t>(bufsize) ? std::string(*want) : std::string()));

        // The template filled: the argument in place of the first "%s", the rest as it stands.
        const std::string filled = updt::fill(got, arg);
        const size_t at = got.find("%s");
        std::string expected = at == std::string::npos ? got : got.substr(0, at) + arg + got.substr(at + 2);
        if (expected.size() >= updt::kTextSize) expected.resize(updt::kTextSize - 1);
        FUZZ_CHECK(filled == expected);
        FUZZ_CHECK(updt::fill(got, arg, 16).size() < 16);

        // A text and a list joined as the explanations are: the format sees only its own "%s".
        const std::string joined = updt::format("%s%s<br>", got, arg);
        std::string whole = got + arg + "<br>";
        if (whole.size() >= updt::kTextSize) whole.resize(updt::kTextSize - 1);
        FUZZ_CHECK(joined == whole);
        reason += got + "<br>";
    }
    if (reason.size() >= updt::kTextSize) reason.resize(updt::kTextSize - 1);

    // The result file the user interface reads: what was stored is what it reads (the reader
    // takes off one pair of quotes around a value).
    ::unlink(kResult.c_str());
    if (KLIBCFileSetKeyValue(kResult.c_str(), "reason", reason.c_str(), "%s=%s\n") == 1) {
        std::string buf(updt::kTextSize + 1, '\0');
        FUZZ_CHECK(KLIBCFileGetKeyValue(kResult.c_str(), "reason", buf.data(), static_cast<int>(buf.size()), 0) >= 0);
        FUZZ_CHECK(std::string_view(buf.c_str()) == model::trim(reason));
    } else {
        FUZZ_CHECK(reason.find('\r') != std::string::npos);
    }
    return 0;
}
