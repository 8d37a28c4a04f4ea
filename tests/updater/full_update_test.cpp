#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

#include <kestsim/appliance.h>
#include <kestsim/testkit.h>

#include "full_update_fixture.h"

using kestsim::exists;
using kestsim::read_file;
using kestsim::write_file;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using updt::ExitCode;
using updt::Stage;

TEST_F(FullUpdate, ANormalUpdateReplacesTheImagesAndMovesTheArchive)
{
    kestsim::Appliance appliance;
    kestsim::PatchSpec plan;
    plan.extract_kb = 20000;  // four such sizes do not fit the 64 MiB volume: the archive is moved
    appliance.make_patch(plan);
    const std::string dir = appliance.patch().dir;
    const auto new_zimage = *read_file(dir + "/zImage");
    const auto archive = *read_file(dir + "/hda1.tgz");

    auto r = appliance.update();
    EXPECT_EQ(r.exit_code, 0) << r.err << ::testing::PrintToString(log().texts());
    EXPECT_EQ(progress().substr(0, 4), record(Stage::done, 0) + ":");
    EXPECT_THAT(update_log(), HasSubstr("Upgrade from version 7.2.1.69057 to version 7.2.2.72806"));
    EXPECT_THAT(update_log(),
                HasSubstr("Congratulations!! The update has been completed!! Do configupdate when next bootup."));
    EXPECT_TRUE(log().find("Move hda1.tgz to KestUpgrade.tar.gz"));

    auto boot = appliance.boot_files(2);
    EXPECT_TRUE(boot["zImage"] == new_zimage);
    EXPECT_EQ(boot["grub_cksum.kest"], "new grub checksums\n");
    EXPECT_EQ(boot.count("updater") + boot.count("VERSION") + boot.count("hda1.tgz"), 0u);
    EXPECT_THAT(boot["checksum.kest"],
                MatchesRegex("[0-9]+ [0-9]+ zImage [0-9]+ [0-9]+\n[0-9]+ [0-9]+ rd.gz [0-9]+ [0-9]+\n"
                             "[0-9]+ [0-9]+ grub_cksum.kest [0-9]+ [0-9]+\n"));
    EXPECT_EQ(appliance.boot_files(1)["boot/grub/grub.conf"], "new grub configuration\n");

    EXPECT_TRUE(read_file("/volume1/KestUpgrade.tar.gz") == archive);
    EXPECT_FALSE(exists(dir + "/hda1.tgz"));
    EXPECT_THAT(*read_file("/volume1/checksum.kest"), MatchesRegex("[0-9]+ [0-9]+ KestUpgrade.tar.gz [0-9]+ [0-9]+\n"));
    EXPECT_FALSE(exists("/volume1/kestb@ckup"));

    auto recovery = appliance.system_files(".kest/patch");
    EXPECT_TRUE(recovery["zImage"] == new_zimage);
    EXPECT_EQ(recovery.count("hda1.tgz"), 0u);
    EXPECT_EQ(recovery.count("checksum.kest"), 1u);
}

TEST_F(FullUpdate, DecompressedArchiveWithOptionX)
{
    kestsim::Appliance appliance;
    appliance.make_patch();
    auto r = appliance.update({"-x", "-s"});
    EXPECT_EQ(r.exit_code, 0) << ::testing::PrintToString(log().texts());
    EXPECT_EQ(progress().substr(0, 4), record(Stage::done_s, 0) + ":");
    EXPECT_TRUE(log().find("Decompress hda1.tgz to KestUpgrade.tar"));
    auto staged = read_file("/volume1/KestUpgrade.tar");
    ASSERT_TRUE(staged);
    EXPECT_EQ(staged->size(), appliance.patch().archive_kb * 1024);
    EXPECT_THAT(*read_file("/volume1/checksum.kest"), MatchesRegex("[0-9]+ [0-9]+ KestUpgrade.tar [0-9]+ [0-9]+\n"));
}

namespace {

void edit(const std::string &path, const std::string &from, const std::string &to)
{
    std::string text = *read_file(path);
    size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    write_file(path, text);
}

}  // namespace

struct CheckCase {
    const char *name;
    ExitCode code;
    const char *file;  // a file to change
    const char *from, *to;
};

class UpdateChecks : public FullUpdate, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(UpdateChecks, RefusalsEndTheUpdateBeforeAnythingChanges)
{
    kestsim::Appliance appliance;
    appliance.make_patch();
    const auto before = appliance.boot_files(2);
    const CheckCase &c = GetParam();
    std::string file = c.file;
    if (file.rfind("patch:", 0) == 0) file = appliance.patch().dir + "/" + file.substr(6);
    edit(file, c.from, c.to);

    auto r = appliance.update();
    const int code = updt::code(c.code);
    EXPECT_EQ(r.exit_code, code);
    EXPECT_EQ(progress().substr(0, 4 + std::to_string(code).size()), failed(Stage::start, c.code) + ":");
    EXPECT_THAT(update_log(), HasSubstr("Failed to accomplish the update! (errno = " + std::to_string(code) + ")"));
    EXPECT_TRUE(appliance.boot_files(2) == before);
    EXPECT_FALSE(exists("/volume1/KestUpgrade.tar.gz") || exists("/volume1/KestUpgrade.tar"));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, UpdateChecks,
    ::testing::Values(
        CheckCase{"SystemVersionIncomplete", ExitCode::bad_system_version, "/etc.defaults/VERSION", "majorversion",
                  "major_version"},
        CheckCase{"PatchVersionIncomplete", ExitCode::bad_patch_version, "patch:VERSION", "buildnumber",
                  "build_number"},
        CheckCase{"SystemWithoutUnique", ExitCode::no_system_unique, "/etc.defaults/kestinfo.conf", "unique", "model"},
        CheckCase{"PatchWithoutUnique", ExitCode::no_patch_unique, "patch:VERSION", "unique", "model"},
        CheckCase{"SameBuild", ExitCode::build_not_newer, "patch:VERSION", "buildnumber=\"72806\"",
                  "buildnumber=\"69057\""},
        CheckCase{"OtherModel", ExitCode::model_mismatch, "patch:VERSION", "ds1821p", "ds920p"},
        CheckCase{"MajorBelow2", ExitCode::major_too_old, "patch:VERSION", "majorversion=\"7\"", "majorversion=\"1\""},
        CheckCase{"TooOldForADirectUpgrade", ExitCode::system_too_old, "/etc.defaults/VERSION", "buildnumber=\"69057\"",
                  "buildnumber=\"7000\""},
        CheckCase{"SystemPartitionTooSmall", ExitCode::no_room, "patch:VERSION", "extractsize=\"1024\"",
                  "extractsize=\"900000\""}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(FullUpdate, RefusalReasonsReachTheMessageFile)
{
    kestsim::Appliance appliance;
    appliance.make_patch();
    edit("/etc.defaults/VERSION", "buildnumber=\"69057\"", "buildnumber=\"5565\"");
    edit("/etc.defaults/VERSION", "majorversion=\"7\"", "majorversion=\"5\"");
    EXPECT_EQ(appliance.update().exit_code, updt::code(ExitCode::system_too_old));
    EXPECT_EQ(read_file("/tmp/update.message"), "extramsg=\"Please upgrade to KXM 6.0-7321 first.\"\n");
}

TEST_F(FullUpdate, AStagingFailureRestoresTheBootPartitionAndRemovesTheStagedFiles)
{
    kestsim::Appliance appliance;
    kestsim::PatchSpec plan;
    plan.extract_kb = 20000;
    appliance.make_patch(plan);
    const auto before = appliance.boot_files(2);
    fail_cksum_of_staged_archive();
    auto r = appliance.update();
    restore_cksum();
    EXPECT_EQ(r.exit_code, updt::code(ExitCode::not_staged));
    EXPECT_EQ(progress().substr(0, 5), failed(Stage::staging, ExitCode::not_staged));
    EXPECT_TRUE(log().find("Fail to move/extract hda1 and packages!!"));
    EXPECT_TRUE(appliance.boot_files(2) == before);  // byte for byte
    EXPECT_FALSE(exists("/volume1/KestUpgrade.tar.gz"));
    EXPECT_FALSE(exists("/volume1/kestb@ckup"));
}

TEST_F(FullUpdate, FiveFailedVerificationsRollBack)
{
    kestsim::Appliance appliance;
    appliance.make_patch();
    const auto before = appliance.boot_files(2);
    // The patch's list holds a wrong sample sum for the kernel: it never verifies.
    const std::string list = appliance.patch().dir + "/checksum.kest";
    std::string text = *read_file(list);
    size_t line_end = text.find('\n');
    size_t last_space = text.rfind(' ', line_end);
    text.replace(last_space + 1, line_end - last_space - 1, "99999");
    write_file(list, text);

    auto r = appliance.update();
    EXPECT_EQ(r.exit_code, updt::code(ExitCode::boot_failed));
    EXPECT_EQ(progress().substr(0, 5), failed(Stage::boot, ExitCode::boot_failed));
    EXPECT_TRUE(log().find("failed to verify images, retry 4"));
    EXPECT_FALSE(log().find("failed to verify images, retry 5"));
    EXPECT_TRUE(appliance.boot_files(2) == before);
    EXPECT_FALSE(exists("/volume1/kestb@ckup"));
}

TEST_F(FullUpdate, NoFlashUpdateLeavesTheBootPartitionsAlone)
{
    kestsim::Appliance appliance;
    appliance.make_patch();
    write_file(appliance.patch().dir + "/noflashupdate", "");
    const auto before = appliance.boot_files(2);
    auto r = appliance.update();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(log().find("==== Skip flash update ===="));
    EXPECT_TRUE(appliance.boot_files(2) == before);
    EXPECT_TRUE(exists("/volume1/checksum.kest"));
}

TEST_F(FullUpdate, GroupUpdateChecksNothingAndStagesNothing)
{
    kestsim::Appliance appliance;
    appliance.make_patch();
    edit(appliance.patch().dir + "/VERSION", "buildnumber=\"72806\"", "buildnumber=\"69000\"");  // older: no check runs
    auto r = appliance.update({"-g"});
    EXPECT_EQ(r.exit_code, 0) << ::testing::PrintToString(log().texts());
    EXPECT_EQ(appliance.boot_files(2)["grub_cksum.kest"], "new grub checksums\n");
    EXPECT_FALSE(exists("/volume1/KestUpgrade.tar.gz") || exists("/volume1/KestUpgrade.tar"));
    EXPECT_TRUE(appliance.system_files(".kest/patch").empty());
}

TEST_F(FullUpdate, SmallUpdateWithMigrationBackup)
{
    kestsim::Appliance appliance;
    appliance.make_patch();
    auto r = appliance.update({"-r", "/volume1", "-i"});
    EXPECT_EQ(r.exit_code, 0) << ::testing::PrintToString(log().texts());
    auto boot = appliance.boot_files(2);
    EXPECT_EQ(boot["grub_cksum.kest"], "new grub checksums\n");
    EXPECT_EQ(boot["checksum.kest"], "old list\n");  // the list is left as it was
    EXPECT_FALSE(exists("/volume1/KestUpgrade.tar.gz") || exists("/volume1/KestUpgrade.tar"));
    EXPECT_FALSE(appliance.system_files(".kest/patch").empty());

    edit(appliance.patch().dir + "/VERSION", "ds1821p", "ds920p");
    EXPECT_EQ(appliance.update({"-r", "/volume1"}).exit_code, updt::code(ExitCode::model_mismatch));
    EXPECT_TRUE(log().find("fail to analyze smallupdate Unique"));
}

TEST_F(FullUpdate, DualHeadNeedsTheRecoveryPatch)
{
    kestsim::Appliance appliance;
    appliance.make_patch();
    write_file("/etc.defaults/kestinfo.conf",
               *read_file("/etc.defaults/kestinfo.conf") + "support_dual_head=\"yes\"\n");
    for (int i = 0; i < 33; ++i)
        write_file(appliance.patch().dir + "/extra" + std::to_string(i), "x");  // too many files
    const auto before = appliance.boot_files(2);
    auto r = appliance.update();
    EXPECT_EQ(r.exit_code, updt::code(ExitCode::recovery_patch_failed));
    EXPECT_EQ(progress().substr(0, 5), failed(Stage::staging, ExitCode::recovery_patch_failed));
    EXPECT_TRUE(log().find("not enough space for rgszPathInfo[][]"));
    EXPECT_TRUE(appliance.boot_files(2) == before);
}

TEST_F(FullUpdate, BootPhaseFailuresBeforeAnythingIsWritten)
{
    kestsim::Appliance appliance;
    appliance.make_patch();
    const auto before = appliance.boot_files(2);
    write_file("/volume1/kestb@ckup", "a file where the backup directory goes");
    EXPECT_EQ(appliance.update().exit_code, updt::code(ExitCode::boot_backup_failed));
    EXPECT_EQ(progress().substr(0, 5), failed(Stage::boot, ExitCode::boot_backup_failed));
    EXPECT_TRUE(log().find("failed to backup images"));
    ::unlink("/volume1/kestb@ckup");

    ::unlink((appliance.patch().dir + "/zImage").c_str());
    EXPECT_EQ(appliance.update().exit_code, updt::code(ExitCode::boot_prepare_failed));
    EXPECT_TRUE(log().find("Lake of zImage for upgrade"));
    EXPECT_TRUE(appliance.boot_files(2) == before);
}

TEST_F(FullUpdate, ManufacturingHookRunsAndItsFailureDoesNotStopTheUpdate)
{
    kestsim::Appliance appliance;
    appliance.make_patch();
    write_file(appliance.patch().dir + "/updater_manutil", "#!/bin/sh\necho \"$@\" > /tmp/manutil.args\nexit 4\n",
               0755);
    EXPECT_EQ(appliance.update().exit_code, 0);
    EXPECT_EQ(read_file("/tmp/manutil.args"), appliance.patch().dir + " /volume1\n");
    EXPECT_TRUE(log().find("Fail to execute " + appliance.patch().dir + "/updater_manutil"));
}

// updater -d: the patch against the system on the internal disk, from the installer only.
TEST_F(FullUpdate, OnDiskVersionCheck)
{
    kestsim::Appliance appliance;
    appliance.make_patch();
    const std::string dir = appliance.patch().dir;
    EXPECT_EQ(appliance.update({"-d", dir}).exit_code, 255);  // an installed system
    EXPECT_TRUE(log().find("Bad parameters: is network install: 0"));

    ASSERT_EQ(::rmdir("/initrd"), 0);
    EXPECT_EQ(appliance.update({"-d", dir}).exit_code, 0);  // an empty disk
    kestsim::make_dirs("/run/disk");
    ASSERT_EQ(::mount("/dev/md0", "/run/disk", "ext2", 0, nullptr), 0);
    kestsim::make_dirs("/run/disk/etc.defaults");
    kestsim::run("/bin/cp", {"/etc.defaults/VERSION", "/etc.defaults/kestinfo.conf", "/run/disk/etc.defaults/"});
    edit("/run/disk/etc.defaults/VERSION", "buildnumber=\"69057\"", "buildnumber=\"72806\"");
    ::umount("/run/disk");
    EXPECT_EQ(appliance.update({"-d", dir}).exit_code, 0);  // the same build is allowed here
    ASSERT_EQ(::mount("/dev/md0", "/run/disk", "ext2", 0, nullptr), 0);
    edit("/run/disk/etc.defaults/VERSION", "buildnumber=\"72806\"", "buildnumber=\"80000\"");
    ::umount("/run/disk");
    EXPECT_EQ(appliance.update({"-d", dir}).exit_code, updt::code(ExitCode::build_not_newer));
    EXPECT_FALSE(kestsim::run("/bin/sh", {"-c", "grep -q ' /tmpRoot ' /proc/mounts"}).exit_code == 0);  // unmounted
}

struct GrubCase {
    const char *name;
    int installed_build, partition_version;
    const char *patch_version;
    bool replaced;
};

class GrubRules : public FullUpdate, public ::testing::WithParamInterface<GrubCase> {};

TEST_P(GrubRules, FactoryPartitionUpdate)
{
    const GrubCase &c = GetParam();
    kestsim::SystemSpec sys;
    sys.build = c.installed_build;
    sys.grub_version = c.partition_version;
    kestsim::Appliance appliance(sys);
    appliance.make_patch();
    write_file(appliance.patch().dir + "/GRUB_VER", std::string("GRUB_VERSION=\"") + c.patch_version + "\"\n");
    EXPECT_EQ(appliance.update({"-f", appliance.patch().dir}, false).exit_code, 0);
    EXPECT_EQ(appliance.boot_files(1)["boot/grub/grub.conf"],
              c.replaced ? "new grub configuration\n" : "old grub configuration\n");
}

INSTANTIATE_TEST_SUITE_P(Rules, GrubRules,
                         ::testing::Values(GrubCase{"OldBuildAlways", 15230, 3, "3", true},
                                           GrubCase{"NewerBuildSameVersion", 15231, 3, "3", false},
                                           GrubCase{"NewerPatchVersion", 20000, 2, "3", true},
                                           GrubCase{"PatchVersionOutOfRange", 20000, 2, "100", false}),
                         [](const auto &p) { return std::string(p.param.name); });

// A factory partition left mounted by an interrupted run makes the first mount fail; the step
// unmounts it as its failure path says, so the replacement can mount the partition again.
TEST_F(FullUpdate, AStaleFactoryMountIsUndone)
{
    kestsim::SystemSpec sys;
    sys.build = 15230;
    kestsim::Appliance appliance(sys);
    appliance.make_patch();
    kestsim::make_dirs("/tmp/bootmnt");
    ASSERT_EQ(::mount("/dev/kestboot1", "/tmp/bootmnt", "ext2", 0, nullptr), 0);
    EXPECT_EQ(appliance.update({"-f", appliance.patch().dir}, false).exit_code, 0)
        << ::testing::PrintToString(log().texts());
    EXPECT_TRUE(log().find("Failed to mount factory partition"));
    EXPECT_FALSE(log().find("failed to update factory partition, retry"));
    EXPECT_EQ(kestsim::run("/bin/sh", {"-c", "grep -q ' /tmp/bootmnt ' /proc/mounts"}).exit_code, 1);
    EXPECT_EQ(appliance.boot_files(1)["boot/grub/grub.conf"], "new grub configuration\n");
}

// Links planted at the fixed names the updater writes in /tmp are never followed.
TEST_F(FullUpdate, LinksPlantedInTmpAreNotFollowed)
{
    kestsim::Appliance appliance;
    appliance.make_patch();
    const char *const names[] = {"/tmp/checksum.kest.tmp", "/tmp/checksum.kest.boot1", "/tmp/checksum.kest.recover",
                                 "/tmp/cksum.tmp"};
    for (const char *name : names) {
        write_file(std::string(name) + ".victim", "precious\n");
        ASSERT_EQ(::symlink((std::string(name) + ".victim").c_str(), name), 0);
    }
    auto r = appliance.update();
    EXPECT_EQ(r.exit_code, 0) << r.err << ::testing::PrintToString(log().texts());
    for (const char *name : names) EXPECT_EQ(read_file(std::string(name) + ".victim"), "precious\n") << name;
    EXPECT_EQ(appliance.boot_files(1)["boot/grub/grub.conf"], "new grub configuration\n");
    EXPECT_EQ(appliance.system_files(".kest/patch").count("checksum.kest"), 1u);
}

TEST_F(FullUpdate, FactoryUpdateWithoutHardwareVersionDoesNothing)
{
    kestsim::Appliance appliance;
    appliance.make_patch();
    ::unlink("/proc/sys/kernel/kest_hw_version");
    EXPECT_EQ(appliance.update({"-f", appliance.patch().dir}, false).exit_code, 0);
    EXPECT_TRUE(log().find("Failed to get HW version"));
    EXPECT_EQ(appliance.boot_files(1)["boot/grub/grub.conf"], "old grub configuration\n");
}

TEST_F(FullUpdate, PatchDirectoryAndInstallerFailures)
{
    kestsim::Appliance appliance;
    appliance.make_patch();
    // Argument zero names a directory that is not there.
    kestsim::RunOptions opts;
    opts.argv0 = "/volume1/gone/updater";
    opts.cwd = appliance.patch().dir;
    auto r = kestsim::run(appliance.patch().dir + "/updater", {}, opts);
    EXPECT_EQ(r.exit_code, updt::code(ExitCode::no_patch_dir));
    EXPECT_EQ(progress().substr(0, 4), failed(Stage::start, ExitCode::no_patch_dir));
    EXPECT_TRUE(log().find("fail to chdir, errno = 2, No such file or directory"));

    // In the installer the disk's system partition must mount.
    ASSERT_EQ(::rmdir("/initrd"), 0);
    ASSERT_EQ(kestsim::run("/bin/dd", {"if=/dev/zero", "of=/dev/md0", "bs=64k", "count=16"}).exit_code, 0);
    EXPECT_EQ(appliance.update().exit_code, updt::code(ExitCode::root_not_mounted));
    EXPECT_TRUE(log().find("fail to mount root partition at /tmpRoot"));
}
