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

int KESTBootSemGet(int *semid);
int KESTBootSemSignal(void);
int KESTBootLock(void);
int KESTBootUnlock(void);
int KESTBootDevMount(const char *device, const char *dir);
int KESTBootDevAccess(const char *device, int mode);
int KESTBootEfiAccess(int mode);
int KESTFactoryPartitionMount(void);
int KESTFactoryPartitionUmount(void);
int KESTBootPartitionMount(void);
int KESTBootPartitionUmount(void);

/* 0 when the directory's checksum list verifies, -1 otherwise. */
int KESTBootVerifyPatch(const char *dir);

struct KEST_PATCH_INFO;
int KESTBootInitPatch(struct KEST_PATCH_INFO *table, int count);
int KESTBootBackupImages(struct KEST_PATCH_INFO *table, int count);
int KESTBootInstallImages(struct KEST_PATCH_INFO *table, int count, int smallUpdate);
int KESTBootRestoreImages(struct KEST_PATCH_INFO *table, int count);
int KESTBootRemoveFile(const char *file);
int KESTRootPartitionMount(const char *device);
int KESTSysDevicePathGet(char *buf, int len);

#define KEST_ROOT_MOUNT "/tmpRoot"
#define KEST_BACKUP_DIR "kestb@ckup"

/* The boot-loader configuration and the factory partition. */
int KESTFactoryUpdate(void);
int KESTGrubUpdate(void);
int KESTFactoryVerifyPatch(int mask);
int KESTHwVersionGet(char *buf, int len);

#ifdef __cplusplus
}
#endif
#endif
