// The images on the boot partitions.
#include <kest/log.h>

#include "boot.h"
#include "cksum.h"

extern "C" int KESTBootVerifyPatch(const char *dir)
{
    if (CksumCheckDir(dir) != 0) {
        KLOGOP("fail to copy checksum file.");
        return -1;
    }
    return 0;
}
