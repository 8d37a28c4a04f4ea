#include <unistd.h>

#include <kest/log.h>
#include <kest/proc.h>

#include "proc_internal.h"

extern "C" pid_t KLIBCProcForkCloseIO(void)
{
    pid_t pid = ::fork();
    if (pid < 0) {
        KLOGE("fork error, errno=%m");
        return -1;
    }
    if (pid == 0) kest::proc::null_stdio();
    return pid;
}
