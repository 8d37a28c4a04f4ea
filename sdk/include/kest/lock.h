/* Named file locks under /run/kestsdk/lock/: all-or-none, counted per thread. */
#ifndef KEST_LOCK_H
#define KEST_LOCK_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KLIBC_LOCK_DIR "/run/kestsdk/lock"

/* Bits 0-3 of a mask: the flock operation (LOCK_SH 1, LOCK_EX 2, LOCK_NB 4); the rest name locks. */
#define KLIBC_LOCK_PW            0x00000010u
#define KLIBC_LOCK_GR            0x00000020u
#define KLIBC_LOCK_SMB           0x00000040u
#define KLIBC_LOCK_RC            0x00000080u
#define KLIBC_LOCK_HOST          0x00000100u
#define KLIBC_LOCK_EXPORTS       0x00000200u
#define KLIBC_LOCK_NW            0x00000400u
#define KLIBC_LOCK_KESTINFO      0x00000800u
#define KLIBC_LOCK_APPLE         0x00001000u
#define KLIBC_LOCK_SNMP          0x00002000u
#define KLIBC_LOCK_WIN           0x00004000u
#define KLIBC_LOCK_TAPEBKP       0x00008000u
#define KLIBC_LOCK_CONNECT       0x00010000u
#define KLIBC_LOCK_USBIDMAP      0x00020000u
#define KLIBC_LOCK_DUSERUID      0x00040000u
#define KLIBC_LOCK_DUSERGID      0x00080000u
#define KLIBC_LOCK_FSTAB         0x00100000u
#define KLIBC_LOCK_HOTSWAP       0x00200000u
#define KLIBC_LOCK_SPACE         0x00400000u
#define KLIBC_LOCK_TTYS1         0x00800000u
#define KLIBC_LOCK_SRVMGR        0x01000000u
#define KLIBC_LOCK_KESTMOUNT     0x02000000u
#define KLIBC_LOCK_LUNBKPTASK    0x04000000u
#define KLIBC_LOCK_LUNBKP_ENV    0x08000000u
#define KLIBC_LOCK_PKG           0x10000000u
#define KLIBC_LOCK_FTP_CURRLOG   0x20000000u
#define KLIBC_LOCK_SSHD_REFERNCE 0x40000000u
#define KLIBC_LOCK_SFTP_CURRLOG  0x80000000u

#define KLIBC_LOCK_COUNT 28

typedef struct FILE_LOCK_ENTRY {
    FILE *stream; /* the open lock file while this thread holds the lock */
    const char *path; /* the lock file */
    uint32_t id; /* the lock's bit; 0 in the end row */
    int count; /* how many times this thread holds it */
    int mode; /* the flock operation it was taken with */
} FILE_LOCK_ENTRY;

/* 0 when every lock of mask is held (counted once more), -1 with none taken on timeout (seconds, -1 forever). */
int KLIBCFileLock(uint32_t mask, int timeout);
/* 0 when each held lock of mask lost one count (released at the last), -1 when a release failed. */
int KLIBCFileUnlock(uint32_t mask);
/* 0 when every lock file exists as a regular file (missing ones created), -1 when one cannot be. */
int KLIBCFileLockCheckDir(void);
/* This thread's lock table, ended by a row whose id is 0; never NULL. */
FILE_LOCK_ENTRY *KLIBCFileLockTableGet(void);
/* Closes every held lock file without counting: 0, or -1 when a close failed. */
int KLIBCFileLockCloseAll(void);

#ifdef __cplusplus
}
#endif
#endif
