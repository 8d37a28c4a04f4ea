// Pipe streams to and from children, and the registry that pclose finds their children in.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <kest/cred.h>
#include <kest/log.h>
#include <kest/proc.h>
#include <kest/raii.h>

#include "proc_internal.h"
#include "proc_spawn.h"

namespace {

struct Node {
    FILE *stream;
    pid_t pid;
    Node *next;
};

Node *registry = nullptr;  // newest first
std::atomic<int> spin{0};

void lock_registry()
{
    int tries = 0;
    while (spin.exchange(1, std::memory_order_acquire)) {
        if (++tries >= 65536) {
            ::sched_yield();
            tries = 0;
        }
    }
}
void unlock_registry() { spin.store(0, std::memory_order_release); }

[[gnu::constructor]] void register_fork_handler()
{
    ::pthread_atfork(nullptr, nullptr, [] { spin.store(0, std::memory_order_relaxed); });
}

struct Mode {
    bool read = false, write = false, both = false, errors = false, cloexec = false, as_owner = false;
};

bool parse(std::string_view letters, Mode &m)
{
    for (char c : letters) {
        switch (c) {
        case 'r':
            m.read = true;
            break;
        case 'w':
            m.write = true;
            break;
        case 'B':
            m.both = true;
            break;
        case 'E':
            m.errors = true;
            break;
        case 'e':
            m.cloexec = true;
            break;
        case 'p':
            m.as_owner = true;
            break;
        default:
            return false;
        }
    }
    return m.read != m.write;
}

// In the child: the pipe end becomes `target`; when it already is, it only loses close-on-exec.
void pipe_to(int end, int target)
{
    if (end != target) {
        ::dup2(end, target);
    } else if (::fcntl(end, F_SETFD, 0) != 0) {
        KLOGE("fcntl failed, %m");
    }
}

[[noreturn]] void child(const char *path, const Mode &m, int end, char *const argv[])
{
    if (m.write) {
        pipe_to(end, 0);
    } else if (m.errors) {
        pipe_to(end, 2);
    } else {
        pipe_to(end, 1);
        if (m.both) pipe_to(end, 2);
    }
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        if (m.write) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        } else {
            ::dup2(null, 0);
            if (m.errors) ::dup2(null, 1);
            if (!m.both && !m.errors) ::dup2(null, 2);
        }
        if (null > 2) ::close(null);
    }
    // Not the pipes of the other children.
    for (Node *n = registry; n; n = n->next) {
        int fd = fileno(n->stream);
        if (fd > 2) ::close(fd);
    }
    if (!m.as_owner || SwitchCredentialsByExecutable(path, 1)) ::execv(path, argv);
    ::_exit(127);
}

// The same child as above, started without copying the caller's memory map; -1 when it was not
// started (the caller then forks).
pid_t spawn(const char *path, const Mode &m, int end, char *const argv[])
{
    const int target = m.write ? 0 : m.errors ? 2 : 1;
    if (end <= 2) return -1;  // the pipe end is a standard descriptor already: leave it to the fork path
    kest::proc::Spawner s(0);
    s.dup(end, target);
    if (m.read && m.both) s.dup(end, 2);
    if (m.write) {
        s.open(1, "/dev/null", O_RDWR);
        s.open(2, "/dev/null", O_RDWR);
    } else {
        s.open(0, "/dev/null", O_RDWR);
        if (m.errors) s.open(1, "/dev/null", O_RDWR);
        if (!m.both && !m.errors) s.open(2, "/dev/null", O_RDWR);
    }
    for (Node *n = registry; n; n = n->next) {
        int fd = fileno(n->stream);
        if (fd > 2) s.close(fd);
    }
    return s.run(path, argv);
}

}  // namespace

extern "C" FILE *KLIBCProcPopenv(const char *path, const char *mode, char *const argv[])
{
    Mode m;
    if (!path || !mode || !argv || !parse(mode, m)) {
        KERR(KERR_BAD_PARAMETER);
        return nullptr;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        KERR(KERR_SYSTEM_FAILED);
        return nullptr;
    }
    kest::unique_fd mine{m.read ? fds[0] : fds[1]}, theirs{m.read ? fds[1] : fds[0]};
    kest::malloc_ptr<Node> node{static_cast<Node *>(std::malloc(sizeof(Node)))};
    if (!node) {
        KERR(KERR_NO_MEMORY);
        return nullptr;
    }
    lock_registry();
    pid_t pid = m.as_owner ? -1 : spawn(path, m, theirs.get(), argv);
    if (pid < 0) {
        pid = ::fork();
        if (pid == 0) child(path, m, theirs.get(), argv);
    }
    node->pid = pid;
    unlock_registry();

    theirs.reset();
    if (pid < 0) {
        KERR(KERR_FORK_FAILED);
        return nullptr;
    }
    if (!m.cloexec && ::fcntl(mine.get(), F_SETFD, 0) != 0) KLOGE("fcntl failed, %m");
    node->stream = ::fdopen(mine.get(), m.read ? "r" : "w");
    if (!node->stream) {
        KERR(KERR_OPEN_FAILED);
        return nullptr;
    }
    mine.release();  // the stream owns it now
    FILE *stream = node->stream;
    lock_registry();
    node->next = registry;
    registry = node.release();
    unlock_registry();
    return stream;
}

extern "C" FILE *KLIBCProcPopen(const char *path, const char *mode, ...)
{
    if (!path || !mode) {
        KERR(KERR_BAD_PARAMETER);
        return nullptr;
    }
    std::vector<char *> argv;
    va_list ap;
    va_start(ap, mode);
    const bool collected = kest::proc::collect_args(path, ap, argv);
    va_end(ap);
    if (!collected) {
        KERR(KERR_NO_MEMORY);
        return nullptr;
    }
    return KLIBCProcPopenv(path, mode, argv.data());
}

extern "C" int KLIBCProcPclose(FILE *stream)
{
    if (!stream) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    pid_t pid = -1;
    lock_registry();
    for (Node **link = &registry; *link; link = &(*link)->next) {
        if ((*link)->stream != stream) continue;
        Node *found = *link;
        (void)std::fclose(found->stream);  // the result is the child's exit status
        pid = found->pid;
        *link = found->next;
        std::free(found);
        break;
    }
    unlock_registry();
    if (pid < 0) {
        KERR(KERR_WAIT_FAILED);
        return -1;
    }
    int status = 0;
    if (kest::proc::wait_for(pid, &status) < 0) {
        if (errno == ECHILD) return 0;
        KERR(KERR_WAIT_FAILED);
        return -1;
    }
    return status;
}
