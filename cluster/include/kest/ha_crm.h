/* The cluster library's commands to the pair's resource manager (pacemaker, through its
 * command-line tools): resource location, location constraints, the managed flag and restart of
 * the floating address, standby and online, removal of the other node, synchronisation progress
 * and the change of an interface's settings.  Every command is a child process; most writes are
 * confirmed by a query repeated a fixed number of times. */
#ifndef KEST_HA_CRM_H
#define KEST_HA_CRM_H

#include <kest/ha.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The package's tools and the floating-address resource agent. */
#define HA_CRM_BIN_DIR      "/var/packages/ClusterPair/target/usr/bin/"
#define HA_CRM_CRM          HA_CRM_BIN_DIR "crm"
#define HA_CRM_CIBADMIN     HA_CRM_BIN_DIR "cibadmin"
#define HA_CRM_CRM_RESOURCE HA_CRM_BIN_DIR "crm_resource"
#define HA_CRM_CRM_NODE     HA_CRM_BIN_DIR "crm_node"
#define HA_CRM_OBJCTL       HA_CRM_BIN_DIR "corosync-objctl"
#define HA_CRM_OCF_ROOT     "/var/packages/ClusterPair/target/lib/ocf"
#define HA_CRM_IP_AGENT     HA_CRM_OCF_ROOT "/resource.d/talvern/IPaddr2"

/* Marker files. */
#define HA_CRM_SKIP_HOSTNAME_FLAG "/tmp/ha/skip_change_ha_hostname"
#define HA_CRM_STANDBY_FAILED     "/var/lib/ha/ha_standby_failed"

/* The resources the library names. */
#define HA_RES_IP              "IP"
#define HA_RES_DRBD            "DRBD"
#define HA_RES_DUMMY_START     "DUMMY_START"
#define HA_RES_DUMMY_END       "DUMMY_END"
#define HA_RES_CONF_SYNC       "CONF_SYNC"
#define HA_RES_INFO_SET        "INFO_SET"
#define HA_RES_CHECKPOINT_LAST "CHECKPOINT_LAST"

/* Rule types: each bans DUMMY_START from a node with a location constraint of this id. */
#define HA_RULE_SYNC_DONE      0 /* "RULE_SYNC_DONE" */
#define HA_RULE_CONF_SYNC_DONE 1 /* "RULE_CONF_SYNC_DONE" */
#define HA_RULE_SPACE_SYNC     2 /* "RULE_SPACE_SYNC" */
#define HA_RULE_SERV_FAIL      3 /* "RULE_SERV_FAIL" */
#define HA_RULE_MEMSIZE        4 /* "RULE_MEMSIZE" */
#define HA_RULE_PING_SERVER    5 /* "RULE_PING_SERVER" */
#define HA_RULE_SB             6 /* "RULE_SB_<host name>" */
#define HA_RULE_VER_MISMATCH   7 /* "RULE_VER_MISMATCH" */
#define HA_RULE_TEMP           8 /* "RULE_TEMP" */
#define HA_RULE_COUNT          9
#define HA_RULE_ID_SIZE        1024

/* Node ids of the pair's members in the cluster stack. */
#define HA_NODE_ID_FIRST      "16907945" /* the member at 169.254.1.1 */
#define HA_NODE_ID_SECOND     "33685161"
#define HA_NODE_FIRST_DRBD_IP "169.254.1.1"

/* Synchronisation progress of a node. */
#define HA_SYNC_NONE       0 /* not applicable */
#define HA_SYNC_END        1 /* DUMMY_END runs there */
#define HA_SYNC_ALL_SYNCED 2 /* CONF_SYNC, INFO_SET, CHECKPOINT_LAST and DRBD run there */
#define HA_SYNC_OTHER      3
#define HA_SYNC_STARTED    4 /* DUMMY_START runs there */
#define HA_SYNC_SAFE_MODE  5

/* 0 when the resource is marked is-managed="false" in the cluster information base, else 1. */
int HACrmIsResourceManaged(const char *resource);
/* 1 when the resource has a target-role meta attribute, else 0. */
int HACrmHasTargetRole(const char *resource);
/* 1 when a constraint with that id exists, else 0. */
int HACrmHasConstraintId(const char *id);
/* true with the rule's constraint id (per host for standby rules) in id, false on bad arguments. */
bool HACrmGetRuleId(char *id /* HA_RULE_ID_SIZE */, int ruleType, const char *hostname);

/* A confirming query of HACrmRunUntil: called with the name it was given. */
typedef int (*HACrmCheck)(const char *name);
/* Up to 5 passes: run `command` (an argument vector, argv[0] the program's path) and wait, then
 * 1 as soon as check(name) == expected; 3 s apart.  0 when it never held. */
int HACrmRunUntil(const char *name, HACrmCheck check, int expected, char *const command[]);

/* Marks the IP resource managed or not and waits for the change to show: 0 (a failure is only logged). */
int HACrmSetIpManaged(int managed);
/* HACrmSetIpManaged(1): 0. */
int HACrmManageIp(void);
/* HACrmSetIpManaged(0): 0. */
int HACrmUnmanageIp(void);
/* 1 when the IP resource is not managed, else 0. */
int HACrmIsIpUnmanaged(void);
/* 1 when the IP resource agent stopped (or started) the addresses, 0 on failure. */
int HACrmRunIpAgent(int stop);
/* 0 when the cluster addresses were stopped and started again, -1 on failure (logged). */
int HACrmRestartIp(void);
/* 1 when the node has failed resource operations, else 0. */
int HACrmHasFailedOps(int nodeType);
/* Brings the node back online (clearing its state) and waits a while for it: always 1. */
int HACrmNodeOnline(int nodeType);
/* Deletes the leftover standby, prefer, target-role and is-managed settings: 0 (failures logged). */
int HACrmCleanState(void);
/* 0 when the node's rule constraint is added (or removed) and shows so, -1 on error. */
int HACrmSetConstraint(int add, int nodeType, int ruleType);
/* 1 when the node's rule constraint exists, else 0. */
int HACrmHasConstraint(int nodeType, int ruleType);
/* 1 when any rule constraint names the node, else 0. */
int HACrmHasAnyRule(int nodeType);
/* Removes every rule constraint of the node: 0 (failures logged). */
int HACrmRemoveConstraints(int nodeType);
/* 1 when the node is known to the cluster, else 0. */
int HACrmIsNodeExist(int nodeType);
/* The exit status of "cibadmin --bump" (0 done), -1 when it cannot be run. */
int HACrmBumpEpoch(void);
/* 1 when the resource runs on that host (or anywhere, for a null host name), else 0. */
int HACrmLocateResource(const char *hostname, const char *resource);
/* HACrmLocateResource(NULL, resource): 1 when it runs anywhere, else 0. */
int HACrmIsResourceRunning(const char *resource);
/* 1 when the node is in standby with its resources moved away, 0 on failure or timeout (logged). */
int HACrmStandby(int nodeType);
/* 1 once the synchronisation has ended on this node, 0 on a failed operation or timeout. */
int HACrmWaitAllEnd(void);
/* Appends the names of the member nodes that are not lost to *names (an SDK list); their
 * number, or -1 when the list cannot be had. */
int HACrmListNodes(SzList **names);
/* 0 when the remote node was told to unbind and removed from the cluster, -1 when it cannot be told. */
int HAUnbindRemote(const char *text);
/* The node's HA_SYNC_* progress, HA_SYNC_NONE when not applicable. */
int HANodeGetSyncProgress(int nodeType);
/* HANodeGetSyncProgress(HA_NODE_LOCAL). */
int HANodeGetSyncProgressLocal(void);
/* 0 when the interface's settings are stored and the cluster addresses restarted, -1 on error. */
int HAConfSetIfConfig(const char *ifname, const char *address, const char *netmask, int enabled);

#ifdef __cplusplus
}
#endif

#endif
