// The sweep of the expired-reply file: any file is rewritten without a fault, every line it keeps
// has the written form, and a reply that no well-formed entry names is never taken off its queue.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "vmcomm.h"

namespace {
constexpr long kWaiting = 42;

// Whether a line names the waiting reply: "42" (leading zeros allowed) and queue 6 ("6", "06").
bool names_waiting(std::string_view file)
{
    for (std::string_view line : fuzz::fgets_pieces(file, 1024)) {
        size_t sp = line.find(' ');
        if (sp == std::string_view::npos) continue;
        std::string_view type = line.substr(0, sp), queue = line.substr(sp + 1);
        queue = queue.substr(0, queue.find_first_of(" \n"));
        auto strip = [](std::string_view s) {
            while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
            return s;
        };
        if (strip(type) == "42" && strip(queue) == "6") return true;
    }
    return false;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::require_sandbox();
    ::mkdir("/tmp/kestguestvmcomm", 0755);
    fuzz::put(VMCOMM_GUEST_KEY_FILE, "");
    return 0;
}

// Input: the expired-reply file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view file{reinterpret_cast<const char *>(data), size};
    VmcommMessage waiting;
    std::memset(&waiting, 0, sizeof waiting);
    waiting.mtype = kWaiting;
    FUZZ_CHECK(vmcomm_msg_send(VMCOMM_QUEUE_REPLY, &waiting) == 0);
    fuzz::put(VMCOMM_EXPIRED_FILE, file);
    vmcomm_msg_sweep_expired();

    VmcommMessage got;
    const bool still = vmcomm_msg_receive(VMCOMM_QUEUE_REPLY, &got, kWaiting, nullptr) >= 0;
    if (!names_waiting(file)) FUZZ_CHECK(still);
    // What the sweep keeps is "<type> <queue> <count>\n".
    const std::string kept = fuzz::get(VMCOMM_EXPIRED_FILE);
    for (std::string_view rest = kept; !rest.empty();) {
        size_t nl = rest.find('\n');
        FUZZ_CHECK(nl != std::string_view::npos);
        std::string_view line = rest.substr(0, nl);
        rest.remove_prefix(nl + 1);
        FUZZ_CHECK(std::count(line.begin(), line.end(), ' ') >= 2);
    }
    for (int q : {VMCOMM_QUEUE_REQUEST, VMCOMM_QUEUE_EXPIRED, VMCOMM_QUEUE_REPLY})
        while (vmcomm_msg_receive(q, &got, 0, nullptr) >= 0) {}
    return 0;
}
