/* The updater's run context and the operations its parts share. */
#ifndef KEST_UPDATER_H
#define KEST_UPDATER_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct UpdaterContext {
    char volume[32];          /* update volume, "/volume1" by default */
    char language[8];         /* user-interface language, "enu" by default */
    char patchDir[256];       /* absolute path of the patch directory */
    char selfPath[1024];      /* argument zero, for the pre-check */
    char rootMountPoint[32];  /* -a: where the root partition to check is mounted */
    int groupUpdate;          /* -g */
    int smallUpdate;          /* -r */
    int migrationBackup;      /* -i */
    int decompressArchive;    /* -x: decompress hda1.tgz instead of moving it */
    char finalStage;          /* stage letter of the final progress record: 'R', or 'S' with -s */
    int networkInstall;       /* running from the installer's ramdisk ("/initrd" absent) */
    int emmcBoot;             /* the platform boots from eMMC */
} UpdaterContext;

/* Progress, message and log files read by the user interface. */
#define UPDT_PROGRESS_FILE "/tmp/update.progress"
#define UPDT_MESSAGE_FILE "/tmp/update.message"
#define UPDT_UPDATE_LOG "/var/log/kestupdate.log"

int UPDTSetProgress(char stage, int value);
int UPDTWriteStatusFile(const char *path, const char *text, int wait);
void UPDTWriteUpdateLog(const char *message);
/* Stores the user-facing sentence as "extramsg" in the message file; a failure is only logged. */
void UPDTSetExtraMsg(const char *text);

#ifdef __cplusplus
}
#endif
#endif
