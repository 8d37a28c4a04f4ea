#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include <kestsim/testkit.h>

#include "vmcomm.h"

using kestsim::in_child;
using kestsim::read_file;
using kestsim::write_file;
using ::testing::MatchesRegex;

namespace {

int raw_queue(const char *key_file, int keyid)
{
    key_t key = ::ftok(key_file, keyid);
    return key == -1 ? -1 : ::msgget(key, IPC_CREAT | 0600);
}

long queued(int keyid)
{
    msqid_ds ds{};
    return ::msgctl(raw_queue(VMCOMM_GUEST_KEY_FILE, keyid), IPC_STAT, &ds) == 0 ? static_cast<long>(ds.msg_qnum) : -1;
}

VmcommMessage message(long mtype, const char *text = "")
{
    VmcommMessage m;
    std::memset(&m, 0, sizeof m);
    m.mtype = mtype;
    std::snprintf(m.text, sizeof m.text, "%s", text);
    return m;
}

}  // namespace

class Transport : public kestsim::ApplianceTest {
protected:
    static void guest_files()
    {
        kestsim::make_dirs("/tmp/kestguestvmcomm");
        write_file(VMCOMM_GUEST_KEY_FILE, "");
        write_file(VMCOMM_EXPIRED_FILE, "");
    }
};

TEST_F(Transport, WithoutKeyFilesNothingIsSentUntilOneAppears)
{
    VmcommMessage m = message(7, "x");
    EXPECT_EQ(vmcomm_msg_send(VMCOMM_QUEUE_REQUEST, &m), -1);
    auto line = log().find("Failed to get message id with key [2]");
    ASSERT_TRUE(line);
    EXPECT_THAT(line->text, MatchesRegex("vmcomm_msg:[0-9]+ Failed to get message id with key \\[2\\]"));
    EXPECT_EQ(log().texts().size(), 1u);  // the choice itself logs nothing

    guest_files();
    EXPECT_EQ(vmcomm_msg_send(VMCOMM_QUEUE_REQUEST, &m), 0);
    EXPECT_EQ(queued(VMCOMM_QUEUE_REQUEST), 1);
}

TEST_F(Transport, TheGuestKeyFileWinsAndOnlyRegularFilesCount)
{
    kestsim::make_dirs("/tmp/kestvmcomm");
    write_file(VMCOMM_HOST_KEY_FILE, "");
    kestsim::make_dirs(VMCOMM_GUEST_KEY_FILE);  // a directory does not count
    EXPECT_EQ(in_child([] { return vmcomm_msg_get_queue(6) == raw_queue(VMCOMM_HOST_KEY_FILE, 6); }), 0);
    ::rmdir(VMCOMM_GUEST_KEY_FILE);
    write_file(VMCOMM_GUEST_KEY_FILE, "");
    EXPECT_EQ(in_child([] { return vmcomm_msg_get_queue(6) == raw_queue(VMCOMM_GUEST_KEY_FILE, 6); }), 0);
}

TEST_F(Transport, SendAndReceiveEdges)
{
    guest_files();
    for (long bad : {0L, -5L}) {
        VmcommMessage m = message(bad);
        EXPECT_EQ(vmcomm_msg_send(VMCOMM_QUEUE_REQUEST, &m), -1);
        EXPECT_TRUE(log().find("Invalid mtype: " + std::to_string(bad)));
    }
    EXPECT_EQ(queued(VMCOMM_QUEUE_REQUEST), 0);
    EXPECT_EQ(vmcomm_msg_send(VMCOMM_QUEUE_REQUEST, nullptr), -1);

    // Only one message fits: the second send fails silently.
    msqid_ds ds{};
    int q = raw_queue(VMCOMM_GUEST_KEY_FILE, VMCOMM_QUEUE_REQUEST);
    ASSERT_EQ(::msgctl(q, IPC_STAT, &ds), 0);
    ds.msg_qbytes = VMCOMM_TEXT_SIZE;
    ASSERT_EQ(::msgctl(q, IPC_SET, &ds), 0);
    log().clear();
    VmcommMessage a = message(1, "first"), b = message(2, "second");
    EXPECT_EQ(vmcomm_msg_send(VMCOMM_QUEUE_REQUEST, &a), 0);
    EXPECT_EQ(vmcomm_msg_send(VMCOMM_QUEUE_REQUEST, &b), -1);
    EXPECT_TRUE(log().texts().empty());

    VmcommMessage got;
    int err = -1;
    EXPECT_EQ(vmcomm_msg_receive(VMCOMM_QUEUE_REQUEST, &got, 9, &err), -1);
    EXPECT_EQ(err, ENOMSG);
    EXPECT_TRUE(log().texts().empty());
    EXPECT_EQ(vmcomm_msg_receive(VMCOMM_QUEUE_REQUEST, &got, 0, &err), VMCOMM_TEXT_SIZE);
    EXPECT_EQ(err, 0);
    EXPECT_STREQ(got.text, "first");
    EXPECT_EQ(vmcomm_msg_set_queue_size(VMCOMM_QUEUE_REQUEST), 0);
    ASSERT_EQ(::msgctl(q, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.msg_qbytes, 409600u);
    EXPECT_EQ(vmcomm_msg_remove_queue(VMCOMM_QUEUE_REQUEST), 0);
}

TEST_F(Transport, CredentialLinesForNonRootIds)
{
    guest_files();
    vmcomm_msg_get_queue(VMCOMM_QUEUE_REQUEST);  // created by root, owner-only
    log().clear();
    // Effective user 0, effective group 50: one WARNING (resgid) entering, none leaving.
    EXPECT_EQ(in_child([] {
                  if (::setresgid(static_cast<gid_t>(-1), 50, static_cast<gid_t>(-1)) != 0) return false;
                  VmcommMessage m = message(3);
                  return vmcomm_msg_send(VMCOMM_QUEUE_REQUEST, &m) == 0 && ::getegid() == 50;
              }),
              0);
    auto lines = log().lines();
    int warnings = 0;
    for (const auto &l : lines) {
        if (l.text.find("WARNING: setresgid(-1, 0, -1)") == std::string::npos) continue;
        ++warnings;
        EXPECT_EQ(l.facility, LOG_AUTH);
        EXPECT_EQ(l.priority, LOG_INFO);
        EXPECT_THAT(l.text, MatchesRegex("vmcomm_msg:[0-9]+ WARNING: setresgid\\(-1, 0, -1\\)"));
    }
    EXPECT_EQ(warnings, 3);  // one per section: ftok and msgget of the lookup, msgsnd
    log().clear();

    // Effective user and group 1000 (saved ids 0): both raised, and the user put back to root first.
    EXPECT_EQ(in_child([] {
                  if (::setresgid(static_cast<gid_t>(-1), 1000, static_cast<gid_t>(-1)) != 0 ||
                      ::setresuid(static_cast<uid_t>(-1), 1000, static_cast<uid_t>(-1)) != 0)
                      return false;
                  VmcommMessage got;
                  int err = 0;
                  vmcomm_msg_receive(VMCOMM_QUEUE_REQUEST, &got, 3, &err);
                  return err == 0 && ::geteuid() == 1000 && ::getegid() == 1000;
              }),
              0);
    bool uid_up = false, gid_up = false;
    for (const auto &t : log().texts()) {
        uid_up = uid_up || t.find("WARNING: setresuid(-1, 0, -1)") != std::string::npos;
        gid_up = gid_up || t.find("WARNING: setresgid(-1, 0, -1)") != std::string::npos;
        EXPECT_EQ(t.find("ERROR"), std::string::npos) << t;
    }
    EXPECT_TRUE(uid_up && gid_up);

    // Root logs no credential lines.
    log().clear();
    VmcommMessage m = message(4);
    EXPECT_EQ(vmcomm_msg_send(VMCOMM_QUEUE_REQUEST, &m), 0);
    EXPECT_TRUE(log().texts().empty());
}

TEST_F(Transport, CredentialFailureIsLoggedAndTheCallStillRuns)
{
    guest_files();
    vmcomm_msg_get_queue(VMCOMM_QUEUE_REQUEST);
    log().clear();
    // A process that gave up root for good cannot raise its ids: the call runs with its own ids
    // and is refused by the root-only queue.
    EXPECT_EQ(in_child([] {
                  if (::setresuid(1000, 1000, 1000) != 0) return false;
                  VmcommMessage m = message(5);
                  return vmcomm_msg_send(VMCOMM_QUEUE_REQUEST, &m) == -1;
              }),
              0);
    auto error = log().find("ERROR: setresuid(-1, 0, -1) [Operation not permitted]");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->facility, LOG_AUTH);
    EXPECT_EQ(error->priority, LOG_ERR);
    EXPECT_TRUE(log().find("ERROR: ENTERCriticalSection"));
}

TEST_F(Transport, ExpiredReplies)
{
    kestsim::make_dirs("/tmp/kestguestvmcomm");
    write_file(VMCOMM_GUEST_KEY_FILE, "");
    EXPECT_EQ(vmcomm_msg_mark_expired(42, 4), -1);  // the file is never created here
    EXPECT_TRUE(log().find("Failed to open file [/tmp/kestguestvmcomm/expired_message]: No such file or directory"));

    write_file(VMCOMM_EXPIRED_FILE, "100 4 0\n200 4 999\n300 4 1000\nnospace\n");
    vmcomm_msg_sweep_expired();
    EXPECT_EQ(read_file(VMCOMM_EXPIRED_FILE), "100 4 1\n200 4 1000\n");

    // A reply that came late is taken off its queue and its entry dropped.
    VmcommMessage late = message(777, "late");
    ASSERT_EQ(vmcomm_msg_send(VMCOMM_QUEUE_EXPIRED, &late), 0);
    EXPECT_EQ(vmcomm_msg_mark_expired(777, VMCOMM_QUEUE_EXPIRED), 0);
    EXPECT_EQ(read_file(VMCOMM_EXPIRED_FILE), "100 4 1\n200 4 1000\n777 4 0\n");
    vmcomm_msg_sweep_expired();
    EXPECT_EQ(read_file(VMCOMM_EXPIRED_FILE), "100 4 2\n");  // 1000 failed sweeps: dropped
    EXPECT_EQ(queued(VMCOMM_QUEUE_EXPIRED), 0);
    EXPECT_EQ(vmcomm_msg_drain_expired(nullptr, "4"), -1);
}

// Only a positive decimal type and a known queue are drained: any other line would reach msgrcv
// as type 0 (the first message of any type) or a negative type (the lowest type up to its size),
// and take another requester's reply.  Such lines are dropped with a log line.
TEST_F(Transport, SweepDrainsOnlyWellFormedEntries)
{
    guest_files();
    VmcommMessage waiting = message(42, "someone else's reply");
    ASSERT_EQ(vmcomm_msg_send(VMCOMM_QUEUE_REPLY, &waiting), 0);
    const char *const bad[] = {"garbage 6 0",
                               "0 6 0",
                               "-3 6 0",
                               "+42 6 0",
                               "42x 6 0",
                               "4294967254 6 0",
                               " 42 6 0",
                               "42 -6 0",
                               "42 9 0",
                               "42 06x 0",
                               "99999999999999999999 6 0"};
    std::string content = "100 6 0\n";
    for (const char *line : bad) content += std::string(line) + "\n";
    write_file(VMCOMM_EXPIRED_FILE, content);
    vmcomm_msg_sweep_expired();
    EXPECT_EQ(queued(VMCOMM_QUEUE_REPLY), 1);
    EXPECT_EQ(read_file(VMCOMM_EXPIRED_FILE), "100 6 1\n");
    for (const char *line : bad)
        EXPECT_TRUE(log().find(std::string("Drop invalid expired entry [") + line + "]")) << line;
    VmcommMessage got = message(0);
    EXPECT_GT(vmcomm_msg_receive(VMCOMM_QUEUE_REPLY, &got, 42, nullptr), 0);
    EXPECT_STREQ(got.text, "someone else's reply");

    // The drain itself refuses what the sweep drops.
    EXPECT_EQ(vmcomm_msg_drain_expired("0", "6"), -1);
    EXPECT_EQ(vmcomm_msg_drain_expired("-1", "6 0"), -1);
    EXPECT_EQ(vmcomm_msg_drain_expired("1", "9"), -1);
}

TEST_F(Transport, BacklogIsCutAbove70)
{
    guest_files();
    ASSERT_EQ(vmcomm_msg_set_queue_size(VMCOMM_QUEUE_REPLY), 0);
    VmcommMessage m = message(1);
    for (int i = 0; i < 70; ++i) ASSERT_EQ(vmcomm_msg_send(VMCOMM_QUEUE_REPLY, &m), 0);
    vmcomm_msg_clear_backlog(VMCOMM_QUEUE_REPLY);
    EXPECT_EQ(queued(VMCOMM_QUEUE_REPLY), 70);
    ASSERT_EQ(vmcomm_msg_send(VMCOMM_QUEUE_REPLY, &m), 0);
    vmcomm_msg_clear_backlog(VMCOMM_QUEUE_REPLY);
    EXPECT_EQ(queued(VMCOMM_QUEUE_REPLY), 21);
    EXPECT_TRUE(log().find("Clear Expired messages 71 - 50"));
}
