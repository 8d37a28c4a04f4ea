/* The cluster library (libkestha) of the two-node high-availability pair: the log line, the
 * flag tests, host names and interface names, priority raising, resource locks, the resource-agent
 * environment; the pair's configuration file "ha.conf"; node and cluster state. */
#ifndef KEST_HA_H
#define KEST_HA_H

#include <stddef.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <syslog.h>

#include <kest/list.h>

#ifdef __cplusplus
#include <string>
#include <utility>
extern "C" {
#endif

/* ---- Basics ------------------------------------------------------------------------------ */

/* Opens the system log (no ident, LOG_PID | LOG_CONS, LOG_USER) and writes one line at `level`
 * (a syslog priority).  The library's lines start with "[HA-%s] %s:%d: ": use the HA_LOG_* macros
 * below, which add the level word, the unit and the line. */
void HALog(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* Bounded formatting: the length written, or -1 when the output failed or did not fit. */
int HASnprintf(char *buf, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));

#define HA_RUNNING_FLAG              "/tmp/.ha.running"
#define HA_NOT_RUNNING_FLAG          "/tmp/.ha.not.running"
#define HA_ROLE_ACTIVE_FLAG          "/tmp/ha_role_active"
#define HA_HOSTNAME_SAVED            "/tmp/.ha.hostname.original"
#define HA_HOSTNAME_SAVED_PERSISTENT "/var/lib/ha/ha.hostname.original"

/* 1 when high availability runs on this appliance, else 0 (a negative answer is cached in
 * /tmp/.ha.not.running). */
int HAIsRunning(void);
/* 1 when high availability runs and this node is the active one, else 0. */
int HAIsRoleActive(void);

#define HA_HOSTNAME_SIZE 64
/* The node's own host name into a buffer of HA_HOSTNAME_SIZE bytes: the saved name first, then
 * the system's.  1 found; 0 the system name is empty; -1 failure. */
int HAGetLocalHostname(char *buf);
/* The system host name cut at its first ".", read under the SDK's "host" lock.  As above. */
int HANetLnxGetHostname(char *buf);

/* Interface kinds, by name prefix. */
#define HA_IF_ETH      0 /* "eth", "ntb_eth" */
#define HA_IF_BOND     1 /* "bond" */
#define HA_IF_OVS_ETH  2 /* "ovs_eth" */
#define HA_IF_OVS_BOND 3 /* "ovs_bond" */
#define HA_IF_OTHER    4
/* The interface's kind (HA_IF_*) from its name's prefix, HA_IF_OTHER when none matches. */
int HAGetIfType(const char *ifname);

/* Priority raising around cluster work inside storage web-API workers. */
#define HA_PRIO_RAISED_NICE          (-15)
#define HA_PRIO_RAISED_IOPRIO        8192 /* class 1 (real time), level 0 */
#define HA_PRIO_RAISED_OOM_SCORE_ADJ (-900)
#define HA_PRIO_RAISED_OOM_ADJ       (-13)
/* 1 when this process is a storage request handler while the cluster runs, else 0. */
int HACheckIfChangePriority(void);
/* 1 read, 0 failed.  An oom value that could not be read is left as it was (INT_MIN = unknown). */
int HAGetPriority(int *nice, int *ioprio, int *oomScoreAdj, int *oomAdj);
/* Sets the process's nice, I/O priority and OOM values; failures are recorded in the error state. */
void HASetPriority(int nice, int ioprio, int oomScoreAdj, int oomAdj);

/* Resource locks: an exclusive flock on a file under /tmp/ha/ per type. */
#define HA_LOCK_SPACE              0
#define HA_LOCK_HDINFOSET          1
#define HA_LOCK_MDINFOSET          2
#define HA_LOCK_IFINFOSET          3
#define HA_LOCK_NODEINFOSET        4
#define HA_LOCK_UPGRADE            5
#define HA_LOCK_KESTLOG_SEND       6
#define HA_LOCK_SPACE_CHECK_TASK   7
#define HA_LOCK_LOAD_OVERVIEW      8
#define HA_LOCK_LOAD_SPACE         9
#define HA_LOCK_CRM_OPERATION      10
#define HA_LOCK_DISK_INFO          11
#define HA_LOCK_HB_OPERATION       12
#define HA_LOCK_USER_ACTION_IMPACT 13
#define HA_LOCK_HOTSPARE_CONF      14
#define HA_LOCK_TYPE_COUNT         15
/* 0 held (the stream stays in *handle until HAResourceUnlock); -1 not held (*handle null).
 * `retry` more tries follow the first, one second apart. */
int HAResourceLock(FILE **handle, int type, int retry);
/* 0 once *handle is unlocked and closed (then NULL), -1 when there is none. */
int HAResourceUnlock(FILE **handle);

/* PATH with the package's directories and OCF_ROOT for resource agents.  0, or -1. */
int HASetupOcfEnv(void);

/* Removes the first line of the file at `path` and hands it back in buf (line end included,
 * bounded by size).  0, or -1. */
int HAPopFirstLine(char *buf, size_t size, const char *path);

/* ---- The pair's configuration file ------------------------------------------------------- */

#define HA_CONF_PATH         "/usr/kest/etc/packages/ClusterPair/ha.conf"
#define HA_CONF_DEFAULT_PATH "/var/packages/ClusterPair/target/etc/ha.conf"
#define HA_CONF_CACHE_PATH   "/tmp/.ha.conf"

/* Configuration types: 0-40 real (30-40 indexed 0-11), 41-48 virtual (this node / other node). */
enum {
    HA_CONF_DRBD_IF = 0,
    HA_CONF_DRBD_IF_ORIGIN = 1,
    HA_CONF_DRBD_IP0 = 2,
    HA_CONF_DRBD_IP1 = 3,
    HA_CONF_DRBD_NETMASK = 4,
    HA_CONF_DRBD_BOND_MODE_ORIGIN = 5,
    HA_CONF_DRBD_MTU_ORIGIN = 6,
    HA_CONF_HOST0 = 7,
    HA_CONF_HOST1 = 8,
    HA_CONF_IP0 = 9,
    HA_CONF_IP1 = 10,
    HA_CONF_PING_SERV_IP = 11,
    HA_CONF_COROSYNC_KEY = 12,
    HA_CONF_HA_SN = 13,
    HA_CONF_HA_SN_CUSTOM = 14,
    HA_CONF_HA_MODEL = 15,
    HA_CONF_HA_UNIQUE = 16,
    HA_CONF_HA_HOSTNAME = 17,
    HA_CONF_HA_IF_MAIN = 18,
    HA_CONF_HA_GATEWAY = 19,
    HA_CONF_BEGIN_TIME = 20,
    HA_CONF_IS_HYBRID = 21,
    HA_CONF_MODEL_GROUP = 22,
    HA_CONF_MODEL0 = 23,
    HA_CONF_MODEL1 = 24,
    HA_CONF_MAXDISKS0 = 25,
    HA_CONF_MAXDISKS1 = 26,
    HA_CONF_SN0 = 27,
    HA_CONF_SN1 = 28,
    HA_CONF_LAN_NUM = 29,
    HA_CONF_HA_IF = 30,
    HA_CONF_HA_IP = 31,
    HA_CONF_HA_NETMASK = 32,
    HA_CONF_HA_IF_ENABLED = 33,
    HA_CONF_HA_BOND_IF = 34,
    HA_CONF_HA_BOND_IP = 35,
    HA_CONF_HA_BOND_NETMASK = 36,
    HA_CONF_HA_BOND_IF_ENABLED = 37,
    HA_CONF_HA_MAC = 38,
    HA_CONF_MAC0 = 39,
    HA_CONF_MAC1 = 40,
    HA_CONF_LOCAL_DRBD_IP = 41,
    HA_CONF_REMOTE_DRBD_IP = 42,
    HA_CONF_LOCAL_HOST = 43,
    HA_CONF_REMOTE_HOST = 44,
    HA_CONF_LOCAL_IP = 45,
    HA_CONF_REMOTE_IP = 46,
    HA_CONF_LOCAL_MAC = 47,
    HA_CONF_REMOTE_MAC = 48,
    HA_CONF_INVALID = 49
};
#define HA_CONF_LAST_REAL     40
#define HA_CONF_LAST_TYPE     48
#define HA_CONF_FIRST_INDEXED 30
#define HA_CONF_INDEX_COUNT   12
#define HA_CONF_KEY_SIZE      32
#define HA_CONF_VALUE_SIZE    1024

/* The whole file as one record. */
typedef struct HAConfRecord {
    char drbd_if[16];
    char drbd_if_origin[16];
    char drbd_ip0[20];
    char drbd_ip1[20];
    char drbd_netmask[20];
    char drbd_bond_mode_origin[2];
    char drbd_mtu_origin[6];
    char host0[64];
    char host1[64];
    char ip0[20];
    char ip1[20];
    char ping_serv_ip[20];
    char corosync_key[10];
    char ha_sn[36];
    char ha_sn_custom[32];
    char ha_model[16];
    char ha_unique[64];
    char ha_hostname[64];
    char ha_if_main[16];
    char ha_gateway[20];
    char ha_if[12][16];
    char ha_ip[12][20];
    char ha_netmask[12][20];
    char ha_if_enabled[12][8];
    char ha_bond_if[12][16];
    char ha_bond_ip[12][20];
    char ha_bond_netmask[12][20];
    char ha_bond_if_enabled[12][8];
    char ha_mac[12][18];
    char mac0[12][18];
    char mac1[12][18];
    char begin_time[32];
    char is_hybrid[8];
    char model_group[16];
    char model0[64];
    char model1[64];
    char maxdisks0[4];
    char maxdisks1[4];
    char sn0[16];
    char sn1[16];
    char lan_num[8];
} HAConfRecord;

/* One entry of the interface list. */
typedef struct HAConfIfEntry {
    char name[16];
    char address[20];
    char netmask[20];
    char reserved[4]; /* not filled by the list */
} HAConfIfEntry;
#define HA_CONF_IF_LIST_SIZE 12

/* Interface value items of HAConfGetIfValue. */
#define HA_IF_ITEM_NAME    0
#define HA_IF_ITEM_ADDRESS 1
#define HA_IF_ITEM_NETMASK 2
#define HA_IF_ITEM_ENABLED 3

/* true with *realType the stored type (a per-host type mapped by this node's direction), false when it cannot be. */
bool HAConfMapType(int type, int *realType);
/* true with the key of the type (and index, for indexed types) in key, false on bad arguments. */
bool HAConfKeyName(int realType, int index, char *key /* HA_CONF_KEY_SIZE */);
/* true with the key's value in value, false when the file or the key is missing, or the value does not fit. */
bool HAConfReadKey(const char *path, const char *key, char *value /* HA_CONF_VALUE_SIZE */);
/* 0 this node is host0; 1 it is not; -1 cannot tell. */
int HAConfGetHostDirection(void);
/* 0 with the setting in buf (the cache read first for cached types), -1 when it cannot be read. */
int HAConfGet(int type, int index, char *buf, int size);
/* 0 when the setting is written (and to the cache, for cached types), -1 on error or an unstorable value. */
int HAConfSet(int type, int index, const char *value);
/* 0 when the setting's key and value are put into *hash, -1 on error or an unstorable value. */
int HAConfHashSet(SzHash **hash, int realType, const char *value, int index);
/* 0 when every setting of hash is written to the file (the cache then dropped), -1 on error. */
int HAConfCommitHash(SzHash *hash);
/* 0 when at least one setting was read into the record, -1 when none was or on error. */
int HAConfLoad(HAConfRecord *record);
/* 0 when every setting of the record (except the cluster key) is written, -1 on error. */
int HAConfSave(const HAConfRecord *record);
/* 0 when the settings are back to their defaults (or emptied without a default file), -1 on error. */
int HAConfReset(void);
/* 0 when the remote host's settings are cleared, -1 at the first that cannot be. */
int HAConfCleanRemote(void);
/* Enabled interfaces, then the enabled bond of the same index, for indexes 0-11; at most
 * `capacity` (which must be HA_CONF_IF_LIST_SIZE) entries.  The count, or -1. */
int HAConfListInterfaces(HAConfIfEntry *entries, int capacity);

/* 0 with the heartbeat interface's name in buf, -1 on error. */
int HAConfGetHeartbeatIf(char *buf, int size);
/* 0 with the cluster's host name in buf, -1 on error. */
int HAConfGetClusterHostname(char *buf, int size);
/* 0 when the cluster's host name is stored, -1 on error. */
int HAConfSetClusterHostname(const char *hostname);
/* 0 with the local (or remote) node's name (the system's own while the cluster is off), -1 on error. */
int HAConfGetHostname(char *buf, int size /* at least HA_HOSTNAME_SIZE */, int local);
/* 0 with the interface's item (HA_IF_ITEM_*) from the settings in buf, -1 on error. */
int HAConfGetIfValue(char *buf, int size, const char *ifname, int item);
/* 0 with the main interface's name in buf while the cluster runs, -1 otherwise or on error. */
int HAConfGetMainIf(char *buf, int size);
/* 0 with the interface's address, netmask and enabled flag while the cluster runs, -1 otherwise or on error. */
int HAConfGetIfAddress(const char *ifname, char *address, int addressSize, char *netmask, int netmaskSize,
                       int *enabled);
/* 0 with the interface's MAC ("xx:xx:..."; the cluster's setting, else the device's) in buf, -1 on error. */
int HAConfGetMac(unsigned index, char *buf, int size);

/* ---- Node and cluster state -------------------------------------------------------------- */

#define HA_COROSYNC_PID_FILE    "/var/run/corosync.pid"
#define HA_PACEMAKER_PID_FILE   "/var/run/pacemaker.pid"
#define HA_NODE_STATUS_FILE     "/tmp/ha/ha_node_status"
#define HA_SAFEMODE_FILE        "/var/lib/ha/ha.safemode.info"
#define HA_STATUS_FILE          "/tmp/.ha.status"
#define HA_PASSIVE_BINDING_FLAG "/tmp/.ha_passive_is_binding"
#define HA_IP_LOCAL_FILE        "/var/lib/ha//ip.local"
#define HA_IP_REMOTE_FILE       "/var/lib/ha//ip.remote"

/* Node types. */
#define HA_NODE_LOCAL  1
#define HA_NODE_REMOTE 2
#define HA_NODE_LEFT   3 /* host0 */
#define HA_NODE_RIGHT  4 /* host1 */

/* State bits of the node state file. */
#define HA_CRM_UNCLEAN 0x02
#define HA_CRM_ONLINE  0x04
#define HA_CRM_OFFLINE 0x08
#define HA_CRM_STANDBY 0x10
#define HA_CRM_ONFAIL  0x20
#define HA_CRM_PENDING 0x40

/* Node status values. */
#define HA_NODE_STATUS_UNKNOWN         0
#define HA_NODE_STATUS_STANDALONE      1
#define HA_NODE_STATUS_NONE            2
#define HA_NODE_STATUS_ONLINE          3
#define HA_NODE_STATUS_WARNING_ONLINE  4
#define HA_NODE_STATUS_WARNING_OFFLINE 5
#define HA_NODE_STATUS_OFFLINE         6
#define HA_NODE_STATUS_ERROR           7

/* Cluster status values. */
#define HA_CLUSTER_ONLINE     1
#define HA_CLUSTER_WARNING    2
#define HA_CLUSTER_ERROR      3
#define HA_CLUSTER_NONE       4
#define HA_CLUSTER_ONE_SERVER 5

/* 1 when the process its pid file names is alive, else 0. */
int HAIsCorosyncRunning(void);
/* 1 when the process its pid file names is alive, else 0. */
int HAIsPacemakerRunning(void);
/* 1 when both corosync and pacemaker run, else 0. */
int HAIsStackRunning(void);
/* The HA_CRM_* bits of the host's last line in the node state file, 0 when none or unreadable. */
int HANodeReadCrmStates(const char *hostname);
/* The node's HA_NODE_STATUS_* value, HA_NODE_STATUS_UNKNOWN when it cannot be told. */
int HANodeGetStatus(int nodeType);
/* The status's name; an unknown status gives the name of HA_NODE_STATUS_UNKNOWN. */
const char *HANodeStatusName(int status);
/* 1 with the node's host name from the settings in buf, 0 when it is empty or cannot be had. */
int HANodeGetHostname(int nodeType, char *buf, int size);
/* The cluster's HA_CLUSTER_* value from both nodes' status (HA_CLUSTER_NONE without a running cluster). */
int HAGetClusterStatus(void);
/* 1 yes, 0 no, -1 cannot tell. */
int HAHasPassiveServer(void);
/* 1 when the cluster runs in safe mode, else 0. */
int HAIsSafeMode(void);
/* 0 with the binding's progress in *progress, -1 when it cannot be read. */
int HAGetBindingProgress(int *progress);
/* 0 with the unbinding's progress in *progress, -1 when it cannot be read. */
int HAGetUnbindingProgress(int *progress);
/* 0 when the binding's progress is stored, -1 on error. */
int HASetBindingProgress(int progress);
/* 0 when the unbinding's progress is stored, -1 on error. */
int HASetUnbindingProgress(int progress);
/* 1 while this node is being bound into a cluster, else 0. */
int HAIsBinding(void);
/* 1 when address is one of the cluster's local or remote addresses while it runs, else 0. */
int HAIsClusterIp(const char *address);
/* Log kinds of HANodeGetSyncLogPath. */
#define HA_SYNC_LOG_HA     0
#define HA_SYNC_LOG_LOGSET 1
/* 0 with the node's sync log path in buf (nothing for other node types), -1 on error or a short buf. */
int HANodeGetSyncLogPath(int nodeType, int kind, char *buf, int size);

#ifdef __cplusplus
}

/* The host name as a string, empty on failure. */
std::string HAGetLocalHostnameString();
/* The kind and the decimal index of an interface name ("eth12" gives (0, 12)).  0, or -1. */
int HAGetIfIndex(const char *ifname, std::pair<int, int> &kindIndex);
/* A variable of the environment into `value`: 0 set; 1 absent (value empty); -1 error. */
int HAGetEnv(const char *name, std::string &value);
/* The path of a process's executable, or an empty string. */
std::string HAGetExePath(pid_t pid);
#endif

/* The library's log lines: "[HA-<word>] <unit>:<line>: <text>". */
#define HA_LOG_AT(prio, word, fmt, ...)                                                                                \
    HALog((prio), "[HA-%s] %s:%d: " fmt, (word), KEST_UNIT, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define HA_ERR(fmt, ...)    HA_LOG_AT(LOG_ERR, "ERROR", fmt __VA_OPT__(, ) __VA_ARGS__)
#define HA_WARN(fmt, ...)   HA_LOG_AT(LOG_WARNING, "WARN", fmt __VA_OPT__(, ) __VA_ARGS__)
#define HA_NOTICE(fmt, ...) HA_LOG_AT(LOG_NOTICE, "NOTICE", fmt __VA_OPT__(, ) __VA_ARGS__)
#define HA_INFO(fmt, ...)   HA_LOG_AT(LOG_INFO, "INFO", fmt __VA_OPT__(, ) __VA_ARGS__)
#define HA_DEBUG(fmt, ...)  HA_LOG_AT(LOG_DEBUG, "DEBUG", fmt __VA_OPT__(, ) __VA_ARGS__)
/* Bad arguments (EINVAL), out of memory (ENOMEM), overflow (ENOBUFS): the error number's text. */
#define HA_ERR_ERRNO(err)   HA_ERR("%s", strerror(err))

#endif
