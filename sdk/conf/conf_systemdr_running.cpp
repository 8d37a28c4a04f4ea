// Whether system disaster recovery runs; asked afresh each time, the markers decide first.
#include <kest/conf.h>
#include <kest/log.h>

#include "conf_internal.h"

extern "C" int KLIBCConfSystemdrRunning(void)
{
    const char *untouched;
    int answer = kest::conf::marker_answer("/tmp/.systemdr.running", "/tmp/.systemdr.not.running",
                                           KLIBC_CURRENT_SETTINGS, "runsystemdr", &untouched);
    if (untouched) KLOGE("Failed to touch '%s'", untouched);
    return answer;
}
