// This appliance's role in the distributed-storage (glusterfs) package.
#include <cstdlib>
#include <cstring>

#include <kest/file.h>
#include <kest/volume.h>

namespace {

constexpr const char *kGlusterConf = "/var/packages/GridVolMgr/etc/kestgluster.conf";

// The package file's key, as KLIBCFileGetKeyValue; a missing file reads as absent.
int gluster_key(const char *key, char *buf, int size)
{
    std::memset(buf, 0, static_cast<size_t>(size));
    if (!KLIBCFileIsRegular(kGlusterConf)) return 0;
    return KLIBCFileGetKeyValue(kGlusterConf, key, buf, size, 0);
}

int role()
{
    if (!KLIBCFileCheckKeyValue("/etc/kestinfo.conf", "join_kxm_cms", "yes", 0)) return 0;
    char id[256];
    if (gluster_key("gluster_id", id, sizeof id) <= 1) return 0;  // absent or empty
    char text[8];
    if (gluster_key("role", text, sizeof text) <= 0) return 0;
    int r = std::atoi(text);
    return r >= 1 && r <= 15 ? r : 0;
}

}  // namespace

extern "C" int KESTGlusterIsStorageNode(void) { return (role() & 1) ? 1 : 0; }
