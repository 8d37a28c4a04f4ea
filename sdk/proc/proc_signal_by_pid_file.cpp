// Process ids kept in pid files.
#include <signal.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include <kest/log.h>
#include <kest/proc.h>
#include <kest/raii.h>

extern "C" int KLIBCProcReadPidFile(const char *path)
{
    if (!path) return -1;
    kest::unique_file f{std::fopen(path, "re")};
    if (!f) return -1;
    unsigned pid = 0;
    if (std::fscanf(f.get(), "%u\n", &pid) != 1) return 0;
    return static_cast<int>(pid);
}

extern "C" int KLIBCProcSignalByPidFile(const char *path, int sig)
{
    if (!path || sig < 0) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    int pid = KLIBCProcReadPidFile(path);
    if (pid < 1) {  // never 0 or a negative number: those name process groups
        KERR(KERR_OPEN_FAILED);
        return -1;
    }
    if (::kill(pid, sig) != 0) {
        KERR(KERR_SYSTEM_FAILED);
        return -1;
    }
    return 0;
}

extern "C" int KLIBCProcAliveByPidFile(const char *path)
{
    int pid = KLIBCProcReadPidFile(path);
    return pid > 0 && ::kill(pid, 0) == 0 ? 1 : 0;
}

extern "C" int KLIBCProcAlive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM) ? 1 : 0; }
