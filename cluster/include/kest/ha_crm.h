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

int HACrmIsResourceManaged(const char *resource);
int HACrmHasTargetRole(const char *resource);
int HACrmHasConstraintId(const char *id);
bool HACrmGetRuleId(char *id /* HA_RULE_ID_SIZE */, int ruleType, const char *hostname);

/* A confirming query of HACrmRunUntil: called with the name it was given. */
typedef int (*HACrmCheck)(const char *name);
/* Up to 5 passes: run `command` (an argument vector, argv[0] the program's path) and wait, then
 * 1 as soon as check(name) == expected; 3 s apart.  0 when it never held. */
int HACrmRunUntil(const char *name, HACrmCheck check, int expected, char *const command[]);

int HACrmSetIpManaged(int managed);
int HACrmManageIp(void);
int HACrmUnmanageIp(void);
int HACrmIsIpUnmanaged(void);
int HACrmRunIpAgent(int stop);
int HACrmRestartIp(void);
int HACrmHasFailedOps(int nodeType);
int HACrmNodeOnline(int nodeType);
int HACrmCleanState(void);
int HACrmSetConstraint(int add, int nodeType, int ruleType);
int HACrmHasConstraint(int nodeType, int ruleType);
int HACrmHasAnyRule(int nodeType);
int HACrmRemoveConstraints(int nodeType);
int HACrmIsNodeExist(int nodeType);
int HACrmBumpEpoch(void);
/* 1 when the resource runs on that host (or anywhere, for a null host name), else 0. */
int HACrmLocateResource(const char *hostname, const char *resource);
int HACrmIsResourceRunning(const char *resource);
int HACrmStandby(int nodeType);
int HACrmWaitAllEnd(void);
/* Appends the names of the member nodes that are not lost to *names (an SDK list); their
 * number, or -1 when the list cannot be had. */
int HACrmListNodes(SzList **names);
int HAUnbindRemote(const char *text);
int HANodeGetSyncProgress(int nodeType);
int HANodeGetSyncProgressLocal(void);
int HAConfSetIfConfig(const char *ifname, const char *address, const char *netmask, int enabled);

#ifdef __cplusplus
}
#endif

#endif
