// `updater -k pre|post` as the upgrade machinery runs it, on a simulated appliance that is the
// active node of a pair: stand-ins for the cluster's own programs, a real sed and a real rsync
// daemon on loopback standing for the passive peer.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <kest/raii.h>
#include <kestsim/testkit.h>

using kestsim::exists;
using kestsim::make_dirs;
using kestsim::read_file;
using kestsim::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;

namespace {

constexpr char kPatch[] = "/volume1/@autoupdate";
constexpr char kHandler[] = "/tmp/ha/handle_ais.sh";
constexpr char kPeerRoot[] = "/var/peer-root";
constexpr char kBuiltinTool[] = "/usr/kest/kestha/sbin/kestha";
constexpr char kPackageTool[] = "/var/packages/ClusterPair/target/sbin/kestha";
constexpr char kCalls[] = "/tmp/standin/calls";

// The cluster's message handler as it is laid out on a node: a case over the message's 8-byte tag.
constexpr char kSampleHandler[] = R"sh(#!/bin/sh
HA_PREFIX=/usr/kest/kestha
REMOTE_HOST=peerA
log() { echo "$*" >> /tmp/ha/handler.log; }
kestha_log() { echo "$*" >> /tmp/ha/handler.log; }
case "$(cut -b 1-8 "$1")" in
    "STRUCT  ")
        log "[STRUCT]"
        ;;
    "P_CHKREQ")
        log "[check patch_old]"
        ;;
    *)
        log "unknown"
        ;;
esac
wait
)sh";

// Every stand-in records its path and arguments, one call a line, each argument in brackets.
constexpr char kRecord[] = R"sh(#!/bin/sh
{ printf '%s' "$0"; for a; do printf ' [%s]' "$a"; done; echo; } >> /tmp/standin/calls
)sh";

// The cluster tool answers each option from a file the test writes, and fails without one.
const std::string kKestha = std::string(kRecord) + R"sh([ -f "/tmp/standin/kestha$1" ] || exit 1
cat "/tmp/standin/kestha$1"
)sh";
// The message tool doubles as the peer: a KPTI request is answered with the file the test chose.
const std::string kCrmNode = std::string(kRecord) + R"sh([ "$3" = --mesg ] || exit 0
pid=$(printf '%s' "$4" | cut -b 9-16 | tr -d ' ')
[ -f /tmp/standin/kpti-answer ] && cp /tmp/standin/kpti-answer "/tmp/ha/ha.webapi.return.$pid"
exit 0
)sh";
const std::string kCrm = std::string(kRecord) + "cat /tmp/standin/crm-status 2>/dev/null\n";
const std::string kWebapi = std::string(kRecord) + "cat /tmp/standin/kestwebapi.out 2>/dev/null\n";

void overlay(const std::string &dir)
{
    // The host's directory stays read-only underneath; stand-ins go into a layer of this sandbox.
    const std::string layer = "/run/overlay" + dir;
    make_dirs(layer + "/up");
    make_dirs(layer + "/work");
    const std::string options = "lowerdir=" + dir + ",upperdir=" + layer + "/up,workdir=" + layer + "/work";
    ASSERT_EQ(::mount("overlay", dir.c_str(), "overlay", 0, options.c_str()), 0) << dir << ": " << std::strerror(errno);
}

std::vector<std::string> lines_of(const std::optional<std::string> &text)
{
    std::vector<std::string> v;
    if (!text) return v;
    size_t start = 0;
    for (size_t nl; (nl = text->find('\n', start)) != std::string::npos; start = nl + 1)
        v.push_back(text->substr(start, nl - start));
    return v;
}

bool port_open(int port)
{
    kest::unique_fd s{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return s && ::connect(s.get(), reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
}

}  // namespace

class ClusterHooks : public kestsim::ApplianceTest {
protected:
    void SetUp() override
    {
        ApplianceTest::SetUp();
        if (IsSkipped()) return;
        make_dirs(kPatch);
        std::filesystem::copy_file(kestsim::bin_dir() + "/updater", std::string(kPatch) + "/updater");
        build("25001");
        overlay("/usr/bin");
        overlay("/usr/local/bin");
        make_dirs("/tmp/standin");
        make_dirs("/tmp/ha");
        make_dirs("/var/lib/ha");
        make_dirs("/usr/kest/kestha/sbin");
        make_dirs("/usr/kest/kestha/etc/confsync");
        make_dirs("/usr/kest/bin");
        make_dirs("/var/packages/ClusterPair/target/sbin");
        make_dirs("/var/packages/ClusterPair/etc/confsync");
        for (const char *tool : {kBuiltinTool, kPackageTool, "/usr/local/bin/kestha"}) write_file(tool, kKestha, 0755);
        for (const char *tool : {"/usr/bin/crm_node", "/usr/local/bin/crm_node"}) write_file(tool, kCrmNode, 0755);
        write_file("/usr/bin/crm", kCrm, 0755);
        write_file("/usr/kest/bin/kestwebapi", kWebapi, 0755);
        write_file(kHandler, kSampleHandler, 0755);
        // Both forms carry the peer's password; the daemon's secrets file holds the same.
        write_file("/usr/kest/kestha/etc/confsync/rsync.pw", "secret\n", 0600);
        write_file("/var/packages/ClusterPair/etc/confsync/rsync.pw", "secret\n", 0600);
        answers("healthy\n", "peerB\n", "127.0.0.1\n");
        write_file("/tmp/standin/kestha--local-name", "peerB\n");
        write_file("/tmp/ha/info_hd.remote", "disks");  // row 4 finds the peer's disk information
    }
    void TearDown() override
    {
        if (daemon_ > 0) {
            ::kill(daemon_, SIGTERM);
            ::waitpid(daemon_, nullptr, 0);
        }
        ApplianceTest::TearDown();
    }

    static void build(const std::string &n) { write_file("/etc.defaults/VERSION", "buildnumber=\"" + n + "\"\n"); }
    static void package_form() { write_file("/var/packages/ClusterPair/INFO", "package=\"ClusterPair\"\n"); }
    // This node: high availability running, and the active node when `active`.
    static void cluster(bool active = true)
    {
        write_file("/tmp/.ha.running", "");
        if (active) write_file("/tmp/ha_role_active", "");
    }
    static void answers(const std::string &status, const std::string &name, const std::string &address)
    {
        write_file("/tmp/standin/kestha--status", status);
        write_file("/tmp/standin/kestha--remote-name", name);
        write_file("/tmp/standin/kestha--remote-drbdip", address);
    }

    // The passive peer's rsync daemon: module kestha_root over kPeerRoot, for user root.
    void peer()
    {
        make_dirs(kPeerRoot);
        write_file("/etc/rsyncd.secrets", "root:secret\n", 0600);
        write_file("/etc/rsyncd.conf", std::string("port = 874\naddress = 127.0.0.1\nuse chroot = no\nuid = root\n"
                                                   "gid = root\nlog file = /tmp/rsyncd.log\n[kestha_root]\n"
                                                   "    path = ") +
                                           kPeerRoot +
                                           "\n    read only = no\n    auth users = root\n"
                                           "    secrets file = /etc/rsyncd.secrets\n");
        daemon_ = ::fork();
        if (daemon_ == 0) {
            ::execl("/usr/bin/rsync", "rsync", "--daemon", "--no-detach", "--config=/etc/rsyncd.conf", nullptr);
            ::_exit(127);
        }
        for (int i = 0; i < 250 && !port_open(874); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(port_open(874)) << read_file("/tmp/rsyncd.log").value_or("");
    }

    kestsim::RunResult updater(const std::string &kind, bool fast = false)
    {
        kestsim::RunOptions opts;
        opts.argv0 = std::string(kPatch) + "/updater";
        opts.cwd = kPatch;
        if (fast) opts.env = kestsim::faketime_env(50);
        return kestsim::run(opts.argv0, {"-k", kind}, opts);
    }
    static std::vector<std::string> calls() { return lines_of(read_file(kCalls)); }
    // The hook's own log lines, without the unit and line in front.
    std::vector<std::string> hook_lines()
    {
        std::vector<std::string> v;
        for (const auto &t : log().texts()) {
            auto space = t.find(' ');
            if (t.rfind("updater_hook", 0) == 0 && space != std::string::npos) v.push_back(t.substr(space + 1));
        }
        return v;
    }

    pid_t daemon_ = -1;
};

TEST_F(ClusterHooks, DueRowsFollowTheInstalledBuild)
{
    struct Case {
        const char *build;
        std::vector<std::string> versions;
    };
    for (const auto &c : {Case{"23722", {"23722", "25000"}}, Case{"25000", {"25000"}}, Case{"25001", {}},
                          Case{nullptr, {"23722", "25000"}}}) {
        log().clear();
        if (c.build) {
            build(c.build);
        } else {
            write_file("/etc.defaults/VERSION", "majorversion=\"7\"\n");
        }
        auto r = updater("pre");
        EXPECT_EQ(r.exit_code, 0);
        std::vector<std::string> expected;
        if (!c.build) expected.push_back("Failed to get buildnum from /etc.defaults/VERSION");
        for (const auto &v : c.versions) expected.push_back("execute hook action for version: " + v);
        EXPECT_EQ(hook_lines(), expected) << (c.build ? c.build : "none");
    }
    EXPECT_THAT(calls(), IsEmpty());  // no cluster: no row asks its tools anything
}

TEST_F(ClusterHooks, PostRunAlwaysSucceeds)
{
    cluster();
    for (bool package : {false, true}) {
        if (package) package_form();
        EXPECT_EQ(updater("post").exit_code, 0);
        EXPECT_THAT(hook_lines(), IsEmpty());
        EXPECT_THAT(calls(), IsEmpty());
        EXPECT_EQ(read_file(kHandler), kSampleHandler);
    }
}

TEST_F(ClusterHooks, PassiveNodeOrNoClusterDoesNothing)
{
    cluster(false);
    EXPECT_EQ(updater("pre").exit_code, 0);
    EXPECT_THAT(calls(), IsEmpty());
    EXPECT_EQ(read_file(kHandler), kSampleHandler);
    // Row 4 only asks whether the cluster runs, and never fails.
    EXPECT_EQ(read_file("/var/lib/ha/info_hd.remote"), "disks");
    ::unlink("/tmp/ha/info_hd.remote");
    EXPECT_EQ(updater("pre").exit_code, 0);
    EXPECT_THAT(hook_lines(), ElementsAre("Failed to copy /tmp/ha/info_hd.remote"));
}

TEST_F(ClusterHooks, BuiltInFormPushesTheEditedHandlerAndNotifiesThePeer)
{
    cluster();
    peer();
    auto r = updater("pre");
    EXPECT_EQ(r.exit_code, 0) << ::testing::PrintToString(log().texts());
    EXPECT_THAT(hook_lines(), IsEmpty());
    EXPECT_THAT(calls(),
                ElementsAre(std::string(kBuiltinTool) + " [--status]", std::string(kBuiltinTool) + " [--remote-name]",
                            std::string(kBuiltinTool) + " [--remote-drbdip]",
                            "/bin/crm_node [--node=peerB] [--mesg=UPDT_PRE]"));
    auto edited = read_file(kHandler);
    ASSERT_TRUE(edited);
    EXPECT_EQ(read_file(std::string(kPeerRoot) + kHandler), edited);  // the full path kept
    auto arm = edited->find("\"UPDT_PRE\")");
    ASSERT_NE(arm, std::string::npos);
    EXPECT_LT(arm, edited->find("\"STRUCT  \")"));
    EXPECT_EQ(edited->find("P_CHKREQ\")\nlog \"[check patch_new]"), std::string::npos);
    EXPECT_EQ(kestsim::run("/bin/sh", {"-n", kHandler}).exit_code, 0);
    EXPECT_EQ(read_file("/var/lib/ha/info_hd.remote"), "disks");
}

TEST_F(ClusterHooks, PackageFormPushesThePatchCheckArm)
{
    cluster();
    package_form();
    peer();
    auto r = updater("pre");
    EXPECT_EQ(r.exit_code, 0) << ::testing::PrintToString(log().texts());
    EXPECT_THAT(calls(),
                ElementsAre(std::string(kPackageTool) + " [--status]", std::string(kPackageTool) + " [--remote-name]",
                            std::string(kPackageTool) + " [--remote-drbdip]"));
    auto edited = read_file(kHandler);
    ASSERT_TRUE(edited);
    EXPECT_EQ(read_file(std::string(kPeerRoot) + kHandler), edited);
    auto added = edited->find("\"P_CHKREQ\")\nlog \"[check patch_new]\"");
    ASSERT_NE(added, std::string::npos);
    EXPECT_LT(added, edited->find("\"P_CHKREQ\")\n        log \"[check patch_old]\""));
    EXPECT_EQ(edited->find("UPDT_PRE"), std::string::npos);
    EXPECT_EQ(kestsim::run("/bin/sh", {"-n", kHandler}).exit_code, 0);
}

// The arm the built-in form inserts is working shell: run against stand-ins for crm and kestha,
// it waits for the peer to be standby with a patch, keeps the busy marker away and ends once the
// peer is online.
TEST_F(ClusterHooks, InsertedArmDoesWhatItSays)
{
    cluster();
    peer();
    ASSERT_EQ(updater("pre").exit_code, 0);
    write_file("/tmp/standin/crm-status", "Node peerA: online\nNode peerB: standby\n");
    write_file("/vud@uz_passv.pat", "patch");
    write_file("/tmp/ha/ha_remote_busy", "");
    write_file("/tmp/ha/message", "UPDT_PRE");
    kestsim::RunOptions opts;
    opts.env = kestsim::faketime_env(50);
    auto handler = std::async(std::launch::async, [&] {
        return kestsim::run("/usr/bin/timeout", {"60", "/bin/sh", kHandler, "/tmp/ha/message"}, opts);
    });
    for (int i = 0; i < 1000 && exists("/tmp/ha/ha_remote_busy"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(exists("/tmp/ha/ha_remote_busy"));
    EXPECT_EQ(handler.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);  // not online yet
    write_file("/tmp/standin/crm-status", "Online: [ peerA peerB ]\n");
    ASSERT_EQ(handler.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(handler.get().exit_code, 0);
    EXPECT_EQ(read_file("/tmp/ha/handler.log"), "[UPDT_PRE]\n");
    EXPECT_THAT(calls(), ::testing::Contains("/bin/crm [status]"));
    EXPECT_THAT(calls(), ::testing::Contains(std::string(kBuiltinTool) + " [--local-name]"));
}

TEST_F(ClusterHooks, UnhealthyClusterIsSkipped)
{
    cluster();
    for (bool package : {false, true}) {
        if (package) package_form();
        ::unlink(kCalls);
        log().clear();
        answers("degraded\n", "peerB\n", "127.0.0.1\n");
        EXPECT_EQ(updater("pre").exit_code, 0);
        EXPECT_THAT(hook_lines(), ElementsAre("HA is not healthy(degraded), skip run pre hook"));
        EXPECT_THAT(calls(), ElementsAre(std::string(package ? kPackageTool : kBuiltinTool) + " [--status]"));
        EXPECT_EQ(read_file(kHandler), kSampleHandler);
    }
    // A word longer than the 64 bytes read is cut, not written past the buffer.
    log().clear();
    answers(std::string(2000, 'h') + "\n", "peerB\n", "127.0.0.1\n");
    EXPECT_EQ(updater("pre").exit_code, 0);
    EXPECT_THAT(hook_lines(), ElementsAre("HA is not healthy(" + std::string(63, 'h') + "), skip run pre hook"));
}

// A hard pre-hook that fails ends the run with 255 and the rows after it do not run.
TEST_F(ClusterHooks, FailuresStopTheUpgradeFlow)
{
    struct Case {
        const char *name;
        std::string status, remote_name, address;
        const char *message;
    };
    const char *const kSync = "Failed to sync the updated handle ais file to remote";
    cluster();
    peer();
    for (const auto &c :
         {Case{"no status", "", "peerB\n", "127.0.0.1\n", "Failed to get HA status"},
          Case{"no remote name", "healthy\n", "", "127.0.0.1\n", "Failed to get remote host name"},
          Case{"no address", "healthy\n", "peerB\n", "", "Failed to get remote drbd ip"},
          Case{"empty address line", "healthy\n", "peerB\n", "\n", "Failed to get remote drbd ip"},
          Case{"wrong password", "healthy\n", "peerB\n", "127.0.0.1\n", kSync},
          Case{"address with shell text", "healthy\n", "peerB\n", "127.0.0.1 $(touch /tmp/pwned); touch /tmp/pwned\n",
               kSync},
          Case{"address with back quotes", "healthy\n", "peerB\n", "127.0.0.1`touch /tmp/pwned`|touch /tmp/pwned\n",
               kSync},
          Case{"address too long for the destination", "healthy\n", "peerB\n", std::string(1015, '1') + "\n", kSync}}) {
        SCOPED_TRACE(c.name);
        log().clear();
        ::unlink(kCalls);
        answers(c.status, c.remote_name, c.address);
        if (c.status.empty()) ::unlink("/tmp/standin/kestha--status");
        const bool wrong = std::string(c.name) == "wrong password";
        write_file("/usr/kest/kestha/etc/confsync/rsync.pw", wrong ? "wrong\n" : "secret\n", 0600);
        EXPECT_EQ(updater("pre").exit_code, 255);
        EXPECT_THAT(hook_lines(), ElementsAre(c.message, "failed to execute action: 0",
                                              "upgrade flow is interruptted by hard type pre-hook, err=255"));
        EXPECT_FALSE(exists("/var/lib/ha/info_hd.remote"));  // row 4 never ran
        EXPECT_FALSE(exists(std::string(kPeerRoot) + kHandler));
        EXPECT_FALSE(exists("/tmp/pwned"));
        for (const auto &call : calls()) EXPECT_THAT(call, Not(HasSubstr("crm_node")));
    }
}

// Names and addresses from the cluster tool are data: one argument each, never shell text.
TEST_F(ClusterHooks, PeerNameAndAddressAreSingleArguments)
{
    cluster();
    peer();
    answers("healthy\n", "peerB;touch${IFS}/tmp/pwned&&`touch${IFS}/tmp/pwned`\n",
            "127.0.0.1\n$(touch /tmp/pwned)\n");  // only the first line is the address
    EXPECT_EQ(updater("pre").exit_code, 0) << ::testing::PrintToString(log().texts());
    EXPECT_EQ(calls().back(),
              "/bin/crm_node [--node=peerB;touch${IFS}/tmp/pwned&&`touch${IFS}/tmp/pwned`] [--mesg=UPDT_PRE]");
    EXPECT_TRUE(exists(std::string(kPeerRoot) + kHandler));
    EXPECT_FALSE(exists("/tmp/pwned"));
}

// Row 6: the active node's KPTI setting carried over to the peer through the web API on both sides.
class KptiHook : public ClusterHooks {
protected:
    void SetUp() override
    {
        ClusterHooks::SetUp();
        if (IsSkipped()) return;
        cluster();
        build("25000");
        answers("degraded\n", "peerB\n", "127.0.0.1\n");  // rows 2 and 3 step aside
        write_file("/etc.defaults/kestinfo.conf", "support_spectre_meltdown_mitigation=\"yes\"\n");
        local(R"({"data":{"enable_spectre_meltdown_mitigation":true},"success":true})");
        remote(R"({"success":true})");
    }
    static void local(const std::string &json) { write_file("/tmp/standin/kestwebapi.out", json); }
    static void remote(const std::string &json) { write_file("/tmp/standin/kpti-answer", json); }
    // The hook's lines after row 2's and row 6's first.
    std::vector<std::string> kpti_lines()
    {
        auto v = hook_lines();
        const std::vector<std::string> head = {"HA is not healthy(degraded), skip run pre hook",
                                               "execute hook action for version: 25000"};
        EXPECT_TRUE(v.size() >= 2 && std::equal(head.begin(), head.end(), v.begin())) << ::testing::PrintToString(v);
        return v.size() >= 2 ? std::vector<std::string>(v.begin() + 2, v.end()) : v;
    }
    static std::vector<std::string> synced(bool enabled)
    {
        return {"Start synchronizing KPTI setting", "Retrieving KPTI setting",
                std::string("KPTI setting: ") + (enabled ? "enabled" : "disabled"), "Setting remote KPTI",
                "Succeeded in synchronizing KPTI setting"};
    }
    // The request the peer received, and the answer file named after the requesting process.
    static void expect_request(const std::string &call, const std::string &tool, const std::string &value)
    {
        const std::string head = tool + " [--node] [peerB] [--mesg] [API_REQ ";
        ASSERT_EQ(call.substr(0, head.size()), head) << call;
        std::string request = call.substr(head.size() - 8, call.size() - head.size() + 7);
        EXPECT_THAT(request, MatchesRegex("API_REQ  *[0-9]+--exec api=KEST.Core.Hardware.SpectreMeltdown method=set "
                                          "version=1 enable_spectre_meltdown_mitigation=" +
                                          value));
        EXPECT_EQ(request.substr(16, 6), "--exec");
        std::string pid = request.substr(8, 8);
        pid.erase(0, pid.find_first_not_of(' '));
        EXPECT_TRUE(exists("/tmp/ha/ha.webapi.return." + pid));  // left in place
    }
};

// Each form asks its own tools; the setting travels as the web API reported it.
TEST_F(KptiHook, EachFormSendsTheSettingToThePeer)
{
    struct Case {
        bool package;
        const char *status_tool, *name_tool, *message_tool;
        bool enabled;
    };
    for (const auto &c : {Case{false, kBuiltinTool, kBuiltinTool, "/usr/bin/crm_node", true},
                          Case{true, kPackageTool, "/usr/local/bin/kestha", "/usr/local/bin/crm_node", false}}) {
        SCOPED_TRACE(c.package ? "package" : "built-in");
        log().clear();
        ::unlink(kCalls);
        if (c.package) package_form();
        local(std::string(R"({"data":{"enable_spectre_meltdown_mitigation":)") + (c.enabled ? "true" : "false") + "}}");
        EXPECT_EQ(updater("pre").exit_code, 0);
        EXPECT_EQ(kpti_lines(), synced(c.enabled));
        auto calls_made = calls();
        ASSERT_EQ(calls_made.size(), 4u);
        EXPECT_EQ(calls_made[0], std::string(c.status_tool) + " [--status]");
        EXPECT_EQ(
            calls_made[1],
            "/usr/kest/bin/kestwebapi [--exec] [api=KEST.Core.Hardware.SpectreMeltdown] [method=get] [version=1]");
        EXPECT_EQ(calls_made[2], std::string(c.name_tool) + " [--remote-name]");
        expect_request(calls_made[3], c.message_tool, c.enabled ? "true" : "false");
    }
}

// Local answers the hook cannot use: the listed failure and nothing else.
TEST_F(KptiHook, BadLocalAnswersFail)
{
    const std::string huge =
        R"({"data":{"enable_spectre_meltdown_mitigation":"true"},"pad":")" + std::string(70000, 'p') + "\"}";
    for (const std::string &answer : {std::string("garbage"), std::string(R"({"success":true})"),
                                      std::string(R"({"data":{"enable_spectre_meltdown_mitigation":"true"}})"),
                                      std::string(R"({"data":[true]})"), std::string(R"([1])"), std::string(), huge}) {
        log().clear();
        ::unlink(kCalls);
        local(answer);
        EXPECT_EQ(updater("pre").exit_code, 255) << answer.substr(0, 80);
        EXPECT_THAT(kpti_lines(), ElementsAre("Start synchronizing KPTI setting", "Retrieving KPTI setting",
                                              "Failed to check KPTI resposne", "Failed to get local KPTI setting",
                                              "failed to execute action: 25000",
                                              "upgrade flow is interruptted by hard type pre-hook, err=255"))
            << answer.substr(0, 80);
        EXPECT_EQ(calls().size(), 2u);  // the status and the web API, no message to the peer
    }
}

// The peer's side: no name, an answer that does not confirm, or no answer within 42 checks a
// quarter of a second apart (on a fast clock).
TEST_F(KptiHook, PeerThatDoesNotConfirmFails)
{
    struct Case {
        const char *name, *answer;  // no answer file when null
        std::string failure;
    };
    const std::string webapi = "WebAPI failure: /tmp/ha/ha.webapi.return.[0-9]+";
    for (const auto &c : {Case{"success false", R"({"success":false})", webapi},
                          Case{"success as a string", R"({"success":"true"})", webapi},
                          Case{"not JSON", "not json", webapi}, Case{"no success", R"({"data":{}})", webapi},
                          Case{"no answer", nullptr, "No response: /tmp/ha/ha.webapi.return.[0-9]+"}}) {
        SCOPED_TRACE(c.name);
        log().clear();
        if (c.answer) {
            remote(c.answer);
        } else {
            ::unlink("/tmp/standin/kpti-answer");
        }
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(updater("pre", true).exit_code, 255);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
        auto lines = kpti_lines();
        ASSERT_EQ(lines.size(), 8u) << ::testing::PrintToString(lines);
        EXPECT_THAT(lines[4], MatchesRegex(c.failure));
        EXPECT_EQ(lines[5], "Failed to set remote KPTI");
        EXPECT_EQ(lines[7], "upgrade flow is interruptted by hard type pre-hook, err=255");
    }

    log().clear();
    write_file("/tmp/standin/kestha--remote-name", "\n");
    EXPECT_EQ(updater("pre").exit_code, 255);
    auto lines = kpti_lines();
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.begin() + 7),
              (std::vector<std::string>{"Failed to get remote host name", "Failed to get remote hostname",
                                        "Failed to set remote KPTI"}));
}

// Whether the pair has a passive server comes from the cluster library: "no" skips the carry-over,
// "yes" and "cannot tell" (the default of this fixture: the stack is not up) go on.  Without the
// platform's support nothing is carried over either.
TEST_F(KptiHook, OnlyAPairWithAPassiveServerAndSupportIsSynchronised)
{
    const std::string pid = std::to_string(::getpid()) + "\n";  // a process that is alive
    write_file("/var/run/corosync.pid", pid);
    write_file("/var/run/pacemaker.pid", pid);
    make_dirs("/usr/kest/etc/packages/ClusterPair");
    for (bool passive : {false, true}) {
        SCOPED_TRACE(passive ? "both online" : "one server only");
        log().clear();
        ::unlink("/tmp/.ha.conf");  // the cluster library's cache of single settings
        write_file("/usr/kest/etc/packages/ClusterPair/ha.conf",
                   std::string("host0=\"nodeA\"\nhost1=\"") + (passive ? "nodeB" : "") + "\"\n");
        write_file("/tmp/ha/ha_node_status", passive ? "nodeA: ONLINE\nnodeB: ONLINE\n" : "nodeA: ONLINE\n");
        EXPECT_EQ(updater("pre").exit_code, 0);
        if (passive) {
            EXPECT_EQ(kpti_lines(), synced(true));
        } else {
            EXPECT_THAT(kpti_lines(), ElementsAre("Start synchronizing KPTI setting",
                                                  "Cluster without passive server, skip synchronizing KPTI setting"));
        }
    }

    // A platform without the mitigation has nothing to carry over.
    log().clear();
    ::unlink(kCalls);
    write_file("/etc.defaults/kestinfo.conf", "support_spectre_meltdown_mitigation=\"no\"\n");
    EXPECT_EQ(updater("pre").exit_code, 0);
    EXPECT_THAT(kpti_lines(), ElementsAre("Start synchronizing KPTI setting", "Do not support KPTI"));
    EXPECT_EQ(calls().size(), 1u);  // the status only
}
