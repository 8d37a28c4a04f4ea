/* The updater's run context and the operations its parts share. */
#ifndef KEST_UPDATER_H
#define KEST_UPDATER_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct UpdaterContext {
    char volume[32]; /* update volume, "/volume1" by default */
    char language[8]; /* user-interface language, "enu" by default */
    char patchDir[256]; /* absolute path of the patch directory */
    char selfPath[1024]; /* argument zero, for the pre-check */
    char rootMountPoint[32]; /* -a: where the root partition to check is mounted */
    int groupUpdate; /* -g */
    int smallUpdate; /* -r */
    int migrationBackup; /* -i */
    int decompressArchive; /* -x: decompress hda1.tgz instead of moving it */
    char finalStage; /* stage letter of the final progress record: 'R', or 'S' with -s */
    int networkInstall; /* running from the installer's ramdisk ("/initrd" absent) */
    int emmcBoot; /* the platform boots from eMMC */
} UpdaterContext;

/* The version record of an installed system. */
typedef struct UPDT_SYSTEM_INFO {
    int major;
    int minor;
    int version; /* major * 100 + minor % 100: 201 is 2.1 */
    int buildNumber;
    int buildPhase;
    char productVersion[33];
    char unique[129]; /* model identifier */
    char osName[9];
} UPDT_SYSTEM_INFO;

/* The version record of a patch, from its "VERSION" file; sizes in KB. */
typedef struct UPDT_PATCH_INFO {
    char unique[129];
    char productVersion[33];
    int major;
    int minor;
    int buildPhase;
    int buildNumber;
    int version;
    long long extractSize;
    long long packageExtractSize;
    long long indexdbExtractSize;
    long long hdpackImgExtractSize;
} UPDT_PATCH_INFO;

/* 0 with the installed system's version record under root, -1 with *err the update's exit code. */
int UPDTGetSystemInfo(const char *root, UPDT_SYSTEM_INFO *info, int *err);
/* 0 with the record of the patch's "VERSION" file, -1 with *err the update's exit code (7, 9, ...). */
int UPDTGetPatchInfo(const char *patchDir, UPDT_PATCH_INFO *info, int *err);
/* 0 when the patch may go onto the system, -1 with *err the update's exit code. */
int UPDTCheckUpgradePath(const UPDT_SYSTEM_INFO *sys, const UPDT_PATCH_INFO *patch, int networkInstall, int sameBuild,
                         int *err);
/* The model match: the first 128 characters of both "unique" values are equal. */
/* 1 when they match, else 0. */
int UPDTUniqueMatch(const char *systemUnique, const char *patchUnique);

/* A shell command that must exit with 0: 0, or -1 (logged). */
int UPDTExecute(const char *cmd);
/* Unmounts a mount point ("-f" in the installer, "-R" otherwise): the command's exit code. */
int UPDTUmount(const char *mountPoint);

/* Actions after the update; failures are logged and change nothing of the update's outcome. */
void UPDTDumpPgsqlDatabase(void);
void UPDTResetUpgradeReason(void);

/* Progress, message and log files read by the user interface. */
#define UPDT_PROGRESS_FILE "/tmp/update.progress"
#define UPDT_MESSAGE_FILE  "/tmp/update.message"
#define UPDT_UPDATE_LOG    "/var/log/kestupdate.log"

/* Writes the stage and value as the progress record: UPDTWriteStatusFile's result. */
int UPDTSetProgress(char stage, int value);
/* 0 when text is written under the file's lock; -1 not opened, -2 not locked, -3 not written. */
int UPDTWriteStatusFile(const char *path, const char *text, int wait);
/* Appends a line to the update log; failures change nothing. */
void UPDTWriteUpdateLog(const char *message);
/* Stores the user-facing sentence as "extramsg" in the message file: the key-value writer's result
 * (1, or -1 with the error state set, for the caller to log). */
int UPDTSetExtraMsg(const char *text);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
/* What the run offers every area: the area's C++ interfaces. */
#include "exit_codes.h"
#include "modes.h"
#include "updater_internal.h"
#include "version_rules.h"
#endif

#endif
