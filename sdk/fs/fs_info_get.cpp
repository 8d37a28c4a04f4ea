// The mounted file systems of a list of mount points, with their sizes, state and type.
#include <mntent.h>
#include <sys/statfs.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <kest/log.h>
#include <kest/volume.h>

#include "fs_internal.h"

namespace {

struct MountTable {
    FILE *f;
    ~MountTable()
    {
        if (f) ::endmntent(f);
    }
};

void free_all(FS_INFO **slots, int n)
{
    for (int i = 0; i < n; ++i) std::free(slots[i]);
    std::free(slots);
}

}  // namespace

extern "C" void FSInfoFree(FS_INFO *info) { std::free(info); }

extern "C" int FSInfoGetAll(const SzList *mountPoints, FS_INFO ***out)
{
    if (!mountPoints || !out) {
        KLOGE("null input found in FSInfoGetAll()");
        return -1;
    }
    *out = nullptr;
    MountTable table{::setmntent("/proc/mounts", "re")};
    if (!table.f) {
        KLOGE("Failed to open /proc/mounts, errno=%m");
        return -1;
    }
    const int n = mountPoints->count;
    auto **slots = static_cast<FS_INFO **>(std::calloc(static_cast<size_t>(n > 0 ? n : 1), sizeof(FS_INFO *)));
    if (!slots) {
        KLOGE("Failed to calloc for FS_INFO pointer array");
        KERR(KERR_NO_MEMORY);
        return -1;
    }
    int filled = 0, last = -1;
    mntent entry{};
    char strings[4096];
    while (::getmntent_r(table.f, &entry, strings, sizeof strings)) {
        if (std::strcmp(entry.mnt_type, "aufs") == 0) continue;
        // Lists usually come in mount order: search from the item after the last match.
        int found = -1;
        for (int k = 1; k <= n; ++k) {
            int i = (last + k) % n;
            if (!slots[i] && std::strcmp(KLIBCSzListGet(mountPoints, i), entry.mnt_dir) == 0) {
                found = i;
                break;
            }
        }
        if (found < 0) continue;
        auto *info = static_cast<FS_INFO *>(std::calloc(1, sizeof(FS_INFO)));
        if (!info) {
            KLOGE("Failed to calloc for %s", entry.mnt_dir);
            KERR(KERR_NO_MEMORY);
            free_all(slots, n);
            return -1;
        }
        // Both cut to their fields.
        (void)std::snprintf(info->device, sizeof info->device, "%s", entry.mnt_fsname);
        (void)std::snprintf(info->mountPoint, sizeof info->mountPoint, "%s", entry.mnt_dir);
        std::string_view opts{entry.mnt_opts};
        info->state =
            opts.starts_with("ro") || opts.find("corrupt") != std::string_view::npos ? FS_STATE_RO : FS_STATE_RW;
        struct statfs st {};
        if (::statfs(entry.mnt_dir, &st) != 0) {
            KLOGE("Failed to statfs %s", entry.mnt_dir);
            std::free(info);
            continue;
        }
        info->available = static_cast<uint64_t>(st.f_bsize) * st.f_bavail;
        info->total = static_cast<uint64_t>(st.f_bsize) * st.f_blocks;
        info->freeInodes = st.f_ffree;
        info->totalInodes = st.f_files;
        info->fsType = kest::fs::type_code(entry.mnt_type, static_cast<uint64_t>(st.f_type) & 0xFFFFFFFFu);
        if (info->fsType < 0) {
            std::free(info);
            continue;
        }
        slots[found] = info;
        last = found;
        ++filled;
    }
    *out = slots;
    return filled;
}

extern "C" int FSInfoGet(const char *mountPoint, FS_INFO **out)
{
    if (!mountPoint || !out) {
        KLOGE("bad parameter");
        return -1;
    }
    *out = nullptr;
    SzList *one = KLIBCSzListAlloc(0);
    if (!one || KLIBCSzListAppend(&one, mountPoint) < 0) {
        KLIBCSzListFree(one);
        return -1;
    }
    FS_INFO **slots = nullptr;
    int n = FSInfoGetAll(one, &slots);
    KLIBCSzListFree(one);
    if (!slots) {
        KLOGE("FSInfoGetAll(): rgpFSInfo is NULL");
        return n < 0 ? -1 : 0;
    }
    *out = slots[0];
    std::free(slots);
    return n;
}
