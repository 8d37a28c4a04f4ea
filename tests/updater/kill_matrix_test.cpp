// The full update killed at every step that changes what survives a reboot, then run again after
// the reboot: every cell ends with the new images installed and verified and the archive staged,
// or with the old boot partitions exactly as before and a non-zero code.  Never a mix, never 0
// without the staged archive, never a backup that holds new files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <kestsim/appliance.h>
#include <kestsim/testkit.h>

#include "cksum/cksum.h"
#include "full_update_fixture.h"

using kestsim::exists;
using kestsim::read_file;
using kestsim::write_file;

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

struct Variant {
    const char *name;
    long long extract_kb;  // 20000: too big for the volume, the archive is moved
    const char *staged;  // the staged archive's name
    bool from_staging;  // the boot phase is the same in both variants: covered once
};

// Steps after which the disk differs.  Between two of them (a program started, a mount) a kill
// leaves the same disk behind, so such points share the cell of the point before them.
bool changes_disk(const std::string &what)
{
    const std::string kind = what.substr(0, what.find(' '));
    return kind == "create" || kind == "write" || kind == "rename" || kind == "remove" || kind == "mkdir" ||
           kind == "link";
}

// What a reboot leaves: no process of the run, nothing mounted under /tmp, a fresh /tmp, the
// kernel's files reset.  (The loop devices stay attached: their page cache is the disk here.)
void reboot()
{
    while (::umount("/tmp/bootmnt") == 0) {}
    while (::umount("/tmpRoot") == 0) {}
    kestsim::clear_dir("/tmp");
    write_file("/proc/sys/kernel/kest_install_flag", "0");
}

// The recovery patch of an earlier cell goes: every cell starts from the same system partition.
void clear_system_partition()
{
    kestsim::make_dirs("/run/disk");
    ASSERT_EQ(::mount("/dev/md0", "/run/disk", "ext2", 0, nullptr), 0);
    fs::remove_all("/run/disk/.kest");
    ::umount("/run/disk");
}

struct State {
    Files boot1, boot2, recovery;
    std::string archive;  // the staged archive's bytes
};

struct Cell {
    long step;
    std::string what;
    std::vector<int> codes;
    std::string outcome;
};

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

class KillMatrix : public kestsim::ApplianceTest, public ::testing::WithParamInterface<Variant> {
protected:
    void SetUp() override
    {
        ApplianceTest::SetUp();
        if (IsSkipped()) return;
        if (!exists("/dev/kestboot2") || !exists("/dev/md0")) GTEST_SKIP() << "needs the boot and system partitions";
    }

    static kestsim::RunResult run(kestsim::Appliance &a, const std::vector<std::string> &tracer)
    {
        return kestsim::run_killpoint(a.patch().dir, tracer);
    }

    State state(kestsim::Appliance &a)
    {
        return {a.boot_files(1), a.boot_files(2), a.system_files(".kest/patch"),
                read_file(std::string("/volume1/") + GetParam().staged).value_or("")};
    }
};

// A backup never holds new files: a complete one (with its record) holds the old files, one cut
// short the beginnings of them.
static void expect_backup_of(const State &old)
{
    if (!exists("/volume1/kestb@ckup")) return;
    const std::string record = read_file("/volume1/kestb@ckup/.complete").value_or("");
    for (const auto &e : fs::directory_iterator("/volume1/kestb@ckup")) {
        std::string name = e.path().filename().string(), partition = "kestboot2";
        if (name == "kestboot1.boot_grub_grub.conf") name = "boot/grub/grub.conf", partition = "kestboot1";
        const Files &files = partition == "kestboot1" ? old.boot1 : old.boot2;
        if (!files.count(name)) continue;
        const std::string held = read_file(e.path().string()).value_or("");
        const bool recorded = record.find("saved " + partition + " " + name + "\n") != std::string::npos;
        EXPECT_TRUE(recorded ? held == files.at(name) : files.at(name).compare(0, held.size(), held) == 0) << name;
    }
}

TEST_P(KillMatrix, EveryInterruptedUpdateEndsWhole)
{
    const Variant &v = GetParam();
    kestsim::PatchSpec plan;
    plan.extract_kb = v.extract_kb;

    // The reference run: the steps, the old and the new state.
    clear_system_partition();
    State old, fresh;
    std::vector<std::string> steps;
    std::string archive;
    {
        kestsim::Appliance a;
        a.make_patch(plan);
        ASSERT_EQ(kestsim::run("/bin/cp", {"-a", a.patch().dir, "/run/patch"}).exit_code, 0);  // for every cell
        old = state(a);
        archive = *read_file(a.patch().dir + "/hda1.tgz");
        auto r = run(a, {"--steps", "/run/steps"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        fresh = state(a);
        steps = lines_of(*read_file("/run/steps"));
        reboot();
    }
    ASSERT_FALSE(fresh.archive.empty());
    ASSERT_FALSE(fresh.recovery.empty());

    std::vector<std::string> what;  // "N PID what" -> what
    what.reserve(steps.size());
    for (const std::string &s : steps) what.push_back(s.substr(s.find(' ', s.find(' ') + 1) + 1));
    long first = 1;
    if (v.from_staging)
        while (first <= static_cast<long>(what.size()) &&
               what[static_cast<size_t>(first - 1)].find("/tmpRoot") == std::string::npos)
            ++first;

    // The matrix, a row per point as it is done (scripts/kill_matrix.sh prints these lines).
    std::printf("kill matrix, %s archive: points %ld to %zu of the update's steps (\"=N\": the same disk as point N)\n",
                v.name, first, what.size());
    auto row = [](const Cell &c) {
        std::string codes;
        for (size_t i = 0; i < c.codes.size(); ++i) codes += (i ? "," : "") + std::to_string(c.codes[i]);
        std::printf("%4ld  %-6s  %-11s  %s\n", c.step, c.outcome.c_str(), codes.c_str(), c.what.c_str());
        (void)std::fflush(stdout);
    };
    std::vector<Cell> cells;
    long shared = 0;
    for (long n = first; n <= static_cast<long>(what.size()); ++n) {
        Cell cell{n, what[static_cast<size_t>(n - 1)], {}, ""};
        if (n > first && !changes_disk(what[static_cast<size_t>(n - 2)])) {
            cell.outcome = "=" + std::to_string(shared);
            row(cell);
            cells.push_back(cell);
            continue;
        }
        shared = n;
        SCOPED_TRACE("step " + std::to_string(n) + ": " + cell.what);
        clear_system_partition();
        kestsim::Appliance a;  // the old system again, on a fresh volume, and the same patch
        ASSERT_EQ(kestsim::run("/bin/cp", {"-a", "/run/patch", a.patch().dir}).exit_code, 0);

        auto r = run(a, {"--at", std::to_string(n)});
        cell.codes.push_back(r.exit_code);
        EXPECT_EQ(r.exit_code, 128 + 9) << "the run was not killed";
        // A backup never holds new files: a complete one (with its record) holds the old files,
        // one cut short the beginnings of them.
        expect_backup_of(old);
        reboot();

        // Again, and once more when that fails cleanly.
        for (int attempt = 0; attempt < 2; ++attempt) {
            r = a.update();
            cell.codes.push_back(r.exit_code);
            if (r.exit_code == 0) break;
            reboot();
        }
        const int last = cell.codes.back();
        State now = state(a);
        const bool staged_ok = now.archive == fresh.archive && CksumCheckDir("/volume1") == 0;
        if (last == 0 && now.boot2 == fresh.boot2 && now.boot1 == fresh.boot1 && staged_ok &&
            now.recovery == fresh.recovery && !exists("/volume1/kestb@ckup")) {
            cell.outcome = "new";
        } else if (last != 0 && now.boot2 == old.boot2 && now.boot1 == old.boot1 &&
                   (read_file(a.patch().dir + "/hda1.tgz") == archive || staged_ok)) {
            cell.outcome = "old";
        } else {
            cell.outcome = "BROKEN";
            ADD_FAILURE() << "step " << n << " (" << cell.what << "): neither the new nor the old appliance: exit "
                          << last << ", boot2 new " << (now.boot2 == fresh.boot2) << " old " << (now.boot2 == old.boot2)
                          << ", boot1 new " << (now.boot1 == fresh.boot1) << " old " << (now.boot1 == old.boot1)
                          << ", archive staged " << (now.archive == fresh.archive) << " listed "
                          << (CksumCheckDir("/volume1") == 0) << ", recovery " << (now.recovery == fresh.recovery)
                          << ", backup left " << exists("/volume1/kestb@ckup");
            for (const auto &[name, bytes] : fresh.recovery)
                if (!now.recovery.count(name) || now.recovery.at(name) != bytes)
                    ADD_FAILURE() << "recovery patch differs: " << name
                                  << (name == "checksum.kest" && now.recovery.count(name)
                                          ? "\nafter a fresh update:\n" + bytes + "now:\n" + now.recovery.at(name)
                                          : std::string());
        }
        row(cell);
        cells.push_back(cell);
        reboot();
    }
}

INSTANTIATE_TEST_SUITE_P(Archive, KillMatrix,
                         ::testing::Values(Variant{"moved", 20000, "KestUpgrade.tar.gz", false},
                                           Variant{"decompressed", 1024, "KestUpgrade.tar", true}),
                         [](const auto &p) { return std::string(p.param.name); });
