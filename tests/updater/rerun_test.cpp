// Updates that were interrupted, run twice or started oddly: whatever happens, a later run of the
// same patch ends with a working appliance, and no failure is reported as success.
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

class Rerun : public kestsim::ApplianceTest {
protected:
    void SetUp() override
    {
        ApplianceTest::SetUp();
        if (IsSkipped()) return;
        if (!exists("/dev/kestboot2") || !exists("/dev/md0")) GTEST_SKIP() << "needs the boot and system partitions";
    }
    std::string progress() { return read_file("/tmp/update.progress").value_or(""); }
};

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
