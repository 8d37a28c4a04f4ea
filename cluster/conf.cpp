// The pair's configuration file ha.conf: settings named by configuration type, this node and
// the other node resolved through the host direction, a world-readable cache of single values in
// /tmp/.ha.conf that the cluster key never reaches, the whole file as one record, reset, and the
// typed accessors for interfaces and host names.
#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <kest/file.h>
#include <kest/ha.h>
#include <kest/log.h>
#include <kest/proc.h>
#include <kest/raii.h>

#include "ha_internal.h"

namespace {

using kest::ha::owned_hash;
using kest::ha::owned_list;
using kest::ha::priority_raise;

// clang-format off
const char *const kKeys[HA_CONF_LAST_REAL + 1] = {
    "drbd_if", "drbd_if_origin", "drbd_ip0", "drbd_ip1", "drbd_netmask", "drbd_bond_mode_origin",
    "drbd_mtu_origin", "host0", "host1", "ip0", "ip1", "ping_serv_ip", "corosync_key", "ha_sn",
    "ha_sn_custom", "ha_model", "ha_unique", "ha_hostname", "ha_if_main", "ha_gateway", "begin_time",
    "is_hybrid", "model_group", "model0", "model1", "maxdisks0", "maxdisks1", "sn0", "sn1", "lan_num",
    "ha_if", "ha_ip", "ha_netmask", "ha_if_enabled", "ha_bond_if", "ha_bond_ip", "ha_bond_netmask",
    "ha_bond_if_enabled", "ha_mac_", "mac0_", "mac1_",
};

// Virtual types 41-48: the real type when this node is host0, and when it is not.
constexpr int kVirtual[HA_CONF_LAST_TYPE - HA_CONF_LAST_REAL][2] = {
    {HA_CONF_DRBD_IP0, HA_CONF_DRBD_IP1}, {HA_CONF_DRBD_IP1, HA_CONF_DRBD_IP0},
    {HA_CONF_HOST0, HA_CONF_HOST1},       {HA_CONF_HOST1, HA_CONF_HOST0},
    {HA_CONF_IP0, HA_CONF_IP1},           {HA_CONF_IP1, HA_CONF_IP0},
    {HA_CONF_MAC0, HA_CONF_MAC1},         {HA_CONF_MAC1, HA_CONF_MAC0},
};
// clang-format on

bool cacheable(int realType) { return realType != HA_CONF_COROSYNC_KEY; }
bool indexed(int realType) { return realType >= HA_CONF_FIRST_INDEXED && realType <= HA_CONF_LAST_REAL; }

// A value the file can hold as one key="value" line: no line end (which would start another
// key) and no double quote (which would end the quoting early), and short enough to read back.
bool storable(const char *value)
{
    if (std::strpbrk(value, "\"\r\n")) {
        HA_ERR_ERRNO(EINVAL);
        return false;
    }
    if (std::strlen(value) >= HA_CONF_VALUE_SIZE) {
        HA_ERR_ERRNO(ENOBUFS);
        return false;
    }
    return true;
}

// The key of a type given by the caller (real or virtual) and index.
bool key_of(int type, int index, int &realType, char (&key)[HA_CONF_KEY_SIZE])
{
    if (!HAConfMapType(type, &realType)) {
        HA_ERR("Failed to map conf type %d to real conf type", type);
        return false;
    }
    if (!HAConfKeyName(realType, index, key)) {
        HA_ERR("Failed to get the key of conf type %d, idx %d", realType, index);
        return false;
    }
    return true;
}

// The cache is written only as a regular file of root's with one link: a link, FIFO or another
// user's file at its name is removed first (the cache is then rebuilt from the live file).
bool own_cache() { return static_cast<bool>(kest::open_root_file(HA_CONF_CACHE_PATH, O_RDONLY, 0644)); }

void cache_value(const char *key, const char *value)
{
    if (!own_cache() || KLIBCFileSetKeyValue(HA_CONF_CACHE_PATH, key, value, KLIBC_KV_FORMAT) != 1)
        HA_ERR("Failed to set key");
}

}  // namespace

extern "C" bool HAConfMapType(int type, int *realType)
{
    if (!realType || type < 0 || type > HA_CONF_LAST_TYPE) {
        HA_ERR_ERRNO(EINVAL);
        return false;
    }
    if (type <= HA_CONF_LAST_REAL) {
        *realType = type;
        return true;
    }
    int direction = HAConfGetHostDirection();
    if (direction == -1) {
        HA_ERR("Failed to get host direction");
        HA_ERR("Failed to map virtual conf type %d to real conf type", type);
        return false;
    }
    *realType = kVirtual[type - HA_CONF_LAST_REAL - 1][direction];
    return true;
}

extern "C" bool HAConfKeyName(int realType, int index, char *key)
{
    if (!key || realType < 0 || realType > HA_CONF_LAST_REAL ||
        (indexed(realType) && (index < 0 || index >= HA_CONF_INDEX_COUNT))) {
        HA_ERR_ERRNO(EINVAL);
        return false;
    }
    if (indexed(realType))
        std::snprintf(key, HA_CONF_KEY_SIZE, "%s%d", kKeys[realType], index);
    else
        std::snprintf(key, HA_CONF_KEY_SIZE, "%s", kKeys[realType]);
    return true;
}

extern "C" bool HAConfReadKey(const char *path, const char *key, char *value)
{
    if (!path || !key || !value) {
        HA_ERR_ERRNO(EINVAL);
        return false;
    }
    owned_list list{1024};
    owned_hash hash{1024};
    if (!list.p || !hash.p) {
        HA_ERR_ERRNO(ENOMEM);
        KERR(KERR_NO_MEMORY);
        return false;
    }
    if (KLIBCSzListAppend(&list.p, key) < 0) {
        HA_ERR("Failed to push key into list");
        return false;
    }
    if (KLIBCFileGetKeys(path, list.p, &hash.p, "=") != 1) return false;
    const char *v = KLIBCSzHashGetValue(hash.p, key);
    if (!v) {
        HA_ERR("Failed to get value from hash");
        return false;
    }
    if (HASnprintf(value, HA_CONF_VALUE_SIZE, "%s", v) < 0) {
        HA_ERR_ERRNO(ENOBUFS);
        return false;
    }
    return true;
}

extern "C" int HAConfGetHostDirection(void)
{
    priority_raise raise;
    char host0[HA_HOSTNAME_SIZE];
    if (HAConfGet(HA_CONF_HOST0, 0, host0, sizeof host0) != 0) {
        HA_ERR("Failed to get conf %s", "host0");
        return -1;
    }
    char local[HA_HOSTNAME_SIZE];
    if (HAGetLocalHostname(local) != 1) {
        HA_ERR("Failed to get host name");
        return -1;
    }
    return std::strcmp(host0, local) == 0 ? 0 : 1;
}

extern "C" int HAConfGet(int type, int index, char *buf, int size)
{
    if (!buf || size <= 0) {
        HA_ERR_ERRNO(EINVAL);
        return -1;
    }
    int realType = -1;
    char key[HA_CONF_KEY_SIZE];
    if (!key_of(type, index, realType, key)) return -1;

    char value[HA_CONF_VALUE_SIZE] = {};
    const bool cache = cacheable(realType);
    if (!(cache && kest::root_regular(HA_CONF_CACHE_PATH) && HAConfReadKey(HA_CONF_CACHE_PATH, key, value))) {
        if (!HAConfReadKey(HA_CONF_PATH, key, value)) return -1;
        if (cache) cache_value(key, value);
    }
    if (realType == HA_CONF_HA_SN_CUSTOM && size == 31)
        std::memcpy(buf, value, 31);  // the serial field as it is, without a terminator
    else
        std::snprintf(buf, static_cast<size_t>(size), "%s", value);
    return 0;
}

extern "C" int HAConfSet(int type, int index, const char *value)
{
    if (!value) {
        HA_ERR_ERRNO(EINVAL);
        return -1;
    }
    int realType = -1;
    char key[HA_CONF_KEY_SIZE];
    if (!key_of(type, index, realType, key)) return -1;
    if (!storable(value)) return -1;
    if (KLIBCFileSetKeyValue(HA_CONF_PATH, key, value, KLIBC_KV_FORMAT) != 1 ||
        (cacheable(realType) &&
         (!own_cache() || KLIBCFileSetKeyValue(HA_CONF_CACHE_PATH, key, value, KLIBC_KV_FORMAT) != 1))) {
        HA_ERR("Failed to set key: %s", kKeys[realType]);
        return -1;
    }
    return 0;
}

namespace {

// Where each real type lives in the whole-file record: its offset and its width (of one entry
// for the indexed types, whose twelve entries follow each other).
struct Field {
    size_t offset, width;
};
// clang-format off
#define HA_FIELD(m) Field{offsetof(HAConfRecord, m), sizeof(HAConfRecord::m)}
#define HA_FIELDS(m) Field{offsetof(HAConfRecord, m), sizeof(HAConfRecord::m[0])}
constexpr Field kFields[HA_CONF_LAST_REAL + 1] = {
    HA_FIELD(drbd_if),         HA_FIELD(drbd_if_origin), HA_FIELD(drbd_ip0),     HA_FIELD(drbd_ip1),
    HA_FIELD(drbd_netmask),    HA_FIELD(drbd_bond_mode_origin), HA_FIELD(drbd_mtu_origin), HA_FIELD(host0),
    HA_FIELD(host1),           HA_FIELD(ip0),            HA_FIELD(ip1),          HA_FIELD(ping_serv_ip),
    HA_FIELD(corosync_key),    HA_FIELD(ha_sn),          HA_FIELD(ha_sn_custom), HA_FIELD(ha_model),
    HA_FIELD(ha_unique),       HA_FIELD(ha_hostname),    HA_FIELD(ha_if_main),   HA_FIELD(ha_gateway),
    HA_FIELD(begin_time),      HA_FIELD(is_hybrid),      HA_FIELD(model_group),  HA_FIELD(model0),
    HA_FIELD(model1),          HA_FIELD(maxdisks0),      HA_FIELD(maxdisks1),    HA_FIELD(sn0),
    HA_FIELD(sn1),             HA_FIELD(lan_num),        HA_FIELDS(ha_if),       HA_FIELDS(ha_ip),
    HA_FIELDS(ha_netmask),     HA_FIELDS(ha_if_enabled), HA_FIELDS(ha_bond_if),  HA_FIELDS(ha_bond_ip),
    HA_FIELDS(ha_bond_netmask), HA_FIELDS(ha_bond_if_enabled), HA_FIELDS(ha_mac), HA_FIELDS(mac0),
    HA_FIELDS(mac1),
};
#undef HA_FIELD
#undef HA_FIELDS
// clang-format on

char *field_of(HAConfRecord &r, int realType, int index)
{
    return reinterpret_cast<char *>(&r) + kFields[realType].offset +
           kFields[realType].width * static_cast<size_t>(index);
}
const char *field_of(const HAConfRecord &r, int realType, int index)
{
    return reinterpret_cast<const char *>(&r) + kFields[realType].offset +
           kFields[realType].width * static_cast<size_t>(index);
}

// Calls fn(realType, index, key) for every key of the file: the plain ones, then every index of
// the indexed ones.
template <typename F>
void for_each_key(F fn)
{
    char key[HA_CONF_KEY_SIZE];
    for (int t = 0; t <= HA_CONF_LAST_REAL; ++t) {
        const int count = indexed(t) ? HA_CONF_INDEX_COUNT : 1;
        for (int i = 0; i < count; ++i)
            if (HAConfKeyName(t, i, key)) fn(t, i, key);
    }
}

bool is_true(const char *v) { return std::strcmp(v, "true") == 0; }

bool bad_buffer(const void *buf, int size, int least = 1)
{
    if (buf && size >= least) return false;
    HA_ERR_ERRNO(EINVAL);
    return true;
}

}  // namespace

extern "C" int HAConfHashSet(SzHash **hash, int realType, const char *value, int index)
{
    if (!hash || !*hash || !value || realType < 0 || realType > HA_CONF_LAST_REAL) {
        HA_ERR_ERRNO(EINVAL);
        return -1;
    }
    if (indexed(realType) && index < 0) {
        HA_ERR("Invalid index: %d", index);
        return -1;
    }
    char key[HA_CONF_KEY_SIZE];
    if (!HAConfKeyName(realType, index, key) || !storable(value)) return -1;
    if (KLIBCSzHashSetValue(hash, key, value) < 0) {
        // The cluster key is a secret: the system log never holds it.
        HA_ERR("Failed to set hash, key: %s, value: %s", key, cacheable(realType) ? value : "********");
        return -1;
    }
    return 0;
}

extern "C" int HAConfCommitHash(SzHash *hash)
{
    if (!hash) {
        HA_ERR_ERRNO(EINVAL);
        return -1;
    }
    if (KLIBCFileSetKeys(HA_CONF_PATH, hash, nullptr, KLIBC_KV_FORMAT) < 0) {
        HA_ERR("Failed to set keys to ha.conf");
        return -1;
    }
    if (::unlink(HA_CONF_CACHE_PATH) != 0) HA_WARN("Failed to remove " HA_CONF_CACHE_PATH ": %m");
    return 0;
}

extern "C" int HAConfLoad(HAConfRecord *record)
{
    if (!record) {
        HA_ERR_ERRNO(EINVAL);
        return -1;
    }
    bool stored = false;
    for_each_key([&](int type, int index, const char *key) {
        char value[HA_CONF_VALUE_SIZE];
        int r = KLIBCFileGetKeyValue(HA_CONF_PATH, key, value, sizeof value, 0);
        if (r < 0) {
            HA_ERR("Failed to get key:%s", key);
        } else if (r == 0) {
            if (indexed(type))
                HA_ERR("There is no key:%s", key);
            else
                HA_DEBUG("There is no key:%s", key);
        } else {
            std::snprintf(field_of(*record, type, index), kFields[type].width, "%s", value);
            stored = true;
        }
    });
    return stored ? 0 : -1;
}

extern "C" int HAConfSave(const HAConfRecord *record)
{
    if (!record) {
        HA_ERR_ERRNO(EINVAL);
        return -1;
    }
    owned_hash hash{1024};
    if (!hash.p) {
        HA_ERR("Failed to alloc");
        return -1;
    }
    bool ok = true;
    for_each_key([&](int type, int index, const char *key) {
        if (!ok || type == HA_CONF_COROSYNC_KEY) return;  // the cluster key is never written from a record
        const char *f = field_of(*record, type, index);
        const std::string value{f, strnlen(f, kFields[type].width)};
        ok = storable(value.c_str()) && KLIBCSzHashSetValue(&hash.p, key, value.c_str()) >= 0;
        if (!ok) HA_ERR("Failed to set hash, key: %s, value: %s", key, value.c_str());
    });
    if (!ok) return -1;
    if (KLIBCFileSetKeys(HA_CONF_PATH, hash.p, nullptr, KLIBC_KV_FORMAT) < 0) {
        HA_ERR("Failed to set keys to ha.conf");
        return -1;
    }
    return 0;
}

extern "C" int HAConfReset(void)
{
    if (KLIBCFileIsRegular(HA_CONF_DEFAULT_PATH)) {
        if (KLIBCExec("/bin/cp", "-f", HA_CONF_DEFAULT_PATH, HA_CONF_PATH, nullptr) != 0) {
            HA_ERR("Failed to copy ha.conf.");
            return -1;
        }
        return 0;
    }
    owned_hash hash{1024};
    owned_list keys{1024};
    if (!hash.p || !keys.p) {
        HA_ERR("Failed to alloc.");
        return -1;
    }
    if (KLIBCFileGetPair(HA_CONF_PATH, &hash.p) < 0) {
        HA_ERR("Failed to get pair.");
        return -1;
    }
    if (KLIBCSzHashEnumKey(hash.p, &keys.p) < 0) {
        HA_ERR("Failed to enum key.");
        return -1;
    }
    for (int i = 0; i < keys.p->count; ++i) {
        const char *key = KLIBCSzListGet(keys.p, i);
        if (KLIBCSzHashSetValue(&hash.p, key, "") < 0)
            HA_ERR("Failed to set hash key(%s) for empty string value.", key);
    }
    if (KLIBCFileSetKeys(HA_CONF_PATH, hash.p, nullptr, KLIBC_KV_FORMAT) < 0) {
        HA_ERR("Failed to set keys to ha.conf");
        return -1;
    }
    return 0;
}

extern "C" int HAConfCleanRemote(void)
{
    if (HAConfSet(HA_CONF_IS_HYBRID, 0, "false") != 0) {
        HA_ERR("failed to clean is_hybrid.");
        return -1;
    }
    if (HAConfSet(HA_CONF_REMOTE_HOST, 0, "") != 0) {
        HA_ERR("failed to clean remote host.");
        return -1;
    }
    if (HAConfSet(HA_CONF_REMOTE_IP, 0, "") != 0) {
        HA_ERR("failed to clean remote ip.");
        return -1;
    }
    for (int i = 0; i < HA_CONF_INDEX_COUNT; ++i) {
        if (HAConfSet(HA_CONF_REMOTE_MAC, i, "") != 0) {
            HA_ERR("failed to clean remote mac.");
            return -1;
        }
    }
    return 0;
}

extern "C" int HAConfListInterfaces(HAConfIfEntry *entries, int capacity)
{
    priority_raise raise;
    if (!entries || capacity != HA_CONF_IF_LIST_SIZE) {
        HA_ERR_ERRNO(EINVAL);
        return -1;
    }
    std::memset(entries, 0, sizeof(HAConfIfEntry) * HA_CONF_IF_LIST_SIZE);
    int n = 0;
    bool left_out = false;
    // Adds one entry from the name, address and netmask types at index i; the list never grows
    // past its twelve entries.
    auto add = [&](int nameType, int ipType, int maskType, int i, const char *nameFailure) {
        if (n == HA_CONF_IF_LIST_SIZE) {
            left_out = true;
            return;
        }
        HAConfIfEntry &e = entries[n++];
        if (HAConfGet(nameType, i, e.name, sizeof e.name) != 0) {
            e.name[0] = '\0';
            HA_ERR("%s %d.", nameFailure, i);
        }
        if (HAConfGet(ipType, i, e.address, sizeof e.address) != 0) {
            e.address[0] = '\0';
            HA_ERR("Failed to get ip from conf. %d.", i);
        }
        if (HAConfGet(maskType, i, e.netmask, sizeof e.netmask) != 0) e.netmask[0] = '\0';
    };
    char flag[8];
    for (int i = 0; i < HA_CONF_INDEX_COUNT; ++i) {
        if (HAConfGet(HA_CONF_HA_IF_ENABLED, i, flag, sizeof flag) == 0 && is_true(flag))
            add(HA_CONF_HA_IF, HA_CONF_HA_IP, HA_CONF_HA_NETMASK, i, "Failed to get if from conf.");
        if (HAConfGet(HA_CONF_HA_BOND_IF_ENABLED, i, flag, sizeof flag) == 0 && is_true(flag))
            add(HA_CONF_HA_BOND_IF, HA_CONF_HA_BOND_IP, HA_CONF_HA_BOND_NETMASK, i, "Failed to get bond if from conf.");
    }
    if (left_out) HA_WARN("More than %d enabled interfaces; the list holds the first %d", n, n);
    return n;
}

extern "C" int HAConfGetHeartbeatIf(char *buf, int size)
{
    if (bad_buffer(buf, size)) return -1;
    if (HAConfGet(HA_CONF_DRBD_IF, 0, buf, size) != 0) {
        HA_ERR("Failed to get heartbeat interface.");
        return -1;
    }
    return 0;
}

extern "C" int HAConfGetClusterHostname(char *buf, int size)
{
    priority_raise raise;
    if (bad_buffer(buf, size)) return -1;
    if (HAConfGet(HA_CONF_HA_HOSTNAME, 0, buf, size) != 0) {
        HA_ERR("Failed to get host from conf.");
        return -1;
    }
    return 0;
}

extern "C" int HAConfSetClusterHostname(const char *hostname)
{
    priority_raise raise;
    if (bad_buffer(hostname, 1)) return -1;
    if (HAConfSet(HA_CONF_HA_HOSTNAME, 0, hostname) != 0) {
        HA_ERR("Failed to set host to conf");
        return -1;
    }
    return 0;
}

extern "C" int HAConfGetHostname(char *buf, int size, int local)
{
    priority_raise raise;
    if (bad_buffer(buf, size, HA_HOSTNAME_SIZE)) return -1;
    if (HAIsRunning() == 1) {
        if (HAConfGet(local ? HA_CONF_LOCAL_HOST : HA_CONF_REMOTE_HOST, 0, buf, size) != 0) {
            HA_ERR("Failed to get host from conf.");
            return -1;
        }
        return 0;
    }
    if (HANetLnxGetHostname(buf) < 0) {
        HA_ERR("Failed to get hostname." KERR_TRIPLE_FMT, KERR_TRIPLE_ARGS);
        return -1;
    }
    return 0;
}

extern "C" int HAConfGetIfValue(char *buf, int size, const char *ifname, int item)
{
    if (bad_buffer(buf, size) || bad_buffer(ifname, 1)) return -1;
    if (item < HA_IF_ITEM_NAME || item > HA_IF_ITEM_ENABLED) {
        HA_ERR_ERRNO(EINVAL);
        return -1;
    }
    std::pair<int, int> id;
    if (HAGetIfIndex(ifname, id) != 0) return -1;
    const bool bond = id.first == HA_IF_BOND || id.first == HA_IF_OVS_BOND;
    return HAConfGet((bond ? HA_CONF_HA_BOND_IF : HA_CONF_HA_IF) + item, id.second, buf, size);
}

extern "C" int HAConfGetMainIf(char *buf, int size)
{
    priority_raise raise;
    if (bad_buffer(buf, size)) return -1;
    std::memset(buf, 0, static_cast<size_t>(size));
    if (HAIsRunning() != 1) return -1;
    return HAConfGet(HA_CONF_HA_IF_MAIN, 0, buf, size);
}

extern "C" int HAConfGetIfAddress(const char *ifname, char *address, int addressSize, char *netmask, int netmaskSize,
                                  int *enabled)
{
    priority_raise raise;
    if (bad_buffer(ifname, 1) || bad_buffer(address, addressSize) || bad_buffer(netmask, netmaskSize) ||
        bad_buffer(enabled, 1))
        return -1;
    if (HAIsRunning() != 1) return -1;
    std::pair<int, int> id;
    if (HAGetIfIndex(ifname, id) != 0) {
        HA_ERR("Failed to parse interface %s", ifname);
        return -1;
    }
    const bool bond = id.first == HA_IF_BOND || id.first == HA_IF_OVS_BOND;
    if (HAConfGet(bond ? HA_CONF_HA_BOND_IP : HA_CONF_HA_IP, id.second, address, addressSize) != 0) {
        HA_ERR("Failed to get ip from conf. [%s] %d.", ifname, id.second);
        return -1;
    }
    if (HAConfGet(bond ? HA_CONF_HA_BOND_NETMASK : HA_CONF_HA_NETMASK, id.second, netmask, netmaskSize) != 0) {
        HA_ERR("Failed to get netmask from conf. [%s] %d.", ifname, id.second);
        return -1;
    }
    char flag[8];
    if (HAConfGet(bond ? HA_CONF_HA_BOND_IF_ENABLED : HA_CONF_HA_IF_ENABLED, id.second, flag, sizeof flag) != 0) {
        HA_ERR("Failed to get if enabled from conf. [%s] %d.", ifname, id.second);
        return -1;
    }
    *enabled = is_true(flag) ? 1 : 0;
    return 0;
}

extern "C" int HAConfGetMac(unsigned index, char *buf, int size)
{
    priority_raise raise;
    constexpr int kMacText = 18;  // "xx:xx:xx:xx:xx:xx" and its terminator
    if (bad_buffer(buf, size, kMacText)) return -1;
    if (HAIsRunning() == 1) {
        if (index < HA_CONF_INDEX_COUNT && HAConfGet(HA_CONF_HA_MAC, static_cast<int>(index), buf, size) == 0) return 0;
    } else {
        HA_INFO("HA is not running");
    }
    // The interface's own hardware address.
    struct ifreq ifr {};
    std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "ovs_eth%u", index);
    kest::unique_fd sock{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    if (!sock || ::ioctl(sock.get(), SIOCGIFHWADDR, &ifr) != 0) {
        HA_ERR("Failed to get original mac: %s. %s", ifr.ifr_name, std::strerror(errno));
        return -1;
    }
    const auto *m = reinterpret_cast<const unsigned char *>(ifr.ifr_hwaddr.sa_data);
    std::snprintf(buf, static_cast<size_t>(size), "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return 0;
}
