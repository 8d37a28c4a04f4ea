// A virtual instance asks its hosting appliance, through the instance's host tools, whether the
// host's system and its virtualization package are new enough for the new version.
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include <json-c/json.h>

#include <kest/conf.h>
#include <kest/file.h>
#include <kest/list.h>
#include <kest/log.h>
#include <kest/proc.h>
#include <kest/str.h>

#include "answers_internal.h"
#include "core/updater.h"
#include "pre_check.h"

namespace {

constexpr const char *kHostTool = "/usr/kest/bin/kestvkxmtool";
constexpr const char *kHostVersionOption = "--host-kxm-version-get";
constexpr const char *kPackageVersionOption = "--host-virtualization-package-version-get";
constexpr const char *kPrepareTool = "/usr/kest/bin/kestvkxmupgradeprepare";
constexpr const char *kVersionFile = "/etc.defaults/VERSION";

// Instances up to this build ask the host through the preparation tool.
constexpr int kLastOldInstanceBuild = 7279;
constexpr int kMinSmallFix = 0;
// The preparation tool says "not compatible" by exiting with -1.
constexpr int kPrepareToolNotCompatible = 255;
// One answer line of the host tool; a longer line is not an answer.
constexpr int kAnswerSize = 4096;

// The cloud-service edition runs on any host.
int min_host_build() { return KLIBCConfIsZqKxm() ? 1 : 7267; }
const char *min_package_version() { return KLIBCConfIsZqKxm() ? "1.0.0-0001" : "1.2.0-7405"; }

struct json_releaser {
    void operator()(json_object *o) const noexcept { json_object_put(o); }
};
using unique_json = std::unique_ptr<json_object, json_releaser>;

// The host tool started with one option, its standard output read by the caller.
class HostTool {
public:
    explicit HostTool(const char *option)
        : stream_(KLIBCProcPopen(kHostTool, "r", option, static_cast<char *>(nullptr)))
    {}
    ~HostTool() { close(); }
    HostTool(const HostTool &) = delete;
    HostTool &operator=(const HostTool &) = delete;

    bool started() const { return stream_ != nullptr; }
    updt::AnswerReader &answer() { return answer_; }
    // Waits for the tool: its raw wait status, or -1 when it cannot be waited for.
    int close()
    {
        if (!stream_) return 0;
        return KLIBCProcPclose(std::exchange(stream_, nullptr));
    }

private:
    FILE *stream_;
    updt::AnswerReader answer_{stream_};
};

// The answer line of the host tool as one JSON object, or nullptr with the reason logged.  The
// line is parsed as json-c parses a text: the first JSON value in it, whatever follows that value
// on the line (a word a host tool adds after its answer, say).
unique_json parse_answer(const updt::AnswerReader &tool, const std::string &line)
{
    unique_json answer(json_tokener_parse(line.c_str()));
    if (!answer) {
        KLOGE("Failed to parse json %s", line.c_str());
        return nullptr;
    }
    if (!json_object_is_type(answer.get(), json_type_object) || tool.too_long()) {
        KLOGE("Json format error %s", line.c_str());
        return nullptr;
    }
    return answer;
}

// The installed build number, or -1.
int installed_build()
{
    char value[64] = {};
    if (KLIBCFileGetKeyValue(kVersionFile, "buildnumber", value, sizeof value, 0) <= 0) {
        KLOGE("Failed to get buildnumber");
    } else {
        char *end = nullptr;
        long build = std::isdigit(static_cast<unsigned char>(value[0])) ? std::strtol(value, &end, 10) : 0;
        if (end && *end == '\0' && build > 0 && build <= INT_MAX) return static_cast<int>(build);
        KLOGE("Invalid buildnum %s", value);
    }
    KLOGE("Failed to get buildnumber");
    return VKXM_PREPARE_FAILED;
}

// Old instances: the preparation tool compares the host with the minimum itself.
int run_prepare_tool()
{
    char build[10], smallfix[10];
    if (std::snprintf(build, sizeof build, "%d", min_host_build()) <= 0 ||
        std::snprintf(smallfix, sizeof smallfix, "%d", kMinSmallFix) <= 0 || ::access(kPrepareTool, X_OK) != 0) {
        KLOGE("VKXM upgrade prepare failed");
        return VKXM_PREPARE_HOST_UNREACHABLE;
    }
    int status = KLIBCExec(kPrepareTool, build, smallfix, nullptr, nullptr);
    if (status == kPrepareToolNotCompatible) {
        KLOGE("Host version not compatible");
        return VKXM_PREPARE_HOST_TOO_OLD;
    }
    if (status != 0) {
        KLOGE("VKXM upgrade prepare failed[%d]", status);
        return VKXM_PREPARE_HOST_UNREACHABLE;
    }
    return VKXM_PREPARE_OK;
}

}  // namespace

bool updt::AnswerReader::read_line(std::string &line)
{
    char buf[kAnswerSize];
    if (!KLIBCProcFgets(buf, sizeof buf, stream_)) return false;
    line = buf;
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
    } else if (line.size() + 1 == sizeof buf) {
        too_long_ = true;
    }
    return true;
}

int updt::vkxm_host_version_answer(AnswerReader &tool)
{
    std::string line;
    if (!tool.read_line(line)) {
        KLOGE("Failed to readline, errno=%m");
        return VKXM_PREPARE_HOST_UNREACHABLE;
    }
    unique_json answer = parse_answer(tool, line);
    if (!answer) return VKXM_PREPARE_HOST_UNREACHABLE;
    json_object *build = nullptr, *smallfix = nullptr;
    if (!json_object_object_get_ex(answer.get(), "buildnumber", &build) || !json_object_is_type(build, json_type_int) ||
        !json_object_object_get_ex(answer.get(), "smallfixnumber", &smallfix) ||
        !json_object_is_type(smallfix, json_type_int)) {
        KLOGE("Json format error %s", line.c_str());
        return VKXM_PREPARE_HOST_UNREACHABLE;
    }
    const int host_build = json_object_get_int(build), host_smallfix = json_object_get_int(smallfix);
    const int min_build = min_host_build();
    if (host_build > min_build || (host_build == min_build && host_smallfix >= kMinSmallFix)) return VKXM_PREPARE_OK;
    KLOGE("host kxm version not compatible [%d,%d,%d,%d]", host_build, host_smallfix, min_build, kMinSmallFix);
    return VKXM_PREPARE_HOST_TOO_OLD;
}

namespace {

int check_host_version()
{
    HostTool tool(kHostVersionOption);
    if (!tool.started()) {
        KLOGE("Failed to get host version, kesterr=[0x%04X]", KLIBCErrGetCode());
        return VKXM_PREPARE_HOST_UNREACHABLE;
    }
    int result = updt::vkxm_host_version_answer(tool.answer());
    if (tool.close() < 0) KLOGE("Failed to pclose kxm version result");
    return result;
}

long token_number(const char *token) { return std::strtol(token, nullptr, 10); }

// Token by token, as numbers; a token the minimum lacks counts as 0 there, and the comparison ends
// with the host's last token.
int compare_package_version(const SzList *host, const SzList *minimum)
{
    for (int i = 0; i < host->count; ++i) {
        const long h = token_number(KLIBCSzListGet(host, i));
        const long m = i < minimum->count ? token_number(KLIBCSzListGet(minimum, i)) : 0;
        if (h < m) return VKXM_PREPARE_PACKAGE_TOO_OLD;
        if (h > m) return VKXM_PREPARE_OK;
    }
    return VKXM_PREPARE_OK;
}

int package_version_of(HostTool &tool, updt::List &host, updt::List &minimum)
{
    std::string line;
    if (!tool.answer().read_line(line)) {
        KLOGE("Failed to readline, errno=%m");
        // A host package too old to answer says so with exit code 1.
        const int status = tool.close();
        if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 1) {
            KLOGE("Package version is too old");
            return VKXM_PREPARE_PACKAGE_TOO_OLD;
        }
        KLOGE("Failed to pclose [%d]", status);
        return VKXM_PREPARE_HOST_UNREACHABLE;
    }
    return updt::vkxm_package_version_answer(tool.answer(), line, host, minimum);
}

}  // namespace

int updt::vkxm_package_version_answer(AnswerReader &tool, const std::string &line, List &host, List &minimum)
{
    unique_json answer = parse_answer(tool, line);
    if (!answer) return VKXM_PREPARE_HOST_UNREACHABLE;
    json_object *member = nullptr;
    if (!json_object_object_get_ex(answer.get(), "version", &member) ||
        !json_object_is_type(member, json_type_string)) {
        KLOGE("Json format error %s", line.c_str());
        return VKXM_PREPARE_HOST_UNREACHABLE;
    }
    char version[32];
    std::snprintf(version, sizeof version, "%s", json_object_get_string(member));
    const char *min_version = min_package_version();
    if (KLIBCStrTok(version, ".-_", &host.p) < 0) {
        KLOGE("Failed to tokenize old package version");
        return VKXM_PREPARE_HOST_UNREACHABLE;
    }
    if (KLIBCStrTok(min_version, ".-_", &minimum.p) < 0) {
        KLOGE("Failed to tokenize");
        return VKXM_PREPARE_HOST_UNREACHABLE;
    }
    if (host.p->count <= 2) {
        KLOGE("Invalid old version %s", version);
        return VKXM_PREPARE_HOST_UNREACHABLE;
    }
    if (minimum.p->count <= 3) {
        KLOGE("Invalid new version %s", min_version);
        return VKXM_PREPARE_HOST_UNREACHABLE;
    }
    return compare_package_version(host.p, minimum.p);
}

namespace {

int check_package_version()
{
    updt::List host(32), minimum(32);
    if (!host.p || !minimum.p) {
        KLOGE("Failed to alloc list");
        return VKXM_PREPARE_FAILED;
    }
    HostTool tool(kPackageVersionOption);
    if (!tool.started()) {
        KLOGE("Failed to get host version, kesterr=[0x%04X]", KLIBCErrGetCode());
        return VKXM_PREPARE_HOST_UNREACHABLE;
    }
    int result = package_version_of(tool, host, minimum);
    if (tool.close() < 0) KLOGE("Failed to pclose package version result");
    return result;
}

int prepare()
{
    if (KLIBCConfIsAliKxm()) return VKXM_PREPARE_OK;
    const int build = installed_build();
    if (build < 0) return VKXM_PREPARE_FAILED;
    if (build <= kLastOldInstanceBuild) return run_prepare_tool();

    int result = check_host_version();
    if (result != VKXM_PREPARE_OK) {
        KLOGE("Check KXM version fail [%d]", result);
        KLOGE("VKXM upgrade prepare result[%d]", result);
        return result;
    }
    result = check_package_version();
    if (result != VKXM_PREPARE_OK) KLOGE("Check package version fail [%d]", result);
    KLOGE("VKXM upgrade prepare result[%d]", result);
    return result;
}

}  // namespace

extern "C" int VKXMUpgradePrepare(void)
{
    KLOGE("VKXM upgrade preparing...");
    int result = VKXM_PREPARE_FAILED;
    try {
        result = prepare();
    } catch (const std::bad_alloc &) {
        KLOGE("Failed to alloc list");
    }
    KLOGE("VKXM upgrade prepare result[%d]", result);
    return result;
}
