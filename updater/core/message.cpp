// The message file "/tmp/update.message": the sentence the user interface shows.
#include <kest/file.h>

#include "updater.h"
#include "updater_internal.h"

extern "C" int UPDTSetExtraMsg(const char *text)
{
    if (!updt::own_fixed_file(UPDT_MESSAGE_FILE)) return -1;
    return KLIBCFileSetKeyValue(UPDT_MESSAGE_FILE, "extramsg", text, KLIBC_KV_FORMAT);
}
