/* Appliances with on-board flash: the MTD partitions of a RedBoot layout or of an "MSys" flash,
 * their backup, write and rollback. */
#ifndef KEST_FLASH_H
#define KEST_FLASH_H

#include <stddef.h>
#include <stdint.h>

#include "boot/boot.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One entry of the FIS directory (RedBoot's published layout); the MSys partition list uses the
 * same record. */
typedef struct UPDT_FIS_ENTRY {
    char name[16];
    uint32_t flashBase;
    uint32_t memBase;
    uint32_t size;
    uint32_t entryPoint;
    uint32_t dataLength;
    uint8_t padding[256 - 36 - 8];
    uint32_t descCksum;
    uint32_t fileCksum;
} UPDT_FIS_ENTRY;

#define UPDT_FLASH_PARTITIONS    8
#define UPDT_MSYS_ERASE_BLOCK    16384
#define UPDT_MSYS_FLASH_UNITS    967
#define UPDT_MTD_INFO_LEN        32
#define UPDT_MTD_DEVICE_NAMES    15
#define UPDT_FLASH_BACKUP_DIR    "b@ckup"
#define UPDT_FLASH_SCRATCH       "/tmp/imgbuff.tmp"
#define UPDT_MSYS_BOOT_PARTITION "RedBoot.msys"
/* Room for the CRC and size texts of UPDTFileCksum, terminator included. */
#define UPDT_CKSUM_TEXT_LEN      32

/* The request numbers of the MTD devices. */
#define UPDT_MTD_MEMGETINFO      0x80204D01UL
#define UPDT_MSYS_FORMAT         0x40044D18UL
#define UPDT_MSYS_PARTITION      0x40084D19UL
#define UPDT_MSYS_PARTITION_LIST 0x80084D1AUL

/* The working table: 8 flash partitions and an entry without a partition name.  The build that
 * updates a flash fills `partition` and `file` before the first operation. */
KEST_PATCH_INFO *UPDTFlashPatchInfo(void);
/* The bytes the whole update writes, for the progress of UPDTCopyFile and UPDTVerifyFile; also
 * starts the count of bytes done again. */
void UPDTFlashSetTotalBytes(long long total);

/* The MTD device of the named partition, NULL when there is none. */
const char *SzUPDTGetDeviceByName(const char *name);
/* The index of the entry named name, -1 when none or on bad arguments. */
int GetIdxByName(const char *name, const UPDT_FIS_ENTRY *entries, int count);
/* 0 with the MTD device's information in info (len >= UPDT_MTD_INFO_LEN), -1 on error (logged). */
int KESTMTDGetDeviceInfo(const char *device, void *info, int len);
/* 0 when the working table holds the RedBoot layout and the patch's images, -1 on error (logged). */
int UPDTInitPatchInfo(const UPDT_FIS_ENTRY *entries, int count);
/* The number of partitions (8) with their entries filled from the flash, -1 on error (logged). */
int UPDTMSysGetPartitionInfo(UPDT_FIS_ENTRY *entries);
/* 0 when the working table holds the MSys layout and the patch's images, -1 on error (logged). */
int UPDTMSysInitPatchInfo(const UPDT_FIS_ENTRY *entries, int count);
/* 0 when every short partition got erase blocks from the others, -1 when they do not suffice. */
int ErrUPDTAdjustPartitionSize(KEST_PATCH_INFO *table, int count);
/* 0 when the flash is formatted and split into blocks[i] erase blocks each, -1 on error (logged). */
int UPDTMSysFormat(const int *blocks, int count);
/* 0 when each partition is copied into the backup directory, -1 on error (logged). */
int UPDTBackupOldPartition(const UPDT_FIS_ENTRY *entries, int count);
/* 0 when the images are written (*repartitioned 1 when the flash was split anew), -1 on error (logged). */
int UPDTMSysDoPatch(const UPDT_FIS_ENTRY *entries, int count, int *repartitioned);
/* 0 when every partition is back from its backup, -1 on error (logged). */
int UPDTMSysRollBack(const UPDT_FIS_ENTRY *entries, int count, int repartitioned);
/* 0 when expected bytes are copied from source to target, -1 on error (logged). */
int UPDTCopyFile(const char *source, const char *target, long long expected, size_t bufferSize);
/* 0 when the first expected bytes of both are equal, -1 when they differ or on error (logged). */
int UPDTVerifyFile(const char *first, const char *second, long long expected, size_t bufferSize);
/* 1 for a partition the update never resizes, else 0. */
int UPDTIsReservedPartition(const char *name);
/* crc and size must hold UPDT_CKSUM_TEXT_LEN bytes each. */
/* 0 with the file's CRC and size texts from cksum, -1 on error. */
int UPDTFileCksum(const char *path, char *crc, char *size);

#ifdef __cplusplus
}
#endif
#endif
