// Answers kept across processes in marker files under /tmp.
#include <unistd.h>

#include <kest/file.h>

#include "conf_internal.h"

namespace kest::conf {

int marker_answer(const char *yes_marker, const char *no_marker, const char *settings, const char *key,
                  const char **untouched)
{
    *untouched = nullptr;
    if (::access(yes_marker, F_OK) == 0) return 1;
    if (::access(no_marker, F_OK) == 0) return 0;
    int yes = KLIBCFileCheckKeyValue(settings, key, "yes", 0);
    const char *marker = yes ? yes_marker : no_marker;
    if (KLIBCFileTouch(marker) != 0) *untouched = marker;
    return yes;
}

}  // namespace kest::conf
