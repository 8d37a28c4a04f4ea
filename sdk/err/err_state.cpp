// The per-thread error record: the last failure stays until the next one replaces it.
#include <kest/err.h>

namespace {
struct ErrorState {
    int code = 0;
    const char *unit = nullptr;
    int line = 0;
};
thread_local ErrorState state;
}  // namespace

extern "C" void KLIBCErrSet(int code, const char *unit, int line) { state = ErrorState{code, unit, line}; }

extern "C" int KLIBCErrGetCode(void) { return state.code; }
extern "C" const char *KLIBCErrGetUnit(void) { return state.unit; }
extern "C" int KLIBCErrGetLine(void) { return state.line; }
