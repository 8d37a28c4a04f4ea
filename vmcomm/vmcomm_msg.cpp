// The local end of the guest channel: whole 4096-byte messages on System V queues, looked up,
// sent and received with the effective ids raised to root for the length of the call, and the
// bookkeeping of replies that came too late.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <kest/file.h>
#include <kest/log.h>
#include <kest/raii.h>

#include "vmcomm.h"

namespace {

constexpr int kQueueBytes = 409600;
constexpr long kBacklogLimit = 70;
constexpr int kBacklogClear = 50;
constexpr int kMaxSweeps = 999;

const char *chosen_key_file = nullptr;

#define AUTH_LOG(prio, fmt, ...) syslog(LOG_AUTH | (prio), "%s:%d " fmt, KEST_UNIT, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

const char *error_text(int err, char (&buf)[1024]) { return strerror_r(err, buf, sizeof buf); }

// Effective ids raised to 0 for one or two system calls, put back afterwards.
class CriticalSection {
public:
    CriticalSection() noexcept : uid_(::geteuid()), gid_(::getegid())
    {
        if (gid_ != 0 && !set("resgid", 0)) {
            fail("ENTERCriticalSection");
            return;
        }
        if (uid_ != 0 && !set("resuid", 0)) {
            fail("ENTERCriticalSection");
            return;
        }
        errno = 0;
    }
    ~CriticalSection()
    {
        const int saved = errno;
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (uid_ != uid && !set("resuid", 0)) {
            fail("LEAVECriticalSection", saved);
            return;
        }
        if (gid_ != gid && !set("resgid", static_cast<int>(gid_))) {
            fail("LEAVECriticalSection", saved);
            return;
        }
        if (uid_ != uid && !set("resuid", static_cast<int>(uid_))) {
            fail("LEAVECriticalSection", saved);
            return;
        }
        errno = saved;
    }
    CriticalSection(const CriticalSection &) = delete;
    CriticalSection &operator=(const CriticalSection &) = delete;

private:
    // setres[ug]id(-1, target, -1); the WARNING line is logged only when switching to root.
    static bool set(const char *which, int target)
    {
        const bool users = which[3] == 'u';
        const int rc = users ? ::setresuid(static_cast<uid_t>(-1), static_cast<uid_t>(target), static_cast<uid_t>(-1))
                             : ::setresgid(static_cast<gid_t>(-1), static_cast<gid_t>(target), static_cast<gid_t>(-1));
        if (rc != 0) {
            char buf[1024];
            AUTH_LOG(LOG_ERR, "ERROR: set%s(%d, %d, %d) [%s]", which, -1, target, -1, error_text(errno, buf));
            return false;
        }
        if (target == 0) AUTH_LOG(LOG_INFO, "WARNING: set%s(%d, %d, %d)", which, -1, target, -1);
        return true;
    }
    static void fail(const char *where, int keep_errno = -1)
    {
        errno = EPERM;
        AUTH_LOG(LOG_ERR, "ERROR: %s", where);
        if (keep_errno >= 0) errno = keep_errno;
    }
    uid_t uid_;
    gid_t gid_;
};

bool regular(const char *path)
{
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool choose_key_file()
{
    if (chosen_key_file) return true;
    CriticalSection cs;
    if (regular(VMCOMM_GUEST_KEY_FILE))
        chosen_key_file = VMCOMM_GUEST_KEY_FILE;
    else if (regular(VMCOMM_HOST_KEY_FILE))
        chosen_key_file = VMCOMM_HOST_KEY_FILE;
    return chosen_key_file != nullptr;
}

// A queue made by root, owned by root, owner-only: another user who made the name first could read
// the requests and forge the replies.
bool root_queue(int q)
{
    msqid_ds ds{};
    return ::msgctl(q, IPC_STAT, &ds) == 0 && ds.msg_perm.cuid == 0 && ds.msg_perm.uid == 0 &&
           (ds.msg_perm.mode & 0777) == 0600;
}

// Removes a queue that is not root's own (logged) and makes it afresh; the new id, or -1 with
// `err` set.
int fresh_queue(key_t key, int q, int &err)
{
    msqid_ds ds{};
    ::msgctl(q, IPC_STAT, &ds);
    KLOGE("message queue %d (key 0x%08x) made by uid %d with mode 0%o is not root's own: removed and made afresh", q,
          static_cast<unsigned>(key), static_cast<int>(ds.msg_perm.cuid),
          static_cast<unsigned>(ds.msg_perm.mode & 0777));
    if (::msgctl(q, IPC_RMID, nullptr) != 0) {
        err = errno;
        return -1;
    }
    int fresh = ::msgget(key, IPC_CREAT | IPC_EXCL | 0600);
    err = errno;
    return fresh;
}

// Looks the queue up and logs the caller's failure line.
int queue_or_log(int keyid)
{
    int q = vmcomm_msg_get_queue(keyid);
    if (q < 0) KLOGE("Failed to get message id with key [%d]", keyid);
    return q;
}

}  // namespace

extern "C" int vmcomm_msg_get_queue(int keyid)
{
    if (!choose_key_file()) return -1;
    char buf[1024];
    key_t key;
    int err;
    {
        CriticalSection cs;
        key = ::ftok(chosen_key_file, keyid);
        err = errno;
    }
    if (key == -1) {
        KLOGE("Failed to get key [%d]: %s", keyid, error_text(err, buf));
        return -1;
    }
    int q;
    {
        CriticalSection cs;
        q = ::msgget(key, IPC_CREAT | 0600);
        err = errno;
        if (q >= 0 && !root_queue(q)) q = fresh_queue(key, q, err);
    }
    if (q < 0) KLOGE("Failed to get message queue: %s", error_text(err, buf));
    return q;
}

extern "C" int vmcomm_msg_send(int keyid, const VmcommMessage *msg)
{
    if (!msg) {
        KLOGE("Invalid parameter");
        return -1;
    }
    if (msg->mtype <= 0) {
        KLOGE("Invalid mtype: %ld", msg->mtype);
        return -1;
    }
    int q = queue_or_log(keyid);
    if (q < 0) return -1;
    int rc, err;
    {
        CriticalSection cs;
        rc = ::msgsnd(q, msg, VMCOMM_TEXT_SIZE, IPC_NOWAIT);
        err = errno;
    }
    if (rc == 0) return 0;
    if (err != EAGAIN) {
        char buf[1024];
        KLOGE("Failed to send message to message queue [%d]: %s", q, error_text(err, buf));
    }
    return -1;
}

extern "C" int vmcomm_msg_receive(int keyid, VmcommMessage *msg, long mtype, int *err_out)
{
    if (!msg) {
        KLOGE("Invalid parameter");
        return -1;
    }
    int q = queue_or_log(keyid);
    if (q < 0) return -1;
    ssize_t n;
    int err;
    {
        CriticalSection cs;
        n = ::msgrcv(q, msg, VMCOMM_TEXT_SIZE, mtype, IPC_NOWAIT);
        err = n < 0 ? errno : 0;
    }
    if (err_out) *err_out = err;
    if (n < 0 && err != ENOMSG) {
        char buf[1024];
        KLOGE("Failed to receive message from message queue: %d, %s", static_cast<int>(n), error_text(err, buf));
    }
    return static_cast<int>(n);
}

extern "C" int vmcomm_msg_mark_expired(long mtype, int keyid)
{
    char entry[1024];
    std::snprintf(entry, sizeof entry, "%ld %d 0\n", mtype, keyid);
    kest::unique_fd fd{::open(VMCOMM_EXPIRED_FILE, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    char buf[1024];
    if (!fd) {
        KLOGE("Failed to open file [%s]: %s", VMCOMM_EXPIRED_FILE, error_text(errno, buf));
        return -1;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno != EWOULDBLOCK)
        KLOGE("Failed to require lock: %s", error_text(errno, buf));
    int result = 0;
    const size_t len = std::strlen(entry);
    if (::write(fd.get(), entry, len) != static_cast<ssize_t>(len)) {
        KLOGE("Failed to write: %s", error_text(errno, buf));
        result = -1;
    }
    ::flock(fd.get(), LOCK_UN | LOCK_NB);
    return result;
}

namespace {

// The decimal digits at the start of `text`, as a number up to `max`; false when there are none,
// when they are followed by something else than the end or one of `ends`, or when they exceed `max`.
bool decimal(const char *text, const char *ends, long max, long &out)
{
    const char *p = text;
    while (*p >= '0' && *p <= '9') ++p;
    if (p == text || (*p != '\0' && !std::strchr(ends, *p))) return false;
    errno = 0;
    out = std::strtol(text, nullptr, 10);
    return errno == 0 && out <= max;
}

// An expired-reply entry as the mark operation writes it: a positive decimal type that fits the
// 32 bits msgrcv is given, and one of the channel's queues.  Anything else would reach msgrcv as
// type 0 (the first message of any type) or a negative type (the lowest type up to its size) and
// take another requester's reply.
bool expired_entry(const char *mtype, const char *keyid, long &type, int &id)
{
    long queue = 0;
    if (!decimal(mtype, "", INT32_MAX, type) || type <= 0 || !decimal(keyid, " \n", INT32_MAX, queue)) return false;
    id = static_cast<int>(queue);
    return id == VMCOMM_QUEUE_REQUEST || id == VMCOMM_QUEUE_EXPIRED || id == VMCOMM_QUEUE_REPLY;
}

}  // namespace

extern "C" int vmcomm_msg_drain_expired(const char *mtype, const char *keyid)
{
    long type = 0;
    int id = 0;
    if (!mtype || !keyid || !expired_entry(mtype, keyid, type, id)) {
        KLOGE("Invalid parameter");
        return -1;
    }
    VmcommMessage msg;
    return vmcomm_msg_receive(id, &msg, type, nullptr) >= 0 ? 0 : -1;
}

extern "C" void vmcomm_msg_sweep_expired(void)
{
    struct stat st {};
    if (::lstat(VMCOMM_EXPIRED_FILE, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return;
    char buf[1024];
    kest::unique_fd in_fd{::open(VMCOMM_EXPIRED_FILE, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    kest::unique_file in{in_fd ? ::fdopen(in_fd.get(), "r") : nullptr};
    if (in) in_fd.release();
    if (!in) {
        KLOGE("Failed to open file [%s]: %s", VMCOMM_EXPIRED_FILE, error_text(errno, buf));
        return;
    }
    const int fd = fileno(in.get());
    if (fd < 0) {
        KLOGE("Failed to get file descriptor: %s", error_text(errno, buf));
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) KLOGE("Failed to get file lock: %s", error_text(errno, buf));
        return;  // another sweep is running
    }
    kest::scope_exit unlock{[fd] { ::flock(fd, LOCK_UN); }};
    // The scratch name starts as the temporary-name routine gives it and ends in six random
    // characters, created exclusively: no one can guess it and put something there first.
    char tmp[1024];
    if (KLIBCFileTmpName("/tmp/kestguestvmcomm/", tmp, sizeof tmp - 6) != 0) {
        KLOGE("Failed to create temp file");
        return;
    }
    std::strcat(tmp, "XXXXXX");
    kest::unique_fd tmp_fd{::mkostemp(tmp, O_CLOEXEC)};
    kest::unique_file out{tmp_fd ? ::fdopen(tmp_fd.get(), "w") : nullptr};
    if (out) tmp_fd.release();
    if (tmp_fd) ::unlink(tmp);  // made, but no stream on it
    if (!out) {
        KLOGE("Failed to open file [%s]: %s", tmp, error_text(errno, buf));
        return;
    }
    bool written = true;
    char line[1024];
    while (std::fgets(line, sizeof line, in.get())) {
        char *rest = std::strchr(line, ' ');
        if (!rest) continue;
        *rest++ = '\0';
        long type = 0;
        int id = 0;
        if (!expired_entry(line, rest, type, id)) {
            rest[std::strcspn(rest, "\n")] = '\0';
            KLOGE("Drop invalid expired entry [%s %s]", line, rest);
            continue;
        }
        if (vmcomm_msg_drain_expired(line, rest) == 0) continue;  // the late reply is gone
        char *count = std::strchr(rest, ' ');
        if (!count) continue;
        *count++ = '\0';
        long n = std::strtol(count, nullptr, 10);
        if (n > kMaxSweeps) continue;
        written = std::fprintf(out.get(), "%s %s %d\n", line, rest, static_cast<int>(n + 1)) >= 0 && written;
    }
    // A file cut short by a failed write does not replace the whole one.
    written = std::fclose(out.release()) == 0 && written;
    if (!written) {
        KLOGE("Failed to write file [%s]: %s", tmp, error_text(errno, buf));
        ::unlink(tmp);
        return;
    }
    if (std::rename(tmp, VMCOMM_EXPIRED_FILE) != 0)
        KLOGE("Failed to rename from %s to %s: %s", tmp, VMCOMM_EXPIRED_FILE, error_text(errno, buf));
}

extern "C" int vmcomm_msg_set_queue_size(int keyid)
{
    int q = queue_or_log(keyid);
    if (q < 0) return -1;
    msqid_ds ds{};
    if (::msgctl(q, IPC_STAT, &ds) != 0) {
        KLOGE("Failed to get message status");
        return -1;
    }
    ds.msg_qbytes = kQueueBytes;
    if (::msgctl(q, IPC_SET, &ds) != 0) {
        KLOGE("Failed to set message queue");
        return -1;
    }
    return 0;
}

extern "C" void vmcomm_msg_clear_backlog(int keyid)
{
    int q = queue_or_log(keyid);
    if (q < 0) return;
    msqid_ds ds{};
    if (::msgctl(q, IPC_STAT, &ds) != 0) {
        KLOGE("Failed to get message status");
        return;
    }
    if (static_cast<long>(ds.msg_qnum) <= kBacklogLimit) return;
    KLOGE("Clear Expired messages %ld - %d", static_cast<long>(ds.msg_qnum), kBacklogClear);
    VmcommMessage msg;
    for (int i = 0; i < kBacklogClear; ++i) ::msgrcv(q, &msg, VMCOMM_TEXT_SIZE, 0, IPC_NOWAIT);
}

extern "C" int vmcomm_msg_remove_queue(int keyid)
{
    int q = queue_or_log(keyid);
    if (q < 0) return -1;
    if (::msgctl(q, IPC_RMID, nullptr) != 0) {
        char buf[1024];
        KLOGE("Failed to remove message queue [%d]: %s", keyid, error_text(errno, buf));
        return -1;
    }
    return 0;
}
