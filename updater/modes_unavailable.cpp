// Modes whose work this build does not carry yet: each says so and fails.
#include <kest/log.h>

#include "modes.h"

namespace {
int unavailable(const char *mode)
{
    KLOGE("%s is not available in this build", mode);
    return -1;
}
}  // namespace

int UPDTPreCheck(UpdaterContext *) { return unavailable("the pre-check"); }
