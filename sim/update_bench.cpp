// kestsim-update-bench: a full update with a large system archive, once on a volume too small for
// the decompressed archive (the updater moves it) and once on one with room (it decompresses it),
// each next to what it cannot do without, timed in the same run: the same raw operations by hand
// (copying the images, moving or decompressing the archive, checksumming it), and the child
// processes and mounts the update makes, counted in a traced update of a small patch on the same
// path, each child costed as the cheapest run of its own program and each mount as a mount and
// unmount of a boot partition.  Each case checks what was staged and fails when the updater took the other path.
// The update runs on a fast clock so the fixed pauses do not count.  Run through
// bench/update_bench.sh.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <kestsim/appliance.h>
#include <kestsim/testkit.h>

namespace {

using Clock = std::chrono::steady_clock;

const std::string kVolume = "/volume1";

double seconds_of(const std::string &program, const std::vector<std::string> &args,
                  const kestsim::RunOptions &opts = {})
{
    auto start = Clock::now();
    auto r = kestsim::run(program, args, opts);
    if (r.exit_code != 0) (void)std::fprintf(stderr, "%s failed: %s\n", program.c_str(), r.err.c_str());
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// This process's environment with the fast clock the update runs on, as execve takes it.
class FastClockEnv {
public:
    FastClockEnv()
    {
        for (char **e = environ; *e; ++e) words_.emplace_back(*e);
        for (auto &e : kestsim::faketime_env(1000)) words_.push_back(e);
        for (auto &w : words_) pointers_.push_back(w.data());
        pointers_.push_back(nullptr);
    }
    char **get() { return pointers_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char *> pointers_;
};

struct UpdateRun {
    double seconds = 0;
    long peak_kb = 0;
    int code = -1;
};

// Runs the patch's updater as the upgrade machinery does, on a fast clock; with a trace file,
// under strace recording the child processes started and the mounts made.
UpdateRun update(const kestsim::PatchSpec &plan, const std::string &trace = {})
{
    std::vector<std::string> words;
    if (!trace.empty()) words = {"/usr/bin/strace", "-f", "-qq", "-e", "trace=execve,mount,umount2", "-o", trace};
    words.push_back(plan.dir + "/updater");
    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    FastClockEnv env;
    UpdateRun run;
    auto start = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(plan.dir.c_str()) != 0) ::_exit(127);
        ::execve(argv[0], argv.data(), env.get());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.peak_kb = usage.ru_maxrss;
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// What a traced update started and mounted: programs by path (the updater itself left out) and
// the number of mounts.
struct Trace {
    std::map<std::string, int> programs;
    int children = 0, mounts = 0;
};

Trace read_trace(const std::string &path)
{
    Trace t;
    std::ifstream in(path);
    std::map<std::string, std::string> pending;  // pid -> program of an unfinished execve
    bool first = true;
    for (std::string line; std::getline(in, line);) {
        const std::string pid = line.substr(0, line.find(' '));
        std::string program;
        if (const size_t at = line.find("execve(\""); at != std::string::npos) {
            program = line.substr(at + 8, line.find('"', at + 8) - at - 8);
            if (line.find("<unfinished") != std::string::npos) {
                pending[pid] = program;
                continue;
            }
        } else if (line.find("<... execve resumed>") != std::string::npos) {
            program = pending[pid];
        } else if (line.find(" mount(") != std::string::npos && line.find(") = 0") != std::string::npos) {
            ++t.mounts;
            continue;
        } else {
            continue;
        }
        if (line.find(") = 0") == std::string::npos) continue;  // a failed execve (a PATH search)
        if (std::exchange(first, false)) continue;  // the updater
        ++t.programs[program];
        ++t.children;
    }
    return t;
}

// Seconds of the cheapest run of a program the update starts (its version, or nothing to do),
// started, run and waited for in the environment the update's children have (the fast clock
// preloaded into each), its output thrown away: what starting that child costs at the least.
double child_cost(const std::string &program)
{
    constexpr int kRuns = 20;
    const std::string name = program.substr(program.rfind('/') + 1);
    std::vector<std::string> words{program};
    if (name == "sh") {
        words.insert(words.end(), {"-c", ":"});
    } else if (name == "cksum") {
        words.emplace_back("/dev/null");
    } else if (name != "true") {
        words.emplace_back("--version");
    }
    std::vector<char *> args;
    args.reserve(words.size() + 1);
    for (auto &w : words) args.push_back(w.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    ::posix_spawn_file_actions_init(&quiet);
    ::posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    FastClockEnv env;
    auto start = Clock::now();
    for (int i = 0; i < kRuns; ++i) {
        pid_t pid = -1;
        if (::posix_spawn(&pid, args[0], &quiet, nullptr, args.data(), env.get()) != 0) std::abort();
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    ::posix_spawn_file_actions_destroy(&quiet);
    return std::chrono::duration<double>(Clock::now() - start).count() / kRuns;
}

// Seconds of one mount and unmount of a boot partition.
double mount_cost()
{
    constexpr int kRuns = 10;
    const std::string at = "/tmp/bench-mount";
    kestsim::make_dirs(at);
    auto start = Clock::now();
    for (int i = 0; i < kRuns; ++i) {
        if (::mount("/dev/kestboot2", at.c_str(), "ext2", 0, nullptr) != 0 || ::umount(at.c_str()) != 0) std::abort();
    }
    return std::chrono::duration<double>(Clock::now() - start).count() / kRuns;
}

// Resizes the volume to `size` ("256m"), or so that it has `free_kb` free besides what it holds.
void size_volume(const std::string &size)
{
    if (::mount("tmpfs", kVolume.c_str(), "tmpfs", MS_REMOUNT, ("size=" + size).c_str()) != 0) std::abort();
}
void size_volume(unsigned long long free_kb)
{
    struct statfs st {};
    if (::statfs(kVolume.c_str(), &st) != 0) std::abort();
    const unsigned long long used_kb = (st.f_blocks - st.f_bfree) * static_cast<unsigned long long>(st.f_bsize) / 1024;
    size_volume(std::to_string(used_kb + free_kb) + "k");
}

bool exists(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }

// The case's path was taken: its archive staged, the other's not, the checksum file written.
bool staged_as(bool decompress, int code, const char *what)
{
    const bool tar = exists(kVolume + "/KestUpgrade.tar"), gz = exists(kVolume + "/KestUpgrade.tar.gz");
    if (code == 0 && tar == decompress && gz == !decompress && exists(kVolume + "/checksum.kest")) return true;
    (void)std::fprintf(stderr,
                       "update_bench: the %s case (%s) did not %s the archive: exit %d, KestUpgrade.tar %s, "
                       "KestUpgrade.tar.gz %s\n",
                       decompress ? "decompress" : "move", what, decompress ? "decompress" : "move", code,
                       tar ? "staged" : "absent", gz ? "staged" : "absent");
    return false;
}

void clear_staged()
{
    for (const char *name : {"KestUpgrade.tar", "KestUpgrade.tar.gz", "checksum.kest"})
        ::unlink((kVolume + "/" + name).c_str());
}

// Lays out the patch and sizes the volume for the case: the updater decompresses only when the
// volume has more free than the patch's four extract sizes and 10 MiB; the move case leaves
// exactly their sum free, the decompress case 64 MiB more than the threshold.
void prepare(kestsim::Appliance &appliance, const kestsim::PatchSpec &plan, bool decompress)
{
    clear_staged();
    size_volume(appliance.system().volume_size);  // room to lay the patch out
    appliance.make_patch(plan);
    const auto sum_kb = static_cast<unsigned long long>(plan.extract_kb) * 4;
    size_volume(decompress ? sum_kb + (74ull << 10) : sum_kb);
}

}  // namespace

int main(int argc, char **argv)
{
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const bool traced = exists("/usr/bin/strace");
    kestsim::SystemSpec sys;
    sys.volume_size = std::to_string(mib * 6 + 256) + "m";
    kestsim::Appliance appliance(sys);
    kestsim::PatchSpec plan, small;
    plan.archive_kb = mib * 1024;
    plan.extract_kb = static_cast<long long>(mib) * 1024;
    small.archive_kb = 1024;
    small.extract_kb = 1024;
    const double child = child_cost("/bin/true"), mount = mount_cost();
    std::printf("system archive: %zu MiB before compression\n", mib);
    std::printf("a child process (/bin/true) %.2f ms; a mount and unmount of a boot partition %.2f ms\n", child * 1e3,
                mount * 1e3);

    int status = 0;
    for (bool decompress : {false, true}) {
        const char *name = decompress ? "decompress" : "move";
        // The child processes and mounts of this path, from a traced update of a small patch.
        Trace t;
        if (traced) {
            prepare(appliance, small, decompress);
            const std::string log = "/tmp/update-bench.trace";
            const UpdateRun r = update(small, log);
            if (!staged_as(decompress, r.code, "traced, small patch")) return 1;
            t = read_trace(log);
            ::unlink(log.c_str());
        }

        prepare(appliance, plan, decompress);
        // The same raw work by hand, on copies: the processes it starts are children the update
        // starts too.
        const std::string d = plan.dir;
        kestsim::make_dirs("/volume1/raw");
        std::map<std::string, int> raw_programs{{"/bin/cp", 1}, {"/usr/bin/cksum", 2}};
        double raw = seconds_of("/bin/cp", {d + "/zImage", d + "/rd.gz", d + "/grub_cksum.kest", "/volume1/raw/"});
        raw += seconds_of("/usr/bin/cksum", {"-o", "3", d + "/zImage", d + "/rd.gz", d + "/grub_cksum.kest"});
        if (decompress) {
            raw += seconds_of("/bin/sh", {"-c", "/usr/bin/xz -cd '" + d + "/hda1.tgz' > /volume1/raw/KestUpgrade.tar"});
            raw += seconds_of("/usr/bin/cksum", {"-o", "3", "/volume1/raw/KestUpgrade.tar"});
            raw_programs["/bin/sh"] = raw_programs["/usr/bin/xz"] = 1;
        } else {
            seconds_of("/bin/cp", {d + "/hda1.tgz", "/volume1/raw/hda1.tgz"});  // a source to move (not counted)
            raw += seconds_of("/bin/mv", {"-f", "/volume1/raw/hda1.tgz", "/volume1/raw/KestUpgrade.tar.gz"});
            raw += seconds_of("/usr/bin/cksum", {"-o", "3", "/volume1/raw/KestUpgrade.tar.gz"});
            raw_programs["/bin/mv"] = 1;
        }
        seconds_of("/bin/rm", {"-rf", "/volume1/raw"});

        const UpdateRun r = update(plan);
        if (!staged_as(decompress, r.code, "timed")) status = 1;
        // Each child the raw work does not start, costed as the cheapest run of its program.
        int more = 0;
        double children = 0;
        std::string costs;
        for (const auto &[program, n] : t.programs) {
            const int extra = std::max(0, n - raw_programs[program]);
            if (extra == 0) continue;
            const double cost = child_cost(program);
            more += extra;
            children += extra * cost;
            char item[160];
            std::snprintf(item, sizeof item, " %s x%d at %.2f ms", program.c_str(), extra, cost * 1e3);
            costs += item;
        }
        const double baseline = raw + children + t.mounts * mount;
        std::printf("%-11s exit %d  update %6.2f s  raw operations %6.2f s  ratio %5.2fx  peak RSS %ld KiB\n", name,
                    r.code, r.seconds, raw, r.seconds / raw, r.peak_kb);
        if (traced) {
            std::printf("            + %d more child processes %.3f s + %d mounts %.3f s = %6.2f s  ratio %5.2fx", more,
                        children, t.mounts, t.mounts * mount, baseline, r.seconds / baseline);
            const double target = decompress ? 1.1 : 1.2;
            std::printf("   target <= %.2fx: %s\n", target, r.seconds / baseline <= target ? "held" : "MISSED");
            std::printf("            more children, each at its program's cheapest run:%s\n", costs.c_str());
        }
    }
    return status;
}
