#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include <kestsim/testkit.h>

#include "precheck/pre_check.h"

using kestsim::exists;
using kestsim::read_file;
using kestsim::write_file;
using ::testing::HasSubstr;

namespace {

// The instance's host tools: each records its arguments and answers what the test put in
// /tmp/vkxm.<host|package> with the exit code in /tmp/vkxm.<host|package>.exit.
const char *const kHostTool = "/usr/kest/bin/kestvkxmtool";
const char *const kPrepareTool = "/usr/kest/bin/kestvkxmupgradeprepare";
const char *const kHostToolScript = R"(#!/bin/sh
echo "$@" >> /tmp/kestvkxmtool.calls
case "$1" in
--host-kxm-version-get) f=/tmp/vkxm.host ;;
--host-virtualization-package-version-get) f=/tmp/vkxm.package ;;
*) exit 9 ;;
esac
[ -f $f ] && cat $f
exit $(cat $f.exit 2>/dev/null || echo 0)
)";
const char *const kPrepareToolScript = R"(#!/bin/sh
echo "$@" >> /tmp/kestvkxmupgradeprepare.calls
exit $(cat /tmp/prepare.exit 2>/dev/null || echo 0)
)";

const char *const kHostFits = R"({"buildnumber": 7267, "smallfixnumber": 0})";

}  // namespace

class VkxmPrepare : public kestsim::ApplianceTest {
protected:
    void SetUp() override
    {
        ApplianceTest::SetUp();
        if (IsSkipped()) return;
        kestsim::make_dirs("/usr/kest/bin");
        write_file(kHostTool, kHostToolScript, 0755);
        write_file(kPrepareTool, kPrepareToolScript, 0755);
        build("72806");
        write_file("/etc.defaults/kestinfo.conf", "kestbios=\"orvex\"\n");
    }
    static void build(const std::string &n) { write_file("/etc.defaults/VERSION", "buildnumber=\"" + n + "\"\n"); }
    static void host(const std::string &answer, int exit_code = 0)
    {
        write_file("/tmp/vkxm.host", answer);
        write_file("/tmp/vkxm.host.exit", std::to_string(exit_code));
    }
    static void package(const std::string &answer, int exit_code = 0)
    {
        write_file("/tmp/vkxm.package", answer);
        write_file("/tmp/vkxm.package.exit", std::to_string(exit_code));
    }
    bool logged(const std::string &text) { return log().find(text).has_value(); }
};

// One answer of the host tool and what it makes of it.
struct HostCase {
    const char *name;
    std::string host;  // the host-version answer
    std::string package;  // the package-version answer
    int package_exit;
    int result;
    std::string line;  // a log line that says why
};

const HostCase kHostCases[] = {
    HostCase{"HostAtTheMinimum", kHostFits, R"({"version":"1.2.0-7405"})", 0, 0, "VKXM upgrade preparing..."},
    HostCase{"HostTooOld", R"({"buildnumber":7266,"smallfixnumber":99})", "", 0, 1,
             "host kxm version not compatible [7266,99,7267,0]"},
    HostCase{"HostBuildAsString", R"({"buildnumber":"7267","smallfixnumber":0})", "", 0, 2,
             R"(Json format error {"buildnumber":"7267","smallfixnumber":0})"},
    HostCase{"HostAnswerNotJson", "garbage\n", "", 0, 2, "Failed to parse json garbage"},
    // The first line is the answer, parsed as json-c parses a text: what follows the first JSON
    // value on it, and any further line, is not part of the answer.
    HostCase{"AnswersWithTrailingWords", kHostFits + std::string(" ok\n"), R"({"version":"1.2.0-7405"} done)", 0, 0,
             "VKXM upgrade prepare result[0]"},
    HostCase{"AnswersOfTwoLines", kHostFits + std::string("\n{}\n"), "{\"version\":\"1.2.0-7405\"}\nnot json\n", 0, 0,
             "VKXM upgrade prepare result[0]"},
    HostCase{"PackageAnswerWithTrailingWordTooOld", kHostFits, R"({"version":"1.2.0-7404"} x)", 0, 3,
             "Check package version fail [3]"},
    HostCase{"HostAnswerOnlyOnTheSecondLine", "host says:\n" + std::string(kHostFits) + "\n", "", 0, 2,
             "Failed to parse json host says:"},
    HostCase{"HostAnswerSplitOverTwoLines", "{\"buildnumber\":7267,\n\"smallfixnumber\":0}\n", "", 0, 2,
             "Failed to parse json {\"buildnumber\":7267,"},
    HostCase{"HostAnswerNotAnObject", "[7267, 0]\n", "", 0, 2, "Json format error [7267, 0]"},
    HostCase{"HostAnswerNotAnObjectWithTrailingWord", "7267 0\n", "", 0, 2, "Json format error 7267 0"},
    HostCase{"HostAnswerWithoutSmallFix", R"({"buildnumber":7267} {"smallfixnumber":0})", "", 0, 2,
             R"(Json format error {"buildnumber":7267} {"smallfixnumber":0})"},
    HostCase{"PackageAnswerNotAnObject", kHostFits, "\"1.2.0-7405\" version\n", 0, 2,
             "Json format error \"1.2.0-7405\" version"},
    HostCase{"HostAnswerEmpty", "", "", 0, 2, "Failed to readline"},
    HostCase{"HostAnswerTooLong", "{\"buildnumber\":7267,\"smallfixnumber\":0}" + std::string(5000, ' '), "", 0, 2,
             "Json format error"},
    HostCase{"PackageOneBelow", kHostFits, R"({"version":"1.2.0-7404"})", 0, 3, "Check package version fail [3]"},
    HostCase{"PackageThirdTokenLarger", kHostFits, R"({"version":"1.2.1"})", 0, 0, "VKXM upgrade prepare result[0]"},
    HostCase{"PackageTooFewTokens", kHostFits, R"({"version":"1.2"})", 0, 2, "Invalid old version 1.2"},
    HostCase{"PackageEndsWithTheHostsTokens", kHostFits, R"({"version":"1.2.0"})", 0, 0,
             "VKXM upgrade prepare result[0]"},
    HostCase{"PackageFifthTokenAgainstZero", kHostFits, R"({"version":"1.2.0_7405-1"})", 0, 0,
             "VKXM upgrade prepare result[0]"},
    HostCase{"PackageTooOldToAnswer", kHostFits, "", 1, 3, "Package version is too old"},
    HostCase{"PackageToolFails", kHostFits, "", 2, 2, "Failed to pclose [512]"},
    HostCase{"PackageVersionAsNumber", kHostFits, R"({"version":1.2})", 0, 2, R"(Json format error {"version":1.2})"},
};

// One appliance for the whole table: each case only changes the tools' answers.
TEST_F(VkxmPrepare, TheHostToolsAnswersDecideTheResult)
{
    for (const HostCase &c : kHostCases) {
        SCOPED_TRACE(c.name);
        log().clear();
        host(c.host);
        package(c.package, c.package_exit);
        EXPECT_EQ(VKXMUpgradePrepare(), c.result);
        EXPECT_TRUE(logged(c.line)) << ::testing::PrintToString(log().texts());
        EXPECT_TRUE(logged("vkxm_updater:")) << "the unit of the log lines";
        EXPECT_TRUE(logged("VKXM upgrade prepare result[" + std::to_string(c.result) + "]"));
    }
}

TEST_F(VkxmPrepare, AHostToolThatCannotStartIsUnreachable)
{
    ::unlink(kHostTool);
    EXPECT_EQ(VKXMUpgradePrepare(), 2);
    EXPECT_TRUE(logged("Failed to readline"));
    EXPECT_TRUE(logged("Check KXM version fail [2]"));
}

TEST_F(VkxmPrepare, CloudServiceEditionHasItsOwnMinimums)
{
    write_file("/etc.defaults/kestinfo.conf", "kestbios=\"orvex\"\nzq_kxm=\"yes\"\n");
    host(R"({"buildnumber":1,"smallfixnumber":0})");
    package(R"({"version":"1.0.0-0001"})");
    EXPECT_EQ(VKXMUpgradePrepare(), 0);
    package(R"({"version":"1.0.0-0000"})");
    EXPECT_EQ(VKXMUpgradePrepare(), 3);
    host(R"({"buildnumber":0,"smallfixnumber":5})");
    EXPECT_EQ(VKXMUpgradePrepare(), 1);
    EXPECT_TRUE(logged("host kxm version not compatible [0,5,1,0]"));
}

TEST_F(VkxmPrepare, CloudEditionAsksNobody)
{
    write_file("/etc.defaults/kestinfo.conf", "ali_kxm=\"yes\"\n");
    ::unlink("/etc.defaults/VERSION");
    EXPECT_EQ(VKXMUpgradePrepare(), 0);
    EXPECT_FALSE(exists("/tmp/kestvkxmtool.calls"));
    EXPECT_FALSE(exists("/tmp/kestvkxmupgradeprepare.calls"));
}

TEST_F(VkxmPrepare, OldInstancesAskThePreparationTool)
{
    build("7279");
    const std::pair<int, int> cases[] = {{0, 0}, {255, 1}, {3, 2}};
    for (auto [exit_code, result] : cases) {
        write_file("/tmp/prepare.exit", std::to_string(exit_code));
        EXPECT_EQ(VKXMUpgradePrepare(), result) << exit_code;
    }
    EXPECT_EQ(read_file("/tmp/kestvkxmupgradeprepare.calls"), "7267 0\n7267 0\n7267 0\n");
    EXPECT_FALSE(exists("/tmp/kestvkxmtool.calls"));
    EXPECT_TRUE(logged("Host version not compatible"));
    EXPECT_TRUE(logged("VKXM upgrade prepare failed[3]"));

    ::unlink(kPrepareTool);  // a tool that cannot run tells nothing about the host
    EXPECT_EQ(VKXMUpgradePrepare(), 2);
    EXPECT_TRUE(logged("VKXM upgrade prepare failed"));
}

TEST_F(VkxmPrepare, ANewerInstanceAsksTheHostTool)
{
    build("7280");
    host(kHostFits);
    package(R"({"version":"1.2.0-7405"})");
    EXPECT_EQ(VKXMUpgradePrepare(), 0);
    EXPECT_EQ(read_file("/tmp/kestvkxmtool.calls"),
              "--host-kxm-version-get\n--host-virtualization-package-version-get\n");
    EXPECT_FALSE(exists("/tmp/kestvkxmupgradeprepare.calls"));
}

TEST_F(VkxmPrepare, AnUnusableBuildNumberFails)
{
    for (const char *value : {"abc", "0", "7280x", "-5"}) {
        build(value);
        log().clear();
        EXPECT_EQ(VKXMUpgradePrepare(), -1) << value;
        EXPECT_TRUE(logged(std::string("Invalid buildnum ") + value)) << value;
        EXPECT_TRUE(logged("Failed to get buildnumber"));
    }
    ::unlink("/etc.defaults/VERSION");
    EXPECT_EQ(VKXMUpgradePrepare(), -1);
    EXPECT_FALSE(exists("/tmp/kestvkxmtool.calls"));
}
