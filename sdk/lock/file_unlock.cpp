// Releases named locks: a lock held more than once only loses one count.
#include <sys/file.h>

#include <cstdio>

#include <kest/lock.h>
#include <kest/log.h>

extern "C" int KLIBCFileUnlock(uint32_t mask)
{
    int result = 0;
    for (FILE_LOCK_ENTRY *row = KLIBCFileLockTableGet(); row->id; ++row) {
        if (!(mask & row->id) || !row->stream) continue;
        if (row->count >= 2) {
            --row->count;
            continue;
        }
        if (::flock(fileno(row->stream), LOCK_UN) != 0) {
            KERR(KERR_UNLOCK_FAILED);
            result = -1;
        }
        if (std::fclose(row->stream) != 0) result = -1;
        row->stream = nullptr;
        row->count = 0;
    }
    return result;
}
