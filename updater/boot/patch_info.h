/* The patch-info entry: one file of the boot partitions (or a flash partition). */
#ifndef KEST_PATCH_INFO_H
#define KEST_PATCH_INFO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KEST_PATCH_INFO {
    const char *partition; /* name on the boot partition */
    const char *file; /* name in the patch directory */
    uint32_t start;
    int64_t datalen; /* space the file occupies: 512-byte blocks x 512 */
    uint32_t size;
    int balance;
    int resize;
    int fneedupdate; /* the patch holds the file */
    int required; /* the patch must hold the file */
} KEST_PATCH_INFO;

#define KEST_BOOT_IMAGE_COUNT 8

#ifdef __cplusplus
}
#endif
#endif
