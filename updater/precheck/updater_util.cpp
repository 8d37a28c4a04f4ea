// The version records of an installed system and of a patch, and the pre-check built on them.
#include <libgen.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <kest/conf.h>
#include <kest/file.h>
#include <kest/ha.h>
#include <kest/list.h>
#include <kest/log.h>
#include <kest/proc.h>
#include <kest/raii.h>
#include <kest/service.h>
#include <kest/str.h>
#include <kest/volume.h>

#include "answers_internal.h"
#include "core/updater.h"
#include "pre_check.h"
#include "staging/staging.h"

namespace {

// A value counts as present when the reader returns a positive length.
bool read_key(const char *path, const char *key, char *buf, int size)
{
    return KLIBCFileGetKeyValue(path, key, buf, size, 0) > 0;
}

// Leading decimal digits; anything else gives 0.  A sign or a blank is no digit, so "-5" is 0 and
// no record carries a negative number.
long long number(const char *text) { return *text >= '0' && *text <= '9' ? std::strtoll(text, nullptr, 10) : 0; }

// A size field of the patch's record, saturated so that the sums and doublings the space checks
// make of four of them stay within a signed 64-bit value (such a size fits nowhere anyway).
constexpr long long kSizeCeiling = std::numeric_limits<long long>::max() / 16;
long long size_kb(const char *text) { return std::min(number(text), kSizeCeiling); }

int version_of(int major, int minor) { return major * 100 + minor % 100; }

}  // namespace

extern "C" int UPDTGetSystemInfo(const char *root, UPDT_SYSTEM_INFO *info, int *err)
{
    if (!root || !info || !err) {
        KLOGE("bad parameters");
        return -1;
    }
    char kestinfo[128], version[128];
    std::snprintf(kestinfo, sizeof kestinfo, "%s/%s", root, "/etc.defaults/kestinfo.conf");
    std::snprintf(version, sizeof version, "%s/%s", root, "/etc.defaults/VERSION");
    return updt::read_system_info(kestinfo, version, root, info, err);
}

int updt::read_system_info(const char *kestinfo, const char *version, const char *root, UPDT_SYSTEM_INFO *info,
                           int *err)
{
    if (!read_key(kestinfo, "unique", info->unique, sizeof info->unique)) {
        KLOGE("fail to read company in %s", kestinfo);
        *err = updt::code(updt::ExitCode::no_system_unique);
        return -1;
    }
    if (!read_key(kestinfo, "os_name", info->osName, sizeof info->osName))
        std::snprintf(info->osName, sizeof info->osName, "%s", "KXM");

    char major[5] = {}, minor[5] = {}, phase[17] = {}, build[9] = {};
    if (!read_key(version, "majorversion", major, sizeof major)) {
        KLOGE("fail to read major version in %s", version);
        *err = updt::code(updt::ExitCode::bad_system_version);
        return -1;
    }
    if (!read_key(version, "minorversion", minor, sizeof minor)) {
        KLOGE("fail to read minor version in %s", version);
        *err = updt::code(updt::ExitCode::bad_system_version);
        return -1;
    }
    if (!read_key(version, "buildphase", phase, sizeof phase)) {
        KLOGE("fail to read buildphase in %s", version);
        *err = updt::code(updt::ExitCode::bad_system_version);
        return -1;
    }
    if (KLIBCFileGetKeyValue(version, "productversion", info->productVersion, sizeof info->productVersion, 0) < 0)
        KLOGE("fail to read porduct version in %s", version);
    if (!read_key(version, "buildnumber", build, sizeof build)) {
        KLOGE("fail to read buildnumber in %s", version);
        *err = updt::code(updt::ExitCode::bad_system_version);
        return -1;
    }
    info->major = static_cast<int>(number(major));
    info->minor = static_cast<int>(number(minor));
    info->version = version_of(info->major, info->minor);
    info->buildNumber = static_cast<int>(number(build));
    info->buildPhase = static_cast<int>(number(phase));
    if (info->buildNumber == 0 || info->version <= 99) {
        KLOGE("bad buildnumber or version of system in [%s]: %s, %s, %s", root, build, major, minor);
        *err = updt::code(updt::ExitCode::bad_system_version);
        return -1;
    }
    return 0;
}

extern "C" int UPDTGetPatchInfo(const char *patchDir, UPDT_PATCH_INFO *info, int *err)
{
    if (!patchDir || !info || !err) {
        KLOGE("bad parameters");
        return -1;
    }
    char path[512];
    std::snprintf(path, sizeof path, "%s/%s", patchDir, "VERSION");
    struct stat st {};
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IRUSR) || st.st_size == 0) {
        KLOGE("the file [%s]", path);
        *err = updt::code(updt::ExitCode::bad_patch_version);
        return -1;
    }
    if (!read_key(path, "unique", info->unique, sizeof info->unique)) {
        *err = updt::code(updt::ExitCode::no_patch_unique);
        return -1;
    }
    char major[5] = {}, minor[5] = {}, phase[17] = {}, build[9] = {};
    struct Required {
        const char *key;
        char *buf;
        int size;
        const char *complaint;
    };
    char sizes[4][128] = {};
    const Required first[] = {
        {"majorversion", major, sizeof major, "Fail to read new major version"},
        {"minorversion", minor, sizeof minor, "Fail to read new minor version"},
        {"buildphase", phase, sizeof phase, "Fail to read new build phase"},
    };
    const Required rest[] = {
        {"buildnumber", build, sizeof build, "Fail to read new build number"},
        {"extractsize", sizes[0], 128, "Fail to get patch size"},
        {"packageextractsize", sizes[1], 128, "Fail to get package size"},
        {"indexdbextractsize", sizes[2], 128, "Fail to get indexdb size"},
        {"kesthdpackimgextractsize", sizes[3], 128, "Fail to get kesthdpack size"},
    };
    for (const Required &r : first) {
        if (!read_key(path, r.key, r.buf, r.size)) {
            KLOGE("%s", r.complaint);
            *err = updt::code(updt::ExitCode::bad_patch_version);
            return -1;
        }
    }
    if (KLIBCFileGetKeyValue(path, "productversion", info->productVersion, sizeof info->productVersion, 0) < 0)
        KLOGE("Fail to read new product version");
    for (const Required &r : rest) {
        if (!read_key(path, r.key, r.buf, r.size)) {
            KLOGE("%s", r.complaint);
            *err = updt::code(updt::ExitCode::bad_patch_version);
            return -1;
        }
    }
    info->major = static_cast<int>(number(major));
    info->minor = static_cast<int>(number(minor));
    info->buildPhase = static_cast<int>(number(phase));
    info->buildNumber = static_cast<int>(number(build));
    info->version = version_of(info->major, info->minor);
    info->extractSize = size_kb(sizes[0]);
    info->packageExtractSize = size_kb(sizes[1]);
    info->indexdbExtractSize = size_kb(sizes[2]);
    info->hdpackImgExtractSize = size_kb(sizes[3]);
    if (info->buildNumber == 0 || info->version <= 99) {
        KLOGE("bad buildnumber or version of patch in [%s]: %s, %s, %s", path, build, major, minor);
        *err = updt::code(updt::ExitCode::bad_patch_version);
        return -1;
    }
    return 0;
}

extern "C" int UPDTUniqueMatch(const char *systemUnique, const char *patchUnique)
{
    return std::strncmp(systemUnique, patchUnique, 128) == 0;
}

// ---------------------------------------------------------------------------------------------
// The pre-check (updater -p): may the update go ahead, must it be blocked, or may it go ahead
// after the user has read a warning?  The decision and its explanation, taken from the patch's
// strings file in the user's language, go to the result file the user interface shows.

std::string updt::format(const char *fmt, const std::string &a, const std::string &b, size_t size)
{
    std::string out(size, '\0');
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The callers' formats are literals of this unit with up to two "%s"; they are passed in so one
    // helper sizes and cuts them all.
    const int n = std::snprintf(out.data(), size, fmt, a.c_str(), b.c_str());
#pragma GCC diagnostic pop
    out.resize(n < 0 ? 0 : std::min(static_cast<size_t>(n), size - 1));
    return out;
}

std::string updt::fill(const std::string &templ, const std::string &arg, size_t size)
{
    std::string out = templ;
    if (size_t at = out.find("%s"); at != std::string::npos) out.replace(at, 2, arg);
    if (out.size() >= size) out.resize(size - 1);
    return out;
}

std::string updt::Strings::get(const char *key, int size) const
{
    std::string value(static_cast<size_t>(size), '\0');
    if (KLIBCFileGetKeyValue(path_.c_str(), key, value.data(), size, 0) <= 0) {
        KLOGE("Failed to find key " KERR_TRIPLE_FMT, KERR_TRIPLE_ARGS);
        return {};
    }
    value.resize(std::strlen(value.c_str()));
    return value;
}

namespace {

using updt::fill;
using updt::format;
using updt::kTextSize;
using updt::Strings;

constexpr int kFirstDirectBuild = 7321;
constexpr uint64_t kNearlyFullBytes = 104857600;  // 100 MiB
constexpr int kLastLdapConflictBuild = 15016;
constexpr const char *kPackageTool = "/usr/kest/bin/kestpkg";
constexpr const char *kSkipDrCheck = "/tmp/.skip_dr_upgrade_check";
constexpr const char *kDocumentSuiteInfo = "/var/packages/Ledgerly/INFO";
constexpr const char *kSyncPackageInfo = "/var/packages/Syncharbor/INFO";
constexpr int kReported = updt::code(updt::ExitCode::precheck_reported);

// Packages the new version cannot run with a cluster pair.
constexpr const char *kClusterConflicts[] = {"Brimstore"};

struct PackageRow {
    const char *dir;  // under /var/packages
    const char *name;  // shown to the user
};
constexpr PackageRow kIncompatible[] = {{"Quillpod", "Quillpod"}, {"Nimbrel", "Nimbrel"}};
constexpr PackageRow kNeverSupported[] = {{"Voxhold", "Voxhold"},
                                          {"Spreadwell", "Spreadwell"},
                                          {"EpochSafe", "Epoch Safe"},
                                          {"Farvault", "Far Vault"},
                                          {"Gatewarden", "Gate Warden"}};

// The directory of a copy of `path` (the patch directory for argument zero); false when the copy
// cannot be made.
bool directory_of(const char *path, std::string &dir)
{
    kest::malloc_ptr<char> copy{::strdup(path)};
    if (!copy) {
        KLOGE("Failed to strdup, err=%m");
        return false;
    }
    dir = ::dirname(copy.get());
    return true;
}

// A language is one name under the patch's "texts" directory.
bool plain_name(std::string_view language)
{
    return !language.empty() && language != "." && language != ".." && language.find('/') == std::string_view::npos;
}

void store(const char *key, const std::string &value)
{
    if (!updt::own_fixed_file(UPDT_PRECHECK_RESULT_FILE) ||
        KLIBCFileSetKeyValue(UPDT_PRECHECK_RESULT_FILE, key, value.c_str(), "%s=%s\n") < 0)
        KLOGE("Failed to set key value " KERR_TRIPLE_FMT, KERR_TRIPLE_ARGS);
}

void block(const std::string &reason)
{
    store("can_continue", "no");
    store("reason", reason);
}

bool enabled(const char *packageDir) { return updt::exists(std::string("/var/packages/") + packageDir + "/enabled"); }

using Step = std::optional<int>;  // a result ends the run

Step check_host()
{
    if (!KLIBCConfIsVirtualPlatform()) return std::nullopt;
    const int prepared = VKXMUpgradePrepare();
    if (prepared == VKXM_PREPARE_OK) return std::nullopt;
    KLOGE("vkxm related check fail.");
    if (prepared == VKXM_PREPARE_HOST_TOO_OLD) return updt::code(updt::ExitCode::host_too_old);
    if (prepared == VKXM_PREPARE_PACKAGE_TOO_OLD) return updt::code(updt::ExitCode::host_package_too_old);
    return updt::code(updt::ExitCode::host_unreachable);
}

const char *minimum_version(const UPDT_SYSTEM_INFO &sys)
{
    if (sys.version <= 200) return "2.1";
    if (sys.version <= 402) return "4.3";
    if (sys.version <= 499) return "5.0";
    if (sys.buildNumber <= 5564) return "5.2-5565";
    return "6.0-7321";
}

Step check_version(const Strings &strings)
{
    UPDT_SYSTEM_INFO sys{};
    int err = 0;
    if (UPDTGetSystemInfo("/", &sys, &err) != 0) {
        KLOGE("Failed to get system info, errorNum = %d", err);
        KLOGE("Failed to parse version to update");
        return kReported;
    }
    if (sys.buildNumber >= kFirstDirectBuild) return std::nullopt;
    KLOGE("orgKXMVersion=%d", sys.version);
    const std::string templ = strings.get("not_enough_version");
    const std::string text = fill(templ, format("%s %s", sys.osName, minimum_version(sys), 128));
    block(text);
    if (text.empty()) return std::nullopt;  // nothing to tell the user: the run goes on
    KLOGE("Version not enough");
    return kReported;
}

// 1 when the file exists and has a section, 0 when not, -1 when no list could be made.
int has_sections(const std::string &path)
{
    if (!updt::exists(path)) return 0;
    updt::List sections(1024);
    if (!sections.p) return -1;
    return KLIBCFileEnumSection(path.c_str(), &sections.p) > 0 ? 1 : 0;
}

Step check_iscsi_luns(const Strings &strings)
{
    std::unique_ptr<VOLUME_INFO, void (*)(VOLUME_INFO *)> volumes{
        KLIBCVolumeMountVolAllEnum(0, VOLTAB_LOC_INTERNAL | VOLTAB_LOC_EUNIT | VOLTAB_LOC_USB | VOLTAB_LOC_ESATA, 0),
        KLIBCVolumeInfoListFree};
    for (const VOLUME_INFO *v = volumes.get(); v; v = v->next) {
        if (!v->mounted || v->available > kNearlyFullBytes) continue;
        const std::string root = v->mountPoint;
        int luns = has_sections(root + "/@iSCSITrg/iscsi_lun.conf");
        if (luns == 0) luns = has_sections(root + "/@iSCSI/LUN/iscsi_lun.conf");
        if (luns < 0) {
            KLOGE("Failed to allocate memory for list. " KERR_TRIPLE_FMT, KERR_TRIPLE_ARGS);
        } else if (luns > 0) {
            KLOGE("Out of free space for iSCSI LUN updater. root path: %s", root.c_str());
            block(format("%s<br>[%s]", strings.get("full_volume_desc"), root));
        } else {
            continue;
        }
        KLOGE("Failed to pass free volume space hard check for iSCSI LUN updater.");
        return kReported;
    }
    return std::nullopt;
}

Step check_ldap_server(const Strings &strings)
{
    UPDT_SYSTEM_INFO sys{};
    int err = 0;
    if (UPDTGetSystemInfo("/", &sys, &err) != 0) {
        KLOGE("Failed to get system info, errorNum = %d", err);
    } else if (sys.buildNumber <= kLastLdapConflictBuild && KLIBCServiceIsEnabled("ldap-server")) {
        block(strings.get("ldap_with_kha_desc") + "<br>");
    } else {
        return std::nullopt;
    }
    KLOGE("Failed to check ldap server enable state.");
    return kReported;
}

Step check_cluster_conflicts(const Strings &strings)
{
    std::string installed;
    for (const char *package : kClusterConflicts) {
        if (KLIBCExec(kPackageTool, "version", package, nullptr, nullptr) != 0) continue;
        if (!installed.empty()) installed += ", ";
        installed = format("%s%s", installed, package, 512);
    }
    if (installed.empty()) return std::nullopt;
    block(fill(strings.get("not_supported_pkg_for_kha"), installed));
    KLOGE("Failed to check if any conflict pkg exists.");
    return kReported;
}

Step check_disaster_recovery(const Strings &strings)
{
    if (!KLIBCConfSystemdrRunning() || kest::root_regular(kSkipDrCheck)) return std::nullopt;
    block(strings.get("block_new_kxm_dr_desc") + "<br>");
    KLOGE("Failed to upgrade due to some reason in ZQDR.");
    return kReported;
}

// Soft checks: each gives a fragment of the warning, empty when nothing applies, or nullopt when
// the check could not run.

std::optional<std::string> packages_fragment(const Strings &strings)
{
    updt::List incompatible(1024), never(1024);
    if (!incompatible.p || !never.p) {
        KLOGE("Failed to allocate list");
        return std::nullopt;
    }
    auto collect = [](const auto &table, updt::List &list) {
        for (const PackageRow &row : table) {
            if (!enabled(row.dir)) continue;
            const std::string item = format("<li style=\"list-style-position: inside;\">%s</li>", row.name);
            if (KLIBCSzListAppend(&list.p, item.c_str()) < 0) KLOGE("Failed to append %s to list", row.name);
        }
    };
    collect(kIncompatible, incompatible);
    collect(kNeverSupported, never);
    if (incompatible.p->count == 0 && never.p->count == 0) return std::string();

    const std::string incompatible_text = strings.get("incompatible_desc");
    const std::string never_text = strings.get("never_support_desc");
    char incompatible_items[2048] = {}, never_items[2048] = {};
    if (KLIBCSzListDump2Str(incompatible.p, "", incompatible_items, sizeof incompatible_items) < 0)
        KLOGE("Failed to dump incompatible list to string");
    if (KLIBCSzListDump2Str(never.p, "", never_items, sizeof never_items) < 0)
        KLOGE("Failed to dump never_support list to string");
    if (incompatible.p->count && never.p->count)
        return format("%s%s<br>", incompatible_text, incompatible_items) + format("%s%s<br>", never_text, never_items);
    if (incompatible.p->count) return format("%s%s<br>", incompatible_text, incompatible_items);
    return format("%s%s<br>", never_text, never_items);
}

// The walk of the full update's package-space check, in this check's name.
bool volume_has_room(long long need_kb)
{
    const updt::VolumeRoom walk = updt::volume_room(need_kb, "CheckPackageSizeFullVolume");
    using R = updt::VolumeRoom;
    const bool room = walk.outcome == R::room || walk.outcome == R::external_only;
    KLOGE("%s, err=%d", "CheckPackageSizeFullVolume", room ? 0 : -1);
    return room;
}

std::optional<std::string> full_volume_fragment(const Strings &strings, const UpdaterContext &ctx)
{
    std::string dir;
    if (!directory_of(ctx.selfPath, dir)) return std::nullopt;
    UPDT_PATCH_INFO patch{};
    int err = 0;
    if (UPDTGetPatchInfo(dir.c_str(), &patch, &err) != 0) {
        KLOGE("Failed to get patch info, errorNum = %d", err);
        return std::nullopt;
    }
    if (volume_has_room(patch.packageExtractSize * 2)) return std::string();
    return strings.get("full_volume_desc") + "<br>";
}

std::string document_suite_fragment(const Strings &strings)
{
    if (!updt::exists(kDocumentSuiteInfo)) return {};
    char version[32] = {};
    if (KLIBCFileGetKeyValue(kDocumentSuiteInfo, "version", version, sizeof version, 0) <= 0) {
        KLOGE("Failed to get Deskora version " KERR_TRIPLE_FMT, KERR_TRIPLE_ARGS);
        return {};
    }
    updt::List tokens(1024);
    if (!tokens.p) {
        KLOGE("Failed to allocate memory " KERR_TRIPLE_FMT, KERR_TRIPLE_ARGS);
        return {};
    }
    if (KLIBCStrSep(version, ".", &tokens.p) < 0) {
        KLOGE("Failed to get Deskora token from %s. " KERR_TRIPLE_FMT, version, KERR_TRIPLE_ARGS);
        return {};
    }
    if (tokens.p->count == 0) {
        KLOGE("Failed to get Deskora version from %s", version);
        return {};
    }
    const long major = std::strtol(KLIBCSzListGet(tokens.p, 0), nullptr, 10);
    if (major == 0 || major > 2) return {};
    const char *key = updt::exists(kSyncPackageInfo) ? "update_to_deskora3_and_replace_cloud" : "update_to_deskora3";
    return strings.get(key) + "<br>";
}

int soft_checks(const Strings &strings, const UpdaterContext &ctx)
{
    const auto packages = packages_fragment(strings);
    const auto full_volume = packages ? full_volume_fragment(strings, ctx) : std::nullopt;
    if (!full_volume) {
        KLOGE("soft check failed");
        return kReported;
    }
    std::string reason = *packages + *full_volume + document_suite_fragment(strings);
    if (reason.size() >= kTextSize) reason.resize(kTextSize - 1);
    store("leading_note", strings.get("must_read_description_short", 1024));
    store("can_continue", "yes");
    store("reason", reason);
    if (reason.empty()) return updt::code(updt::ExitCode::ok);
    KLOGE("Inform user or block update flow");
    return kReported;
}

int pre_check(const UpdaterContext &ctx)
{
    const bool cluster = HAIsRunning() == 1;
    if (cluster && HAIsRoleActive() == 0) return updt::code(updt::ExitCode::ok);  // the passive node of a pair
    std::string dir;
    if (!directory_of(ctx.selfPath, dir)) return kReported;
    const Strings strings{format("%s/texts/%s/strings", dir, ctx.language, 1024)};
    ::unlink(UPDT_PRECHECK_RESULT_FILE);
    if (!plain_name(ctx.language)) {
        KLOGE("Refuse language [%s]: not a name under the patch's texts", ctx.language);
        return kReported;
    }
    if (!KLIBCFileIsRegular(strings.path().c_str())) {
        KERR(KERR_NO_SUCH_FILE);
        KLOGE("Failed to get strings! %s" KERR_TRIPLE_FMT, strings.path().c_str(), KERR_TRIPLE_ARGS);
        return kReported;
    }
    Step step = check_host();
    if (!step) step = check_version(strings);
    if (!step) step = check_iscsi_luns(strings);
    if (!step && cluster) step = check_ldap_server(strings);
    if (!step && cluster) step = check_cluster_conflicts(strings);
    if (!step) step = check_disaster_recovery(strings);
    return step ? *step : soft_checks(strings, ctx);
}

int guarded_pre_check(const UpdaterContext &ctx)
{
    try {
        return pre_check(ctx);
    } catch (const std::bad_alloc &) {
        KLOGE("Failed to allocate memory, err=%m");
        return kReported;
    }
}

}  // namespace

extern "C" int CheckPackageSizeFullVolume(void)
{
    const UpdaterContext *ctx = updt::run_context();
    return ctx ? guarded_pre_check(*ctx) : kReported;
}

int UPDTPreCheck(UpdaterContext *ctx) { return guarded_pre_check(*ctx); }
