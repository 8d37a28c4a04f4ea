// kestsim-demo: a full update on the simulated appliance, shown as it happens.  Lays out an
// installed system and a sample patch, starts the updater as the upgrade machinery does, draws
// the progress with kestprogress, and ends with a short report.  Run it through
// sim/kestsim with the boot-partitions and system-partition hooks (scripts/demo.sh does).
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <kestsim/appliance.h>
#include <kestsim/testkit.h>

namespace {

// Starts a program with the given working directory; its pid.
pid_t start(const std::string &program, const std::vector<std::string> &args, const std::string &cwd = "")
{
    pid_t pid = ::fork();
    if (pid == 0) {
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

std::string describe(const std::string &content)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%8zu bytes", content.size());
    return buf;
}

void show_changes(const std::map<std::string, std::string> &before, const std::map<std::string, std::string> &after)
{
    for (const auto &[name, content] : after) {
        auto old = before.find(name);
        const char *what = old == before.end() ? "added  " : old->second == content ? "same   " : "changed";
        std::printf("    %s %-18s %s\n", what, name.c_str(), describe(content).c_str());
    }
    for (const auto &[name, content] : before)
        if (!after.count(name)) std::printf("    removed %-18s %s\n", name.c_str(), describe(content).c_str());
}

}  // namespace

int main(int argc, char **argv)
{
    // --patch DIR: the engineer's own patch (made with kestpatch create) in place of the sample.
    std::string own_patch;
    if (argc == 3 && std::string(argv[1]) == "--patch") {
        own_patch = argv[2];
    } else if (argc != 1) {
        (void)std::fprintf(stderr, "usage: kestsim-demo [--patch PATCHDIR]\n");
        return 2;
    }
    if (!kestsim::inside()) {
        (void)std::fprintf(stderr, "kestsim-demo runs inside the simulated appliance: use scripts/demo.sh\n");
        return 2;
    }
    kestsim::SyslogCapture syslog_lines;
    kestsim::SystemSpec system;
    kestsim::PatchSpec plan;
    std::error_code ec;
    if (!own_patch.empty()) {  // room on the volume for the patch and its staged archive
        const auto mib = std::filesystem::file_size(own_patch + "/hda1.tgz", ec) / (1 << 20);
        system.volume_size = std::to_string(64 + (ec ? 0 : 2 * mib)) + "m";
    }
    kestsim::Appliance appliance(system);
    std::string patch_name;
    if (own_patch.empty()) {
        plan.archive_kb = 4096;
        plan.extract_kb = 20000;
        appliance.make_patch(plan);
        patch_name = "KXM " + plan.product + "-" + std::to_string(plan.build);
    } else {
        std::filesystem::copy(own_patch, plan.dir, std::filesystem::copy_options::recursive, ec);
        if (ec) {
            (void)std::fprintf(stderr, "kestsim-demo: cannot copy %s: %s\n", own_patch.c_str(), ec.message().c_str());
            return 2;
        }
        patch_name = own_patch;
    }
    const auto boot_before = appliance.boot_files(2);
    std::printf("Simulated appliance: KXM %s-%d (%s), patch %s in %s\n", appliance.system().product.c_str(),
                appliance.system().build, appliance.system().unique.c_str(), patch_name.c_str(), plan.dir.c_str());
    std::printf("Running %s/updater from %s\n\n", plan.dir.c_str(), plan.dir.c_str());

    // The live bar is the progress watcher's, reading the files the user interface reads.
    (void)std::fflush(stdout);
    const pid_t watcher = start(kestsim::bin_dir() + "/kestprogress", {"--wait"});
    const auto began = std::chrono::steady_clock::now();
    int status = 0;
    ::waitpid(start(plan.dir + "/updater", {}, plan.dir), &status, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The watcher ends at the update's final record; an updater that died without one ends it here.
    for (int i = 0; i < 30 && ::waitpid(watcher, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (::waitpid(watcher, nullptr, WNOHANG) == 0) {
        ::kill(watcher, SIGTERM);
        ::waitpid(watcher, nullptr, 0);
    }

    std::printf("\nupdater exit code: %d (%.1f s)\n", code, seconds);
    std::printf("\nUpdate log (/var/log/kestupdate.log):\n");
    std::printf("%s", kestsim::read_file("/var/log/kestupdate.log").value_or("  (none)\n").c_str());
    std::printf("\nBoot partition /dev/kestboot2:\n");
    show_changes(boot_before, appliance.boot_files(2));
    std::printf("\nStaged on /volume1:\n");
    for (const auto &name : kestsim::list_dir("/volume1")) {
        struct stat st {};
        if (::stat(("/volume1/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            std::printf("    %-22s %10lld bytes\n", name.c_str(), static_cast<long long>(st.st_size));
    }
    std::printf("\nRecovery patch on the system partition (/.kest/patch):\n");
    for (const auto &[name, content] : appliance.system_files(".kest/patch"))
        std::printf("    %-22s %10zu bytes\n", name.c_str(), content.size());
    if (code != 0) {
        std::printf("\nSystem log:\n");
        for (const auto &t : syslog_lines.texts()) std::printf("    %s\n", t.c_str());
    }
    return code == 0 ? 0 : 1;
}
