// What the rest of the system asks first (is high availability running here, is this node the
// active one), the library's log line, priority raising around cluster work in web-API workers
// and the resource locks under /tmp/ha/.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <kest/file.h>
#include <kest/ha.h>
#include <kest/log.h>
#include <kest/raii.h>

namespace {

constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioBestEffort = 2 << kIoprioClassShift;

const char *const kLockFiles[HA_LOCK_TYPE_COUNT] = {
    "/tmp/ha/.ha.space.lock",         "/tmp/ha/.ha.hdinfoset.lock",
    "/tmp/ha/.ha.mdinfoset.lock",     "/tmp/ha/.ha.ifinfoset.lock",
    "/tmp/ha/.ha.nodeinfoset.lock",   "/tmp/ha/.ha.upgrade.lock",
    "/tmp/ha/.ha.kestlog.send.lock",  "/tmp/ha/.ha.space.check.task.lock",
    "/tmp/ha/.ha.load_overview.lock", "/tmp/ha/.ha.load_space.lock",
    "/tmp/ha/.ha.crm_operation.lock", "/tmp/ha/.ha.disk_info.lock",
    "/tmp/ha/.ha.hb_operation.lock",  "/tmp/ha/.ha.user_action_impact_conf.lock",
    "/tmp/ha/.ha.hotspare_conf.lock",
};

// One decimal from a /proc file.
bool read_int(const char *path, int &out)
{
    kest::unique_file f{std::fopen(path, "re")};
    return f && std::fscanf(f.get(), "%d", &out) == 1;
}

bool write_int(const char *path, int value)
{
    kest::unique_file f{std::fopen(path, "we")};
    if (!f) return false;
    bool ok = std::fprintf(f.get(), "%d\n", value) > 0;
    return std::fclose(f.release()) == 0 && ok;
}

}  // namespace

extern "C" void HALog(int level, const char *format, ...)
{
    int saved = errno;  // the text may carry %m
    ::openlog(nullptr, LOG_PID | LOG_CONS, LOG_USER);
    va_list ap;
    va_start(ap, format);
    errno = saved;
    ::vsyslog(level, format, ap);
    va_end(ap);
    errno = saved;
}

extern "C" int HAIsRunning(void)
{
    // The flags count only as regular files of root's: anyone can create a name in /tmp.
    if (kest::root_regular(HA_RUNNING_FLAG)) return 1;
    if (kest::root_regular(HA_NOT_RUNNING_FLAG)) return 0;
    if (KLIBCFileCheckKeyValue("/etc.defaults/kestinfo.conf", "support_ha", "yes", 0) == 1 &&
        KLIBCFileCheckKeyValue("/etc/kestinfo.conf", "runha", "yes", 0) == 1)
        return 1;
    if (kest::drop_unless_root_file(HA_NOT_RUNNING_FLAG)) KLIBCFileTouch(HA_NOT_RUNNING_FLAG);
    return 0;
}

extern "C" int HAIsRoleActive(void) { return HAIsRunning() == 1 && kest::root_regular(HA_ROLE_ACTIVE_FLAG) ? 1 : 0; }

extern "C" int HACheckIfChangePriority(void)
{
    if (!HAIsRunning()) return 0;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/cmdline", static_cast<int>(::getpid()));
    kest::unique_file f{std::fopen(path, "re")};
    if (!f) {
        HA_ERR("Failed to open %s", path);
        return 0;
    }
    char line[1024];
    if (!std::fgets(line, sizeof line, f.get())) {
        HA_ERR("Failed to get cmdline");
        return 0;
    }
    return std::strncmp(line, "kestscgi_KEST.Storage.CGI.", 26) == 0 ||
                   std::strncmp(line, "kestscgi_KEST.Core.Storage.", 27) == 0
               ? 1
               : 0;
}

extern "C" int HAGetPriority(int *nice, int *ioprio, int *oomScoreAdj, int *oomAdj)
{
    if (!nice || !ioprio || !oomScoreAdj || !oomAdj) {
        KERR(KERR_BAD_PARAMETER);
        return 0;
    }
    errno = 0;
    *nice = ::getpriority(PRIO_PROCESS, 0);
    long io = ::syscall(SYS_ioprio_get, kIoprioWhoProcess, 0);
    *ioprio = io < 0 ? 0 : static_cast<int>(io);
    if (read_int("/proc/self/oom_score_adj", *oomScoreAdj) || read_int("/proc/self/oom_adj", *oomAdj)) return 1;
    KERR(KERR_READ_FAILED);
    return 0;
}

extern "C" void HASetPriority(int nice, int ioprio, int oomScoreAdj, int oomAdj)
{
    if (::setpriority(PRIO_PROCESS, 0, nice) != 0) KERR(KERR_SYSTEM_FAILED);
    if ((ioprio >> kIoprioClassShift) == 0) ioprio += kIoprioBestEffort;
    if (::syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, ioprio) != 0) KERR(KERR_SYSTEM_FAILED);
    if (oomScoreAdj != INT_MIN && write_int("/proc/self/oom_score_adj", oomScoreAdj)) return;
    if (oomAdj != INT_MIN && !write_int("/proc/self/oom_adj", oomAdj)) KERR(KERR_WRITE_FAILED);
}

extern "C" int HAResourceLock(FILE **handle, int type, int retry)
{
    if (!handle) {
        HA_ERR("Error parameter");
        return -1;
    }
    if (type < 0 || type >= HA_LOCK_TYPE_COUNT) {
        HA_ERR("Error file lock type : %d", type);
        return -1;
    }
    if (::mkdir("/tmp/ha", 0755) != 0 && errno != EEXIST) HA_ERR("mkdir failed %s", "/tmp/ha");
    const char *path = kLockFiles[type];
    // Another user's /tmp/ha (or a link there) could hold, remove or redirect the lock files.
    if (!kest::root_dir("/tmp/ha")) {
        errno = EPERM;
        HA_ERR("failed to fopen %s, errno=%m", path);
        return -1;
    }
    kest::unique_fd fd{::open(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666)};
    *handle = fd ? ::fdopen(fd.get(), "w+") : nullptr;
    if (*handle) fd.release();
    if (!*handle) {
        HA_ERR("failed to fopen %s, errno=%m", path);
        return -1;
    }
    for (int tries = 0;; ++tries) {
        if (::flock(fileno(*handle), LOCK_EX | LOCK_NB) == 0) return 0;
        if (tries >= retry) break;
        ::sleep(1);
    }
    (void)std::fclose(*handle);  // opened only to hold the lock: nothing was written
    *handle = nullptr;
    return -1;
}

extern "C" int HAResourceUnlock(FILE **handle)
{
    if (!handle || !*handle) return -1;
    if (::flock(fileno(*handle), LOCK_UN) != 0) HA_ERR("failed to unlock, errno=%m");
    (void)std::fclose(*handle);  // opened only to hold the lock: nothing was written
    *handle = nullptr;
    return 0;
}
