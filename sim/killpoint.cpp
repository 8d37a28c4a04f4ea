// kestsim-killpoint: runs a program and all it starts under ptrace, numbers every step that
// changes what survives a reboot (a program started, a file on a boot partition, the volume or
// the system partition created, written, renamed or removed, a mount), and at step N kills the
// whole tree at once, as a power loss would: the step itself does not happen.
//
//   kestsim-killpoint [--at N] [--steps FILE] -- PROGRAM [ARG]...
//
// Without --at the program runs to its end.  --steps writes one line per step: "N PID what".
// The exit status is the program's, 128 + 9 when the tree was killed, 125 for a usage error.
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/reg.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Where the appliance keeps what a reboot does not wipe: the mounted boot and system partitions,
// the volume, the partitions' devices.
bool persistent(const std::string &path)
{
    for (const char *root : {"/tmp/bootmnt/", "/volume1/", "/tmpRoot/", "/dev/kestboot"})
        if (path.rfind(root, 0) == 0) return true;
    return false;
}

bool mount_point(const std::string &path) { return path == "/tmp/bootmnt" || path == "/tmpRoot"; }

std::string link_of(pid_t pid, const std::string &what)
{
    char buf[PATH_MAX];
    ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/" + what).c_str(), buf, sizeof buf - 1);
    return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

std::string string_at(pid_t pid, unsigned long addr)
{
    std::string s;
    char buf[256];
    while (s.size() < PATH_MAX) {
        // NOLINTNEXTLINE(performance-no-int-to-ptr): an address in the tracee, never used here
        iovec local{buf, sizeof buf}, remote{reinterpret_cast<void *>(addr + s.size()), sizeof buf};
        ssize_t n = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
        if (n <= 0) break;
        size_t len = ::strnlen(buf, static_cast<size_t>(n));
        s.append(buf, len);
        if (len < static_cast<size_t>(n)) break;
    }
    return s;
}

// The working directory's descriptor as the tracee's registers hold it.
constexpr unsigned long long kAtCwd = static_cast<unsigned long long>(AT_FDCWD);

// A path argument made absolute against the directory descriptor (or the working directory).
std::string path_at(pid_t pid, unsigned long long dirfd_arg, unsigned long addr)
{
    const int dirfd = static_cast<int>(dirfd_arg);  // an int argument: the upper half of the register is not its own
    std::string p = string_at(pid, addr);
    if (!p.empty() && p[0] == '/') return p;
    std::string base = dirfd == AT_FDCWD ? link_of(pid, "cwd") : link_of(pid, "fd/" + std::to_string(dirfd));
    return base + "/" + p;
}

std::string fd_path(pid_t pid, long fd) { return link_of(pid, "fd/" + std::to_string(fd)); }

struct Tracer {
    long kill_at = -1;
    FILE *steps = nullptr;
    pid_t root = -1;
    long count = 0;
    bool killed = false;
    std::map<pid_t, bool> in_call;
    std::set<std::string> written;  // "pid fd path" already counted: a file counts once per writer

    // The step a system call entry makes, or "" when it changes nothing that lasts.
    std::string step(pid_t pid, const user_regs_struct &r)
    {
        const long nr = static_cast<long>(r.orig_rax);
        auto one = [&](const char *what, const std::string &path) {
            return persistent(path) ? std::string(what) + " " + path : std::string();
        };
        auto write_to = [&](long fd) {
            std::string path = fd_path(pid, fd);
            if (!persistent(path)) return std::string();
            std::string key = std::to_string(pid) + " " + std::to_string(fd) + " " + path;
            if (!written.insert(key).second) return std::string();
            return "write " + path;
        };
        switch (nr) {
        case SYS_execve:
            return pid == root ? std::string() : "start " + string_at(pid, r.rdi);
        case SYS_openat:
            if (!(r.rdx & (O_CREAT | O_TRUNC))) return {};
            return one("create", path_at(pid, r.rdi, r.rsi));
        case SYS_open:
        case SYS_creat:
            if (nr == SYS_open && !(r.rsi & (O_CREAT | O_TRUNC))) return {};
            return one("create", path_at(pid, kAtCwd, r.rdi));
        case SYS_write:
        case SYS_pwrite64:
        case SYS_writev:
        case SYS_pwritev:
        case SYS_sendfile:
        case SYS_fallocate:
        case SYS_ftruncate:
            return write_to(static_cast<int>(r.rdi));
        case SYS_copy_file_range:
            return write_to(static_cast<int>(r.rdx));
        case SYS_rename: {
            std::string from = path_at(pid, kAtCwd, r.rdi), to = path_at(pid, kAtCwd, r.rsi);
            return persistent(from) || persistent(to) ? "rename " + from + " " + to : std::string();
        }
        case SYS_renameat:
        case SYS_renameat2: {
            std::string from = path_at(pid, r.rdi, r.rsi), to = path_at(pid, r.rdx, r.r10);
            return persistent(from) || persistent(to) ? "rename " + from + " " + to : std::string();
        }
        case SYS_unlink:
        case SYS_rmdir:
            return one("remove", path_at(pid, kAtCwd, r.rdi));
        case SYS_unlinkat:
            return one("remove", path_at(pid, r.rdi, r.rsi));
        case SYS_mkdir:
            return one("mkdir", path_at(pid, kAtCwd, r.rdi));
        case SYS_mkdirat:
            return one("mkdir", path_at(pid, r.rdi, r.rsi));
        case SYS_symlink:
            return one("link", path_at(pid, kAtCwd, r.rsi));
        case SYS_symlinkat:
            return one("link", path_at(pid, r.rsi, r.rdx));
        case SYS_mount: {
            std::string at = string_at(pid, r.rsi);
            return mount_point(at) ? "mount " + at : std::string();
        }
        case SYS_umount2: {
            std::string at = string_at(pid, r.rdi);
            return mount_point(at) ? "umount " + at : std::string();
        }
        default:
            return {};
        }
    }

    void kill_all()
    {
        killed = true;
        for (auto &[pid, _] : in_call) ::kill(pid, SIGKILL);
    }

    // A system call's entry or exit stop: counts and records the step an entry makes; false when
    // that step is the one the power goes at (every process is killed).
    bool on_syscall(pid_t pid)
    {
        const bool entry = !in_call[pid];
        in_call[pid] = entry;
        if (!entry || killed) return true;
        user_regs_struct regs{};
        ::ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
        const std::string what = step(pid, regs);
        if (what.empty()) return true;
        ++count;
        if (steps) (void)std::fprintf(steps, "%ld %d %s\n", count, pid, what.c_str());
        if (count != kill_at) return true;
        kill_all();
        return false;
    }

    // The signal a stopped tracee gets as it goes on: none for the tracer's own stops (system
    // calls; fork, clone and exec events; a new child's first stop), else the one that stopped it.
    int to_deliver(pid_t pid, int status) const
    {
        const int sig = WSTOPSIG(status);
        const bool event = (status >> 16) != 0;
        const bool tracer_stop =
            sig == (SIGTRAP | 0x80) || (sig == SIGTRAP && event) || (sig == SIGSTOP && !event && pid != root);
        return tracer_stop ? 0 : sig;
    }

    int run(char **argv)
    {
        root = ::fork();
        if (root < 0) return 125;
        if (root == 0) {
            ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
            (void)::raise(SIGSTOP);  // the tracer sets its options while the child waits
            ::execv(argv[0], argv);
            std::perror(argv[0]);
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(root, &status, 0);
        ::ptrace(PTRACE_SETOPTIONS, root, nullptr,
                 PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE |
                     PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
        in_call[root] = false;
        ::ptrace(PTRACE_SYSCALL, root, nullptr, nullptr);
        int result = 0;
        for (;;) {
            pid_t pid = ::waitpid(-1, &status, __WALL);
            if (pid < 0) {
                if (errno == EINTR) continue;
                break;  // no tracee left
            }
            if (WIFEXITED(status) || WIFSIGNALED(status)) {
                in_call.erase(pid);
                if (pid == root) result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                continue;
            }
            if (!WIFSTOPPED(status)) continue;
            if (killed) {  // also a child whose first stop comes after the power went
                ::kill(pid, SIGKILL);
                ::ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr);
                continue;
            }
            if (!in_call.count(pid)) in_call[pid] = false;  // a new child
            if (WSTOPSIG(status) == (SIGTRAP | 0x80) && !on_syscall(pid)) continue;
            const int deliver = to_deliver(pid, status);
            // NOLINTNEXTLINE(performance-no-int-to-ptr): ptrace takes the signal to deliver as its data pointer
            ::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void *>(static_cast<long>(deliver)));
        }
        if (steps) (void)std::fflush(steps);
        return killed ? 128 + SIGKILL : result;
    }
};

}  // namespace

int main(int argc, char **argv)
{
    Tracer t;
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--at" && i + 1 < argc) {
            t.kill_at = std::strtol(argv[++i], nullptr, 10);
        } else if (a == "--steps" && i + 1 < argc) {
            t.steps = std::fopen(argv[++i], "we");
            if (!t.steps) {
                std::perror(argv[i]);
                return 125;
            }
        } else if (a == "--") {
            ++i;
            break;
        } else {
            break;
        }
    }
    if (i >= argc) {
        (void)std::fprintf(stderr, "usage: kestsim-killpoint [--at N] [--steps FILE] -- PROGRAM [ARG]...\n");
        return 125;
    }
    int rc = t.run(argv + i);
    if (t.steps) (void)std::fclose(t.steps);
    return rc;
}
