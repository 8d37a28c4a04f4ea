// Whether a volume serves a brick of the distributed storage.
#include <kest/conf.h>
#include <kest/file.h>
#include <kest/log.h>
#include <kest/volume.h>

extern "C" int KLIBCVolumeIsUsedByGlusterfs(const char *path)
{
    if (!path) {
        KLOGE("Bad Parameter.");
        return -1;
    }
    int node = KESTGlusterIsStorageNode();
    if (node < 0) KLOGE("Failed to check storage node of glusterservice.");
    if (node != 1) return 0;
    VOLUME_PATH_INFO vol{};
    if (KLIBCVolumePathParse(path, &vol) != 0) return -1;
    if (vol.type != VOLUME_TYPE_INTERNAL && !(vol.type == VOLUME_TYPE_X && KLIBCConfSupportDualHead())) return 0;
    SzList *bricks = KLIBCSzListAlloc(0);
    if (!bricks) {
        KLOGE("Failed to alloc list.");
        return -1;
    }
    int n = KLIBCFileEnumDir(vol.root, "@brick", &bricks, 0);
    KLIBCSzListFree(bricks);
    return n > 0 ? 1 : n;
}
