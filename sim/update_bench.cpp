// kestsim-update-bench: a full update with a large system archive, moved and decompressed, next
// to the same raw operations (copying the images, moving or decompressing the archive,
// checksumming it) timed in the same run, and the updater's peak memory.  The update runs on a
// fast clock so the fixed 5-second remount pause does not count.  Run through bench/update_bench.sh.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <kestsim/appliance.h>
#include <kestsim/testkit.h>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_of(const std::string &program, const std::vector<std::string> &args,
                  const kestsim::RunOptions &opts = {})
{
    auto start = Clock::now();
    auto r = kestsim::run(program, args, opts);
    if (r.exit_code != 0) (void)std::fprintf(stderr, "%s failed: %s\n", program.c_str(), r.err.c_str());
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct UpdateRun {
    double seconds = 0;
    long peak_kb = 0;
    int code = -1;
};

UpdateRun update(const kestsim::PatchSpec &plan, const std::vector<std::string> &args)
{
    std::vector<std::string> words{plan.dir + "/updater"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_words;
    for (char **e = environ; *e; ++e) env_words.emplace_back(*e);
    for (auto &e : kestsim::faketime_env(1000)) env_words.push_back(e);
    std::vector<char *> envp;
    envp.reserve(env_words.size() + 1);
    for (auto &e : env_words) envp.push_back(e.data());
    envp.push_back(nullptr);
    UpdateRun run;
    auto start = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(plan.dir.c_str()) != 0) ::_exit(127);
        ::execve(argv[0], argv.data(), envp.data());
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

}  // namespace

int main(int argc, char **argv)
{
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    kestsim::SystemSpec sys;
    sys.volume_size = std::to_string(mib * 4 + 256) + "m";
    kestsim::Appliance appliance(sys);
    kestsim::PatchSpec plan;
    plan.archive_kb = mib * 1024;
    plan.extract_kb = static_cast<long long>(mib) * 1024;
    std::printf("system archive: %zu MiB before compression\n", mib);

    for (bool decompress : {false, true}) {
        appliance.make_patch(plan);
        for (const char *staged : {"/volume1/KestUpgrade.tar", "/volume1/KestUpgrade.tar.gz", "/volume1/checksum.kest"})
            ::unlink(staged);
        // The same raw work by hand, on copies.
        const std::string d = plan.dir;
        kestsim::make_dirs("/volume1/raw");
        double raw = seconds_of("/bin/cp", {d + "/zImage", d + "/rd.gz", d + "/grub_cksum.kest", "/volume1/raw/"});
        raw += seconds_of("/usr/bin/cksum", {"-o", "3", d + "/zImage", d + "/rd.gz", d + "/grub_cksum.kest"});
        if (decompress) {
            raw += seconds_of("/bin/sh", {"-c", "/usr/bin/xz -cd '" + d + "/hda1.tgz' > /volume1/raw/KestUpgrade.tar"});
            raw += seconds_of("/usr/bin/cksum", {"-o", "3", "/volume1/raw/KestUpgrade.tar"});
        } else {
            seconds_of("/bin/cp", {d + "/hda1.tgz", "/volume1/raw/hda1.tgz"});  // a source to move (not counted)
            raw += seconds_of("/bin/mv", {"-f", "/volume1/raw/hda1.tgz", "/volume1/raw/KestUpgrade.tar.gz"});
            raw += seconds_of("/usr/bin/cksum", {"-o", "3", "/volume1/raw/KestUpgrade.tar.gz"});
        }
        seconds_of("/bin/rm", {"-rf", "/volume1/raw"});

        UpdateRun r = update(plan, decompress ? std::vector<std::string>{"-x"} : std::vector<std::string>{});
        std::printf("%-11s exit %d  update %6.2f s  raw operations %6.2f s  ratio %5.2fx  peak RSS %ld KiB\n",
                    decompress ? "decompress" : "move", r.code, r.seconds, raw, r.seconds / raw, r.peak_kb);
    }
    return 0;
}
