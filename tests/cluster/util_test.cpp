// Host names, interface names, the resource-agent environment, a process's executable and
// popping a file's first line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <kest/ha.h>
#include <kest/sdk.h>
#include <kestsim/testkit.h>

#include "ha_fixture.h"

using kestsim::read_file;
using kestsim::write_file;
using ::testing::EndsWith;
using ::testing::HasSubstr;

namespace {

// Runs `check` in a child with its own host name (a private UTS namespace: the machine's name is
// never touched).
bool with_system_hostname(const char *name, const std::function<bool()> &check)
{
    return kestsim::in_child([&] {
               return ::unshare(CLONE_NEWUTS) == 0 && ::sethostname(name, std::strlen(name)) == 0 && check();
           }) == 0;
}

}  // namespace

class Hostname : public HaTest {};

TEST_F(Hostname, SavedNamesComeFirstThenTheSystemsShortName)
{
    EXPECT_TRUE(with_system_hostname("sysnode.example.com", [] {
        char buf[HA_HOSTNAME_SIZE];
        bool ok = HAGetLocalHostname(buf) == 1 && std::string(buf) == "sysnode";
        write_file(HA_HOSTNAME_SAVED_PERSISTENT, "persisted\n");
        ok = ok && HAGetLocalHostname(buf) == 1 && std::string(buf) == "persisted\n";  // the line end stays
        // The first file opens: its empty first line sends the answer to the system, not to the
        // persistent copy, which is read only when the first file cannot be opened.
        write_file(HA_HOSTNAME_SAVED, "\nignored\n");
        ok = ok && HAGetLocalHostname(buf) == 1 && std::string(buf) == "sysnode";
        write_file(HA_HOSTNAME_SAVED, "");
        ok = ok && HAGetLocalHostname(buf) == 1 && std::string(buf) == "sysnode";
        write_file(HA_HOSTNAME_SAVED, "saved");
        ok = ok && HAGetLocalHostname(buf) == 1 && std::string(buf) == "saved";
        return ok && HAGetLocalHostnameString() == "saved" && HANetLnxGetHostname(buf) == 1 &&
               std::string(buf) == "sysnode";
    }));
}

TEST_F(Hostname, EmptySystemNameAndBadBuffers)
{
    EXPECT_TRUE(with_system_hostname("", [] {
        char buf[HA_HOSTNAME_SIZE] = "x";
        return HANetLnxGetHostname(buf) == 0 && buf[0] == '\0' && HAGetLocalHostname(buf) == 0 &&
               HAGetLocalHostnameString().empty();
    }));
    EXPECT_TRUE(logline("[HA-ERROR] util:") && logline(": Failed to get hostname.[0x"));
    EXPECT_EQ(HANetLnxGetHostname(nullptr), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);
    EXPECT_EQ(HAGetLocalHostname(nullptr), -1);
    EXPECT_TRUE(logline(": Bad parameter."));
}

TEST_F(HaTest, InterfaceIndexes)
{
    std::pair<int, int> id{-1, -1};
    EXPECT_EQ(HAGetIfIndex("eth12", id), 0);
    EXPECT_EQ(id, std::make_pair(0, 12));
    EXPECT_EQ(HAGetIfIndex("ovs_bond3", id), 0);
    EXPECT_EQ(id, std::make_pair(3, 3));
    EXPECT_EQ(HAGetIfIndex("eth", id), -1);
    EXPECT_TRUE(logline("[HA-ERROR] util:") && logline(": Failed to get index from eth"));
    EXPECT_EQ(HAGetIfIndex("lo", id), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);
    EXPECT_EQ(id, std::make_pair(3, 3));
}

TEST_F(HaTest, ResourceAgentEnvironment)
{
    EXPECT_EQ(kestsim::in_child([] {
                  ::setenv("PATH", "/bin", 1);
                  if (HASetupOcfEnv() != 0) return false;
                  const std::string once = std::getenv("PATH");
                  if (once != "/var/packages/ClusterPair/target/usr/bin:/var/packages/ClusterPair/target/sbin:"
                              "/bin:/usr/local/bin" ||
                      std::string(std::getenv("OCF_ROOT")) != "/var/packages/ClusterPair/target/lib/ocf/")
                      return false;
                  return HASetupOcfEnv() == 0 && once == std::getenv("PATH");  // nothing added twice
              }),
              0);
}

TEST_F(HaTest, EnvironmentValues)
{
    std::string v = "old";
    EXPECT_EQ(HAGetEnv("", v), -1);
    EXPECT_TRUE(logline(": Bad parameter"));
    EXPECT_EQ(HAGetEnv("KEST_TEST_UNSET", v), 1);
    EXPECT_EQ(v, "");
    ::setenv("KEST_TEST_VALUE", std::string(4095, 'v').c_str(), 1);
    EXPECT_EQ(HAGetEnv("KEST_TEST_VALUE", v), 0);
    EXPECT_EQ(v.size(), 4095u);
    ::setenv("KEST_TEST_VALUE", std::string(4096, 'v').c_str(), 1);
    EXPECT_EQ(HAGetEnv("KEST_TEST_VALUE", v), -1);
    EXPECT_TRUE(logline(": Failed to do HASnprintf"));
    ::unsetenv("KEST_TEST_VALUE");
}

TEST_F(HaTest, ExecutablePath)
{
    char self[1024] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    EXPECT_EQ(HAGetExePath(::getpid()), self);
    EXPECT_EQ(HAGetExePath(999999), "");
    EXPECT_TRUE(logline(": readlink() failed on /proc/999999/exe: No such file or directory"));
}

TEST_F(HaTest, SnprintfRefusesTruncation)
{
    char buf[6];
    EXPECT_EQ(HASnprintf(buf, sizeof buf, "%s", "12345"), 5);
    EXPECT_EQ(HASnprintf(buf, sizeof buf, "%s", "123456"), -1);
}

class PopFirstLine : public HaTest {};

TEST_F(PopFirstLine, TakesTheWholeFirstLineAndKeepsTheRest)
{
    const std::string path = "/var/lib/ha/queue";
    write_file(path, "first line\nsecond\nthird", 0640);
    char buf[64];
    ASSERT_EQ(HAPopFirstLine(buf, sizeof buf, path.c_str()), 0);
    EXPECT_STREQ(buf, "first line\n");
    EXPECT_EQ(read_file(path), "second\nthird");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // A small buffer gets what fits; the whole line still goes.
    ASSERT_EQ(HAPopFirstLine(buf, 4, path.c_str()), 0);
    EXPECT_STREQ(buf, "sec");
    EXPECT_EQ(read_file(path), "third");
    ASSERT_EQ(HAPopFirstLine(buf, sizeof buf, path.c_str()), 0);
    EXPECT_STREQ(buf, "third");
    EXPECT_EQ(read_file(path), "");
    EXPECT_EQ(kestsim::list_dir("/var/lib/ha"), std::vector<std::string>({"queue", "sync"}));
}

TEST_F(PopFirstLine, BadArgumentsAndMissingFile)
{
    char buf[8];
    EXPECT_EQ(HAPopFirstLine(buf, 0, "/var/lib/ha/queue"), -1);
    EXPECT_TRUE(logline("[HA-ERROR] util:") && logline(": Invalid argument"));
    EXPECT_EQ(HAPopFirstLine(nullptr, 8, "/var/lib/ha/queue"), -1);
    EXPECT_EQ(HAPopFirstLine(buf, sizeof buf, "/var/lib/ha/queue"), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_OPEN_FAILED);
}

TEST_F(PopFirstLine, FullFileSystemLeavesTheFileWhole)
{
    SmallVolume vol;
    const std::string path = vol.dir + "/queue";
    std::string content = "head\n" + std::string(20000, 'x') + "\n";
    write_file(path, content);
    vol.fill();
    char buf[16];
    EXPECT_EQ(HAPopFirstLine(buf, sizeof buf, path.c_str()), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_WRITE_FAILED);
    EXPECT_EQ(read_file(path), content);
    EXPECT_EQ(kestsim::list_dir(vol.dir), std::vector<std::string>({"filler", "queue"}));
}
