// What an interrupted or refused update leaves for the next one: the run lock and the records of
// a running update, the backup record across a reboot into the new system, and what goes back into
// the patch after a failure.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <kestsim/appliance.h>
#include <kestsim/testkit.h>

#include "full_update_fixture.h"

using kestsim::exists;
using kestsim::read_file;
using kestsim::write_file;

namespace {

std::string version_file(const kestsim::PatchSpec &p)
{
    return "majorversion=\"" + std::to_string(p.major) + "\"\nminorversion=\"" + std::to_string(p.minor) +
           "\"\nbuildphase=\"0\"\nproductversion=\"" + p.product + "\"\nbuildnumber=\"" + std::to_string(p.build) +
           "\"\n";
}

}  // namespace

class CrashSafety : public FullUpdate {
protected:
    static kestsim::RunResult traced(kestsim::Appliance &a, const std::vector<std::string> &tracer)
    {
        return kestsim::run_killpoint(a.patch().dir, tracer);
    }

    // The update of a fresh appliance laid out by `prepare`, killed as the power would cut it at
    // the first step that mentions `needle` (found in a first, whole run of the same layout).
    void run_killed_at(const std::function<void(kestsim::Appliance &)> &prepare, const std::string &needle,
                       std::optional<kestsim::Appliance> &a)
    {
        long at = 0;
        {
            kestsim::Appliance reference;
            prepare(reference);
            ASSERT_EQ(traced(reference, {"--steps", "/run/steps"}).exit_code, 0);
            std::istringstream steps(*read_file("/run/steps"));
            for (std::string line; std::getline(steps, line) && at == 0;)
                if (line.find(needle) != std::string::npos) at = std::stol(line);
            reboot();
        }
        ASSERT_GT(at, 0) << needle;
        a.emplace();
        prepare(*a);
        ASSERT_EQ(traced(*a, {"--at", std::to_string(at)}).exit_code, 128 + 9);
        reboot();
    }
};

// Each case: how the run lock looks when a second update starts.  Only a lock held by a running
// update means "another update is running", and then that update's progress record is left as it
// is; any other obstacle is named, and this update refuses with its own failure record.
struct LockCase {
    const char *name;
    void (*make)(int &held);  // lays out the obstacle; `held` receives a descriptor to close after
    void (*undo)();
    const char *message;
    bool leaves_progress;
};

class RunLock : public CrashSafety, public ::testing::WithParamInterface<LockCase> {};

TEST_P(RunLock, OnlyAHeldLockMeansAnotherUpdate)
{
    kestsim::Appliance appliance;
    appliance.make_patch();
    const auto before = appliance.boot_files(2);
    write_file("/tmp/update.progress", "P:40:      ");  // the running update's record
    int held = -1;
    GetParam().make(held);
    auto r = appliance.update();
    GetParam().undo();
    if (held >= 0) ::close(held);
    EXPECT_EQ(r.exit_code, updt::code(updt::ExitCode::boot_failed));
    EXPECT_TRUE(log().find(GetParam().message)) << ::testing::PrintToString(log().texts());
    EXPECT_EQ(progress().substr(0, 5),
              GetParam().leaves_progress ? "P:40:" : failed(updt::Stage::start, updt::ExitCode::boot_failed));
    EXPECT_EQ(log().find("another update is running").has_value(), GetParam().leaves_progress);
    EXPECT_TRUE(appliance.boot_files(2) == before);
    EXPECT_FALSE(exists("/volume1/kestb@ckup"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunLock,
    ::testing::Values(
        LockCase{"Held",
                 [](int &held) {
                     held = ::open("/run/kestupdate.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
                     ASSERT_EQ(::flock(held, LOCK_EX), 0);
                 },
                 [] { ::unlink("/run/kestupdate.lock"); },
                 "another update is running (/run/kestupdate.lock is locked), this one does not start", true},
        LockCase{"ReadOnlyRun",
                 [](int &) {
                     ::unlink("/run/kestupdate.lock");
                     ASSERT_EQ(::mount("/run", "/run", nullptr, MS_BIND, nullptr), 0);
                     ASSERT_EQ(::mount(nullptr, "/run", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
                 },
                 [] { ::umount("/run"); },
                 "cannot take the update lock /run/kestupdate.lock (Read-only file system), this update does not "
                 "start",
                 false},
        LockCase{"ALinkInItsPlace",
                 [](int &) {
                     ::unlink("/run/kestupdate.lock");
                     ASSERT_EQ(::symlink("/tmp/elsewhere", "/run/kestupdate.lock"), 0);
                 },
                 [] { ::unlink("/run/kestupdate.lock"); },
                 "cannot take the update lock /run/kestupdate.lock (it is a symbolic link), this update does not "
                 "start",
                 false},
        LockCase{"ADirectoryInItsPlace",
                 [](int &) {
                     ::unlink("/run/kestupdate.lock");
                     ASSERT_EQ(::mkdir("/run/kestupdate.lock", 0700), 0);
                 },
                 [] { ::rmdir("/run/kestupdate.lock"); },
                 "cannot take the update lock /run/kestupdate.lock (Is a directory), this update does not start",
                 false},
        LockCase{"AFifoInItsPlace",
                 [](int &) {
                     ::unlink("/run/kestupdate.lock");
                     ASSERT_EQ(::mkfifo("/run/kestupdate.lock", 0600), 0);
                 },
                 [] { ::unlink("/run/kestupdate.lock"); },
                 "cannot take the update lock /run/kestupdate.lock (it is not a regular file), this update does not "
                 "start",
                 false}),
    [](const auto &p) { return std::string(p.param.name); });

// An update killed after staging, before its backup record went; the appliance then started the
// new system.  A newer patch that fails late rolls back to the boot files of the system that runs,
// never to those of the system before it.
class StaleBackupRecord : public CrashSafety, public ::testing::WithParamInterface<long long> {};

TEST_P(StaleBackupRecord, IsNotReusedAfterARebootIntoTheNewSystem)
{
    kestsim::PatchSpec first;
    first.extract_kb = GetParam();
    std::optional<kestsim::Appliance> killed;
    run_killed_at([&](kestsim::Appliance &a) { a.make_patch(first); }, "remove /volume1/kestb@ckup/.complete", killed);
    ASSERT_TRUE(killed);
    kestsim::Appliance &appliance = *killed;
    ASSERT_TRUE(exists("/volume1/kestb@ckup/.complete"));
    write_file("/etc.defaults/VERSION", version_file(first));  // the new system started
    const auto running = appliance.boot_files(2);
    ASSERT_EQ(running.at("grub_cksum.kest"), "new grub checksums\n");

    kestsim::PatchSpec newer = first;
    newer.build = first.build + 100;
    newer.product = "7.2.3";
    appliance.make_patch(newer);
    fail_cksum_of_staged_archive();
    auto r = appliance.update();
    restore_cksum();
    EXPECT_EQ(r.exit_code, updt::code(updt::ExitCode::not_staged));
    EXPECT_TRUE(log().find("the backup in /volume1/kestb@ckup describes another system, it is taken again"));
    EXPECT_TRUE(appliance.boot_files(2) == running);
    EXPECT_FALSE(exists("/volume1/kestb@ckup"));
}

INSTANTIATE_TEST_SUITE_P(Archive, StaleBackupRecord, ::testing::Values(20000LL, 1024LL),
                         [](const auto &p) { return p.param == 20000 ? "Moved" : "Decompressed"; });

// Each case: an archive of another update on the volume where this patch's would be staged, which
// this patch's list cannot prove to be its own.  A failure after the boot phase never moves it
// into the patch.
struct ForeignCase {
    const char *name;
    bool list_has_line;  // the patch's list keeps its line for hda1.tgz (of other bytes)
};

class ForeignArchive : public CrashSafety, public ::testing::WithParamInterface<ForeignCase> {};

TEST_P(ForeignArchive, IsNeverMovedIntoThePatch)
{
    kestsim::Appliance appliance;
    kestsim::PatchSpec plan;
    plan.extract_kb = 20000;
    appliance.make_patch(plan);
    const std::string dir = appliance.patch().dir, list = dir + "/checksum.kest";
    const std::string archive = *read_file(dir + "/hda1.tgz");
    ASSERT_EQ(::unlink((dir + "/hda1.tgz").c_str()), 0);
    if (!GetParam().list_has_line) {
        std::string text = *read_file(list), kept;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (line.find(" hda1.tgz ") == std::string::npos) kept += line + "\n";
        write_file(list, kept);
    }
    write_file("/volume1/KestUpgrade.tar.gz", archive.substr(0, archive.size() / 2));  // another update's, shorter
    break_kernel_line(list);

    auto r = appliance.update();
    EXPECT_EQ(r.exit_code, updt::code(updt::ExitCode::boot_failed));
    EXPECT_FALSE(exists(dir + "/hda1.tgz"));
    EXPECT_FALSE(log().find("/volume1/KestUpgrade.tar.gz moved back to"));
}

INSTANTIATE_TEST_SUITE_P(Cases, ForeignArchive,
                         ::testing::Values(ForeignCase{"ListWithoutItsLine", false},
                                           ForeignCase{"LengthDiffers", true}),
                         [](const auto &p) { return std::string(p.param.name); });

// Each case: an optional archive of the patch, as the patch holds it and as it is staged.
struct Optional {
    const char *source, *staged;
    bool directory;
};
constexpr Optional kOptional[] = {{"packages", "KestUpgradePackages", true},
                                  {"indexdb.txz", "KestUpgradeIndexdb.txz", false},
                                  {"kesthdpack_img.txz", "KestUpgradeKesthdpackImg.txz", false},
                                  {"sas_fw_upgrade_tool", "sas_fw_upgrade_tool", true}};

std::string content_of(const Optional &o) { return std::string("the bytes of ") + o.source + "\n"; }
std::string file_of(const std::string &base, const Optional &o)
{
    return base + "/" + (o.directory ? std::string(o.staged) + "/inner" : std::string(o.staged));
}

// Optional archives moved by a killed run go back into the patch when a later run fails, and the
// run after it stages them again.
TEST_F(CrashSafety, OptionalArchivesMovedByAKilledRunComeBack)
{
    auto prepare = [](kestsim::Appliance &a) {
        a.make_patch();
        for (const Optional &o : kOptional) {
            const std::string path = a.patch().dir + "/" + o.source;
            if (o.directory) {
                kestsim::make_dirs(path);
                write_file(path + "/inner", content_of(o), 0755);
                ::chmod(path.c_str(), 0755);
            } else {
                write_file(path, content_of(o));
            }
        }
    };
    std::optional<kestsim::Appliance> killed;
    run_killed_at(prepare, "remove /volume1/kestb@ckup/.complete", killed);
    ASSERT_TRUE(killed);
    kestsim::Appliance &appliance = *killed;
    const std::string dir = appliance.patch().dir, list = dir + "/checksum.kest";
    for (const Optional &o : kOptional) ASSERT_FALSE(exists(dir + "/" + o.source)) << o.source;
    const std::string good_list = *read_file(list);

    break_kernel_line(list);
    auto r = appliance.update();
    EXPECT_EQ(r.exit_code, updt::code(updt::ExitCode::boot_failed));
    for (const Optional &o : kOptional) {
        EXPECT_FALSE(exists(std::string("/volume1/") + o.staged)) << o.staged;
        const std::string back = dir + "/" + o.source + (o.directory ? "/inner" : "");
        EXPECT_EQ(read_file(back).value_or("(gone)"), content_of(o)) << o.source;
    }

    write_file(list, good_list);
    r = appliance.update();
    EXPECT_EQ(r.exit_code, 0) << ::testing::PrintToString(log().texts());
    for (const Optional &o : kOptional)
        EXPECT_EQ(read_file(file_of("/volume1", o)).value_or("(gone)"), content_of(o)) << o.staged;
}

// A file of the second boot partition that the rollback cannot restore: the backup stays, for a
// later run to restore from.
TEST_F(CrashSafety, TheBackupStaysWhenTheRollbackCannotRestore)
{
    kestsim::Appliance appliance;
    appliance.make_patch();
    write_file("/tmp/cp-standin", "#!/bin/sh\n[ \"$2\" = /volume1/kestb@ckup/zImage ] && exit 1\nexec /tmp/cp \"$@\"\n",
               0755);
    ASSERT_EQ(kestsim::run("/bin/cp", {"/usr/bin/cp", "/tmp/cp"}).exit_code, 0);
    ASSERT_EQ(::mount("/tmp/cp-standin", "/usr/bin/cp", nullptr, MS_BIND, nullptr), 0);
    fail_cksum_of_staged_archive();
    auto r = appliance.update();
    restore_cksum();
    ::umount("/usr/bin/cp");
    EXPECT_EQ(r.exit_code, updt::code(updt::ExitCode::not_staged));
    EXPECT_TRUE(log().find("fail to rollback flash (restore)"));
    EXPECT_TRUE(exists("/volume1/kestb@ckup/.complete"));
    EXPECT_TRUE(exists("/volume1/kestb@ckup/zImage"));
}
