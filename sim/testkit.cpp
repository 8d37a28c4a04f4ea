#include <kestsim/testkit.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace kestsim {

namespace {

constexpr const char *kLogSocket = "/dev/log";

[[noreturn]] void fail(const std::string &what) { throw std::system_error(errno, std::generic_category(), what); }

// "<PRI>Mmm dd hh:mm:ss ident[pid]: text"
LogLine parse(std::string_view raw)
{
    LogLine l;
    if (raw.starts_with('<')) {
        size_t end = raw.find('>');
        if (end != std::string_view::npos) {
            int pri = std::atoi(std::string(raw.substr(1, end - 1)).c_str());
            l.priority = pri & 7;
            l.facility = pri & ~7;
            raw.remove_prefix(end + 1);
        }
    }
    size_t colon = raw.find(": ");
    l.text = colon == std::string_view::npos ? std::string(raw) : std::string(raw.substr(colon + 2));
    while (!l.text.empty() && (l.text.back() == '\n' || l.text.back() == '\0')) l.text.pop_back();
    return l;
}

}  // namespace

bool inside() { return std::getenv("KESTSIM_ROOT") != nullptr; }

namespace {
// The reader thread handles each datagram while holding this gate; a fork takes it first, so a
// forked child never starts while the reader is inside malloc or another lock.
std::mutex fork_gate;
[[gnu::constructor]] void guard_forks()
{
    ::pthread_atfork([] { fork_gate.lock(); }, [] { fork_gate.unlock(); }, [] { fork_gate.unlock(); });
}
}  // namespace

SyslogCapture::SyslogCapture()
{
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) fail("socket");
    ::unlink(kLogSocket);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, kLogSocket, sizeof addr.sun_path - 1);
    if (::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) fail("bind /dev/log");
    ::chmod(kLogSocket, 0666);
    int big = 4 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    if (::pipe2(stop_, O_CLOEXEC) != 0) fail("pipe");
    thread_ = std::thread([this] { reader(); });
}

SyslogCapture::~SyslogCapture()
{
    char c = 0;
    if (::write(stop_[1], &c, 1) != 1) std::abort();
    thread_.join();
    ::close(stop_[0]);
    ::close(stop_[1]);
    ::close(fd_);
    ::unlink(kLogSocket);
}

void SyslogCapture::reader()
{
    char buf[8192];
    for (;;) {
        pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[0].revents & POLLIN) {
            busy_ = true;
            ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                std::lock_guard gate(fork_gate);
                std::lock_guard lock(mutex_);
                received_.push_back(parse({buf, static_cast<size_t>(n)}));
            }
            busy_ = false;
            continue;
        }
        if (p[1].revents) return;
    }
}

// Waits until the socket holds nothing more and nothing has arrived for a short while, so that
// lines in flight are counted (on a busy machine the reader thread may be late).
void SyslogCapture::settle()
{
    size_t seen = static_cast<size_t>(-1);
    for (int i = 0; i < 250; ++i) {
        int queued = 0;
        if (busy_ || (::ioctl(fd_, FIONREAD, &queued) == 0 && queued > 0)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        size_t now;
        {
            std::lock_guard lock(mutex_);
            now = received_.size();
        }
        if (now == seen) return;
        seen = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

const std::vector<LogLine> &SyslogCapture::lines()
{
    settle();
    std::lock_guard lock(mutex_);
    lines_ = received_;
    return lines_;
}

std::vector<std::string> SyslogCapture::texts()
{
    std::vector<std::string> out;
    for (const auto &l : lines()) out.push_back(l.text);
    return out;
}

std::optional<LogLine> SyslogCapture::find(std::string_view needle)
{
    for (const auto &l : lines())
        if (l.text.find(needle) != std::string::npos) return l;
    return std::nullopt;
}

void SyslogCapture::clear()
{
    settle();
    std::lock_guard lock(mutex_);
    received_.clear();
}

void write_file(const std::string &path, std::string_view content, mode_t mode)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) fail("open " + path);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
    f.close();
    if (!f) fail("write " + path);
    if (::chmod(path.c_str(), mode) != 0) fail("chmod " + path);
}

std::optional<std::string> read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void make_dirs(const std::string &path) { std::filesystem::create_directories(path); }

bool exists(const std::string &path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

namespace {

// The mount points of this mount namespace, from /proc/self/mountinfo (the fifth field, with its
// octal escapes of space, tab, newline and backslash undone).
std::vector<std::string> mount_points()
{
    std::vector<std::string> points;
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 5 && fields >> field; ++i) {}
        std::string point;
        for (size_t i = 0; i < field.size(); ++i) {
            if (field[i] == '\\' && i + 3 < field.size()) {
                point += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
                i += 3;
            } else {
                point += field[i];
            }
        }
        points.push_back(point);
    }
    return points;
}

}  // namespace

std::vector<std::string> mounts_under(const std::string &path)
{
    const std::string root = std::filesystem::absolute(path).lexically_normal().string();
    std::vector<std::string> found;
    for (const auto &m : mount_points())
        if (m == root || (m.size() > root.size() && m.starts_with(root) && (root == "/" || m[root.size()] == '/')))
            found.push_back(m);
    return found;
}

void remove_tree(const std::string &path)
{
    const auto mounts = mounts_under(path);
    if (!mounts.empty())
        throw std::runtime_error("refusing to remove " + path + ": " + mounts.front() +
                                 " is mounted there from outside the appliance");
    std::filesystem::remove_all(path);
}

void clear_dir(const std::string &dir)
{
    const auto mounts = mounts_under(dir);
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        const std::string entry = std::filesystem::absolute(e.path()).lexically_normal().string();
        bool holds_mount = false;
        for (const auto &m : mounts) holds_mount = holds_mount || m == entry || m.starts_with(entry + "/");
        if (!holds_mount) std::filesystem::remove_all(e.path());
    }
}

std::string mounted_type(const std::string &dir)
{
    std::ifstream mounts("/proc/mounts");
    std::string dev, at, type, rest, found;
    while (mounts >> dev >> at >> type && std::getline(mounts, rest))
        if (at == dir) found = type;
    return found;
}

std::vector<std::string> list_dir(const std::string &path)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(path)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

RunResult run(const std::string &program, const std::vector<std::string> &args, const RunOptions &opts)
{
    int out[2], err[2], in[2];
    if (::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC) || ::pipe2(in, O_CLOEXEC)) fail("pipe");
    std::vector<std::string> words{opts.argv0.empty() ? program : opts.argv0};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // The extra entries replace inherited ones of the same name.
    std::vector<std::string> envs;
    for (char **e = environ; *e; ++e) {
        std::string_view entry{*e};
        std::string_view name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto &x : opts.env) replaced = replaced || std::string_view{x}.substr(0, x.find('=')) == name;
        if (!replaced) envs.emplace_back(entry);
    }
    envs.insert(envs.end(), opts.env.begin(), opts.env.end());
    std::vector<char *> envp;
    envp.reserve(envs.size() + 1);
    for (auto &e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        if (!opts.cwd.empty() && ::chdir(opts.cwd.c_str()) != 0) _exit(126);
        ::execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (!opts.stdin_text.empty()) {
        ssize_t ignored = ::write(in[1], opts.stdin_text.data(), opts.stdin_text.size());
        (void)ignored;
    }
    ::close(in[1]);

    RunResult r;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *sinks[2] = {&r.out, &r.err};
    int open = 2;
    char buf[4096];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    return r;
}

int in_child(const std::function<bool()> &body)
{
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(body() ? 0 : 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string bin_dir() { return KESTSIM_BIN_DIR; }

std::vector<std::string> faketime_env(int speedup)
{
    // A sanitizer build wants its runtime first; libfaketime preloaded before it is fine here.
    const char *asan = std::getenv("ASAN_OPTIONS");
    std::string asan_options =
        std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
    return {"LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1", "FAKETIME=+0 x" + std::to_string(speedup),
            "FAKETIME_DONT_RESET=1", asan_options};
}

void ApplianceTest::SetUp()
{
    if (!inside()) GTEST_SKIP() << "needs the simulated appliance: run it through sim/kestsim (ctest does)";
    log_.emplace();
}

}  // namespace kestsim
