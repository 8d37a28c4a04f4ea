// Answers kept across processes in marker files under /tmp.
#include <kest/file.h>

#include "conf_internal.h"

namespace kest::conf {

int marker_answer(const char *yes_marker, const char *no_marker, const char *settings, const char *key,
                  const char **untouched)
{
    *untouched = nullptr;
    // A marker counts only as a regular file of root's: anyone can create a name in /tmp.
    if (root_regular(yes_marker)) return 1;
    if (root_regular(no_marker)) return 0;
    int yes = KLIBCFileCheckKeyValue(settings, key, "yes", 0);
    const char *marker = yes ? yes_marker : no_marker;
    if (!drop_unless_root_file(marker) || KLIBCFileTouch(marker) != 0) *untouched = marker;
    return yes;
}

}  // namespace kest::conf
