// The process-wide root-locale collator.  It is never closed.
#include <atomic>

#include <kest/log.h>

#include "unicode_internal.h"

namespace kest::unicode {

UCollator *collator()
{
    static std::atomic<UCollator *> shared{nullptr};
    UCollator *c = shared.load(std::memory_order_acquire);
    if (c) return c;
    UErrorCode err = U_ZERO_ERROR;
    c = ucol_open("", &err);
    if (U_FAILURE(err) || !c) {
        KERR(KERR_OPEN_FAILED);
        return nullptr;
    }
    UCollator *expected = nullptr;
    if (!shared.compare_exchange_strong(expected, c, std::memory_order_acq_rel)) {
        ucol_close(c);  // another thread won the race
        c = expected;
    }
    return c;
}

}  // namespace kest::unicode
