#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <kestsim/testkit.h>

#include "vmcomm.h"

using kestsim::read_file;
using kestsim::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// The host side running in the background for the length of a test.
class Host {
public:
    explicit Host(std::vector<std::string> args)
    {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        std::vector<std::string> words{kestsim::bin_dir() + "/kestsim-vmhost"};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char *> argv;
        argv.reserve(words.size() + 1);
        for (auto &w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {  // nothing but system calls between fork and exec
            ::dup2(ready[1], 1);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(ready[1]);
        char buf[8] = {};
        EXPECT_GT(::read(ready[0], buf, sizeof buf - 1), 0) << "the host side did not start";
        ::close(ready[0]);
    }
    ~Host()
    {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

kestsim::RunResult guestserial(bool fast_clock = false)
{
    kestsim::RunOptions opts;
    if (fast_clock) opts.env = kestsim::faketime_env(50);
    return kestsim::run(kestsim::bin_dir() + "/guestserial", {}, opts);
}

int raw_queue(int keyid) { return ::msgget(::ftok(VMCOMM_GUEST_KEY_FILE, keyid), IPC_CREAT | 0600); }

}  // namespace

class CloudEdition : public kestsim::ApplianceTest {
protected:
    void SetUp() override
    {
        ApplianceTest::SetUp();
        if (IsSkipped()) return;
        write_file("/etc.defaults/kestinfo.conf", "ali_kxm=\"yes\"\n");
    }
};

TEST_F(CloudEdition, SerialFromTheKernel)
{
    write_file("/proc/sys/kernel/kest_serial", "ABCDEFGHIJ\n");
    auto r = guestserial();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "ABCDEFGHIJ\n");
    write_file("/proc/sys/kernel/kest_serial", std::string(40, 'S'));
    EXPECT_EQ(guestserial().out, std::string(35, 'S') + "\n");
    write_file("/proc/sys/kernel/kest_serial", "");
    EXPECT_EQ(guestserial().out, "\n");
}

TEST_F(CloudEdition, MissingKernelFile)
{
    auto r = guestserial();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(log().find("Failed to get alikxm sn")->text,
                ::testing::MatchesRegex("vkxm_serial:[0-9]+ Failed to get alikxm sn"));
}

TEST_F(CloudEdition, OnlyAnExactYesCounts)
{
    write_file("/etc.defaults/kestinfo.conf", "ali_kxm=\"Yes\"\n");
    write_file("/proc/sys/kernel/kest_serial", "CLOUD\n");
    Host host({"--serial", "FROMHOST"});
    EXPECT_EQ(guestserial().out, "FROMHOST\n");
}

class HostedInstance : public kestsim::ApplianceTest {};

TEST_F(HostedInstance, SerialFromTheHost)
{
    Host host({"--serial", "SN-" + std::string(40, '7')});
    auto r = guestserial();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "SN-" + std::string(32, '7') + "\n");  // cut to 35 characters
    auto request = read_file("/tmp/kestsim-vmhost.log");
    ASSERT_TRUE(request);
    EXPECT_THAT(*request, ::testing::MatchesRegex("[0-9]+ 5 1 0 1\n"));  // command 5, param 1, no data, reply wanted
}

TEST_F(HostedInstance, NoAnswerTimesOut)
{
    Host host({"--never"});
    auto r = guestserial(true);  // ten seconds of polling on a fast clock
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    auto texts = log().texts();
    auto timeout = std::find_if(texts.begin(), texts.end(), [](const std::string &t) {
        return t.find("Failed to retrieve message from host [timeout]") != std::string::npos;
    });
    ASSERT_NE(timeout, texts.end());
    EXPECT_EQ(std::count_if(timeout, texts.end(),
                            [](const std::string &t) { return t.find("Failed to get vkxm sn") != std::string::npos; }),
              2);
    EXPECT_THAT(*read_file(VMCOMM_EXPIRED_FILE), ::testing::MatchesRegex("[0-9]+ 6 0\n"));
}

TEST_F(HostedInstance, ALateAnswerIsSweptAway)
{
    // The host answers after the guest gave up; the reply waits on queue 6 until a sweep.
    Host host({"--delay-ms", "1500", "--count", "1"});
    EXPECT_EQ(guestserial(true).out, "");
    auto entry = read_file(VMCOMM_EXPIRED_FILE);
    ASSERT_THAT(*entry, ::testing::MatchesRegex("[0-9]+ 6 0\n"));
    const long mtype = std::stol(*entry);
    msqid_ds ds{};
    for (int i = 0; i < 800 && ::msgctl(raw_queue(VMCOMM_QUEUE_REPLY), IPC_STAT, &ds) == 0 && ds.msg_qnum == 0; ++i)
        ::usleep(10000);  // until the late reply is there
    ASSERT_EQ(ds.msg_qnum, 1u);
    GuestCommand late;
    vmcomm_msg_sweep_expired();
    EXPECT_EQ(read_file(VMCOMM_EXPIRED_FILE), "");
    EXPECT_LT(::msgrcv(raw_queue(VMCOMM_QUEUE_REPLY), &late, VMCOMM_TEXT_SIZE, mtype, IPC_NOWAIT), 0);
}

TEST_F(HostedInstance, AResultWithoutDataIsAFailure)
{
    Host host({"--no-data", "--result", "0"});
    auto r = guestserial();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(log().find("Failed to get vkxm sn"));
}

TEST_F(HostedInstance, FiftyGuestsAskAtOnce)
{
    Host host({"--serial", "SN", "--unique"});
    std::vector<pid_t> pids;
    std::vector<int> outs;
    for (int i = 0; i < 50; ++i) {
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(p[1], 1);
            ::execl((kestsim::bin_dir() + "/guestserial").c_str(), "guestserial", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(p[1]);
        pids.push_back(pid);
        outs.push_back(p[0]);
    }
    std::set<std::string> answers;
    for (size_t i = 0; i < pids.size(); ++i) {
        std::string out;
        char buf[128];
        ssize_t n;
        while ((n = ::read(outs[i], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        ::close(outs[i]);
        int status = 0;
        ::waitpid(pids[i], &status, 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_THAT(out, ::testing::MatchesRegex("SN-[0-9]+\n"));
        answers.insert(out);
    }
    EXPECT_EQ(answers.size(), 50u);  // every guest got an answer of its own
}

// The exchange itself, against requests and replies the test puts on the queues.
class Exchange : public kestsim::ApplianceTest {
protected:
    void SetUp() override
    {
        ApplianceTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_EQ(kestsim::run(kestsim::bin_dir() + "/kestsim-vmhost", {"--setup-only"}).exit_code, 0);
    }
    // Takes the request off queue 2.
    static GuestCommand take_request()
    {
        GuestCommand req;
        std::memset(&req, 0, sizeof req);
        EXPECT_GE(::msgrcv(raw_queue(VMCOMM_QUEUE_REQUEST), &req, VMCOMM_TEXT_SIZE, 0, IPC_NOWAIT), 0);
        return req;
    }
};

TEST_F(Exchange, RequestLayoutAndNoResponse)
{
    int result = 99;
    std::string data(4032, 'd');
    ASSERT_EQ(guest_command_send(&result, 9, 3, data.data(), 4032, nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(result, 99);  // left as the caller set it
    GuestCommand req = take_request();
    EXPECT_GT(req.mtype, 0);
    EXPECT_EQ(req.kind, 1);
    EXPECT_EQ(req.need_response, 0);
    EXPECT_EQ(req.datain_len, 4032u);
    EXPECT_EQ(req.dataout_len, 0u);
    EXPECT_EQ(req.command, 9);
    EXPECT_EQ(req.param, 3);
    EXPECT_EQ(req.result, 0);
    EXPECT_EQ(std::string(req.data, 4032), data);

    EXPECT_EQ(guest_command_send(&result, 9, 3, data.data(), 4033, nullptr, nullptr, 0, 0), -1);
    EXPECT_EQ(result, GUEST_RESULT_INVALID);
    EXPECT_TRUE(log().find("Message too long: 4033"));
    int err = 0;
    GuestCommand none;
    EXPECT_EQ(::msgrcv(raw_queue(VMCOMM_QUEUE_REQUEST), &none, VMCOMM_TEXT_SIZE, 0, IPC_NOWAIT), -1);
    err = errno;
    EXPECT_EQ(err, ENOMSG);
}

TEST_F(Exchange, ArgumentChecks)
{
    int result = 0;
    void *out = nullptr;
    int len = 0;
    EXPECT_EQ(guest_command_send(&result, 5, 0, nullptr, 0, nullptr, nullptr, 0, 0), -1);
    EXPECT_EQ(result, GUEST_RESULT_INVALID);
    result = 0;
    EXPECT_EQ(guest_command_send(&result, 5, 1, nullptr, 4, nullptr, nullptr, 0, 0), -1);
    EXPECT_EQ(result, GUEST_RESULT_INVALID);
    result = 0;
    EXPECT_EQ(guest_command_send(&result, 5, 1, nullptr, 0, &out, nullptr, 0, 0), -1);
    EXPECT_EQ(guest_command_send(&result, 5, 1, nullptr, 0, nullptr, &len, 0, 0), -1);
    EXPECT_EQ(result, GUEST_RESULT_INVALID);
}

TEST_F(Exchange, RepliesByType)
{
    // A reply to someone else stays; a reply without data hands over only the result; with
    // timeout 0 even a queued reply counts as a timeout.
    GuestCommand other;
    std::memset(&other, 0, sizeof other);
    other.mtype = 1;  // rand() is never asked for 1 with these seeds in practice, and this one is not ours
    ASSERT_EQ(::msgsnd(raw_queue(VMCOMM_QUEUE_REPLY), &other, VMCOMM_TEXT_SIZE, 0), 0);

    pid_t host = ::fork();
    if (host == 0) {
        GuestCommand req;
        if (::msgrcv(raw_queue(VMCOMM_QUEUE_REQUEST), &req, VMCOMM_TEXT_SIZE, 0, 0) < 0) ::_exit(1);
        GuestCommand reply;
        std::memset(&reply, 0, sizeof reply);
        reply.mtype = req.mtype;
        reply.result = 42;
        ::_exit(::msgsnd(raw_queue(VMCOMM_QUEUE_REPLY), &reply, VMCOMM_TEXT_SIZE, 0) == 0 ? 0 : 1);
    }
    int result = 0, len = -5;
    void *out = reinterpret_cast<void *>(0x1);
    ASSERT_EQ(guest_command_send(&result, 5, 1, nullptr, 0, &out, &len, 1, 2000000), 0);
    EXPECT_EQ(result, 42);
    EXPECT_EQ(out, reinterpret_cast<void *>(0x1));  // nothing written
    EXPECT_EQ(len, -5);
    ::waitpid(host, nullptr, 0);
    GuestCommand still;
    EXPECT_GE(::msgrcv(raw_queue(VMCOMM_QUEUE_REPLY), &still, VMCOMM_TEXT_SIZE, 1, IPC_NOWAIT), 0);

    // Timeout 0: the reply is already there and still counts as a timeout.
    GuestCommand req_reply;
    std::memset(&req_reply, 0, sizeof req_reply);
    host = ::fork();
    if (host == 0) {
        GuestCommand req;
        if (::msgrcv(raw_queue(VMCOMM_QUEUE_REQUEST), &req, VMCOMM_TEXT_SIZE, 0, 0) < 0) ::_exit(1);
        req_reply.mtype = req.mtype;
        ::_exit(::msgsnd(raw_queue(VMCOMM_QUEUE_REPLY), &req_reply, VMCOMM_TEXT_SIZE, 0) == 0 ? 0 : 1);
    }
    ::usleep(1000);
    result = 0;
    EXPECT_EQ(guest_command_send(&result, 5, 1, nullptr, 0, nullptr, nullptr, 1, 0), -1);
    EXPECT_EQ(result, GUEST_RESULT_TIMEOUT);
    ::waitpid(host, nullptr, 0);
    EXPECT_THAT(*read_file(VMCOMM_EXPIRED_FILE), ::testing::MatchesRegex("[0-9]+ 6 0\n"));
}

TEST_F(Exchange, AnOversizedReplyIsRefused)
{
    pid_t host = ::fork();
    if (host == 0) {
        GuestCommand req;
        if (::msgrcv(raw_queue(VMCOMM_QUEUE_REQUEST), &req, VMCOMM_TEXT_SIZE, 0, 0) < 0) ::_exit(1);
        GuestCommand reply;
        std::memset(&reply, 'x', sizeof reply);
        reply.mtype = req.mtype;
        reply.dataout_len = 5000;
        ::_exit(::msgsnd(raw_queue(VMCOMM_QUEUE_REPLY), &reply, VMCOMM_TEXT_SIZE, 0) == 0 ? 0 : 1);
    }
    int result = 0, len = 0;
    void *out = nullptr;
    EXPECT_EQ(guest_command_send(&result, 5, 1, nullptr, 0, &out, &len, 1, 2000000), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(log().find("Invalid reply data length: 5000"));
    ::waitpid(host, nullptr, 0);
}
