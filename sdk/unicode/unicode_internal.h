// Internals shared by the Unicode units.
#ifndef KEST_UNICODE_INTERNAL_H
#define KEST_UNICODE_INTERNAL_H

#include <unicode/ucol.h>
#include <unicode/umachine.h>

#include <cstdint>

#include <kest/raii.h>

namespace kest::unicode {

// The root-locale collator, opened on first use and kept for the process; null when it cannot
// be opened (KERR_OPEN_FAILED recorded).
UCollator *collator();

// Converts UTF-8 to UTF-16 and upper-cases it in the root locale.  Returns 0, or the KERR_* code
// of the failure for the caller to record under its own unit.
int upper16(const char *src, malloc_ptr<UChar> &out, int32_t &len);

}  // namespace kest::unicode

#endif
