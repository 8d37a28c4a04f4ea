// Updates that were interrupted, run twice or started oddly: whatever happens, a later run of the
// same patch ends with a working appliance, and no failure is reported as success.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <future>
#include <string>

#include <kestsim/appliance.h>
#include <kestsim/testkit.h>

#include "full_update_fixture.h"

using kestsim::exists;
using kestsim::read_file;
using kestsim::write_file;
using ::testing::HasSubstr;

class Rerun : public FullUpdate {};

TEST_F(Rerun, ARelativeArgumentZeroIsResolvedOnce)
{
    kestsim::Appliance appliance;
    appliance.make_patch();
    kestsim::RunOptions opts;
    opts.argv0 = "@autoupdate/updater";
    opts.cwd = "/volume1";
    opts.env = kestsim::faketime_env(50);
    auto r = kestsim::run(appliance.patch().dir + "/updater", {}, opts);
    EXPECT_EQ(r.exit_code, 0) << ::testing::PrintToString(log().texts());
    EXPECT_EQ(appliance.boot_files(2)["grub_cksum.kest"], "new grub checksums\n");
}

TEST_F(Rerun, ASecondUpdaterRefusesWhileOneRuns)
{
    kestsim::Appliance appliance;
    appliance.make_patch();
    const auto before = appliance.boot_files(2);
    // The first run waits in the patch's manufacturing hook until the test lets it go on (a second
    // run that got that far would not wait).
    write_file(appliance.patch().dir + "/updater_manutil",
               "#!/bin/sh\n[ -e /tmp/first-started ] && exit 0\n: > /tmp/first-started\n"
               "while [ ! -e /tmp/first-go ]; do sleep 0.05; done\n",
               0755);
    auto first = std::async(std::launch::async, [&] { return appliance.update(); });
    for (int i = 0; i < 600 && !exists("/tmp/first-started"); ++i) ::usleep(50000);
    ASSERT_TRUE(exists("/tmp/first-started"));

    const std::string running = progress();
    auto second = appliance.update();
    EXPECT_EQ(second.exit_code, updt::code(updt::ExitCode::boot_failed));
    EXPECT_TRUE(log().find("another update is running (/run/kestupdate.lock is locked), this one does not start"));
    EXPECT_EQ(progress(), running);  // the running update's record
    EXPECT_TRUE(appliance.boot_files(2) == before);
    EXPECT_FALSE(exists("/volume1/kestb@ckup"));
    EXPECT_FALSE(log().find("Failed to accomplish the update!"));  // nothing of the first run is undone

    write_file("/tmp/first-go", "");
    auto r = first.get();
    EXPECT_EQ(r.exit_code, 0) << ::testing::PrintToString(log().texts());
    EXPECT_EQ(appliance.boot_files(2)["grub_cksum.kest"], "new grub checksums\n");
    EXPECT_TRUE(exists("/volume1/KestUpgrade.tar.gz") || exists("/volume1/KestUpgrade.tar"));
}

class DamagedArchive : public Rerun, public ::testing::WithParamInterface<bool> {};

TEST_P(DamagedArchive, IsNeverStaged)
{
    kestsim::Appliance appliance;
    appliance.make_patch();
    const auto before = appliance.boot_files(2);
    const std::string archive = appliance.patch().dir + "/hda1.tgz";
    std::string bytes = *read_file(archive);
    write_file(archive, bytes.substr(0, bytes.size() / 2));  // cut short after the list was made

    auto r = appliance.update(GetParam() ? std::vector<std::string>{"-x"} : std::vector<std::string>{});
    EXPECT_EQ(r.exit_code, updt::code(updt::ExitCode::not_staged));
    EXPECT_EQ(progress().substr(0, 5), failed(updt::Stage::staging, updt::ExitCode::not_staged));
    EXPECT_TRUE(log().find(archive + " does not match its line in checksum.kest"));
    EXPECT_TRUE(appliance.boot_files(2) == before);
    EXPECT_FALSE(exists("/volume1/KestUpgrade.tar.gz") || exists("/volume1/KestUpgrade.tar") ||
                 exists("/volume1/checksum.kest"));
    EXPECT_EQ(read_file(archive)->size(), bytes.size() / 2);  // left where it was
}

INSTANTIATE_TEST_SUITE_P(MovedOrDecompressed, DamagedArchive, ::testing::Bool(),
                         [](const auto &p) { return p.param ? "Decompressed" : "Moved"; });

TEST_F(Rerun, AFailureAfterTheMoveGivesTheArchiveBack)
{
    kestsim::Appliance appliance;
    kestsim::PatchSpec plan;
    plan.extract_kb = 20000;  // moved, not decompressed
    appliance.make_patch(plan);
    const std::string archive = appliance.patch().dir + "/hda1.tgz";
    const auto bytes = *read_file(archive);
    fail_cksum_of_staged_archive();
    auto r = appliance.update();
    restore_cksum();
    EXPECT_EQ(r.exit_code, updt::code(updt::ExitCode::not_staged));
    EXPECT_FALSE(exists("/volume1/KestUpgrade.tar.gz"));
    EXPECT_TRUE(read_file(archive) == bytes);

    r = appliance.update();  // the same patch again stages it
    EXPECT_EQ(r.exit_code, 0) << ::testing::PrintToString(log().texts());
    EXPECT_TRUE(read_file("/volume1/KestUpgrade.tar.gz") == bytes);
    EXPECT_THAT(*read_file("/volume1/checksum.kest"), HasSubstr(" KestUpgrade.tar.gz "));
}

TEST_F(Rerun, AnArchiveMovedByAnInterruptedRunIsStagedAgain)
{
    kestsim::Appliance appliance;
    kestsim::PatchSpec plan;
    plan.extract_kb = 20000;
    appliance.make_patch(plan);
    const std::string archive = appliance.patch().dir + "/hda1.tgz";
    const auto bytes = *read_file(archive);
    // Killed right after the move: no checksum file beside the archive.
    ASSERT_EQ(::rename(archive.c_str(), "/volume1/KestUpgrade.tar.gz"), 0);
    auto r = appliance.update();
    EXPECT_EQ(r.exit_code, 0) << ::testing::PrintToString(log().texts());
    EXPECT_TRUE(log().find("/volume1/KestUpgrade.tar.gz of an interrupted run is staged again"));
    EXPECT_TRUE(read_file("/volume1/KestUpgrade.tar.gz") == bytes);
    EXPECT_THAT(*read_file("/volume1/checksum.kest"), HasSubstr(" KestUpgrade.tar.gz "));
}

TEST_F(Rerun, AFailedRecoveryPatchLeavesTheOldOneWhole)
{
    kestsim::Appliance appliance;
    appliance.make_patch();
    kestsim::make_dirs("/run/disk");
    ASSERT_EQ(::mount("/dev/md0", "/run/disk", "ext2", 0, nullptr), 0);
    kestsim::make_dirs("/run/disk/.kest/patch");
    write_file("/run/disk/.kest/patch/zImage", "the previous recovery kernel");
    write_file("/run/disk/.kest/patch/checksum.kest", "the previous list\n");
    ::umount("/run/disk");
    const auto before = appliance.system_files(".kest/patch");
    // A small file the patch's list does not name: the recovery patch cannot be made.
    write_file(appliance.patch().dir + "/unlisted", "x");

    auto r = appliance.update();
    EXPECT_EQ(r.exit_code, 0);  // only logged on a single-head appliance
    EXPECT_TRUE(log().find("failed to get checksum, file(unlisted)"));
    EXPECT_TRUE(appliance.system_files(".kest/patch") == before);
    EXPECT_TRUE(appliance.system_files(".kest/patch.new").empty());

    ::unlink((appliance.patch().dir + "/unlisted").c_str());
    r = appliance.update();
    EXPECT_EQ(r.exit_code, 0);
    auto recovery = appliance.system_files(".kest/patch");
    EXPECT_TRUE(recovery["zImage"] == read_file(appliance.patch().dir + "/zImage"));
    EXPECT_EQ(recovery.count("unlisted"), 0u);
}

TEST_F(Rerun, TheBackupOfAnInterruptedRunIsKeptAndRestored)
{
    kestsim::Appliance appliance;
    appliance.make_patch();
    const auto before = appliance.boot_files(2);
    // The run dies (the power goes) between the new kernel and the new ramdisk.
    write_file("/tmp/cp-standin",
               "#!/bin/sh\n[ \"$2\" = rd.gz ] && [ \"$3\" = /tmp/bootmnt ] && kill -9 $PPID && exit 1\n"
               "exec /tmp/cp \"$@\"\n",
               0755);
    ASSERT_EQ(kestsim::run("/bin/cp", {"/usr/bin/cp", "/tmp/cp"}).exit_code, 0);
    ASSERT_EQ(::mount("/tmp/cp-standin", "/usr/bin/cp", nullptr, MS_BIND, nullptr), 0);
    auto r = appliance.update();
    ::umount("/usr/bin/cp");
    ASSERT_EQ(r.signal, SIGKILL);
    reboot();
    EXPECT_TRUE(appliance.boot_files(2)["zImage"] == read_file(appliance.patch().dir + "/zImage"));  // half new
    EXPECT_TRUE(read_file("/volume1/kestb@ckup/zImage") == before.at("zImage"));

    // The next run cannot verify and rolls back: to the state before the first run.
    break_kernel_line(appliance.patch().dir + "/checksum.kest");
    r = appliance.update();
    EXPECT_EQ(r.exit_code, updt::code(updt::ExitCode::boot_failed));
    EXPECT_TRUE(log().find("the backup in /volume1/kestb@ckup of an unfinished update is kept"));
    EXPECT_TRUE(appliance.boot_files(2) == before);
    EXPECT_FALSE(exists("/volume1/kestb@ckup"));
}

TEST_F(Rerun, TheBackupIsSyncedBeforeTheBootPartitionIsWritten)
{
    if (!exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed; run scripts/bootstrap.sh";
    kestsim::Appliance appliance;
    appliance.make_patch();
    kestsim::RunOptions opts;
    opts.cwd = appliance.patch().dir;
    opts.env = kestsim::faketime_env(50);
    // (The leak checker of a sanitized build cannot run under ptrace.)
    auto r = kestsim::run("/usr/bin/strace",
                          {"-f", "-y", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0", "-o",
                           "/tmp/trace", "-e", "trace=openat,fsync,rename,renameat,renameat2",
                           appliance.patch().dir + "/updater"},
                          opts);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> calls;
    {
        std::string text = *read_file("/tmp/trace");
        for (size_t at = 0, end; at < text.size(); at = end + 1) {
            end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            calls.push_back(text.substr(at, end - at));
        }
    }
    auto first = [&](auto match) {
        for (size_t i = 0; i < calls.size(); ++i)
            if (match(calls[i])) return i;
        return calls.size();
    };
    const size_t write = first([](const std::string &c) {
        return c.find("openat(") != std::string::npos && c.find("\"/tmp/bootmnt/") != std::string::npos &&
               (c.find("O_WRONLY") != std::string::npos || c.find("O_RDWR") != std::string::npos);
    });
    ASSERT_LT(write, calls.size()) << "no write of the boot partition";
    for (const char *name : {"zImage", "rd.gz", "grub_cksum.kest", "checksum.kest"}) {
        const std::string synced = std::string("</volume1/kestb@ckup/") + name + ">";
        EXPECT_LT(first([&](const std::string &c) {
                      return c.find("fsync(") != std::string::npos && c.find(synced) != std::string::npos;
                  }),
                  write)
            << name;
    }
    const size_t record = first([](const std::string &c) {
        return c.find("rename") != std::string::npos && c.find("kestb@ckup/.complete\"") != std::string::npos;
    });
    EXPECT_LT(record, write);
    EXPECT_LT(first([&](const std::string &c) {
                  return c.find("fsync(") != std::string::npos && c.find("</volume1/kestb@ckup>") != std::string::npos;
              }),
              write);
}

struct GrubFault {
    const char *name;
    int code;
    void (*damage)(const std::string &patch_dir);
};

class GrubFiles : public Rerun, public ::testing::WithParamInterface<GrubFault> {};

TEST_P(GrubFiles, AreCheckedCopiedAsFilesAndRolledBack)
{
    kestsim::Appliance appliance;
    appliance.make_patch();
    const auto boot1 = appliance.boot_files(1), boot2 = appliance.boot_files(2);
    GetParam().damage(appliance.patch().dir);
    auto r = appliance.update();
    EXPECT_EQ(r.exit_code, GetParam().code);
    EXPECT_TRUE(appliance.boot_files(1) == boot1);  // byte for byte, and no link left there
    EXPECT_TRUE(appliance.boot_files(2) == boot2);
    EXPECT_FALSE(exists("/volume1/kestb@ckup"));
}

INSTANTIATE_TEST_SUITE_P(Faults, GrubFiles,
                         ::testing::Values(GrubFault{"CorruptGrubConf", 21,
                                                     [](const std::string &d) {
                                                         write_file(d + "/grub.conf", "new grub configuratioN\n");
                                                     }},
                                           // The GRUB step succeeds; staging fails after it (a damaged system archive).
                                           GrubFault{"LaterFailure", 26,
                                                     [](const std::string &d) {
                                                         std::string bytes = *read_file(d + "/hda1.tgz");
                                                         write_file(d + "/hda1.tgz", bytes.substr(0, bytes.size() - 1));
                                                     }}),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(Rerun, AGrubConfLinkIsCopiedAsTheFileItLeadsTo)
{
    kestsim::Appliance appliance;
    appliance.make_patch();
    const std::string d = appliance.patch().dir;
    kestsim::make_dirs(d + "/conf");
    ASSERT_EQ(::rename((d + "/grub.conf").c_str(), (d + "/conf/grub.conf").c_str()), 0);
    ASSERT_EQ(::symlink("conf/grub.conf", (d + "/grub.conf").c_str()), 0);
    EXPECT_EQ(appliance.update().exit_code, 0) << ::testing::PrintToString(log().texts());
    EXPECT_EQ(appliance.boot_files(1)["boot/grub/grub.conf"], "new grub configuration\n");  // a file, not a link
}
