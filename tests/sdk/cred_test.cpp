#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <kest/sdk.h>
#include <kestsim/testkit.h>

using kestsim::in_child;
using ::testing::MatchesRegex;

namespace {

bool ids_are(uid_t r, uid_t e, uid_t s)
{
    uid_t ru, eu, su;
    ::getresuid(&ru, &eu, &su);
    return ru == r && eu == e && su == s;
}

bool in_group(gid_t g)
{
    gid_t groups[64];
    int n = ::getgroups(64, groups);
    for (int i = 0; i < n; ++i)
        if (groups[i] == g) return true;
    return false;
}

}  // namespace

class Credentials : public kestsim::ApplianceTest {
protected:
    void SetUp() override
    {
        ApplianceTest::SetUp();
        if (IsSkipped()) return;
        kestsim::write_file("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"
                                           "alice:x:1000:1000:Alice:/:/bin/sh\n");
        kestsim::write_file("/etc/group", "root:x:0:\nbin:x:1:\nstaff:x:50:alice\nalice:x:1000:\n");
    }
    static void owned_file(const std::string &path, uid_t uid, gid_t gid)
    {
        kestsim::write_file(path, "#!/bin/sh\n", 0755);
        ASSERT_EQ(::chown(path.c_str(), uid, gid), 0);
    }
    void expect_auth_line(const std::string &text)
    {
        auto line = log().find(text);
        ASSERT_TRUE(line) << text << "\n" << ::testing::PrintToString(log().texts());
        EXPECT_EQ(line->facility, LOG_AUTH);
        EXPECT_EQ(line->priority, LOG_ERR);
        EXPECT_THAT(line->text, MatchesRegex("credentials:[0-9]+ ERROR: .*"));
    }
};

TEST_F(Credentials, FinalSwitchByNameCannotBeUndone)
{
    EXPECT_EQ(in_child([] {
                  return SwitchCredentialsByName("alice", 0) == 1 && ids_are(1000, 1000, 1000) && in_group(50) &&
                         in_group(1000) && ::getgid() == 1000 && ResetCredentialsByName("root", 0) == 0;
              }),
              0);
    expect_auth_line("ERROR: You shall not pass by ResetCredentialsByName!");
}

TEST_F(Credentials, EffectiveSwitchCanBeUndone)
{
    EXPECT_EQ(in_child([] {
                  if (SwitchCredentialsByName(std::string("alice"), 1) != 1 || !ids_are(0, 1000, 0)) return false;
                  if (::getegid() != 1000 || ::getgid() != 0) return false;
                  return ResetCredentialsByName("root", 0) == 1 && ids_are(0, 0, 0) && !in_group(50);
              }),
              0);
}

TEST_F(Credentials, ByExecutableIsEffectiveOnlyForGroupOne)
{
    owned_file("/tmp/prog-g1", 1000, 1);
    owned_file("/tmp/prog-g1000", 1000, 1000);
    EXPECT_EQ(in_child([] {
                  if (SwitchCredentialsByExecutable("/tmp/prog-g1", 1) != 1 || !ids_are(0, 1000, 0)) return false;
                  passwd *root = ::getpwnam("root");
                  return ResetCredentials(0, root) == 1 && ids_are(0, 0, 0);
              }),
              0);
    EXPECT_EQ(in_child([] {
                  return SwitchCredentialsByExecutable("/tmp/prog-g1000", 1) == 1 && ids_are(1000, 1000, 1000) &&
                         ResetCredentialsByExecutable("/tmp/prog-g1", 1) == 0;
              }),
              0);
    expect_auth_line("ERROR: You shall not pass by ResetCredentialsByExecutable!");
}

TEST_F(Credentials, FollowLinksChoosesWhoseFileCounts)
{
    owned_file("/tmp/prog", 1000, 1000);
    ASSERT_EQ(::symlink("/tmp/prog", "/tmp/link"), 0);  // the link itself belongs to root
    EXPECT_EQ(in_child([] { return SwitchCredentialsByExecutable("/tmp/link", 0) == 1 && ids_are(0, 0, 0); }), 0);
    EXPECT_EQ(in_child([] { return SwitchCredentialsByExecutable("/tmp/link", 1) == 1 && ids_are(1000, 1000, 1000); }),
              0);
}

TEST_F(Credentials, LookupFailures)
{
    owned_file("/tmp/orphan", 4242, 4242);
    EXPECT_EQ(in_child([] {
                  return SwitchCredentialsByExecutable("/tmp/orphan", 1) == 0 &&
                         SwitchCredentialsByName("bob", 0) == 0 && SwitchCredentialsByExecutable(nullptr, 1) == 0 &&
                         SwitchCredentialsByExecutable("/tmp/none", 1) == 0 && ids_are(0, 0, 0);
              }),
              0);
    expect_auth_line("ERROR: getpwuid(4242) [UID not found]");
    expect_auth_line("ERROR: getpwnam(bob) [Name not found]");
    expect_auth_line("ERROR: path shall NOT be NULL");
    expect_auth_line("ERROR: stat(/tmp/none) [No such file or directory]");
}

TEST_F(Credentials, InitGroupsFailureIsLogged)
{
    EXPECT_EQ(in_child([] {
                  passwd nobody{};
                  nobody.pw_name = const_cast<char *>("alice");
                  nobody.pw_uid = 1000;
                  nobody.pw_gid = 1000;
                  return SwitchCredentialsByName("alice", 0) == 1 && InitGroups("alice", 1000) == 0 &&
                         SwitchCredentials(1, &nobody) == 0;
              }),
              0);
    expect_auth_line("ERROR: initgroups(alice, 1000) [Operation not permitted]");
}

TEST_F(Credentials, SetEffectiveIdsToTheCurrentIdsSucceeds)
{
    EXPECT_EQ(
        in_child([] { return SetEffectiveIds(0, 0) == 1 && SetEffectiveIds(1000, 1000) == 1 && ids_are(0, 1000, 0); }),
        0);
}
