// kestsim-demo: a full update on the simulated appliance, shown as it happens.  Lays out an
// installed system and a sample patch, starts the updater as the upgrade machinery does, draws
// the progress from /tmp/update.progress, and ends with a short report.  Run it through
// sim/kestsim with the boot-partitions and system-partition hooks (scripts/demo.sh does).
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include <kestsim/appliance.h>
#include <kestsim/testkit.h>

namespace {

const char *stage_name(char s)
{
    switch (s) {
    case 'A': return "checking the patch";
    case 'P': return "updating the boot partitions";
    case 'C': return "staging the patch";
    case 'R':
    case 'S': return "done";
    default: return "";
    }
}

void draw(const std::string &record)
{
    if (record.size() < 3 || record[1] != ':') return;
    const char stage = record[0];
    const int value = std::atoi(record.c_str() + 2);
    const bool finished = (stage == 'R' || stage == 'S') && value == 0;
    const int shown = finished ? 100 : value < 0 ? 0 : value;
    const int width = 40, filled = shown * width / 100;
    // On a terminal the bar is redrawn in place; elsewhere each record gets a line.
    std::printf("%s  [%-*s] %c %4d%%  %-30s%s", ::isatty(1) ? "\r" : "", width,
                std::string(static_cast<size_t>(filled), '#').c_str(), stage, value, stage_name(stage),
                ::isatty(1) ? "" : "\n");
    std::fflush(stdout);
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

int main()
{
    if (!kestsim::inside()) {
        std::fprintf(stderr, "kestsim-demo runs inside the simulated appliance: use scripts/demo.sh\n");
        return 2;
    }
    kestsim::SyslogCapture syslog_lines;
    kestsim::Appliance appliance;
    kestsim::PatchSpec plan;
    plan.archive_kb = 4096;
    plan.extract_kb = 20000;
    appliance.make_patch(plan);
    const auto boot_before = appliance.boot_files(2);
    std::printf("Simulated appliance: KXM %s-%d (%s), patch KXM %s-%d in %s\n", appliance.system().product.c_str(),
                appliance.system().build, appliance.system().unique.c_str(), plan.product.c_str(), plan.build,
                plan.dir.c_str());
    std::printf("Running %s/updater from %s\n\n", plan.dir.c_str(), plan.dir.c_str());

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(plan.dir.c_str()) != 0) ::_exit(127);
        const std::string self = plan.dir + "/updater";
        ::execl(self.c_str(), self.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    std::string last;
    for (;;) {
        auto record = kestsim::read_file("/tmp/update.progress").value_or("");
        if (record != last) draw(last = record);
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    draw(kestsim::read_file("/tmp/update.progress").value_or(""));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

    std::printf("\n%supdater exit code: %d (%.1f s)\n", ::isatty(1) ? "\n" : "", code, seconds);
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
