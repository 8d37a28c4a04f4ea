/* The upgrade hooks: two compiled-in tables of actions keyed by the installed build, run before
 * ("pre") and after ("post") an upgrade, each action in a child process of its own. */
#ifndef KEST_UPDATER_HOOK_H
#define KEST_UPDATER_HOOK_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UPDT_HOOK_PRE 1 /* UPDTHookRun: any other kind runs the post-hooks */

#define UPDT_HOOK_SOFT 1 /* a failure is logged and the walk goes on */
#define UPDT_HOOK_HARD 2 /* a failing pre-hook interrupts the upgrade flow */

typedef int (*UPDT_HOOK_ACTION)(void);

/* One table row.  build 0: due for every installed build; otherwise due when the installed build
 * is not greater than build.  The row whose action is null ends the table. */
typedef struct UPDT_HOOK_ENTRY {
    uint32_t build;
    UPDT_HOOK_ACTION action;
    int type;
} UPDT_HOOK_ENTRY;

extern const UPDT_HOOK_ENTRY UPDTPreHookTable[];
extern const UPDT_HOOK_ENTRY UPDTPostHookTable[];

/* UPDTHookRun (modes.h): 0, or the result of the hard pre-hook that stopped the walk. */
/* 0 when not due or successful; the action's result otherwise; -1 for a null entry. */
int UPDTHookExecute(const UPDT_HOOK_ENTRY *entry, uint32_t installedBuild);
/* The action's exit status in a child (0..255; a child killed by a signal gives 0), or -1 when no
 * child could be started. */
int UPDTHookForkAction(UPDT_HOOK_ACTION action);
/* Does nothing: 0. */
int UPDTHookNop(void);

/* The cluster peer's preparation (pre-hook rows 2, 3, 4 and 6). */
/* 0 when the peer is prepared and told of the update (or this node is not the active one), -1 on error. */
int UPDTPreHookNotifyPeer(void);
/* 0 when the package-form peer is prepared (or there is nothing to do), -1 on error. */
int UPDTPreHookSyncPatchCheck(void);
/* Copies the peer's disk information while the cluster runs: 0, a failed copy only logged. */
int UPDTPreHookCopyRemoteDiskInfo(void);
/* 0 when the peer has this node's KPTI setting (or needs none), -1 when it cannot be read or set. */
int UPDTPreHookSyncKpti(void);
/* 1 when the peer confirmed the setting, 0 otherwise. */
int UPDTSetRemoteKpti(int enable);

/* Reads the stream to its end into a new string (*out must be null; the caller frees it): the
 * length including the string end, or 0 on failure. */
size_t UPDTReadAll(FILE *stream, char **out);
#define UPDT_FORMAT_BUF_SIZE 512
/* Formats into a 512-byte buffer: the length, or -1 when the text does not fit. */
int UPDTFormatBuf(char *buf, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* The sed expressions that add the case arms to the peer's cluster message handler. */
extern const char UPDTPreExpression[]; /* "UPDT_PRE", the built-in form */
extern const char UPDTPatchCheckExpression[]; /* "P_CHKREQ", the package form */

#ifdef __cplusplus
}

namespace updt {
// The runner's walk over one table (pre: hard rows that fail stop it), for UPDTHookRun and tests.
int hook_walk(const UPDT_HOOK_ENTRY *table, bool pre, uint32_t installedBuild);
}  // namespace updt
#endif
#endif
