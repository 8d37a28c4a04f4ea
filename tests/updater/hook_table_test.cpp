// The hook tables and expressions as the updater carries them, and running a hook action in a
// child of its own.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hook/hook.h"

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
