// The pair's configuration file: any ha.conf (and any cache of it) is read by the single-value
// reader, the whole-file record and the interface list without a fault and within the sizes
// given (guard bytes after every output); a value read once through the cache reads the same.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <kest/ha.h>

#include "fuzz_input.h"

namespace {
constexpr unsigned char kGuard = 0xa5;
constexpr size_t kGuardSize = 16;

// An output buffer of `size` bytes followed by guard bytes.
struct Guarded {
    std::vector<unsigned char> bytes;
    explicit Guarded(size_t size) : bytes(size + kGuardSize, kGuard) {}
    char *data() { return reinterpret_cast<char *>(bytes.data()); }
    int size() const { return static_cast<int>(bytes.size() - kGuardSize); }
    bool guard_intact() const
    {
        for (size_t i = bytes.size() - kGuardSize; i < bytes.size(); ++i)
            if (bytes[i] != kGuard) return false;
        return true;
    }
    // A C string within the buffer.
    bool terminated() const { return std::memchr(bytes.data(), '\0', static_cast<size_t>(size())) != nullptr; }
};

// One value by type and index into a buffer of `size`: the buffer's rules hold; the value, or
// "<fail>".
std::string get(int type, int index, int size)
{
    Guarded buf(static_cast<size_t>(size));
    const int rc = HAConfGet(type, index, buf.data(), size);
    FUZZ_CHECK(buf.guard_intact());
    if (rc != 0) return "<fail>";
    int real = -1;
    FUZZ_CHECK(HAConfMapType(type, &real));
    if (real == HA_CONF_HA_SN_CUSTOM && size == 31) return std::string(buf.data(), 31);  // the raw serial field
    FUZZ_CHECK(buf.terminated());
    return buf.data();
}

// Types worth reading one by one (every real type, and the ones resolved through this node),
// with the indexes that bound the indexed ones.
std::vector<std::pair<int, int>> probes()
{
    std::vector<std::pair<int, int>> out;
    for (int t = 0; t <= HA_CONF_LAST_TYPE; ++t) {
        const bool indexed = (t >= HA_CONF_FIRST_INDEXED && t <= HA_CONF_LAST_REAL) || t >= HA_CONF_LOCAL_MAC;
        for (int i : indexed ? std::vector<int>{0, HA_CONF_INDEX_COUNT - 1} : std::vector<int>{0})
            out.emplace_back(t, i);
    }
    return out;
}
}  // namespace

FUZZ_NO_DISK_SYNC()

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::require_sandbox();
    std::filesystem::create_directories(std::filesystem::path(HA_CONF_PATH).parent_path());
    fuzz::put(HA_RUNNING_FLAG, "");
    fuzz::put(HA_HOSTNAME_SAVED, "nodeB");
    return 0;
}

// Input: ha.conf, "@@", the cache /tmp/.ha.conf (an empty part: no cache).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    auto p = fuzz::parts(data, size, 2);
    fuzz::put(HA_CONF_PATH, p[0]);
    const bool cached = !p[1].empty();
    if (cached)
        fuzz::put(HA_CONF_CACHE_PATH, p[1]);
    else
        ::unlink(HA_CONF_CACHE_PATH);

    // Each value, in a large and a small buffer; without a cache given, the second read comes
    // through the cache the first one filled and must be the same.
    for (auto [type, index] : probes()) {
        const std::string first = get(type, index, HA_CONF_VALUE_SIZE);
        if (first != "<fail>") FUZZ_CHECK(first.size() < HA_CONF_VALUE_SIZE);
        if (!cached && type != HA_CONF_COROSYNC_KEY && type <= HA_CONF_LAST_REAL)
            FUZZ_CHECK(get(type, index, HA_CONF_VALUE_SIZE) == first);
        get(type, index, 8);
        if (type == HA_CONF_HA_SN_CUSTOM) get(type, index, 31);
    }

    // The whole file as one record: every field a C string, nothing written past the record.
    Guarded record(sizeof(HAConfRecord));
    HAConfLoad(reinterpret_cast<HAConfRecord *>(record.data()));
    FUZZ_CHECK(record.guard_intact());

    // The interface list: at most its twelve entries, each a C string, the reserved bytes untouched.
    Guarded list(sizeof(HAConfIfEntry) * HA_CONF_IF_LIST_SIZE);
    const int n = HAConfListInterfaces(reinterpret_cast<HAConfIfEntry *>(list.data()), HA_CONF_IF_LIST_SIZE);
    FUZZ_CHECK(list.guard_intact());
    FUZZ_CHECK(n >= 0 && n <= HA_CONF_IF_LIST_SIZE);
    const auto *entries = reinterpret_cast<const HAConfIfEntry *>(list.data());
    for (int i = 0; i < n; ++i) {
        const HAConfIfEntry &e = entries[i];
        FUZZ_CHECK(strnlen(e.name, sizeof e.name) < sizeof e.name &&
                   strnlen(e.address, sizeof e.address) < sizeof e.address &&
                   strnlen(e.netmask, sizeof e.netmask) < sizeof e.netmask);
    }

    // The typed accessors, with their smallest buffers.
    for (const char *ifname : {"eth0", "bond11", "ovs_eth3", "eth12", "eth"}) {
        Guarded address(20), netmask(20), value(16);
        int enabled = -1;
        if (HAConfGetIfAddress(ifname, address.data(), address.size(), netmask.data(), netmask.size(), &enabled) == 0)
            FUZZ_CHECK(address.terminated() && netmask.terminated() && (enabled == 0 || enabled == 1));
        FUZZ_CHECK(address.guard_intact() && netmask.guard_intact());
        for (int item = HA_IF_ITEM_NAME; item <= HA_IF_ITEM_ENABLED; ++item) {
            if (HAConfGetIfValue(value.data(), value.size(), ifname, item) == 0) FUZZ_CHECK(value.terminated());
            FUZZ_CHECK(value.guard_intact());
        }
    }
    Guarded text(HA_HOSTNAME_SIZE);
    HAConfGetHeartbeatIf(text.data(), 1);
    HAConfGetClusterHostname(text.data(), 16);
    HAConfGetMainIf(text.data(), 16);
    HAConfGetHostname(text.data(), HA_HOSTNAME_SIZE, 0);
    HAConfGetMac(0, text.data(), 18);
    HAConfGetMac(11, text.data(), 18);
    FUZZ_CHECK(text.guard_intact());
    return 0;
}
