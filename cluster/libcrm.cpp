// The pair's resource manager driven through its command-line tools: every command is a child
// process with an argument vector (host names, resource names and rule ids are never parsed by a
// shell), and most writes are confirmed by a query repeated a fixed number of times.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdarg>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kest/err.h>
#include <kest/file.h>
#include <kest/ha_crm.h>
#include <kest/list.h>
#include <kest/log.h>
#include <kest/proc.h>
#include <kest/raii.h>
#include <kest/str.h>
#include <sys/wait.h>

#include "ha_internal.h"

namespace {

constexpr int kFlagsQuiet = KFORK_EXEC_DEFAULT;  // 0xBB
constexpr int kFlagsAgent = 0xB3;  // as above, but the environment is kept
constexpr int kRunUntilPasses = 5;
constexpr unsigned kRunUntilPause = 3;
constexpr int kLockRetries = 10;
constexpr int kStandbyTries = 601;
constexpr int kEndPasses = 162;
constexpr int kAllEndPasses = 12;
constexpr unsigned kLongPause = 30;
constexpr int kOfflineChecks = 302;
constexpr int kDeletePasses = 12;
constexpr int kExitNotFound = 234;  // "no such resource" of the appliance's crm_resource
constexpr int kExitNoSuchObject = 105;  // the same answer from today's crm_resource

constexpr std::array<const char *, HA_RULE_COUNT> kRuleIds = {
    "RULE_SYNC_DONE",   "RULE_CONF_SYNC_DONE",        "RULE_SPACE_SYNC",   "RULE_SERV_FAIL", "RULE_MEMSIZE",
    "RULE_PING_SERVER", nullptr /* RULE_SB_<host> */, "RULE_VER_MISMATCH", "RULE_TEMP"};

// The resources that make a node "all synchronised", and those that standby moves away.
constexpr std::array<const char *, 4> kSyncedResources = {HA_RES_CONF_SYNC, HA_RES_INFO_SET, HA_RES_CHECKPOINT_LAST,
                                                          HA_RES_DRBD};
constexpr std::array<const char *, 5> kStandbyResources = {HA_RES_DUMMY_START, HA_RES_CHECKPOINT_LAST, HA_RES_CONF_SYNC,
                                                           HA_RES_DRBD, HA_RES_INFO_SET};

// A value that goes into an XPath string literal: one that holds a quote would end the literal
// and change what the path selects, so it is refused.
bool xpath_safe(const char *value)
{
    return value && std::string_view(value).find_first_of("\"'") == std::string_view::npos;
}

// Formats an XPath into `buf` from values that must be XPath-safe; false when one is not or the
// path does not fit.
template <size_t N, typename... Values>
bool build_xpath(char (&buf)[N], const char *format, Values... values)
{
    if (!(xpath_safe(values) && ...)) return false;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // Every caller passes a literal XPath; it comes in as a parameter so the values are checked
    // in one place.
    return HASnprintf(buf, N, format, values...) >= 0;
#pragma GCC diagnostic pop
}

// Runs a tool with an argument vector and waits: its exit status, or -1.
int exec_wait(std::initializer_list<const char *> args)
{
    std::vector<char *> argv;
    for (const char *a : args) argv.push_back(const_cast<char *>(a));
    argv.push_back(nullptr);
    return KLIBCProcExecv(argv[0], argv.data(), 1);
}

// cibadmin's answer to an XPath query: true when the path matches.
bool cib_query_local(const char *xpath)
{
    return exec_wait({HA_CRM_CIBADMIN, "--query", "--local", "--xpath", xpath}) == 0;
}

// The host name of a node (by node type) into 64 bytes.
bool host_of(int nodeType, char (&host)[HA_HOSTNAME_SIZE])
{
    host[0] = '\0';
    return HANodeGetHostname(nodeType, host, sizeof host) == 1;
}

// The resource lock of the resource manager's writes, held for the life of this object when it
// could be taken.
class crm_lock {
public:
    crm_lock() noexcept : held_(HAResourceLock(&handle_, HA_LOCK_CRM_OPERATION, kLockRetries) == 0) {}
    ~crm_lock()
    {
        if (held_) HAResourceUnlock(&handle_);
    }
    crm_lock(const crm_lock &) = delete;
    crm_lock &operator=(const crm_lock &) = delete;
    bool held() const noexcept { return held_; }

private:
    FILE *handle_ = nullptr;
    bool held_;
};

// Runs the command vector until check(name) == expected (HACrmRunUntil).
int run_until(const char *name, HACrmCheck check, int expected, std::initializer_list<const char *> args)
{
    std::vector<char *> argv;
    for (const char *a : args) argv.push_back(const_cast<char *>(a));
    argv.push_back(nullptr);
    return HACrmRunUntil(name, check, expected, argv.data());
}

bool any_runs_on(const char *host, const auto &resources)
{
    for (const char *r : resources)
        if (HACrmLocateResource(host, r) == 1) return true;
    return false;
}

bool all_run_on(const char *host, const auto &resources)
{
    for (const char *r : resources)
        if (HACrmLocateResource(host, r) != 1) return false;
    return true;
}

}  // namespace

extern "C" int HACrmIsResourceManaged(const char *resource)
{
    char xpath[1024];
    if (!build_xpath(xpath,
                     "//nvpair[@id=\"%s-meta_attributes-is-managed\" and @name=\"is-managed\" and @value=\"false\"]",
                     resource)) {
        HA_ERR("Failed to prepare XPath for query");
        return 1;
    }
    return exec_wait({HA_CRM_CIBADMIN, "-Ql", "--xpath", xpath}) != 0 ? 1 : 0;
}

extern "C" int HACrmHasTargetRole(const char *resource)
{
    char xpath[1024];
    if (!build_xpath(xpath, "//nvpair[@id=\"%s-meta_attributes-target-role\" and @name=\"target-role\"]", resource)) {
        HA_ERR("Failed to prepare XPath for query");
        return 0;
    }
    return exec_wait({HA_CRM_CIBADMIN, "-Ql", "--xpath", xpath}) == 0 ? 1 : 0;
}

extern "C" int HACrmHasConstraintId(const char *id)
{
    char xpath[1024];
    if (!build_xpath(xpath, "//rsc_location[@id='%s']", id)) {
        HA_ERR("Failed to prepare XPath for query");
        return 0;
    }
    return KLIBCExec(HA_CRM_CIBADMIN, "-Ql", "--xpath", xpath, nullptr) == 0 ? 1 : 0;
}

extern "C" bool HACrmGetRuleId(char *id, int ruleType, const char *hostname)
{
    if (!id || ruleType < 0 || ruleType >= HA_RULE_COUNT) return false;
    if (ruleType == HA_RULE_SB) {
        if (!hostname || !*hostname) return false;
        return HASnprintf(id, HA_RULE_ID_SIZE, "RULE_SB_%s", hostname) >= 0;
    }
    return HASnprintf(id, HA_RULE_ID_SIZE, "%s", kRuleIds[static_cast<size_t>(ruleType)]) >= 0;
}

extern "C" int HACrmRunUntil(const char *name, HACrmCheck check, int expected, char *const command[])
{
    if (!check || !command || !command[0]) {
        HA_ERR_ERRNO(EINVAL);
        return 0;
    }
    for (int pass = 1; pass <= kRunUntilPasses; ++pass) {
        KLIBCProcExecv(command[0], command, 1);
        if (check(name) == expected) return 1;
        if (pass < kRunUntilPasses) sleep(kRunUntilPause);
    }
    HA_ERR("check %s timeout", name ? name : "");
    return 0;
}

extern "C" int HACrmSetIpManaged(int managed)
{
    crm_lock lock;
    if (!lock.held()) HA_ERR("Failed to lock file for operating %s", HA_RES_IP);
    run_until(HA_RES_IP, HACrmIsResourceManaged, managed ? 1 : 0,
              {HA_CRM_CRM_RESOURCE, "--resource", HA_RES_IP, "--set-parameter", "is-managed", "--meta",
               "--parameter-value", managed ? "true" : "false"});
    return 0;
}

extern "C" int HACrmUnmanageIp(void)
{
    HA_NOTICE("HA crm unmanage IP");
    return HACrmSetIpManaged(0);
}

extern "C" int HACrmManageIp(void)
{
    HA_NOTICE("HA crm manage IP");
    return HACrmSetIpManaged(1);
}

extern "C" int HACrmIsIpUnmanaged(void) { return HACrmIsResourceManaged(HA_RES_IP) ? 0 : 1; }

extern "C" int HACrmRunIpAgent(int stop)
{
    static constexpr const char *kKey = "OCF_ROOT";
    std::string saved;
    int had = HAGetEnv(kKey, saved);
    if (had < 0) HA_WARN("Failed to get env of key [%s]", kKey);
    // What to put back: the variable as it was, read directly when HAGetEnv could not tell.
    std::optional<std::string> old;
    if (had == 0) {
        old = saved;
    } else if (had < 0) {
        if (const char *v = getenv(kKey)) old = v;
    }
    if (setenv(kKey, HA_CRM_OCF_ROOT, 1) != 0) {
        HA_ERR("Failed to setenv [%s]", kKey);
        return 0;
    }
    const char *action = stop ? "stop" : "start";
    int ret = KLIBCProcExecl(HA_CRM_IP_AGENT, kFlagsAgent, action, static_cast<char *>(nullptr));
    if (ret != 0) HA_ERR("Failed to %s IP, funcRet = %d", action, ret);
    if (!old) {
        if (unsetenv(kKey) != 0) HA_WARN("Failed to unsetenv %s", kKey);
    } else if (setenv(kKey, old->c_str(), 1) != 0) {
        HA_WARN("Failed to setenv %s", kKey);
    }
    return ret == 0 ? 1 : 0;
}

extern "C" int HACrmRestartIp(void)
{
    int result = 0;
    if (KLIBCFileTouch(HA_CRM_SKIP_HOSTNAME_FLAG) != 0) {
        HA_ERR("Failed to stop ip");
        result = -1;
    } else {
        HACrmUnmanageIp();
        if (!HACrmRunIpAgent(1)) {
            HA_ERR("Failed to stop ip");
            result = -1;
        } else if (!HACrmRunIpAgent(0)) {
            HA_ERR("Failed to start ip");
            result = -1;
        } else {
            HACrmManageIp();
        }
    }
    if (unlink(HA_CRM_SKIP_HOSTNAME_FLAG) != 0) HA_WARN("Failed to remove flag [%s]", HA_CRM_SKIP_HOSTNAME_FLAG);
    return result;
}

extern "C" int HACrmHasFailedOps(int nodeType)
{
    char host[HA_HOSTNAME_SIZE];
    if (!host_of(nodeType, host)) return 0;
    // Today's stack keys node_state by the numeric node id and carries the name as uname; the
    // appliance's keys it by the name.  Either names this node.
    char xpath[1024];
    if (!build_xpath(xpath, "//node_state[@id=\"%s\" or @uname=\"%s\"]//nvpair[contains(@id,\"fail-count\")]", host,
                     host)) {
        HA_ERR("Failed to prepare XPath for query");
        return 0;
    }
    HA_INFO("Query failed operations with XPath: %s", xpath);
    return cib_query_local(xpath) ? 1 : 0;
}

extern "C" int HACrmIsNodeExist(int nodeType)
{
    HA_DEBUG("%s: %d", __func__, nodeType);
    char host[HA_HOSTNAME_SIZE];
    if (!host_of(nodeType, host)) return 0;
    char xpath[1024];
    if (!build_xpath(xpath, "//node[@id=\"%s\" or @uname=\"%s\"]", host, host)) {
        HA_ERR("Failed to prepare XPath for query");
        return 0;
    }
    HA_INFO("Query node existence with XPath: %s", xpath);
    return cib_query_local(xpath) ? 1 : 0;
}

extern "C" int HACrmHasConstraint(int nodeType, int ruleType)
{
    if (nodeType == HA_NODE_REMOTE && HAGetClusterStatus() == HA_CLUSTER_ONE_SERVER) return 0;
    char host[HA_HOSTNAME_SIZE];
    if (!host_of(nodeType, host)) {
        HA_ERR("Failed to get host name of node type %d", nodeType);
        return 0;
    }
    char id[HA_RULE_ID_SIZE];
    if (!HACrmGetRuleId(id, ruleType, host)) return 0;
    char xpath[2048];
    if (!build_xpath(xpath, "//rsc_location[@id=\"%s\" and @node=\"%s\"]", static_cast<const char *>(id),
                     static_cast<const char *>(host))) {
        HA_ERR("Failed to prepare XPath for query");
        return 0;
    }
    return exec_wait({HA_CRM_CIBADMIN, "--query", "--xpath", xpath}) == 0 ? 1 : 0;
}

extern "C" int HACrmHasAnyRule(int nodeType)
{
    char host[HA_HOSTNAME_SIZE];
    char sb[HA_RULE_ID_SIZE];
    if (!host_of(nodeType, host) || HASnprintf(sb, sizeof sb, "RULE_SB_%s", host) < 0) {
        HA_ERR("Failed to prepare args");
        return 0;
    }
    char xpath[2048];
    if (!build_xpath(
            xpath,
            "//rsc_location[(@id=\"RULE_SYNC_DONE\" or @id=\"RULE_CONF_SYNC_DONE\" or @id=\"RULE_SPACE_SYNC\" or "
            "@id=\"RULE_SERV_FAIL\" or @id=\"RULE_MEMSIZE\" or @id=\"RULE_PING_SERVER\" or "
            "@id=\"RULE_VER_MISMATCH\" or @id=\"RULE_TEMP\" or @id=\"%s\") and (@node=\"%s\")]",
            static_cast<const char *>(sb), static_cast<const char *>(host))) {
        HA_ERR("Failed to prepare command");
        return 0;
    }
    return KLIBCExec(HA_CRM_CIBADMIN, "--query", "--local", "--xpath", xpath) == 0 ? 1 : 0;
}

extern "C" int HACrmSetConstraint(int add, int nodeType, int ruleType)
{
    char host[HA_HOSTNAME_SIZE] = "";
    if ((add || ruleType == HA_RULE_SB) && !host_of(nodeType, host)) {
        HA_ERR("Failed to get host name of node type %d", nodeType);
        return -1;
    }
    char id[HA_RULE_ID_SIZE];
    if (!HACrmGetRuleId(id, ruleType, host)) return -1;
    // The id and the host name go into an XPath and an XML attribute: a quote in either is refused
    // before anything runs.
    char xpath[HA_RULE_ID_SIZE + 32];
    char xml[HA_RULE_ID_SIZE + 256];
    if (!build_xpath(xpath, "//rsc_location[@id='%s']", static_cast<const char *>(id)) || !xpath_safe(host)) {
        HA_ERR("Failed to get host name of node type %d", nodeType);
        return -1;
    }
    crm_lock lock;
    if (!lock.held()) HA_ERR("Failed to lock for setting constraint");
    if (add) {
        if (HASnprintf(xml, sizeof xml,
                       "<configuration ><constraints ><rsc_location id=\"%s\" node=\"%s\" rsc=\"DUMMY_START\" "
                       "score=\"-INFINITY\"/></constraints></configuration>",
                       id, host) < 0)
            return -1;
        if (!run_until(id, HACrmHasConstraintId, 1, {HA_CRM_CIBADMIN, "--create", "-X", xml})) return -1;
        HA_INFO("Add constraint %s on node %s", id, host);
    } else {
        if (!run_until(id, HACrmHasConstraintId, 0, {HA_CRM_CIBADMIN, "--delete", "--xpath", xpath})) return -1;
        HA_INFO("Remove constraint %s", id);
    }
    return 0;
}

extern "C" int HACrmRemoveConstraints(int nodeType)
{
    HA_NOTICE("crm remove constraint: %d", nodeType);
    for (int rule = 0; rule < HA_RULE_COUNT; ++rule) HACrmSetConstraint(0, nodeType, rule);
    return 0;
}

extern "C" int HACrmCleanState(void)
{
    crm_lock lock;
    if (!lock.held()) HA_ERR("Failed to lock for clean state");
    run_until("cli-standby-DUMMY_START", HACrmHasConstraintId, 0,
              {HA_CRM_CRM, "configure", "delete", "cli-standby-DUMMY_START"});
    run_until("cli-prefer-DUMMY_START", HACrmHasConstraintId, 0,
              {HA_CRM_CRM, "configure", "delete", "cli-prefer-DUMMY_START"});
    for (const char *r : {HA_RES_INFO_SET, HA_RES_CONF_SYNC, HA_RES_CHECKPOINT_LAST, HA_RES_DRBD})
        run_until(r, HACrmHasTargetRole, 0,
                  {HA_CRM_CRM_RESOURCE, "--resource", r, "--delete-parameter", "target-role", "--meta"});
    run_until(HA_RES_DRBD, HACrmIsResourceManaged, 1,
              {HA_CRM_CRM_RESOURCE, "--resource", HA_RES_DRBD, "--delete-parameter", "is-managed", "--meta"});
    return 0;
}

extern "C" int HACrmBumpEpoch(void) { return KLIBCExec(HA_CRM_CIBADMIN, "--bump", nullptr, nullptr, nullptr); }

extern "C" int HACrmLocateResource(const char *hostname, const char *resource)
{
    if (!resource) {
        KERR(KERR_BAD_PARAMETER);
        return 0;
    }
    if (!HAIsStackRunning()) return 0;
    FILE *out =
        KLIBCProcPopen(HA_CRM_CRM_RESOURCE, "r", "--resource", resource, "--locate", static_cast<char *>(nullptr));
    if (!out) {
        HA_ERR("Failed to get resource location of %s", resource);
        return 0;
    }
    bool there = false, anywhere = false;
    char line[1024];
    while (fgets(line, sizeof line, out)) {
        std::string_view l(line);
        while (!l.empty() && std::string_view(" \t\r\n").find(l.front()) != std::string_view::npos) l.remove_prefix(1);
        while (!l.empty() && std::string_view(" \t\r\n").find(l.back()) != std::string_view::npos) l.remove_suffix(1);
        size_t colon = l.find(':');
        if (l.empty() || colon == std::string_view::npos) continue;
        std::string_view host = colon + 2 <= l.size() ? l.substr(colon + 2) : std::string_view{};
        host = host.substr(0, host.find_first_of(" \t"));
        if (host.empty()) continue;
        anywhere = true;
        if (hostname && host == hostname) there = true;
    }
    const bool read_failed = ferror(out) != 0;
    int status = KLIBCProcPclose(out);
    if (status != -1 && WIFEXITED(status) &&
        (WEXITSTATUS(status) == kExitNotFound || WEXITSTATUS(status) == kExitNoSuchObject))
        return 0;  // no such resource: it runs nowhere
    if (read_failed || status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        HA_ERR("Failed to get resource location of %s", resource);
        return 0;
    }
    return (hostname ? there : anywhere) ? 1 : 0;
}

extern "C" int HACrmIsResourceRunning(const char *resource) { return HACrmLocateResource(nullptr, resource); }

extern "C" int HACrmListNodes(SzList **names)
{
    if (!names || !*names) {
        HA_ERR_ERRNO(EINVAL);
        return -1;
    }
    FILE *out = KLIBCProcPopen(HA_CRM_CRM_NODE, "r", "--list", static_cast<char *>(nullptr));
    if (!out) return -1;
    int count = 0;
    bool ok = true;
    char line[1024];
    while (fgets(line, sizeof line, out)) {
        SzList *fields = KLIBCSzListAlloc(4);
        if (!fields) {
            ok = false;
            break;
        }
        kest::scope_exit free_fields([&] { KLIBCSzListFree(fields); });
        if (KLIBCStrTok(line, " \t\r\n", &fields) != 3) continue;
        const char *name = KLIBCSzListGet(fields, 1);
        if (std::string_view(KLIBCSzListGet(fields, 2)) == "lost") continue;
        if (KLIBCSzListAppend(names, name) < 0) {
            ok = false;
            break;
        }
        ++count;
    }
    int status = KLIBCProcPclose(out);
    if (!ok || status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return count;
}

extern "C" int HACrmNodeOnline(int nodeType)
{
    char host[HA_HOSTNAME_SIZE];
    if (!host_of(nodeType, host)) return 1;
    if (HANodeGetStatus(nodeType) <= HA_NODE_STATUS_ONLINE) {
        HA_DEBUG("Remote node is online");
        return 1;
    }
    auto online = [&] {
        KLIBCProcExecl(HA_CRM_CRM, kFlagsQuiet, "node", "online", host, static_cast<char *>(nullptr));
    };
    KLIBCProcExecl(HA_CRM_CRM, kFlagsQuiet, "-F", "node", "clearstate", host, static_cast<char *>(nullptr));
    online();
    int retry = 0;
    for (;;) {
        int status = HANodeGetStatus(nodeType);
        bool to_sleep = false;
        if (status == HA_NODE_STATUS_ONLINE) {
            sleep(10);
            status = HANodeGetStatus(nodeType);
            if (status == HA_NODE_STATUS_ONLINE) break;
            HA_NOTICE("node online retry: %d", retry);
            if (retry == 3) {
                online();
                retry = 4;
                to_sleep = true;
            }
        } else if (status <= HA_NODE_STATUS_NONE) {
            break;
        }
        // Past the last retry the wait ends, also when the node went online in between.
        if (!to_sleep && retry >= 4) {
            HA_ERR("node online timeout: %d", status);
            break;
        }
        sleep(10);
        ++retry;
        online();
    }
    return 1;
}

extern "C" int HACrmStandby(int nodeType)
{
    char host[HA_HOSTNAME_SIZE];
    if (!host_of(nodeType, host)) return 0;
    HA_DEBUG("%s %d", __func__, nodeType);
    // Without the stack nothing can move: "nothing runs there" would only mean "no answer".
    if (!HAIsStackRunning()) {
        HA_ERR("crm standby failed, cluster stack not running (host: %s)", host);
        return 0;
    }
    KLIBCExec(HA_CRM_CRM, "node", "standby", host, nullptr);
    int tries = 0;
    bool left = true;
    while (any_runs_on(host, kStandbyResources)) {
        if (tries == kStandbyTries) {
            left = false;
            break;
        }
        KLIBCExec(HA_CRM_CRM, "node", "standby", host, nullptr);
        sleep(1);
        ++tries;
    }
    if (left && !HAIsStackRunning()) {
        HA_ERR("crm standby failed, cluster stack not running (host: %s)", host);
        return 0;
    }
    if (!left) {
        char marker[256];
        if (HASnprintf(marker, sizeof marker, "%s-%s", HA_CRM_STANDBY_FAILED, host) >= 0) KLIBCFileTouch(marker);
        HA_ERR("crm standby timeout (host: %s)", host);
        KLIBCExec(HA_CRM_CRM, "-F", "node", "clearstate", host);
        return 0;
    }
    if (HACrmHasFailedOps(HA_NODE_LOCAL)) {
        HA_ERR("Local has failed CRM operation");
        return 0;
    }
    return 1;
}

extern "C" int HACrmWaitAllEnd(void)
{
    char host[HA_HOSTNAME_SIZE];
    if (HAConfGet(HA_CONF_LOCAL_HOST, 0, host, sizeof host) != 0) {
        HA_ERR("Failed to get local hostname");
        return 0;
    }
    for (int pass = 1; pass <= kEndPasses; ++pass) {
        if (HACrmLocateResource(nullptr, HA_RES_DUMMY_END)) break;
        if (HACrmHasFailedOps(HA_NODE_LOCAL)) {
            HA_ERR("Local has failed operation");
            return 0;
        }
        if (pass == kEndPasses) {
            HA_ERR("Timed out on checking %s", HA_RES_DUMMY_END);
            break;
        }
        sleep(kLongPause);
    }
    if (HACrmLocateResource(host, HA_RES_DUMMY_END)) return 1;
    for (int pass = 1; pass <= kAllEndPasses; ++pass) {
        if (all_run_on(host, kSyncedResources)) return 1;
        if (HACrmHasFailedOps(HA_NODE_LOCAL)) {
            HA_ERR("Local has failed operation");
            return 0;
        }
        if (pass < kAllEndPasses) sleep(kLongPause);
    }
    HA_ERR("Timed out on checking all end, try to online again");
    HACrmNodeOnline(HA_NODE_LOCAL);
    return 0;
}

namespace {

// Whether a host is among the nodes the stack lists: 1 listed, 0 not, -1 no list.
int listed(const char *host)
{
    kest::ha::owned_list names(16);
    if (!names.p || HACrmListNodes(&names.p) < 0) return -1;
    return KLIBCSzListFind(names.p, host) >= 0 ? 1 : 0;
}

}  // namespace

extern "C" int HAUnbindRemote(const char *text)
{
    HA_WARN("HAUnbindRemote");
    char host[HA_HOSTNAME_SIZE] = "";
    if (HAConfGet(HA_CONF_REMOTE_HOST, 0, host, sizeof host) != 0) {
        HA_ERR("Failed to get remote hostname");
        return -1;
    }
    if (!host[0]) {
        HA_WARN("No remote already");
        HACrmRemoveConstraints(HA_NODE_REMOTE);
        return -1;
    }
    // The name goes into the XML of the node records removed below: a quote would end the
    // attribute there, so such a name is refused before anything runs.
    if (!xpath_safe(host)) {
        HA_ERR("Failed to get remote hostname");
        return -1;
    }
    char message[1024];
    if (!text || HASnprintf(message, sizeof message, "UNBIND  %s", text) < 0) {
        HA_ERR("Failed to prepare ais msg [%s]", text ? text : "");
        return -1;
    }
    char address[20];
    if (HAConfGet(HA_CONF_REMOTE_DRBD_IP, 0, address, sizeof address) != 0) {
        HA_ERR("Failed to get remote hostname");
        return -1;
    }
    const char *id = std::string_view(address) == HA_NODE_FIRST_DRBD_IP ? HA_NODE_ID_FIRST : HA_NODE_ID_SECOND;
    exec_wait({HA_CRM_CRM_NODE, "--node", id, "--mesg", message});

    int check = 1;
    for (;; ++check) {
        int status = HANodeGetStatus(HA_NODE_REMOTE);
        if (status != HA_NODE_STATUS_ONLINE && status != HA_NODE_STATUS_WARNING_ONLINE) break;
        if (check == kOfflineChecks) {
            HA_ERR("Timed out on waiting remote offline: %s", host);
            break;
        }
        if (check % 30 == 0) HA_NOTICE("waiting remote offline:%s:%d....", host, status);
        sleep(1);
    }
    for (check = 1;; ++check) {
        int is_listed = listed(host);
        if (is_listed < 0) {
            HA_ERR("Failed to get all locations");
            break;
        }
        if (!is_listed) break;
        if (check == kOfflineChecks) {
            HA_ERR("Timed out on waiting remote lost: %s", host);
            break;
        }
        if (check % 30 == 0) HA_NOTICE("waiting remote lost:%s...", host);
        sleep(1);
    }

    char node_xml[HA_HOSTNAME_SIZE + 32], state_xml[HA_HOSTNAME_SIZE + 32], member_key[HA_HOSTNAME_SIZE + 64];
    HASnprintf(node_xml, sizeof node_xml, "<node uname=\"%s\"/>", host);
    HASnprintf(state_xml, sizeof state_xml, "<node_state uname=\"%s\"/>", host);
    HASnprintf(member_key, sizeof member_key, "runtime.totem.pg.mrp.srp.members.%s", host);
    bool deleted = false;
    for (int pass = 1; pass <= kDeletePasses && !deleted; ++pass) {
        exec_wait({HA_CRM_CRM, "-F", "node", "fence", host});
        exec_wait({HA_CRM_CRM, "-F", "node", "clearstate", host});
        exec_wait({HA_CRM_CRM, "node", "delete", host});
        exec_wait({HA_CRM_CRM_NODE, "-R", id, "--force"});
        // -o and -X: the scope and XML options under the spellings every cibadmin accepts.
        exec_wait({HA_CRM_CIBADMIN, "--delete", "-o", "nodes", "-X", node_xml});
        exec_wait({HA_CRM_CIBADMIN, "--delete", "-o", "status", "-X", state_xml});
        exec_wait({HA_CRM_OBJCTL, "-d", member_key});
        int is_listed = listed(host);
        if (is_listed < 0) HA_ERR("Failed to get all locations");
        if (is_listed == 0) {
            sleep(kLongPause);
            is_listed = listed(host);
            if (is_listed < 0) HA_ERR("Failed to get all locations");
            if (is_listed == 0) deleted = true;
        }
        if (!deleted && pass == kDeletePasses)
            HA_ERR("Timed out on waiting remote info deleted: %s", host);
        else if (!deleted)
            sleep(kLongPause);
    }
    HACrmRemoveConstraints(HA_NODE_REMOTE);
    return 0;
}

extern "C" int HANodeGetSyncProgress(int nodeType)
{
    if (nodeType != HA_NODE_LOCAL && nodeType != HA_NODE_REMOTE) return HA_SYNC_NONE;
    if (!HAIsRunning() || HANodeGetStatus(nodeType) != HA_NODE_STATUS_ONLINE) return HA_SYNC_NONE;
    if (HAIsSafeMode()) return HA_SYNC_SAFE_MODE;
    char host[HA_HOSTNAME_SIZE];
    if (!host_of(nodeType, host)) {
        HA_ERR("Failed to get node's hostname");
        return HA_SYNC_NONE;
    }
    if (HACrmLocateResource(host, HA_RES_DUMMY_END)) return HA_SYNC_END;
    if (HACrmLocateResource(host, HA_RES_DUMMY_START)) return HA_SYNC_STARTED;
    if (all_run_on(host, kSyncedResources)) return HA_SYNC_ALL_SYNCED;
    return HA_SYNC_OTHER;
}

extern "C" int HANodeGetSyncProgressLocal(void)
{
    kest::ha::priority_raise raise;
    return HANodeGetSyncProgress(HA_NODE_LOCAL);
}

extern "C" int HAConfSetIfConfig(const char *ifname, const char *address, const char *netmask, int enabled)
{
    kest::ha::priority_raise raise;
    if (!ifname || !address || !netmask) {
        HA_ERR_ERRNO(EINVAL);
        return -1;
    }
    if (!HAIsRunning()) {
        HA_ERR("ha not runnign");
        return -1;
    }
    std::pair<int, int> kind_index;
    if (HAGetIfIndex(ifname, kind_index) != 0) {
        HA_ERR("Failed to parse interface %s", ifname);
        return -1;
    }
    const bool bond = kind_index.first == HA_IF_BOND || kind_index.first == HA_IF_OVS_BOND;
    const int base = bond ? HA_CONF_HA_BOND_IF : HA_CONF_HA_IF;
    const int idx = kind_index.second;
    auto set = [&](int type, const char *value) {
        if (HAConfSet(type, idx, value) != 0) HA_ERR("Failed to set config:%d. idx:%d.", type, idx);
    };
    if (enabled == 1) {
        set(base, ifname);
        set(base + 1, address);
        set(base + 2, netmask);
    }
    set(base + 3, enabled ? "true" : "false");
    if (HACrmRestartIp() != 0) {
        HA_ERR("Failed to restart ip.");
        return -1;
    }
    return 0;
}
