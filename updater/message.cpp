// The message file "/tmp/update.message": the sentence the user interface shows.
#include <kest/file.h>
#include <kest/log.h>

#include "updater.h"

extern "C" void UPDTSetExtraMsg(const char *text)
{
    if (KLIBCFileSetKeyValue(UPDT_MESSAGE_FILE, "extramsg", text, KLIBC_KV_FORMAT) < 0)
        KLOGE("Failed to KLIBCFileSetKeyValue" KERR_TRIPLE_FMT, KERR_TRIPLE_ARGS);
}
