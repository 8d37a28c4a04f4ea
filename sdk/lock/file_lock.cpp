// Takes all the named locks of a mask or none, in table order, polling every 50 ms up to the
// timeout.
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>

#include <kest/lock.h>
#include <kest/log.h>

namespace {
constexpr uint32_t kOpBits = 0xF;
constexpr int kStep = 5;  // hundredths of a second per round
constexpr useconds_t kPauseUs = 50000;
}  // namespace

extern "C" int KLIBCFileLock(uint32_t mask, int timeout)
{
    FILE_LOCK_ENTRY *table = KLIBCFileLockTableGet();
    if (KLIBCFileLockCheckDir() != 0) return -1;
    const int op = static_cast<int>(mask & kOpBits);
    const uint32_t wanted = mask & ~kOpBits;
    const long budget = static_cast<long>(timeout) * 100;
    for (long elapsed = 0; timeout == -1 || elapsed <= budget; elapsed += kStep) {
        uint32_t touched = 0, locked = 0;
        bool busy = false;
        for (FILE_LOCK_ENTRY *row = table; row->id && !busy; ++row) {
            if (!(wanted & row->id)) continue;
            if (row->stream) {
                ++row->count;
                touched |= row->id;
                if (row->mode == (LOCK_SH | LOCK_NB) && op == (LOCK_EX | LOCK_NB)) {
                    // a shared hold cannot become exclusive here: fail without waiting
                    KLIBCFileUnlock(touched);
                    KERR(KERR_LOCK_FAILED);
                    return -1;
                }
                locked |= row->id;
                continue;
            }
            row->stream = std::fopen(row->path, "re");
            if (!row->stream) continue;  // counts as busy in this round
            row->count = 1;
            touched |= row->id;
            if (::flock(fileno(row->stream), op) != 0) {
                KLIBCFileUnlock(touched);
                busy = true;
                break;
            }
            row->mode = op;
            locked |= row->id;
        }
        if (!busy) {
            if (locked == wanted) return 0;
            KLIBCFileUnlock(locked);
        }
        if (timeout == 0) break;
        ::usleep(kPauseUs);
    }
    KERR(KERR_LOCK_FAILED);
    return -1;
}
