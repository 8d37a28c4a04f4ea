// The progress record "/tmp/update.progress": "<stage>:<value>:" and six blanks at the start of
// the file, written under an advisory lock that the user interface's readers share.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>

#include <kest/file.h>
#include <kest/raii.h>

#include "updater.h"

namespace {
constexpr int kLockRetries = 20;
constexpr useconds_t kLockPauseUs = 337;
}  // namespace

extern "C" int UPDTWriteStatusFile(const char *path, const char *text, int wait)
{
    // Opened for update without truncation, or created; never through a link, and only a regular
    // file of root's with one link is written in place (anything else is removed and made afresh).
    kest::unique_fd fd_owner = kest::open_root_file(path, O_RDWR, 0644);
    kest::unique_file f{fd_owner ? ::fdopen(fd_owner.get(), "r+") : nullptr};
    if (!f) return -1;
    fd_owner.release();
    int fd = fileno(f.get());
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (!wait) return -2;
        bool locked = false;
        for (int retry = 1; retry <= kLockRetries && !locked; ++retry) {
            locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            if (!locked) ::usleep(kLockPauseUs);
        }
        if (!locked) return -2;
    }
    // Flushed before the lock is released, so that a reader never sees half a record.
    int result = std::fputs(text, f.get()) < 0 || std::fflush(f.get()) != 0 ? -3 : 0;
    ::flock(fd, LOCK_UN);
    return result;
}

extern "C" int UPDTSetProgress(char stage, int value)
{
    char record[24];
    std::snprintf(record, sizeof record, "%c:%d:      ", stage, value > 100 ? 100 : value);
    return UPDTWriteStatusFile(UPDT_PROGRESS_FILE, record, 1);
}
