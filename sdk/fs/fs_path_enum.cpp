// The mount points, optionally only those under a prefix and of a read-only/read-write kind.
#include <mntent.h>

#include <cstring>
#include <string_view>

#include <kest/log.h>
#include <kest/volume.h>

extern "C" int FSPathEnum(const FS_PATH_FILTER *filter, SzList **list)
{
    if (!list || !*list) {
        KLOGD("bad parameter");
        return -1;
    }
    FILE *table = ::setmntent("/proc/mounts", "re");
    if (!table) {
        KLOGD("Failed to open /proc/mounts, errno=%m");
        return -1;
    }
    mntent entry{};
    char strings[4096];
    while (::getmntent_r(table, &entry, strings, sizeof strings)) {
        if (std::strcmp(entry.mnt_type, "aufs") == 0) continue;
        if (filter) {
            if (filter->prefix && !std::string_view{entry.mnt_dir}.starts_with(filter->prefix)) continue;
            if (filter->mode) {
                std::string_view opts{entry.mnt_opts};
                bool ro = opts.starts_with("ro") && (filter->mode & 2);
                bool rw = opts.starts_with("rw") && (filter->mode & 1);
                if (!ro && !rw) continue;
            }
        }
        KLIBCSzListAppend(list, entry.mnt_dir);
    }
    ::endmntent(table);
    return 0;
}
