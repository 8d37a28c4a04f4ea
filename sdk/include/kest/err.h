/* Error state of the system library: one record {code, unit, line} per thread. */
#ifndef KEST_ERR_H
#define KEST_ERR_H

#ifdef __cplusplus
extern "C" {
#endif

#define KERR_BUFFER_TOO_SMALL    0x0100
#define KERR_NO_MEMORY           0x0200
#define KERR_LOCK_FAILED         0x0400
#define KERR_UNLOCK_FAILED       0x0500
#define KERR_NO_SUCH_FILE        0x0700
#define KERR_EXISTS              0x0800
#define KERR_OPEN_FAILED         0x0900
#define KERR_READ_FAILED         0x0A00
#define KERR_WRITE_FAILED        0x0B00
#define KERR_BAD_PARAMETER       0x0D00
#define KERR_KEY_NOT_FOUND       0x2000
#define KERR_SEEK_FAILED         0x2600
#define KERR_STAT_FAILED         0x2700
#define KERR_RENAME_FAILED       0x2800
#define KERR_EXEC_FAILED         0x2A00
#define KERR_BAD_PATH            0x3100
#define KERR_OUT_OF_RANGE        0x3200
#define KERR_CHECKSUM_MISMATCH   0x3800
#define KERR_MKDIR_FAILED        0x3C00
#define KERR_BAD_FORMAT          0x4000
#define KERR_UNICODE_FAILED      0x8000
#define KERR_SYSTEM_FAILED       0x8100
#define KERR_VOLUME_INFO_FAILED  0x8300
#define KERR_FORK_FAILED         0x9700
#define KERR_NOT_DIRECTORY       0xA100
#define KERR_STRING_TOO_LONG     0xBF00
#define KERR_WAIT_FAILED         0xE300
#define KERR_VOLUME_TABLE_FAILED 0xF100

/* Records {code, unit, line} as this thread's last failure. */
void KLIBCErrSet(int code, const char *unit, int line);
/* This thread's last recorded failure code (KERR_*), 0 when none was recorded. */
int KLIBCErrGetCode(void);
/* The unit of this thread's last recorded failure, NULL when none was recorded. */
const char *KLIBCErrGetUnit(void);
/* The line of this thread's last recorded failure, 0 when none was recorded. */
int KLIBCErrGetLine(void);

/* Appends message and a newline to path, flushed and synced. 0, or -1 with the state set. */
int KLIBCErrorLogSet(const char *path, const char *message);

/* The bracket every failure line ends with, and its arguments. */
#define KERR_TRIPLE_FMT  "[0x%04X %s:%d]"
#define KERR_TRIPLE_ARGS KLIBCErrGetCode(), KLIBCErrGetUnit(), KLIBCErrGetLine()

#ifdef __cplusplus
}
#endif
#endif
