// Node and cluster state as the cluster stack and the package's services leave it in files: the
// stack's pid files, the node state file, safe mode, binding progress, the cluster's addresses
// and the nodes' synchronisation logs.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include <kest/file.h>
#include <kest/ha.h>
#include <kest/log.h>
#include <kest/proc.h>
#include <kest/raii.h>

#include "ha_internal.h"

namespace {

constexpr std::pair<std::string_view, int> kStateWords[] = {
    {"UNCLEAN", HA_CRM_UNCLEAN}, {"ONLINE", HA_CRM_ONLINE}, {"OFFLINE", HA_CRM_OFFLINE},
    {"STANDBY", HA_CRM_STANDBY}, {"ONFAIL", HA_CRM_ONFAIL}, {"PENDING", HA_CRM_PENDING},
};

constexpr int kBindingDone = 7;

// This node's host name and the two configured ones; false when this node's name is unknown
// (the configured ones are then left empty).
struct Names {
    char local[HA_HOSTNAME_SIZE] = {};
    char host0[HA_HOSTNAME_SIZE] = {};
    char host1[HA_HOSTNAME_SIZE] = {};
};

bool read_names(Names &n)
{
    bool ok = HAGetLocalHostname(n.local) == 1;
    if (!ok) {
        HA_ERR("Failed to get host name");
        n.local[0] = '\0';
    }
    if (HAConfGet(HA_CONF_HOST0, 0, n.host0, sizeof n.host0) != 0) n.host0[0] = '\0';
    if (HAConfGet(HA_CONF_HOST1, 0, n.host1, sizeof n.host1) != 0) n.host1[0] = '\0';
    return ok;
}

bool ha_and_stack_up() { return HAIsRunning() == 1 && HAIsStackRunning() == 1; }

int get_progress(const char *key, int *progress)
{
    char value[1024];
    if (KLIBCFileGetKeyValue(HA_STATUS_FILE, key, value, sizeof value, 0) > 0) {
        if (progress) *progress = static_cast<int>(std::strtol(value, nullptr, 10));
        return 0;
    }
    if (progress) *progress = 0;
    return -1;
}

int set_progress(const char *key, int progress)
{
    char value[16];
    std::snprintf(value, sizeof value, "%d", progress);
    return KLIBCFileSetKeyValue(HA_STATUS_FILE, key, value, KLIBC_KV_FORMAT) == 1 ? 0 : -1;
}

// Whether a line of the address file equals the address (lines trimmed of blanks, tabs, CR, LF).
bool lists_address(const char *path, std::string_view address)
{
    kest::unique_file f{std::fopen(path, "re")};
    if (!f) return false;
    char line[1024];
    while (std::fgets(line, sizeof line, f.get())) {
        std::string_view l{line};
        size_t first = l.find_first_not_of(" \t\r\n");
        if (first == std::string_view::npos) continue;
        l = l.substr(first, l.find_last_not_of(" \t\r\n") - first + 1);
        if (l == address) return true;
    }
    return false;
}

}  // namespace

extern "C" int HAIsCorosyncRunning(void) { return KLIBCProcAliveByPidFile(HA_COROSYNC_PID_FILE); }

extern "C" int HAIsPacemakerRunning(void) { return KLIBCProcAliveByPidFile(HA_PACEMAKER_PID_FILE); }

extern "C" int HAIsStackRunning(void)
{
    int corosync = HAIsCorosyncRunning(), pacemaker = HAIsPacemakerRunning();
    if (corosync != pacemaker) HA_ERR("ERROR. corosync:%d. pcmk:%d.", corosync, pacemaker);
    return corosync && pacemaker ? 1 : 0;
}

extern "C" int HANodeReadCrmStates(const char *hostname)
{
    std::unordered_map<std::string, int> states;
    if (kest::unique_file f{std::fopen(HA_NODE_STATUS_FILE, "re")}) {
        char *line = nullptr;
        size_t cap = 0;
        kest::scope_exit free_line{[&] { std::free(line); }};
        ssize_t n;
        while ((n = ::getline(&line, &cap, f.get())) > 0) {
            std::string_view l{line, static_cast<size_t>(n)};
            size_t colon = l.find(':');
            if (colon == std::string_view::npos) continue;
            std::string_view words = l.substr(colon + 1);
            int bits = 0;
            for (const auto &[word, bit] : kStateWords)
                if (words.find(word) != std::string_view::npos) bits |= bit;
            states[std::string(l.substr(0, colon))] = bits;  // a later line of a host wins
        }
    } else {
        HA_ERR("Failed to open " HA_NODE_STATUS_FILE ": %m");
    }
    if (!hostname) {
        HA_ERR_ERRNO(EINVAL);
        return 0;
    }
    auto it = states.find(hostname);
    return it == states.end() ? 0 : it->second;
}

extern "C" int HANodeGetStatus(int nodeType)
{
    if (nodeType == 0) return HA_NODE_STATUS_UNKNOWN;
    if (!ha_and_stack_up())
        return nodeType == HA_NODE_LOCAL || nodeType == HA_NODE_LEFT ? HA_NODE_STATUS_STANDALONE : HA_NODE_STATUS_NONE;
    Names n;
    read_names(n);
    const char *picked = nullptr;
    switch (nodeType) {
    case HA_NODE_LOCAL:
    case HA_NODE_REMOTE: {
        const bool left = std::strcmp(n.host0, n.local) == 0;
        if (!left && std::strcmp(n.host1, n.local) != 0) {
            HA_INFO("Failed to check node %d", nodeType);
            return HA_NODE_STATUS_UNKNOWN;
        }
        picked = (left == (nodeType == HA_NODE_LOCAL)) ? n.host0 : n.host1;
        break;
    }
    case HA_NODE_LEFT:
        picked = n.host0;
        break;
    case HA_NODE_RIGHT:
        picked = n.host1;
        break;
    default:
        return HA_NODE_STATUS_UNKNOWN;
    }
    if (!*picked) return HA_NODE_STATUS_NONE;

    const int bits = HANodeReadCrmStates(picked);
    HA_INFO("node:%d. crmst:0x%x", nodeType, bits);
    if (bits & HA_CRM_ONFAIL) return HA_NODE_STATUS_ERROR;
    if ((bits & ~HA_CRM_UNCLEAN) == HA_CRM_OFFLINE) return HA_NODE_STATUS_OFFLINE;
    if (bits & HA_CRM_OFFLINE) return HA_NODE_STATUS_WARNING_OFFLINE;
    if (bits & HA_CRM_ONLINE) return bits == HA_CRM_ONLINE ? HA_NODE_STATUS_ONLINE : HA_NODE_STATUS_WARNING_ONLINE;
    return HA_NODE_STATUS_UNKNOWN;
}

extern "C" const char *HANodeStatusName(int status)
{
    static const char *const kNames[] = {"unknown",        "standalone",      "none",    "online",
                                         "warning_online", "warning_offline", "offline", "error"};
    return status >= 0 && status < static_cast<int>(std::size(kNames)) ? kNames[status] : kNames[0];
}

extern "C" int HANodeGetHostname(int nodeType, char *buf, int size)
{
    int type;
    switch (nodeType) {
    case HA_NODE_LOCAL:
        type = HA_CONF_LOCAL_HOST;
        break;
    case HA_NODE_REMOTE:
        type = HA_CONF_REMOTE_HOST;
        break;
    case HA_NODE_LEFT:
        type = HA_CONF_HOST0;
        break;
    case HA_NODE_RIGHT:
        type = HA_CONF_HOST1;
        break;
    default:
        type = HA_CONF_INVALID;
        break;
    }
    if (type == HA_CONF_INVALID) {
        HA_ERR_ERRNO(EINVAL);
        return 0;
    }
    if (HAConfGet(type, 0, buf, size) == 0 && buf[0]) return 1;
    HA_DEBUG("Failed to get host");
    return 0;
}

extern "C" int HAGetClusterStatus(void)
{
    if (!ha_and_stack_up()) return HA_CLUSTER_NONE;
    const int a = HANodeGetStatus(HA_NODE_LEFT), b = HANodeGetStatus(HA_NODE_RIGHT);
    if (a == HA_NODE_STATUS_STANDALONE || b == HA_NODE_STATUS_STANDALONE) return HA_CLUSTER_NONE;
    if (a == HA_NODE_STATUS_ONLINE && b == HA_NODE_STATUS_ONLINE) return HA_CLUSTER_ONLINE;
    if (a == HA_NODE_STATUS_ERROR || b == HA_NODE_STATUS_ERROR) return HA_CLUSTER_ERROR;
    if ((a == HA_NODE_STATUS_NONE && b == HA_NODE_STATUS_ONLINE) ||
        (a == HA_NODE_STATUS_ONLINE && b == HA_NODE_STATUS_NONE))
        return HA_CLUSTER_ONE_SERVER;
    return HA_CLUSTER_WARNING;
}

extern "C" int HAHasPassiveServer(void)
{
    switch (HAGetClusterStatus()) {
    case HA_CLUSTER_ONLINE:
    case HA_CLUSTER_WARNING:
        return 1;
    case HA_CLUSTER_ONE_SERVER:
        return 0;
    default:
        return -1;
    }
}

extern "C" int HAIsSafeMode(void)
{
    kest::ha::priority_raise raise;
    return HAIsRunning() == 1 && KLIBCFileIsRegular(HA_SAFEMODE_FILE) ? 1 : 0;
}

extern "C" int HAGetBindingProgress(int *progress)
{
    if (get_progress("BINDING", progress) == 0) return 0;
    HA_ERR("Failed to get binding progress " KERR_TRIPLE_FMT, KERR_TRIPLE_ARGS);
    return -1;
}

extern "C" int HAGetUnbindingProgress(int *progress)
{
    if (get_progress("UNBINDING", progress) == 0) return 0;
    HA_ERR("Failed to get unbinding progress " KERR_TRIPLE_FMT, KERR_TRIPLE_ARGS);
    return -1;
}

extern "C" int HASetBindingProgress(int progress)
{
    if (set_progress("BINDING", progress) == 0) return 0;
    HA_ERR("Failed to set binding progress " KERR_TRIPLE_FMT, KERR_TRIPLE_ARGS);
    return -1;
}

extern "C" int HASetUnbindingProgress(int progress)
{
    if (set_progress("UNBINDING", progress) == 0) return 0;
    HA_ERR("Failed to set unbinding progress " KERR_TRIPLE_FMT, KERR_TRIPLE_ARGS);
    return -1;
}

extern "C" int HAIsBinding(void)
{
    if (kest::root_regular(HA_PASSIVE_BINDING_FLAG)) return 1;
    int progress = 0;
    return kest::root_regular(HA_STATUS_FILE) && HAGetBindingProgress(&progress) == 0 && progress != kBindingDone ? 1
                                                                                                                  : 0;
}

extern "C" int HAIsClusterIp(const char *address)
{
    if (!address || HAIsRunning() != 1) return 0;
    return lists_address(HA_IP_LOCAL_FILE, address) || lists_address(HA_IP_REMOTE_FILE, address) ? 1 : 0;
}

extern "C" int HANodeGetSyncLogPath(int nodeType, int kind, char *buf, int size)
{
    if (nodeType == 0) {
        HA_WARN("Unknown node type");
        return -1;
    }
    if (!ha_and_stack_up()) {
        HA_WARN("HA is not running");
        return -1;
    }
    enum { kNoMatch, kLeft, kRight } side = kNoMatch;
    char local[HA_HOSTNAME_SIZE] = {};
    if (HAGetLocalHostname(local) != 1) {
        HA_ERR("Failed to get host name");
    } else {
        char host0[HA_HOSTNAME_SIZE] = {}, host1[HA_HOSTNAME_SIZE] = {};
        if (HAConfGet(HA_CONF_HOST0, 0, host0, sizeof host0) != 0) host0[0] = '\0';
        if (HAConfGet(HA_CONF_HOST1, 0, host1, sizeof host1) != 0) host1[0] = '\0';
        const bool is0 = std::strncmp(local, host0, HA_HOSTNAME_SIZE) == 0;
        const bool is1 = std::strncmp(local, host1, HA_HOSTNAME_SIZE) == 0;
        switch (nodeType) {
        case HA_NODE_LOCAL:
            side = is0 ? kLeft : is1 ? kRight : kNoMatch;
            break;
        case HA_NODE_REMOTE:
            side = is0 ? kRight : is1 ? kLeft : kNoMatch;
            break;
        case HA_NODE_LEFT:
            side = kLeft;
            break;
        case HA_NODE_RIGHT:
            side = kRight;
            break;
        default:
            return 0;  // nothing to write for other node types
        }
    }
    const char *prefix = kind == HA_SYNC_LOG_HA ? "kestha_" : kind == HA_SYNC_LOG_LOGSET ? "kestlogset_" : nullptr;
    if (!prefix) {
        HA_ERR("Failed to get log prefix");
        return -1;
    }
    if (side == kNoMatch) {
        HA_ERR("Unknown node type: %d", 0);
        return -1;
    }
    if (!buf || size <= 0) {
        HA_ERR_ERRNO(EINVAL);
        return -1;
    }
    return HASnprintf(buf, static_cast<size_t>(size),
                      side == kLeft ? "/var/lib/ha/sync/%sleft.log" : "/var/lib/ha/sync/%sright.log", prefix) < 0
               ? -1
               : 0;
}
