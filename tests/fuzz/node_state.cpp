// The pair's node-state files: any node state file gives each host the state words of its last
// line; any status file gives the binding progress the key-value model reads; any address file
// lists an address only on a line of its own; node and cluster status stay in their ranges.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <kest/ha.h>

#include "fuzz_input.h"
#include "kv_model.h"

namespace {

// The state bits of a host: the words after the first ':' of the last line that names it.
int states_of(std::string_view file, std::string_view host)
{
    constexpr std::pair<std::string_view, int> kWords[] = {
        {"UNCLEAN", HA_CRM_UNCLEAN}, {"ONLINE", HA_CRM_ONLINE}, {"OFFLINE", HA_CRM_OFFLINE},
        {"STANDBY", HA_CRM_STANDBY}, {"ONFAIL", HA_CRM_ONFAIL}, {"PENDING", HA_CRM_PENDING},
    };
    int bits = 0;
    for (std::string_view line : model::lines(file)) {
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || line.substr(0, colon) != host) continue;
        bits = 0;
        for (const auto &[word, bit] : kWords)
            if (line.find(word, colon + 1) != std::string_view::npos) bits |= bit;
    }
    return bits;
}

// Whether a line of the address file (read in pieces of 1023 bytes), trimmed, is the address.
bool lists(std::string_view file, std::string_view address)
{
    for (std::string_view piece : fuzz::fgets_pieces(file, 1024)) {
        const size_t first = piece.find_first_not_of(" \t\r\n");
        if (first == std::string_view::npos) continue;
        if (piece.substr(first, piece.find_last_not_of(" \t\r\n") - first + 1) == address) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::require_sandbox();
    for (const char *f : {HA_CONF_PATH, HA_NODE_STATUS_FILE, HA_IP_LOCAL_FILE})
        std::filesystem::create_directories(std::filesystem::path(f).parent_path());
    fuzz::put(HA_RUNNING_FLAG, "");
    fuzz::put(HA_HOSTNAME_SAVED, "nodeB");
    fuzz::put(HA_CONF_PATH, "host0=\"nodeA\"\nhost1=\"nodeB\"\n");
    // The stack's daemons: this process stands in for both.
    const std::string pid = std::to_string(::getpid()) + "\n";
    fuzz::put(HA_COROSYNC_PID_FILE, pid);
    fuzz::put(HA_PACEMAKER_PID_FILE, pid);
    return 0;
}

// Input: the node state file, "@@", the status file, "@@", the local address file, "@@", a host
// name and an address to look up (the same text).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    auto p = fuzz::parts(data, size, 4);
    const std::string_view states = p[0], status = p[1], addresses = p[2];
    const std::string name{p[3].substr(0, p[3].find('\0'))};
    fuzz::put(HA_NODE_STATUS_FILE, states);
    fuzz::put(HA_STATUS_FILE, status);
    fuzz::put(HA_IP_LOCAL_FILE, addresses);

    for (const std::string &host : {std::string("nodeA"), std::string("nodeB"), name})
        FUZZ_CHECK(HANodeReadCrmStates(host.c_str()) == states_of(states, host));
    for (int node : {0, HA_NODE_LOCAL, HA_NODE_REMOTE, HA_NODE_LEFT, HA_NODE_RIGHT, 9}) {
        const int s = HANodeGetStatus(node);
        FUZZ_CHECK(s >= HA_NODE_STATUS_UNKNOWN && s <= HA_NODE_STATUS_ERROR && HANodeStatusName(s));
    }
    const int cluster = HAGetClusterStatus();
    FUZZ_CHECK(cluster >= HA_CLUSTER_ONLINE && cluster <= HA_CLUSTER_ONE_SERVER);
    const int passive = HAHasPassiveServer();
    FUZZ_CHECK(passive >= -1 && passive <= 1);

    // Binding progress: the number the key's value begins with; none without a value (or with
    // one longer than the reader's 1024 bytes).
    for (const char *key : {"BINDING", "UNBINDING"}) {
        auto want = model::get(status, key, false);
        if (want && want->size() >= 1024) want.reset();
        int progress = -1;
        const int rc =
            std::string_view(key) == "BINDING" ? HAGetBindingProgress(&progress) : HAGetUnbindingProgress(&progress);
        if (!want) {
            FUZZ_CHECK(rc == -1 && progress == 0);
            if (std::string_view(key) == "BINDING") FUZZ_CHECK(HAIsBinding() == 0);
            continue;
        }
        FUZZ_CHECK(rc == 0 && progress == static_cast<int>(std::strtol(std::string(*want).c_str(), nullptr, 10)));
        if (std::string_view(key) == "BINDING") FUZZ_CHECK(HAIsBinding() == (progress != 7 ? 1 : 0));
    }

    FUZZ_CHECK(HAIsClusterIp(name.c_str()) == (lists(addresses, name) ? 1 : 0));
    return 0;
}
