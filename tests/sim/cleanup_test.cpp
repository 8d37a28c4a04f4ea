#include <gtest/gtest.h>
#include <sys/mount.h>

#include <stdexcept>
#include <string>

#include <kestsim/testkit.h>

using kestsim::exists;
using kestsim::make_dirs;
using kestsim::write_file;

// A reboot or a cleanup in the appliance removes the appliance's own files only.  What is bound in
// from outside (a checkout or a build under /tmp) stays whole, and removing it is refused.
class ApplianceCleanup : public kestsim::ApplianceTest {
protected:
    void SetUp() override
    {
        kestsim::ApplianceTest::SetUp();
        if (IsSkipped()) return;
        // /run/outside stands for a directory of the host, bound read-only into the appliance's /tmp.
        make_dirs("/run/outside/src");
        write_file("/run/outside/src/keep.cpp", "int main() {}\n");
        make_dirs("/tmp/clone");
        ASSERT_EQ(::mount("/run/outside", "/tmp/clone", nullptr, MS_BIND, nullptr), 0);
        ASSERT_EQ(::mount(nullptr, "/tmp/clone", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
        make_dirs("/tmp/appliance/deep");
        write_file("/tmp/appliance/deep/file", "x");
        write_file("/tmp/update.progress", "R:100:      ");
    }
    void TearDown() override { ::umount("/tmp/clone"); }
};

TEST_F(ApplianceCleanup, RebootEmptiesTmpButWhatIsBoundFromOutside)
{
    kestsim::clear_dir("/tmp");
    EXPECT_FALSE(exists("/tmp/appliance"));
    EXPECT_FALSE(exists("/tmp/update.progress"));
    EXPECT_TRUE(exists("/tmp/clone/src/keep.cpp"));
    EXPECT_TRUE(exists(kestsim::bin_dir()));  // the build, bound in wherever the clone lives
}

TEST_F(ApplianceCleanup, RemovingATreeBoundFromOutsideIsRefused)
{
    for (const char *path : {"/tmp/clone", "/tmp"}) {
        try {
            kestsim::remove_tree(path);
            ADD_FAILURE() << path << " was removed";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()).rfind(std::string("refusing to remove ") + path + ": ", 0), 0u) << e.what();
        }
    }
    EXPECT_TRUE(exists("/tmp/clone/src/keep.cpp"));
    kestsim::remove_tree("/tmp/appliance");
    EXPECT_FALSE(exists("/tmp/appliance"));
}
