#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

#include <kestsim/appliance.h>
#include <kestsim/testkit.h>

using kestsim::exists;
using kestsim::read_file;
using kestsim::write_file;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

class FullUpdate : public kestsim::ApplianceTest {
protected:
    void SetUp() override
    {
        ApplianceTest::SetUp();
        if (IsSkipped()) return;
        if (!exists("/dev/kestboot2") || !exists("/dev/md0")) GTEST_SKIP() << "needs the boot and system partitions";
    }
    std::string update_log() { return read_file("/var/log/kestupdate.log").value_or(""); }
    std::string progress() { return read_file("/tmp/update.progress").value_or(""); }
};

TEST_F(FullUpdate, ANormalUpdateReplacesTheImagesAndMovesTheArchive)
{
    kestsim::Appliance appliance;
    kestsim::PatchSpec spec;
    spec.extract_kb = 20000;  // four such sizes do not fit the 64 MiB volume: the archive is moved
    appliance.make_patch(spec);
    const std::string dir = appliance.patch().dir;
    const auto new_zimage = *read_file(dir + "/zImage");
    const auto archive = *read_file(dir + "/hda1.tgz");

    auto r = appliance.update();
    EXPECT_EQ(r.exit_code, 0) << r.err << ::testing::PrintToString(log().texts());
    EXPECT_EQ(progress().substr(0, 4), "R:0:");
    EXPECT_THAT(update_log(), HasSubstr("Upgrade from version 7.2.1.69057 to version 7.2.2.72806"));
    EXPECT_THAT(update_log(), HasSubstr("Congratulations!! The update has been completed!! Do configupdate when next bootup."));
    EXPECT_TRUE(log().find("Move hda1.tgz to KestUpgrade.tar.gz"));

    auto boot = appliance.boot_files(2);
    EXPECT_TRUE(boot["zImage"] == new_zimage);
    EXPECT_EQ(boot["grub_cksum.kest"], "new grub checksums\n");
    EXPECT_EQ(boot.count("updater") + boot.count("VERSION") + boot.count("hda1.tgz"), 0u);
    EXPECT_THAT(boot["checksum.kest"], MatchesRegex("[0-9]+ [0-9]+ zImage [0-9]+ [0-9]+\n[0-9]+ [0-9]+ rd.gz [0-9]+ [0-9]+\n"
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
    EXPECT_EQ(progress().substr(0, 4), "S:0:");
    EXPECT_TRUE(log().find("Decompress hda1.tgz to KestUpgrade.tar"));
    auto staged = read_file("/volume1/KestUpgrade.tar");
    ASSERT_TRUE(staged);
    EXPECT_EQ(staged->size(), appliance.patch().archive_kb * 1024);
    EXPECT_THAT(*read_file("/volume1/checksum.kest"), MatchesRegex("[0-9]+ [0-9]+ KestUpgrade.tar [0-9]+ [0-9]+\n"));
}
