// The host tool's JSON answers of a virtual instance: any output is answered with one of the
// documented results, no fault; a result other than "unreachable" comes only from a first line
// (of at most 4095 bytes) whose first JSON value is an object with the right members, whatever
// follows it, and it is the right one.
#include <json-c/json.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <kest/raii.h>

#include "fuzz_input.h"
#include "json_member.h"
#include "precheck/pre_check.h"

namespace {

// The tool's output as a stream (empty output: a stream at its end).
kest::unique_file stream_of(std::string_view text, std::string &keep)
{
    keep.assign(text);
    keep.push_back('\0');
    FILE *f = fmemopen(keep.data(), text.size() + (text.empty() ? 1 : 0), "r");
    FUZZ_CHECK(f);
    if (text.empty()) (void)std::fgetc(f);  // at its end
    return kest::unique_file(f);
}

// The answer as the reader sees it: the first line (up to 4095 bytes, as a C string, without its
// newline), and whether it was too long to be an answer.
struct Seen {
    std::string line;
    bool too_long = false;
};
Seen seen(std::string_view text)
{
    Seen s;
    auto first = fuzz::fgets_pieces(text, 4096);
    if (first.empty()) return s;
    std::string_view line = first[0];
    s.too_long = line.size() == 4095 && line.back() != '\n';
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    s.line.assign(line);
    return s;
}

struct Json {
    json_object *p;
    explicit Json(const std::string &text) : p(json_tokener_parse(text.c_str())) {}
    ~Json() { json_object_put(p); }
    json_object *member(const char *name, json_type type) const { return fuzz::json_member(p, name, type); }
};

// The tokens of a version ('.', '-' and '_' between them) as numbers.
std::vector<long> tokens(std::string_view v)
{
    std::vector<long> out;
    std::string t;
    for (size_t i = 0; i <= v.size(); ++i) {
        if (i == v.size() || v[i] == '.' || v[i] == '-' || v[i] == '_') {
            if (!t.empty()) out.push_back(std::strtol(t.c_str(), nullptr, 10));
            t.clear();
        } else {
            t += v[i];
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::require_sandbox();
    return 0;
}

// Input: the output of the host-version query, "@@", the output of the package-version query.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    auto p = fuzz::parts(data, size, 2);
    std::string keep;
    {
        auto f = stream_of(p[0], keep);
        updt::AnswerReader answer{f.get()};
        const int r = updt::vkxm_host_version_answer(answer);
        FUZZ_CHECK(r == VKXM_PREPARE_OK || r == VKXM_PREPARE_HOST_TOO_OLD || r == VKXM_PREPARE_HOST_UNREACHABLE);
        if (r != VKXM_PREPARE_HOST_UNREACHABLE) {
            const Seen s = seen(p[0]);
            const Json j{s.line};
            json_object *build = j.member("buildnumber", json_type_int),
                        *fix = j.member("smallfixnumber", json_type_int);
            FUZZ_CHECK(!s.too_long && build && fix);
            const int64_t b = json_object_get_int64(build), sf = json_object_get_int64(fix);
            FUZZ_CHECK((r == VKXM_PREPARE_OK) == (b > 7267 || (b == 7267 && sf >= 0)));
        }
    }
    {
        auto f = stream_of(p[1], keep);
        updt::AnswerReader answer{f.get()};
        std::string line;
        if (!answer.read_line(line)) {
            FUZZ_CHECK(p[1].empty());
            return 0;
        }
        updt::List host(32), minimum(32);
        FUZZ_CHECK(host.p && minimum.p);
        const int r = updt::vkxm_package_version_answer(answer, line, host, minimum);
        FUZZ_CHECK(r == VKXM_PREPARE_OK || r == VKXM_PREPARE_PACKAGE_TOO_OLD || r == VKXM_PREPARE_HOST_UNREACHABLE);
        if (r != VKXM_PREPARE_HOST_UNREACHABLE) {
            const Seen s = seen(p[1]);
            const Json j{s.line};
            json_object *version = j.member("version", json_type_string);
            FUZZ_CHECK(!s.too_long && version);
            // The version as it fits 32 bytes; more than two tokens; compared token by token
            // with 1.2.0-7405 up to the host's last token.
            std::string_view v = json_object_get_string(version);
            const std::vector<long> h = tokens(v.substr(0, 31)), m = {1, 2, 0, 7405};
            FUZZ_CHECK(h.size() > 2);
            int want = VKXM_PREPARE_OK;
            for (size_t i = 0; i < h.size(); ++i) {
                const long mi = i < m.size() ? m[i] : 0;
                if (h[i] != mi) {
                    want = h[i] < mi ? VKXM_PREPARE_PACKAGE_TOO_OLD : VKXM_PREPARE_OK;
                    break;
                }
            }
            FUZZ_CHECK(r == want);
        }
    }
    return 0;
}
