// The message file "/tmp/update.message": the sentence the user interface shows.
#include <kest/file.h>

#include "updater.h"

extern "C" int UPDTSetExtraMsg(const char *text)
{
    return KLIBCFileSetKeyValue(UPDT_MESSAGE_FILE, "extramsg", text, KLIBC_KV_FORMAT);
}
