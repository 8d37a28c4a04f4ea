#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <kest/sdk.h>
#include <kestsim/testkit.h>

using kestsim::exists;
using kestsim::write_file;

// Each test runs in a process of its own, so the process-wide answers start unknown.
class Capability : public kestsim::ApplianceTest {
protected:
    static void factory(const std::string &lines) { write_file(KLIBC_FACTORY_SETTINGS, lines); }
};

TEST_F(Capability, CloudEditionNeedsExactlyYesAndCachesEvenAFailedRead)
{
    factory("ali_kxm=\"yes \"\nzq_kxm=\"YES\"\n");
    EXPECT_EQ(KLIBCConfIsAliKxm(), 0);
    EXPECT_EQ(KLIBCConfIsZqKxm(), 0);
    factory("ali_kxm=\"yes\"\nzq_kxm=\"yes\"\n");
    EXPECT_EQ(KLIBCConfIsAliKxm(), 0);  // remembered for the process
    EXPECT_EQ(KLIBCConfIsZqKxm(), 0);
}

TEST_F(Capability, CloudEditionYes)
{
    factory("ali_kxm=\"yes\"\n");
    EXPECT_EQ(KLIBCConfIsAliKxm(), 1);
    EXPECT_EQ(KLIBCConfIsZqKxm(), 0);
}

TEST_F(Capability, KeyIsYesIgnoresCaseAndIsNotCached)
{
    factory("a=\"YES\"\nb=\"Yes\"\nc=\"yes1\"\nd=\"no\"\n");
    EXPECT_EQ(KLIBCConfKeyIsYes("a"), 1);
    EXPECT_EQ(KLIBCConfKeyIsYes("b"), 1);
    EXPECT_EQ(KLIBCConfKeyIsYes("c"), 0);
    EXPECT_EQ(KLIBCConfKeyIsYes("d"), 0);
    EXPECT_EQ(KLIBCConfKeyIsYes("missing"), 0);
    EXPECT_EQ(KLIBCConfKeyIsYes(nullptr), 0);
    factory("d=\"yes\"\n");
    EXPECT_EQ(KLIBCConfKeyIsYes("d"), 1);
}

TEST_F(Capability, CachedFactoryPredicates)
{
    factory("flashbox=\"Yes\"\nsupportraid=\"yes\"\nsupportuart2=\"yes\"\nkestbios=\"skyvex\"\n");
    EXPECT_EQ(KLIBCConfIsFlashbox(), 1);
    EXPECT_EQ(KLIBCConfSupportRaid(), 1);
    EXPECT_EQ(KLIBCConfSupportUart2(), 1);
    EXPECT_EQ(KLIBCConfIsVirtualPlatform(), 1);
    factory("");
    EXPECT_EQ(KLIBCConfIsFlashbox(), 1);
    EXPECT_EQ(KLIBCConfSupportRaid(), 1);
    EXPECT_EQ(KLIBCConfSupportUart2(), 1);
    EXPECT_EQ(KLIBCConfIsVirtualPlatform(), 1);
}

TEST_F(Capability, Uart2AndVirtualPlatformWantExactValues)
{
    factory("supportuart2=\"Yes\"\nkestbios=\"orvex2\"\n");
    EXPECT_EQ(KLIBCConfSupportUart2(), 0);
    EXPECT_EQ(KLIBCConfIsVirtualPlatform(), 0);
}

TEST_F(Capability, VirtualInstanceFromTheKernelFile)
{
    struct {
        const char *content;
        int answer;
    } cases[] = {{"VirtualKXM extra\n", 1}, {"VirtualKXMx\n", 0}, {"  VirtualKXM", 1}};
    for (const auto &c : cases) {
        // Only a successful read is remembered; each case forks so that it starts unknown.
        write_file(KLIBC_HW_VERSION_FILE, c.content);
        pid_t pid = ::fork();
        if (pid == 0) _exit(KLIBCConfIsVmmVkxm() == c.answer ? 0 : 1);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.content;
    }
}

TEST_F(Capability, VirtualInstanceRetriesAfterAFailedRead)
{
    ::unlink(KLIBC_HW_VERSION_FILE);
    EXPECT_EQ(KLIBCConfIsVmmVkxm(), 0);
    EXPECT_TRUE(log().find("Failed to open file[/proc/sys/kernel/kest_hw_version]."));
    write_file(KLIBC_HW_VERSION_FILE, "");
    EXPECT_EQ(KLIBCConfIsVmmVkxm(), 0);
    EXPECT_TRUE(log().find("Failed to read file[/proc/sys/kernel/kest_hw_version]."));
    write_file(KLIBC_HW_VERSION_FILE, "VirtualKXM\n");
    EXPECT_EQ(KLIBCConfIsVmmVkxm(), 1);
    write_file(KLIBC_HW_VERSION_FILE, "DS\n");
    EXPECT_EQ(KLIBCConfIsVmmVkxm(), 1);
}

TEST_F(Capability, DualHeadMarkersWinOverTheSetting)
{
    factory("support_dual_head=\"yes\"\n");
    write_file("/tmp/.not.dualhead", "");
    EXPECT_EQ(KLIBCConfSupportDualHead(), 0);
}

TEST_F(Capability, DualHeadFirstAnswerCreatesItsMarker)
{
    factory("support_dual_head=\"yes\"\n");
    EXPECT_EQ(KLIBCConfSupportDualHead(), 1);
    EXPECT_TRUE(exists("/tmp/.dualhead"));
    ::unlink("/tmp/.dualhead");
    factory("");
    EXPECT_EQ(KLIBCConfSupportDualHead(), 1);  // remembered in the process too
}

TEST_F(Capability, SystemdrIsAskedAfreshButMarkersStick)
{
    write_file(KLIBC_CURRENT_SETTINGS, "runsystemdr=\"yes\"\n");
    EXPECT_EQ(KLIBCConfSystemdrRunning(), 1);
    EXPECT_TRUE(exists("/tmp/.systemdr.running"));
    write_file(KLIBC_CURRENT_SETTINGS, "runsystemdr=\"no\"\n");
    EXPECT_EQ(KLIBCConfSystemdrRunning(), 1);  // the marker decides
    ::unlink("/tmp/.systemdr.running");
    EXPECT_EQ(KLIBCConfSystemdrRunning(), 0);
    EXPECT_TRUE(exists("/tmp/.systemdr.not.running"));
}

TEST_F(Capability, AMarkerThatCannotBeCreatedIsLoggedAndTheAnswerStands)
{
    write_file(KLIBC_CURRENT_SETTINGS, "runsystemdr=\"yes\"\n");
    // /tmp read-only: the marker cannot be made.
    ASSERT_EQ(::mount("/tmp", "/tmp", nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(::mount(nullptr, "/tmp", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    EXPECT_EQ(KLIBCConfSystemdrRunning(), 1);
    ::umount("/tmp");
    EXPECT_TRUE(log().find("Failed to touch '/tmp/.systemdr.running'"));
}

TEST_F(Capability, AMarkerThatIsALinkIsNotFollowedButReplaced)
{
    write_file(KLIBC_CURRENT_SETTINGS, "runsystemdr=\"yes\"\n");
    ASSERT_EQ(::symlink("/etc/kest-marker-target", "/tmp/.systemdr.running"), 0);  // dangling: not a marker
    EXPECT_EQ(KLIBCConfSystemdrRunning(), 1);
    EXPECT_FALSE(exists("/etc/kest-marker-target"));
    struct stat st {};
    ASSERT_EQ(::lstat("/tmp/.systemdr.running", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_TRUE(log().find("/tmp/.systemdr.running is not root's own"));
}
