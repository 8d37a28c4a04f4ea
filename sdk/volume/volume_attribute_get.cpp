// A volume's attribute word, kept in an extended attribute of its root.
#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>

#include <kest/log.h>
#include <kest/volume.h>

extern "C" int KLIBCVolumeAttributeGet(const char *path, int *attribute)
{
    if (!path || !attribute) {
        KLOGE("Bad Parameter.");
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    VOLUME_PATH_INFO vol{};
    if (KLIBCVolumePathParse(path, &vol) != 0) return -1;
    char value[1024] = {};
    ssize_t n = ::getxattr(vol.root, "user.kest.vol.attr", value, sizeof value - 1);
    if (n >= 1) {
        value[n - 1] = '\0';  // the last byte is not part of the number
        if (std::sscanf(value, "%d", attribute) != 1) {
            KLOGE("Failed to read formatted data from string, errno:[%d], szValue:[%s]", errno, value);
            return -1;
        }
        return 0;
    }
    FS_INFO *fs = nullptr;
    int found = FSInfoGet(vol.root, &fs);
    FSInfoFree(fs);
    if (found < 0) {
        KLOGE("Fail to get file system information of [%s]", vol.root);
        return -1;
    }
    *attribute = found == 1 ? 1 : 0;
    return 0;
}
