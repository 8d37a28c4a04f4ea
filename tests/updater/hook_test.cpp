#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <kest/raii.h>
#include <kestsim/testkit.h>

#include "hook.h"

using kestsim::exists;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

namespace {

int succeed() { return 0; }
int fail() { return -1; }
int seven() { return 7; }
int killed()
{
    (void)::raise(SIGKILL);  // does not return
    return 3;
}
int global_in_parent = 0;
int changes_memory()
{
    global_in_parent = 1;
    return global_in_parent;
}
int writes_to_standard_streams()
{
    return std::fputs("out", stdout) >= 0 && std::fflush(stdout) == 0 && std::fputs("err", stderr) >= 0 ? 0 : 1;
}
// Actions that leave a trace: the child's memory is gone with it, a file is not.
int mark_first() { return kestsim::write_file("/tmp/ran-1", ""), 0; }
int mark_second() { return kestsim::write_file("/tmp/ran-2", ""), 0; }

}  // namespace

TEST(HookTables, RowsInTheirOrder)
{
    struct Row {
        uint32_t build;
        UPDT_HOOK_ACTION action;
        int type;
    };
    const std::vector<Row> pre = {{0, UPDTHookNop, 2},
                                  {0, UPDTPreHookNotifyPeer, 2},
                                  {0, UPDTPreHookSyncPatchCheck, 2},
                                  {0, UPDTPreHookCopyRemoteDiskInfo, 2},
                                  {23722, UPDTHookNop, 1},
                                  {25000, UPDTPreHookSyncKpti, 2},
                                  {0, nullptr, 0}};
    for (size_t i = 0; i < pre.size(); ++i) {
        EXPECT_EQ(UPDTPreHookTable[i].build, pre[i].build) << i;
        EXPECT_EQ(UPDTPreHookTable[i].action, pre[i].action) << i;
        EXPECT_EQ(UPDTPreHookTable[i].type, pre[i].type) << i;
    }
    EXPECT_EQ(UPDTPostHookTable[0].action, UPDTHookNop);
    EXPECT_EQ(UPDTPostHookTable[0].type, UPDT_HOOK_HARD);
    EXPECT_EQ(UPDTPostHookTable[1].action, nullptr);
    EXPECT_EQ(UPDTHookNop(), 0);
}

TEST(HookForkAction, ExitStatusOfTheChild)
{
    struct Case {
        const char *name;
        UPDT_HOOK_ACTION action;
        int status;
    };
    for (auto c : {Case{"success", succeed, 0}, Case{"-1 is 255", fail, 255}, Case{"seven", seven, 7},
                   Case{"killed counts as success", killed, 0}, Case{"own memory", changes_memory, 1}}) {
        EXPECT_EQ(UPDTHookForkAction(c.action), c.status) << c.name;
        EXPECT_EQ(global_in_parent, 0) << c.name;
    }

    // With standard output and error on /dev/null nothing reaches the test's streams.
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int status = UPDTHookForkAction(writes_to_standard_streams);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(status, 0);
}

// Due rules, the log lines and the results, on the system log of the simulated appliance.
class HookRunner : public kestsim::ApplianceTest {};

TEST_F(HookRunner, DueRowsRunAndLogTheirVersion)
{
    struct Case {
        uint32_t build, installed;
        bool due;
    };
    // Unsigned: a row for a build above 2^31 is due for an ordinary installed build.
    for (auto c : {Case{0, 99999, true}, Case{23722, 23722, true}, Case{25000, 23722, true}, Case{23722, 25000, false},
                   Case{25000, 25001, false}, Case{25000, 0, true}, Case{0x80000000u, 25000, true},
                   Case{25000, 0xFFFFFFFFu, false}}) {
        log().clear();
        UPDT_HOOK_ENTRY row{c.build, fail, UPDT_HOOK_HARD};
        EXPECT_EQ(UPDTHookExecute(&row, c.installed), c.due ? 255 : 0) << c.build << " " << c.installed;
        auto texts = log().texts();
        if (!c.due) {
            EXPECT_TRUE(texts.empty()) << c.build;
            continue;
        }
        std::vector<std::string> expected;
        if (c.build)
            expected.push_back("execute hook action for version: " + std::to_string(static_cast<int>(c.build)));
        expected.push_back("failed to execute action: " + std::to_string(static_cast<int>(c.build)));
        ASSERT_EQ(texts.size(), expected.size());
        for (size_t i = 0; i < texts.size(); ++i)
            EXPECT_THAT(texts[i], MatchesRegex("updater_hook:[0-9]+ " + expected[i])) << c.build;
    }
    UPDT_HOOK_ENTRY ok{23722, succeed, UPDT_HOOK_SOFT};
    EXPECT_EQ(UPDTHookExecute(&ok, 100), 0);

    log().clear();
    EXPECT_EQ(UPDTHookExecute(nullptr, 0), -1);
    EXPECT_THAT(log().texts(), ElementsAre(MatchesRegex("updater_hook:[0-9]+ bad parameter")));
}

TEST_F(HookRunner, HardPreHookStopsTheWalkSoftOneDoesNot)
{
    const UPDT_HOOK_ENTRY table[] = {{0, mark_first, UPDT_HOOK_HARD},
                                     {23000, seven, UPDT_HOOK_SOFT},
                                     {0, fail, UPDT_HOOK_HARD},
                                     {0, mark_second, UPDT_HOOK_HARD},
                                     {0, nullptr, 0}};
    EXPECT_EQ(updt::hook_walk(table, true, 100), 255);
    EXPECT_TRUE(exists("/tmp/ran-1"));
    EXPECT_FALSE(exists("/tmp/ran-2"));
    EXPECT_TRUE(log().find("failed to execute action: 23000"));
    EXPECT_TRUE(log().find("upgrade flow is interruptted by hard type pre-hook, err=255"));
    EXPECT_FALSE(log().find("err=7"));

    // Post-hooks: every failure is logged with its row's build and the walk ends with 0.
    log().clear();
    ::unlink("/tmp/ran-1");
    EXPECT_EQ(updt::hook_walk(table, false, 100), 0);
    EXPECT_TRUE(exists("/tmp/ran-1"));
    EXPECT_TRUE(exists("/tmp/ran-2"));
    EXPECT_TRUE(log().find("post-hook of version 23000 failed, err=7"));
    EXPECT_TRUE(log().find("post-hook of version 0 failed, err=255"));
    EXPECT_FALSE(log().find("interruptted"));
}

// UPDTReadAll on a file of each size around its 1024-byte steps, and beyond 64 KiB.
TEST(HookReadAll, WholeStreamWhateverItsSize)
{
    for (size_t size : std::initializer_list<size_t>{0, 1, 1023, 1024, 1025, 2048, 3071, 3072, 70000}) {
        std::string text(size, 'x');
        for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
        kest::unique_file f{std::tmpfile()};
        ASSERT_TRUE(f);
        ASSERT_EQ(std::fwrite(text.data(), 1, size, f.get()), size);
        std::rewind(f.get());
        char *out = nullptr;
        EXPECT_EQ(UPDTReadAll(f.get(), &out), size + 1) << size;
        kest::malloc_ptr<char> owned{out};
        ASSERT_TRUE(out);
        EXPECT_EQ(std::string(out), text) << size;
    }
}

TEST_F(HookRunner, ReadAllRefusesBadParametersAndReadErrors)
{
    kest::unique_file f{std::tmpfile()};
    char *set = const_cast<char *>("already");
    char *out = nullptr;
    EXPECT_EQ(UPDTReadAll(nullptr, &out), 0u);
    EXPECT_EQ(UPDTReadAll(f.get(), nullptr), 0u);
    EXPECT_EQ(UPDTReadAll(f.get(), &set), 0u);
    auto texts = log().texts();
    ASSERT_EQ(texts.size(), 3u);
    for (const auto &t : texts) EXPECT_THAT(t, MatchesRegex("updater_hook_pre_lib:[0-9]+ Bad parameters"));

    log().clear();
    kest::unique_file writer{std::fopen("/dev/null", "w")};  // reading it fails
    EXPECT_EQ(UPDTReadAll(writer.get(), &out), 0u);
    EXPECT_EQ(out, nullptr);
    bool logged = false;  // the capture may lag behind on a busy machine
    for (int i = 0; i < 100 && !(logged = log().find("Can't read from pipe: Bad file descriptor").has_value()); ++i) {}
    EXPECT_TRUE(logged) << ::testing::PrintToString(log().texts());
}

TEST(HookFormatBuf, FitsOrFails)
{
    char buf[UPDT_FORMAT_BUF_SIZE];
    EXPECT_EQ(UPDTFormatBuf(buf, "%s", std::string(511, 'a').c_str()), 511);
    EXPECT_EQ(std::string(buf), std::string(511, 'a'));
    EXPECT_EQ(UPDTFormatBuf(buf, "%s%d", std::string(510, 'a').c_str(), 42), -1);
    EXPECT_EQ(std::string(buf), std::string(510, 'a') + "4");  // cut
    EXPECT_EQ(UPDTFormatBuf(buf, "API_REQ %8d--exec", 42), 22);
    EXPECT_EQ(std::string(buf), "API_REQ       42--exec");
}

namespace {

// The pieces of the two expressions, one C string each, as the cluster's handler arms are
// written down; sed turns the two characters backslash and n between them into line ends.
const std::vector<std::string> kPrePieces = {
    "/\"STRUCT  \")/ i \"UPDT_PRE\")",
    "log \"[UPDT_PRE]\"",
    "{",
    "while [ 1 ]; do",
    "if ([ -f /user@example.com ] || [ -f /vud@uz_passv.pat ]) && [ \"\" != \"$(/bin/crm status|grep standby|grep "
    "\"\\\\<$($HA_PREFIX/sbin/kestha --local-name)\\\\>\")\" ]; then",
    "break",
    "fi",
    "sleep 1",
    "done",
    "count=0",
    "while [ 1 ]; do",
    "if [ -f /tmp/ha/ha_remote_busy ]; then",
    "/bin/rm /tmp/ha/ha_remote_busy",
    "fi",
    "if [ $count -ge 10 ]; then",
    "if [ \"\" != \"$(/bin/crm status|grep Online|grep \"\\\\<$($HA_PREFIX/sbin/kestha --local-name)\\\\>\")\" ]; then",
    "break",
    "fi",
    "count=0",
    "else",
    "count=$(( count + 1 ))",
    "sleep 1",
    "fi",
    "done",
    "}&",
    ";;",
};

const std::vector<std::string> kPatchCheckPieces = {
    "/\"P_CHKREQ\")/ i \"P_CHKREQ\")",
    "log \"[check patch_new]\"",
    "{",
    "err_msg=\"kestupgrade --check-pat fail\"",
    "pid=$(cut -b 9-16 \"$1\" | tr -d \" \")",
    "patch_path=$(cut -b 17-512 \"$1\")",
    "resp_file=/tmp/ha/.ha.patch.check.$$",
    "echo \"P_CHKRES\" > $resp_file",
    "echo \"$pid\" >> $resp_file",
    "ret=0",
    "patch_size=$(/bin/stat --printf=\"%s\" \"$patch_path\")",
    "if [ \"6.2.2\" = \"$(/usr/kest/bin/kestgetkeyvalue /etc.defaults/VERSION productversion)\" ]; then",
    "/bin/echo $patch_size > /tmp/server.pat.size",
    "else",
    "/bin/echo $((patch_size/2)) > /tmp/server.pat.size",
    "fi ",
    "response=$(kestwebapi --exec api=KEST.Core.Upgrade method=status 2>/dev/null | jq -c '.' -)",
    "rm -f /tmp/server.pat.size",
    "allow_upgrade=$(echo $response | jq -c '.data.allow_upgrade')",
    "if [ \"true\" != \"$allow_upgrade\" ]; then",
    "kestha_log error \"$response\"",
    "if echo \"$response\" | grep \"no enough volume space\"; then",
    "/bin/df -h | kestha_log notice",
    "ret=2",
    "else",
    "ret=1",
    "fi",
    "else",
    "response=$(/usr/kest/sbin/kestupgrade --check-pat \"$patch_path\")",
    "if [ \"0\" != \"$?\" ]; then",
    "kestha_log notice \"check patch failed\"",
    "kestha_log notice \"$response\"",
    "ret=3",
    "fi",
    "fi",
    "if [ \"$ret\" != \"0\" ]; then",
    "kestha_log notice \"check-pat failed: $err_msg\"",
    "/bin/df -h | kestha_log notice",
    "rm -f \"$patch_path\"",
    "fi",
    "echo -n \"$ret\" >> $resp_file",
    "crm_node --node=\"$REMOTE_HOST\" --mesg=\"-fIlE-:$resp_file\"",
    "rm -f \"$resp_file\"",
    "rm -f \"$1\"",
    "}&",
    ";;",
};

std::string joined(const std::vector<std::string> &pieces)
{
    std::string s;
    for (const auto &p : pieces) s += (s.empty() ? "" : "\\n") + p;
    return s;
}

}  // namespace

TEST(HookExpressions, JoinedFromThePiecesByteForByte)
{
    ASSERT_EQ(kPrePieces.size(), 26u);
    ASSERT_EQ(kPatchCheckPieces.size(), 46u);
    EXPECT_EQ(std::string(UPDTPreExpression), joined(kPrePieces));
    EXPECT_EQ(std::string(UPDTPatchCheckExpression), joined(kPatchCheckPieces));
    // Two backslashes before "<" and ">" in pieces 5 and 16.
    EXPECT_NE(std::string(UPDTPreExpression).find("grep \"\\\\<$($HA_PREFIX"), std::string::npos);
}
