#include <sys/statfs.h>

#include <kest/volume.h>

extern "C" uint64_t FSGetFSAvailSize(const char *path)
{
    struct statfs st {};
    if (!path || ::statfs(path, &st) != 0) return 0;
    return static_cast<uint64_t>(st.f_bsize) * st.f_bavail;
}
