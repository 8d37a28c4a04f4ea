// The pre-upgrade actions that prepare the passive peer of a high-availability pair: new case
// arms in the peer's cluster message handler, the handler pushed to the peer, the remote disk
// information kept, and the KPTI setting carried over.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <json-c/json.h>

#include <kest/file.h>
#include <kest/ha.h>
#include <kest/log.h>
#include <kest/proc.h>
#include <kest/raii.h>

#include "core/updater.h"
#include "hook.h"
#include "precheck/pre_check.h"

// The expressions keep one shell line per source line.
// clang-format off

// The handler arm "UPDT_PRE": once the peer is standby with an update patch at its top, it keeps
// the peer's busy marker away until the cluster shows the peer online again.
extern "C" const char UPDTPreExpression[] =
    R"x(/"STRUCT  ")/ i "UPDT_PRE"))x" "\\n"
    R"x(log "[UPDT_PRE]")x" "\\n"
    R"x({)x" "\\n"
    R"x(while [ 1 ]; do)x" "\\n"
    R"x(if ([ -f /user@example.com ] || [ -f /vud@uz_passv.pat ]) && [ "" != "$(/bin/crm status|grep standby|grep "\\<$($HA_PREFIX/sbin/kestha --local-name)\\>")" ]; then)x" "\\n"
    R"x(break)x" "\\n"
    R"x(fi)x" "\\n"
    R"x(sleep 1)x" "\\n"
    R"x(done)x" "\\n"
    R"x(count=0)x" "\\n"
    R"x(while [ 1 ]; do)x" "\\n"
    R"x(if [ -f /tmp/ha/ha_remote_busy ]; then)x" "\\n"
    R"x(/bin/rm /tmp/ha/ha_remote_busy)x" "\\n"
    R"x(fi)x" "\\n"
    R"x(if [ $count -ge 10 ]; then)x" "\\n"
    R"x(if [ "" != "$(/bin/crm status|grep Online|grep "\\<$($HA_PREFIX/sbin/kestha --local-name)\\>")" ]; then)x" "\\n"
    R"x(break)x" "\\n"
    R"x(fi)x" "\\n"
    R"x(count=0)x" "\\n"
    R"x(else)x" "\\n"
    R"x(count=$(( count + 1 )))x" "\\n"
    R"x(sleep 1)x" "\\n"
    R"x(fi)x" "\\n"
    R"x(done)x" "\\n"
    R"x(}&)x" "\\n"
    R"x(;;)x";

// The handler arm "P_CHKREQ", inserted before the old one: the peer checks an uploaded patch and
// answers with a "P_CHKRES" file.
extern "C" const char UPDTPatchCheckExpression[] =
    R"x(/"P_CHKREQ")/ i "P_CHKREQ"))x" "\\n"
    R"x(log "[check patch_new]")x" "\\n"
    R"x({)x" "\\n"
    R"x(err_msg="kestupgrade --check-pat fail")x" "\\n"
    R"x(pid=$(cut -b 9-16 "$1" | tr -d " "))x" "\\n"
    R"x(patch_path=$(cut -b 17-512 "$1"))x" "\\n"
    R"x(resp_file=/tmp/ha/.ha.patch.check.$$)x" "\\n"
    R"x(echo "P_CHKRES" > $resp_file)x" "\\n"
    R"x(echo "$pid" >> $resp_file)x" "\\n"
    R"x(ret=0)x" "\\n"
    R"x(patch_size=$(/bin/stat --printf="%s" "$patch_path"))x" "\\n"
    R"x(if [ "6.2.2" = "$(/usr/kest/bin/kestgetkeyvalue /etc.defaults/VERSION productversion)" ]; then)x" "\\n"
    R"x(/bin/echo $patch_size > /tmp/server.pat.size)x" "\\n"
    R"x(else)x" "\\n"
    R"x(/bin/echo $((patch_size/2)) > /tmp/server.pat.size)x" "\\n"
    R"x(fi )x" "\\n"
    R"x(response=$(kestwebapi --exec api=KEST.Core.Upgrade method=status 2>/dev/null | jq -c '.' -))x" "\\n"
    R"x(rm -f /tmp/server.pat.size)x" "\\n"
    R"x(allow_upgrade=$(echo $response | jq -c '.data.allow_upgrade'))x" "\\n"
    R"x(if [ "true" != "$allow_upgrade" ]; then)x" "\\n"
    R"x(kestha_log error "$response")x" "\\n"
    R"x(if echo "$response" | grep "no enough volume space"; then)x" "\\n"
    R"x(/bin/df -h | kestha_log notice)x" "\\n"
    R"x(ret=2)x" "\\n"
    R"x(else)x" "\\n"
    R"x(ret=1)x" "\\n"
    R"x(fi)x" "\\n"
    R"x(else)x" "\\n"
    R"x(response=$(/usr/kest/sbin/kestupgrade --check-pat "$patch_path"))x" "\\n"
    R"x(if [ "0" != "$?" ]; then)x" "\\n"
    R"x(kestha_log notice "check patch failed")x" "\\n"
    R"x(kestha_log notice "$response")x" "\\n"
    R"x(ret=3)x" "\\n"
    R"x(fi)x" "\\n"
    R"x(fi)x" "\\n"
    R"x(if [ "$ret" != "0" ]; then)x" "\\n"
    R"x(kestha_log notice "check-pat failed: $err_msg")x" "\\n"
    R"x(/bin/df -h | kestha_log notice)x" "\\n"
    R"x(rm -f "$patch_path")x" "\\n"
    R"x(fi)x" "\\n"
    R"x(echo -n "$ret" >> $resp_file)x" "\\n"
    R"x(crm_node --node="$REMOTE_HOST" --mesg="-fIlE-:$resp_file")x" "\\n"
    R"x(rm -f "$resp_file")x" "\\n"
    R"x(rm -f "$1")x" "\\n"
    R"x(}&)x" "\\n"
    R"x(;;)x";
// clang-format on

namespace {

constexpr char kPackageMarker[] = "/var/packages/ClusterPair/INFO";
constexpr char kHaDir[] = "/tmp/ha";
constexpr char kHandler[] = "/tmp/ha/handle_ais.sh";
constexpr char kDiskInfo[] = "/tmp/ha/info_hd.remote";
constexpr char kBuiltinTool[] = "/usr/kest/kestha/sbin/kestha";
constexpr char kKptiAnswerFormat[] = "/tmp/ha/ha.webapi.return.%d";

// What differs between the two forms of the cluster software when the peer's handler is prepared.
struct PeerPreparation {
    const char *tool;
    const char *expression;
    const char *password;  // the rsync argument naming the password file
};
constexpr PeerPreparation kBuiltin{kBuiltinTool, UPDTPreExpression,
                                   "--password-file=/usr/kest/kestha/etc/confsync/rsync.pw"};
constexpr PeerPreparation kPackage{"/var/packages/ClusterPair/target/sbin/kestha", UPDTPatchCheckExpression,
                                   "--password-file=/var/packages/ClusterPair/etc/confsync/rsync.pw"};

bool package_form() { return updt::exists(kPackageMarker); }
bool active_node() { return HAIsRunning() == 1 && HAIsRoleActive() == 1; }

struct pclose_deleter {
    void operator()(FILE *f) const noexcept { KLIBCProcPclose(f); }
};
using tool_output = std::unique_ptr<FILE, pclose_deleter>;

tool_output query(const char *tool, const char *option)
{
    return tool_output{KLIBCProcPopen(tool, "r", option, nullptr)};
}

// One word of the tool's answer, at most size - 1 characters.
template <size_t N>
bool query_word(const char *tool, const char *option, char (&word)[N])
{
    word[0] = '\0';
    tool_output out = query(tool, option);
    if (!out) return false;
    char format[16];
    std::snprintf(format, sizeof format, "%%%zus\n", N - 1);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The format is built above: its width is the buffer's, which a literal cannot name.
    return std::fscanf(out.get(), format, word) == 1;
#pragma GCC diagnostic pop
}

// The peer's replication address: one line of the tool's answer without its line end.
bool query_address(const char *tool, char (&line)[1024])
{
    line[0] = '\0';
    tool_output out = query(tool, "--remote-drbdip");
    if (!out || !KLIBCProcFgets(line, sizeof line, out.get())) return false;
    line[std::strcspn(line, "\n")] = '\0';
    return line[0] != '\0';
}

// A file under /tmp/ha that root may edit, send or copy: /tmp/ha a directory of root's that no
// one else can write (so nothing in it changes under us), the file a regular file of root's or
// absent.
bool trusted_in_ha_dir(const char *path)
{
    if (!kest::root_dir(kHaDir)) {
        KLOGE("%s is not a directory only root can write: %s not used", kHaDir, path);
        return false;
    }
    struct stat st {};
    if (::lstat(path, &st) != 0) return errno == ENOENT;  // nothing planted: the step reports it
    if (!kest::root_regular(path)) {
        KLOGE("%s is not a regular file of root's: not used", path);
        return false;
    }
    return true;
}

// Edits the handler, pushes it to the peer and leaves the peer's name in `peer`: 0 done, 1 the
// cluster is not healthy (nothing to do), -1 failed.
int prepare_peer(const PeerPreparation &form, char (&peer)[1024])
{
    char status[64];
    if (!query_word(form.tool, "--status", status)) {
        KLOGE("Failed to get HA status");
        return -1;
    }
    if (std::strcmp(status, "healthy") != 0) {
        KLOGE("HA is not healthy(%s), skip run pre hook", status);
        return 1;
    }
    if (!query_word(form.tool, "--remote-name", peer) || peer[0] == '\0') {
        KLOGE("Failed to get remote host name");
        return -1;
    }
    char address[1024];
    if (!query_address(form.tool, address)) {
        KLOGE("Failed to get remote drbd ip");
        return -1;
    }
    // What is edited and pushed to the peer's root must be root's alone: a regular file of root's
    // in a directory no one else can write.
    if (!trusted_in_ha_dir(kHandler) || KLIBCExec("/bin/sed", "-i", form.expression, kHandler, nullptr) < 0) {
        KLOGE("Failed to sed file: %s", kHandler);
        return -1;
    }
    // The destination is one argument: whatever the address holds reaches rsync as data only.
    char destination[1024];
    int n = std::snprintf(destination, sizeof destination, "root@%s::kestha_root", address);
    if (n < 0 || static_cast<size_t>(n) >= sizeof destination ||
        KLIBCProcExecl("/usr/bin/rsync", KFORK_EXEC_DEFAULT, "--port=874", "-ltsRcp", form.password, kHandler,
                       destination, nullptr) != 0) {
        KLOGE("Failed to sync the updated handle ais file to remote");
        return -1;
    }
    return 0;
}

// The local KPTI setting as the web API reports it.
bool local_kpti(bool *enabled)
{
    kest::malloc_ptr<char> text;
    {
        tool_output out{KLIBCProcPopen("/usr/kest/bin/kestwebapi", "r", "--exec",
                                       "api=KEST.Core.Hardware.SpectreMeltdown", "method=get", "version=1", nullptr)};
        if (!out) {
            KLOGE("Failed to get KPTI setting");
            return false;
        }
        char *raw = nullptr;
        if (UPDTReadAll(out.get(), &raw) == 0) {
            KLOGE("Failed to read process output");
            return false;
        }
        text.reset(raw);
    }
    return updt::kpti_setting_answer(text.get(), enabled);
}

// The peer's host name from the cluster tool's first line, without its last character.
bool remote_name(const char *tool, char (&name)[1024])
{
    tool_output out = query(tool, "--remote-name");
    if (!out || !KLIBCProcFgets(name, sizeof name, out.get()) || name[0] == '\0' || name[0] == '\n') return false;
    name[std::strlen(name) - 1] = '\0';
    return true;
}

}  // namespace

bool updt::kpti_setting_answer(const char *text, bool *enabled)
{
    std::unique_ptr<json_object, decltype(&json_object_put)> root{json_tokener_parse(text), json_object_put};
    json_object *data = nullptr, *setting = nullptr;
    if (!root || !json_object_is_type(root.get(), json_type_object) ||
        !json_object_object_get_ex(root.get(), "data", &data) || !json_object_is_type(data, json_type_object) ||
        !json_object_object_get_ex(data, "enable_spectre_meltdown_mitigation", &setting) ||
        !json_object_is_type(setting, json_type_boolean)) {
        KLOGE("Failed to check KPTI resposne");
        return false;
    }
    *enabled = json_object_get_boolean(setting);
    return true;
}

bool updt::webapi_success_answer(const char *text)
{
    std::unique_ptr<json_object, decltype(&json_object_put)> root{json_tokener_parse(text), json_object_put};
    json_object *success = nullptr;
    return root && json_object_is_type(root.get(), json_type_object) &&
           json_object_object_get_ex(root.get(), "success", &success) &&
           json_object_is_type(success, json_type_boolean) && json_object_get_boolean(success);
}

extern "C" {

size_t UPDTReadAll(FILE *stream, char **out)
{
    constexpr size_t kChunk = 1024;
    if (!stream || !out || *out) {
        KLOGE("Bad parameters");
        return 0;
    }
    kest::malloc_ptr<char> buf{static_cast<char *>(std::calloc(kChunk, 1))};
    if (!buf) {
        KLOGE("Can't calloc: %m");
        return 0;
    }
    size_t len = 0;
    for (;;) {
        size_t n = std::fread(buf.get() + len, 1, kChunk, stream);
        len += n;
        if (n == kChunk) {
            auto *grown = static_cast<char *>(std::realloc(buf.get(), len + 2 * kChunk));
            if (!grown) {
                KLOGE("Can't realloc: %m");
                return 0;
            }
            (void)buf.release();
            buf.reset(grown);
            continue;
        }
        if (std::ferror(stream)) {
            KLOGE("Can't read from pipe: %m");
            return 0;
        }
        buf.get()[len] = '\0';
        auto *fitted = static_cast<char *>(std::realloc(buf.get(), len + 1));
        if (!fitted) {
            KLOGE("Can't realloc: %m");
            return 0;
        }
        (void)buf.release();
        *out = fitted;
        return len + 1;
    }
}

int UPDTFormatBuf(char *buf, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, UPDT_FORMAT_BUF_SIZE, format, ap);
    va_end(ap);
    return n < 0 || n >= UPDT_FORMAT_BUF_SIZE ? -1 : n;
}

int UPDTPreHookNotifyPeer(void)
{
    if (!active_node() || package_form()) return 0;
    char peer[1024];
    int prepared = prepare_peer(kBuiltin, peer);
    if (prepared != 0) return prepared < 0 ? -1 : 0;
    char node[sizeof peer + 8];
    std::snprintf(node, sizeof node, "--node=%s", peer);
    if (KLIBCExec("/bin/crm_node", node, "--mesg=UPDT_PRE", nullptr, nullptr) < 0) {
        KLOGE("Failed to send ais to remote");
        return -1;
    }
    return 0;
}

int UPDTPreHookSyncPatchCheck(void)
{
    if (!active_node() || !package_form()) return 0;
    char peer[1024];
    return prepare_peer(kPackage, peer) < 0 ? -1 : 0;
}

int UPDTPreHookCopyRemoteDiskInfo(void)
{
    if (HAIsRunning() == 1 && (!trusted_in_ha_dir(kDiskInfo) ||
                               KLIBCExec("/bin/cp", kDiskInfo, "/var/lib/ha/info_hd.remote", nullptr, nullptr) != 0))
        KLOGE("Failed to copy /tmp/ha/info_hd.remote");
    return 0;
}

int UPDTSetRemoteKpti(int enable)
{
    const bool package = package_form();
    char peer[1024] = {};
    if (!remote_name(package ? "/usr/local/bin/kestha" : kBuiltinTool, peer)) {
        KLOGE("Failed to get remote host name");
        KLOGE("Failed to get remote hostname");
        return 0;
    }
    const int pid = static_cast<int>(::getpid());
    char request[UPDT_FORMAT_BUF_SIZE];
    if (UPDTFormatBuf(request,
                      "API_REQ %8d--exec api=KEST.Core.Hardware.SpectreMeltdown method=set version=1 "
                      "enable_spectre_meltdown_mitigation=%s",
                      pid, enable ? "true" : "false") < 0) {
        KLOGE("Buffer too small");
        return 0;
    }
    if (KLIBCExec(package ? "/usr/local/bin/crm_node" : "/usr/bin/crm_node", "--node", peer, "--mesg", request) < 0) {
        KLOGE("Command failure");
        return 0;
    }
    char answer[UPDT_FORMAT_BUF_SIZE];
    if (UPDTFormatBuf(answer, kKptiAnswerFormat, pid) < 0) {
        KLOGE("Buffer too small");
        return 0;
    }
    constexpr int kChecks = 42;
    bool present = false;
    for (int i = 0; i < kChecks && !(present = KLIBCFileIsRegular(answer) == 1); ++i)
        if (i + 1 < kChecks) ::usleep(250 * 1000);
    if (!present) {
        KLOGE("No response: %s", answer);
        return 0;
    }
    kest::malloc_ptr<char> text;
    {
        kest::unique_file f{trusted_in_ha_dir(answer) ? std::fopen(answer, "re") : nullptr};
        if (!f) {
            KLOGE("Can't open remote response file: %s", answer);
            return 0;
        }
        char *raw = nullptr;
        if (UPDTReadAll(f.get(), &raw) == 0) {
            KLOGE("Can't read remote response: %s", answer);
            return 0;
        }
        text.reset(raw);
    }
    if (updt::webapi_success_answer(text.get())) return 1;
    KLOGE("WebAPI failure: %s", answer);
    return 0;
}

int UPDTPreHookSyncKpti(void)
{
    if (!active_node()) return 0;
    KLOGE("Start synchronizing KPTI setting");
    if (HAHasPassiveServer() == 0) {
        KLOGE("Cluster without passive server, skip synchronizing KPTI setting");
        return 0;
    }
    if (KLIBCFileCheckKeyValue("/etc.defaults/kestinfo.conf", "support_spectre_meltdown_mitigation", "yes", 0) != 1) {
        KLOGE("Do not support KPTI");
        return 0;
    }
    KLOGE("Retrieving KPTI setting");
    bool enabled = false;
    if (!local_kpti(&enabled)) {
        KLOGE("Failed to get local KPTI setting");
        return -1;
    }
    KLOGE("KPTI setting: %s", enabled ? "enabled" : "disabled");
    KLOGE("Setting remote KPTI");
    if (UPDTSetRemoteKpti(enabled) == 0) {
        KLOGE("Failed to set remote KPTI");
        return -1;
    }
    KLOGE("Succeeded in synchronizing KPTI setting");
    return 0;
}

}  // extern "C"
