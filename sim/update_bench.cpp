// kestsim-update-bench: a full update with a large system archive, once on a volume too small for
// the decompressed archive (the updater moves it) and once on one with room (it decompresses it),
// each next to what it cannot do without, timed in the same run: the same raw operations by hand
// on the same disks (the old boot files backed up, the new ones written to the boot partitions and
// checked, the recovery copy written to the system partition, all of it synced to the disks, the
// archive checked, moved or decompressed, and checked again), and the child processes, mounts and
// fixed pauses of the update, counted in a traced update of a small patch on the same path, each
// child costed as the cheapest run of its own program, each mount as a mount and unmount of a boot
// partition, each pause at the fast clock the update runs on.  The patch carries the updater as
// the package ships it, stripped.  Each figure is the best of three runs.  Each case checks what
// was staged and fails when the updater took the other path.  Run through bench/update_bench.sh.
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
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <kestsim/appliance.h>
#include <kestsim/testkit.h>

#include "staging/staging.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kVolume = "/volume1";
constexpr int kBestOf = 3;
constexpr const char *kTraced = "trace=execve,mount,umount2,nanosleep,clock_nanosleep";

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
// under strace recording the child processes started, the mounts made and the pauses asked for.
UpdateRun update(const kestsim::PatchSpec &plan, const std::string &trace = {})
{
    std::vector<std::string> words;
    if (!trace.empty()) words = {"/usr/bin/strace", "-f", "-q", "-o", trace, "-e", "signal=none", "-e", kTraced};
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

// What a traced update started, mounted and slept: programs by path (the updater itself left
// out), the number of mounts, and the seconds of the pauses the updater asked for while no child
// of it ran (a pause while the archive is decompressed costs nothing).
struct Trace {
    std::map<std::string, int> programs;
    int children = 0, mounts = 0;
    double pauses = 0;
};

// Seconds of the first time value ("{tv_sec=S, tv_nsec=N}") in a traced sleep.
double asked_sleep(const std::string &line)
{
    const size_t s = line.find("tv_sec="), n = line.find("tv_nsec=");
    if (s == std::string::npos || n == std::string::npos) return 0;
    return std::strtod(line.c_str() + s + 7, nullptr) + std::strtod(line.c_str() + n + 8, nullptr) / 1e9;
}

Trace read_trace(const std::string &path)
{
    Trace t;
    std::ifstream in(path);
    std::map<std::string, std::string> pending;  // pid -> program of an unfinished execve
    std::set<std::string> running;  // processes besides the updater, seen and not yet ended
    std::string updater;
    bool first = true;
    for (std::string line; std::getline(in, line);) {
        const std::string pid = line.substr(0, line.find(' '));
        if (updater.empty()) updater = pid;
        if (line.find("+++ exited") != std::string::npos || line.find("+++ killed") != std::string::npos) {
            running.erase(pid);
            continue;
        }
        if (pid != updater) running.insert(pid);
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
        } else if (line.find("nanosleep(") != std::string::npos) {
            if (pid == updater && running.empty()) t.pauses += asked_sleep(line);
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

// A disk of the appliance mounted (ext2) for the length of a scope.
class Mounted {
public:
    Mounted(const std::string &device, std::string at) : at_(std::move(at))
    {
        kestsim::make_dirs(at_);
        if (::mount(device.c_str(), at_.c_str(), "ext2", 0, nullptr) != 0) std::abort();
    }
    ~Mounted() { ::umount(at_.c_str()); }
    Mounted(const Mounted &) = delete;
    Mounted &operator=(const Mounted &) = delete;

private:
    std::string at_;
};

// The files of the patch the recovery copy keeps, as the updater lists them.
std::vector<std::string> recovery_files(const std::string &patch)
{
    char slots[32][256];
    int count = 0;
    if (UPDTGetSystemPatchFileNames(patch.c_str(), slots, sizeof slots, &count) != 0) std::abort();
    std::vector<std::string> files;
    files.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) files.push_back(patch + "/" + slots[i]);
    return files;
}

struct Raw {
    double seconds = 0;
    std::map<std::string, int> programs;  // the child processes it started, by program
};

// The update's work on data, done by hand with as few processes as it takes, on the same disks:
// the old boot files backed up to the volume, the new ones copied to the boot partitions, the
// patch's small files to the system partition (the recovery copy), all of it synced to the disks,
// the new boot files checked, and the system archive checked, moved or decompressed, and checked
// again.  The disks are mounted before the clock starts and unmounted after it stops (the
// update's mounts are costed on their own); what it writes goes beside the disks' own files and
// is removed after.
Raw raw_operations(const std::string &d, bool decompress)
{
    const std::string boot1 = "/tmp/raw-boot1", boot2 = "/tmp/raw-boot2", root = "/tmp/raw-root";
    const std::string vol = kVolume + "/raw";
    const Mounted mounted[] = {{"/dev/kestboot1", boot1}, {"/dev/kestboot2", boot2}, {"/dev/md0", root}};
    for (const std::string &dir : {vol + "/backup", boot1 + "/raw", boot2 + "/raw", root + "/raw"})
        kestsim::make_dirs(dir);

    Raw r;
    auto timed = [&r](const std::string &program, const std::vector<std::string> &args) {
        r.seconds += seconds_of(program, args);
        ++r.programs[program];
    };
    timed("/bin/cp", {boot2 + "/zImage", boot2 + "/rd.gz", boot2 + "/grub_cksum.kest", boot2 + "/checksum.kest",
                      boot1 + "/boot/grub/grub.conf", vol + "/backup/"});
    timed("/bin/cp", {d + "/zImage", d + "/rd.gz", d + "/grub_cksum.kest", d + "/checksum.kest", boot2 + "/raw/"});
    timed("/bin/cp", {d + "/grub.conf", boot1 + "/raw/"});
    std::vector<std::string> recovery = recovery_files(d);
    recovery.push_back(root + "/raw/");
    timed("/bin/cp", recovery);
    timed("/bin/sync", {});
    timed("/usr/bin/cksum",
          {"-o", "3", boot2 + "/raw/zImage", boot2 + "/raw/rd.gz", boot2 + "/raw/grub_cksum.kest", d + "/grub.conf"});
    timed("/usr/bin/cksum", {"-o", "3", d + "/hda1.tgz"});  // the archive checked before it is staged
    if (decompress) {
        timed("/bin/sh", {"-c", "/usr/bin/xz -cd '" + d + "/hda1.tgz' > " + vol + "/KestUpgrade.tar"});
        ++r.programs["/usr/bin/xz"];
        timed("/usr/bin/cksum", {"-o", "3", vol + "/KestUpgrade.tar"});
    } else {
        seconds_of("/bin/cp", {d + "/hda1.tgz", vol + "/hda1.tgz"});  // a source to move (not counted)
        timed("/bin/mv", {"-f", vol + "/hda1.tgz", vol + "/KestUpgrade.tar.gz"});
        timed("/usr/bin/cksum", {"-o", "3", vol + "/KestUpgrade.tar.gz"});
    }

    for (const std::string &dir : {vol, boot1 + "/raw", boot2 + "/raw", root + "/raw"}) kestsim::remove_tree(dir);
    return r;
}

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
// exactly their sum free, the decompress case 64 MiB more than the threshold.  The first layout
// of each patch is kept on the volume (memory, so no write-back of it falls into a timed run), and
// later runs start from a copy of it.
void prepare(kestsim::Appliance &appliance, const kestsim::PatchSpec &plan, bool decompress)
{
    clear_staged();
    size_volume(appliance.system().volume_size);  // room to lay the patch out
    const std::string kept = kVolume + "/update-bench-patch-" + std::to_string(plan.archive_kb);
    if (exists(kept)) {
        kestsim::remove_tree(plan.dir);
        if (kestsim::run("/bin/cp", {"-a", kept, plan.dir}).exit_code != 0) std::abort();
    } else {
        appliance.make_patch(plan);
        if (kestsim::run("/bin/cp", {"-a", plan.dir, kept}).exit_code != 0) std::abort();
    }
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
    // The updater as the package ships it.
    const std::string shipped = "/tmp/updater-shipped";
    const auto stripped = kestsim::run("/usr/bin/strip", {"-o", shipped, kestsim::bin_dir() + "/updater"});
    if (stripped.exit_code != 0) {
        (void)std::fprintf(stderr, "update_bench: strip failed: %s\n", stripped.err.c_str());
        return 1;
    }
    plan.updater = small.updater = shipped;
    const double child = child_cost("/bin/true"), mount = mount_cost();
    std::printf("system archive: %zu MiB before compression; best of %d runs\n", mib, kBestOf);
    std::printf("a child process (/bin/true) %.2f ms; a mount and unmount of a boot partition %.2f ms\n", child * 1e3,
                mount * 1e3);

    int status = 0;
    for (bool decompress : {false, true}) {
        const char *name = decompress ? "decompress" : "move";
        // The child processes, mounts and pauses of this path, from a traced update of a small patch.
        Trace t;
        if (traced) {
            prepare(appliance, small, decompress);
            const std::string log = "/tmp/update-bench.trace";
            const UpdateRun r = update(small, log);
            if (!staged_as(decompress, r.code, "traced, small patch")) return 1;
            t = read_trace(log);
            ::unlink(log.c_str());
        }

        Raw raw;
        UpdateRun best;
        for (int run = 0; run < kBestOf; ++run) {
            prepare(appliance, plan, decompress);
            const Raw w = raw_operations(plan.dir, decompress);
            const UpdateRun r = update(plan);
            if (!staged_as(decompress, r.code, "timed")) status = 1;
            if (run == 0 || w.seconds < raw.seconds) raw = w;
            if (run == 0 || r.seconds < best.seconds) best = r;
        }
        // Each child the raw work does not start, costed as the cheapest run of its program.
        int more = 0;
        double children = 0;
        std::string costs;
        for (const auto &[program, n] : t.programs) {
            const int extra = std::max(0, n - raw.programs[program]);
            if (extra == 0) continue;
            const double cost = child_cost(program);
            more += extra;
            children += extra * cost;
            char item[160];
            std::snprintf(item, sizeof item, " %s x%d at %.2f ms", program.c_str(), extra, cost * 1e3);
            costs += item;
        }
        const double baseline = raw.seconds + children + t.mounts * mount + t.pauses;
        std::printf("%-11s exit %d  update %6.2f s  raw operations %6.2f s  ratio %5.2fx  peak RSS %ld KiB\n", name,
                    best.code, best.seconds, raw.seconds, best.seconds / raw.seconds, best.peak_kb);
        if (traced) {
            std::printf("            + %d more child processes %.3f s + %d mounts %.3f s + pauses %.3f s = %6.2f s"
                        "  ratio %5.2fx",
                        more, children, t.mounts, t.mounts * mount, t.pauses, baseline, best.seconds / baseline);
            const double target = decompress ? 1.1 : 1.2;
            std::printf("   target <= %.2fx: %s\n", target, best.seconds / baseline <= target ? "held" : "MISSED");
            std::printf("            more children, each at its program's cheapest run:%s\n", costs.c_str());
        }
    }
    return status;
}
