/* The boot partitions: the system-wide lock, mounting, and the images on them. */
#ifndef KEST_BOOT_H
#define KEST_BOOT_H

#ifdef __cplusplus
extern "C" {
#endif

#define KEST_BOOT_SEM_KEY   154359816
#define KEST_INSTALL_FLAG   "/proc/sys/kernel/kest_install_flag"
#define KEST_FACTORY_DEVICE "/dev/kestboot1"
#define KEST_BOOT_DEVICE    "/dev/kestboot2"
#define KEST_BOOT_MOUNT     "/tmp/bootmnt"
#define KEST_EFI_MOUNT      "/boot/efi"

/* 1 with *semid the boot lock's semaphore (created at 1 when missing), 0 on error. */
int KESTBootSemGet(int *semid);
/* 1 when the boot lock's semaphore is raised again, 0 on error (logged). */
int KESTBootSemSignal(void);
/* 1 when this process holds the boot lock (the install counter raised), 0 when it cannot be taken (logged). */
int KESTBootLock(void);
/* 1 when the lock is released (or was not held), 0 when the install counter could not be lowered. */
int KESTBootUnlock(void);
/* 0 when device is mounted on dir (ext2, else vfat), -1 when it cannot be. */
int KESTBootDevMount(const char *device, const char *dir);
/* mode 1: 0 when device is mounted at the boot mount point with the boot lock held, else -1; mode 0: unmount, 0. */
int KESTBootDevAccess(const char *device, int mode);
/* KESTBootDevAccess for the factory partition at the EFI mount point: the same results. */
int KESTBootEfiAccess(int mode);
/* KESTBootDevAccess(factory partition, 1): 0, or -1. */
int KESTFactoryPartitionMount(void);
/* KESTBootDevAccess(factory partition, 0): 0. */
int KESTFactoryPartitionUmount(void);
/* KESTBootDevAccess(boot partition, 1): 0, or -1. */
int KESTBootPartitionMount(void);
/* KESTBootDevAccess(boot partition, 0): 0. */
int KESTBootPartitionUmount(void);

/* 0 when the directory's checksum list verifies, -1 otherwise. */
int KESTBootVerifyPatch(const char *dir);

struct KEST_PATCH_INFO;
/* 0 with each entry's fneedupdate and datalen filled in, -1 when a required file is missing or on error. */
int KESTBootInitPatch(struct KEST_PATCH_INFO *table, int count);
/* 0 when the boot partition's files the patch replaces are backed up, -1 on error (logged). */
int KESTBootBackupImages(struct KEST_PATCH_INFO *table, int count);
/* 0 when the patch's files are on the mounted boot partition, -1 on error, or the version readers' exit code. */
int KESTBootInstallImages(struct KEST_PATCH_INFO *table, int count, int smallUpdate);
/* 0 when every replaced file is back as it was (new ones removed), -1 when one failed (the rest still done). */
int KESTBootRestoreImages(struct KEST_PATCH_INFO *table, int count);
/* 0 when file is gone from the boot partition, -1 when it cannot be mounted, else the rm exit status. */
int KESTBootRemoveFile(const char *file);
/* 0 when device is mounted at the root mount point (or already was), else the failing command's exit status. */
int KESTRootPartitionMount(const char *device);
/* 0 with the system device ("/dev/md0" with RAID, else "/dev/sda1") in buf, -1 on bad arguments. */
int KESTSysDevicePathGet(char *buf, int len);

#define KEST_ROOT_MOUNT "/tmpRoot"
#define KEST_BACKUP_DIR "kestb@ckup"

/* The boot-loader configuration and the factory partition. */
/* KESTGrubUpdate, tried up to five times, then the factory partition unmounted: its last result. */
int KESTFactoryUpdate(void);
/* 0 when the boot loader is up to date or updated (also when the versions cannot be read), -1 on error. */
int KESTGrubUpdate(void);
/* 0 when the boot partition's lists of mask verify (1: grub, 2 and up: the partition), -1 when not. */
int KESTFactoryVerifyPatch(int mask);
/* 0 with the hardware version in buf, -1 when it cannot be read. */
int KESTHwVersionGet(char *buf, int len);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
/* What the boot area offers the others: the area's C++ interfaces. */
#include "boot_backup.h"
#include "boot_update.h"
#include "patch_info.h"
#endif

#endif
