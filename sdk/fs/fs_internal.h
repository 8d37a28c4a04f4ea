// The file-system type code of a mount, by its type name first, then by its statfs magic; -1
// for mounts the system does not report.
#ifndef KEST_FS_INTERNAL_H
#define KEST_FS_INTERNAL_H

#include <cstdint>
#include <string_view>

namespace kest::fs {

inline int type_code(std::string_view name, uint64_t magic)
{
    if (name == "ext4") return 2;
    if (name == "fuseblk.ntfs" || name == "fuse.ntfs") return 5;
    if (name == "fuse.glusterfs") return 10;
    if (name == "fuse.gvfsd-fuse") return 12;
    if (name == "fuse.kesthbkpvfs") return 20;
    if (name == "fuse.kestdedup-fused") return 22;
    switch (magic) {
    case 0x4d44:
        return 0;
    case 0xEF53:
    case 0x01021994:
        return 1;
    case 0x9123683E:
        return 3;
    case 0x5346544E:
        return 5;
    case 0xFE534D42:
    case 0xFF534D42:
        return 6;
    case 0x482B:
        return 7;
    case 0x9660:
        return 8;
    case 0x15013346:
        return 9;
    case 0x24051905:
        return 11;
    case 0x61756673:
        return 13;
    case 0x6969:
        return 14;
    case 0x2011BAB0:
        return 18;
    default:
        return -1;
    }
}

}  // namespace kest::fs

#endif
