// Makes sure every lock file exists as a regular file (the directory itself belongs to the
// platform).
#include <fcntl.h>
#include <sys/stat.h>

#include <kest/lock.h>
#include <kest/log.h>
#include <kest/raii.h>

extern "C" int KLIBCFileLockCheckDir(void)
{
    for (const FILE_LOCK_ENTRY *row = KLIBCFileLockTableGet(); row->id; ++row) {
        struct stat st {};
        if (::stat(row->path, &st) == 0 && S_ISREG(st.st_mode)) continue;
        kest::unique_fd fd{::open(row->path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644)};
        if (!fd) {
            KERR(KERR_OPEN_FAILED);
            return -1;
        }
        if (::fchmod(fd.get(), 0644) != 0) KLOGE("fchmod failed, %m");
    }
    return 0;
}
