/* Volumes and file systems: the storage manager's volume table, volume information, volume
 * paths, mounted file systems, directory creation and partition positions. */
#ifndef KEST_VOLUME_H
#define KEST_VOLUME_H

#include <stdint.h>
#include <sys/types.h>

#include <kest/list.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KLIBC_VOLUME_TABLE "/run/keststorage/volumetab"

/* Volume-table row: status, task, location and container codes. */
#define VOLTAB_STATUS_NORMAL  1
#define VOLTAB_STATUS_CRASHED 2
#define VOLTAB_TASK_NONE      1
#define VOLTAB_TASK_BUILDING  2
#define VOLTAB_LOC_INTERNAL   1
#define VOLTAB_LOC_EUNIT      2
#define VOLTAB_LOC_USB        4
#define VOLTAB_LOC_ESATA      8
#define VOLTAB_CNR_CROSS      1
#define VOLTAB_CNR_INTERNAL   2
#define VOLTAB_CNR_EUNIT      4
#define VOLTAB_CNR_OTHER      8

typedef struct VOLTAB_ROW {
    char device[128];
    char mountPoint[128];
    int status;
    int task;
    int location;
    int container;
    struct VOLTAB_ROW *next;
} VOLTAB_ROW;

/* The filter's answer for a row. */
#define VOLTAB_FILTER_DROP      1
#define VOLTAB_FILTER_KEEP      0
#define VOLTAB_FILTER_KEEP_STOP 2
#define VOLTAB_FILTER_FAIL      3

typedef struct VOLTAB_FILTER {
    int (*callback)(const VOLTAB_ROW *row, void *argument);
    void *argument;
} VOLTAB_FILTER;

/* Volume types, from the mount path. */
#define VOLUME_TYPE_INTERNAL 0x01 /* /volume<N>, /volume<N>.snap_<S> */
#define VOLUME_TYPE_X        0x02 /* /volumeX<N> */
#define VOLUME_TYPE_USB      0x04 /* /volumeUSB<N> */
#define VOLUME_TYPE_SATA     0x08 /* /volumeSATA<N>, /volumeSATA */
#define VOLUME_TYPE_GLUSTER  0x40 /* /volumeGluster<N> */

typedef struct VOLUME_INFO {
    int number;
    int type;
    int container;
    int fsType; /* -1 when not mounted */
    char device[32];
    int mounted;
    char mountPoint[32];
    uint64_t available; /* bytes available to unprivileged users */
    uint64_t total;
    int writable;
    struct VOLUME_INFO *next;
} VOLUME_INFO;

/* Options of the volume-information listings. */
#define VOLUME_KEEP_GLUSTER_BRICKS 1
#define VOLUME_KEEP_ATTRIBUTE_2    2

typedef struct VOLUME_PATH_NUM {
    int number;
    int type;
} VOLUME_PATH_NUM;

typedef struct VOLUME_PATH_INFO {
    char root[128];
    int type;
} VOLUME_PATH_INFO;

#define FS_STATE_RW 1
#define FS_STATE_RO 2

typedef struct FS_INFO {
    char device[256];
    char mountPoint[256];
    uint64_t available;
    uint64_t total;
    int state;
    int fsType;
    uint64_t freeInodes;
    uint64_t totalInodes;
} FS_INFO;

typedef struct FS_PATH_FILTER {
    const char *prefix; /* may be NULL */
    int mode; /* 0 any, 1 read-write mounts, 2 read-only mounts, 3 both */
} FS_PATH_FILTER;

/* 0 with *out the rows the filter keeps (last row first; NULL without a table), -1 on error or a failing filter. */
int KLIBCVolumeTableEnum(VOLTAB_ROW **out, const VOLTAB_FILTER *filter);
/* Releases a row list (NULL is fine). */
void KLIBCVolumeTableFree(VOLTAB_ROW *rows);
/* The volumes at the locations of mask (0: internal), internal ones first; NULL when none or on error. */
VOLUME_INFO *KLIBCVolumeMountVolAllEnum(int single, int mask, int options);
/* The internal and expansion-unit volumes sorted by number, NULL when none or on error (then recorded). */
VOLUME_INFO *KLIBCVolumeMountVolInfoEnum(int single, int options);
/* Releases a volume list (NULL is fine). */
void KLIBCVolumeInfoListFree(VOLUME_INFO *list);
/* 1 with the volume's number and type for a path under a volume, 0 for any other path, -1 on NULL arguments. */
int KLIBCVolumePathNumGet(const char *path, VOLUME_PATH_NUM *out);
/* 0 with the volume's root and type for a path under a volume, -1 for any other path or on error. */
int KLIBCVolumePathParse(const char *path, VOLUME_PATH_INFO *out);
/* 0 with the volume's attribute word (without one: 1 when its root is mounted, else 0), -1 on error. */
int KLIBCVolumeAttributeGet(const char *path, int *attribute);
/* 1 when the volume holds an "@brick" of this storage node, 0 when not, -1 on error. */
int KLIBCVolumeIsUsedByGlusterfs(const char *path);
/* The number of mount points found; *out has a slot per item, NULL when not mounted (free all); -1 on error. */
int FSInfoGetAll(const SzList *mountPoints, FS_INFO ***out);
/* 1 with *out the mounted file system (FSInfoFree it), 0 when not mounted, -1 on error. */
int FSInfoGet(const char *mountPoint, FS_INFO **out);
/* Releases one FS_INFO (NULL is fine). */
void FSInfoFree(FS_INFO *info);
/* The bytes available to unprivileged users on path's file system, 0 on error. */
uint64_t FSGetFSAvailSize(const char *path);
/* 0 with the mount points the filter (NULL: all) keeps appended, -1 on error. */
int FSPathEnum(const FS_PATH_FILTER *filter, SzList **list);
/* 0 when path and its parents are directories (made as asked), -1 on error with *failedAt at the failing part. */
int KESTFSMkdirP(const char *path, char **failedAt, int replace, uid_t uid, gid_t gid, int mode);
/* 1 when this appliance is a storage node of the distributed storage, else 0. */
int KESTGlusterIsStorageNode(void);
/* The partition's size in sectors with its start and id, -1 when it cannot be read. */
long long KLIBCDiskPartitionGet(int number, const char *disk, uint64_t *start, uint64_t *id);

#ifdef __cplusplus
}
#endif
#endif
