/* Verification of a directory against its checksum list "checksum.kest", and the sampler the
 * lists are written and checked with. */
#ifndef KEST_CKSUM_H
#define KEST_CKSUM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KEST_CHECKSUM_LIST "checksum.kest"
#define KEST_CKSUM_PROGRAM "/usr/bin/cksum"

/* 0, or a KERR_* code (returned, not recorded in the error state). */
int CksumCheckDir(const char *dir);
/* `file` against the line of DIR/checksum.kest that names `name`: 0, KERR_KEY_NOT_FOUND when the
 * list (or the line) is not there, or the error code of the directory check. */
int CksumCheckEntry(const char *dir, const char *name, const char *file);
/* position: < 0 asks for a random position (writer), else a position code of a list (checker). */
/* 0 with the sampled position, sum and size filled in, or a KERR_* code (returned, not recorded). */
int CksumSample(const char *path, int64_t *position, int64_t *sum, int64_t *size);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
/* What the checksum area offers the others: the area's C++ interfaces. */
#include "cksum_list.h"
#endif

#endif
