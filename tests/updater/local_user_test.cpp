// What another local user can do to root's programs through names they can create first: a link,
// a FIFO, a file or directory of their own under /tmp, a System V object made before root's.  Each
// row plants as `nobody`, then root runs the operation, and the row checks that nothing outside
// the operation's own files changed, that root made nothing through the plant, and that the
// operation either did its work on its own files or failed with its code and a log line naming
// the plant.
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <kest/file.h>
#include <kest/ha.h>
#include <kestsim/testkit.h>

#include "boot/boot.h"
#include "core/updater.h"
#include "vmcomm.h"

using kestsim::exists;
using kestsim::make_dirs;
using kestsim::mounted_type;
using kestsim::read_file;
using kestsim::write_file;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
const std::string kPatch = "/volume1/@autoupdate";
constexpr char kSecret[] = "/etc/kest-secret";
constexpr char kSecretText[] = "root only\n";

// The calling (child) process becomes nobody for good.
bool become_nobody()
{
    return ::setgroups(0, nullptr) == 0 && ::setresgid(kNogroup, kNogroup, kNogroup) == 0 &&
           ::setresuid(kNobody, kNobody, kNobody) == 0;
}

// What a user does as nobody: a shell script, or system calls in a child.
void user_shell(const std::string &script)
{
    auto r = kestsim::run("/usr/bin/setpriv",
                          {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "/bin/sh", "-c", script});
    ASSERT_EQ(r.exit_code, 0) << script << ": " << r.err;
}
void user_calls(const std::function<bool()> &body)
{
    ASSERT_EQ(kestsim::in_child([&] { return become_nobody() && body(); }), 0);
}

// A process of nobody's that lives until the row ends.
class UserProcess {
public:
    explicit UserProcess(const std::function<void()> &body)
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            if (become_nobody()) body();
            ::_exit(1);
        }
    }
    ~UserProcess()
    {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    UserProcess(const UserProcess &) = delete;
    UserProcess &operator=(const UserProcess &) = delete;

private:
    pid_t pid_ = -1;
};

// Everything under the places a plant could point root at: type, owner, mode and, for a regular
// file, its bytes.
struct Node {
    mode_t mode;
    uid_t uid;
    std::string bytes;
    bool operator==(const Node &) const = default;
};
using Tree = std::map<std::string, Node>;

Tree snapshot()
{
    Tree tree;
    for (const char *root : {"/etc", "/etc.defaults", "/var/lib", "/tmp", "/usr/kest", "/volume1"}) {
        // What is mounted below a root comes from outside the appliance (a checkout or build under
        // /tmp): its own files change as the tests run, and are not the operation's to touch.
        const auto mounts = kestsim::mounts_under(root);
        std::error_code ec;
        for (std::filesystem::recursive_directory_iterator it{root, ec}, end; !ec && it != end; it.increment(ec)) {
            const std::string path = it->path().string();
            if (std::find(mounts.begin(), mounts.end(), path) != mounts.end()) it.disable_recursion_pending();
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) continue;
            Node n{st.st_mode, st.st_uid, {}};
            if (S_ISREG(st.st_mode) && st.st_size < (1 << 20)) n.bytes = read_file(path).value_or("");
            tree[path] = n;
        }
    }
    return tree;
}

// The paths that differ between two trees, except those under one of `allowed`.
std::vector<std::string> changed(const Tree &before, const Tree &after, const std::vector<std::string> &allowed)
{
    auto is_allowed = [&](const std::string &p) {
        for (const auto &a : allowed)
            if (p.rfind(a, 0) == 0) return true;
        return false;
    };
    std::vector<std::string> out;
    for (const auto &[p, n] : before) {
        auto it = after.find(p);
        if ((it == after.end() || !(it->second == n)) && !is_allowed(p)) out.push_back(p);
    }
    for (const auto &[p, n] : after)
        if (!before.count(p) && !is_allowed(p)) out.push_back(p);
    return out;
}

int sem_value()
{
    int id = ::semget(KEST_BOOT_SEM_KEY, 1, 0);
    return id < 0 ? -1 : ::semctl(id, 0, GETVAL);
}

struct Outcome {
    int code = -1;
    std::string out;
};

Outcome program(const std::vector<std::string> &args, bool fast = false, const std::string &name = "updater")
{
    kestsim::RunOptions opts;
    if (name == "updater") {
        opts.argv0 = kPatch + "/updater";
        opts.cwd = kPatch;
    }
    if (fast) opts.env = kestsim::faketime_env(50);
    auto r = kestsim::run(name == "updater" ? kPatch + "/updater" : kestsim::bin_dir() + "/" + name, args, opts);
    return {r.exit_code, r.out};
}

// Root's operation in a child of the test, given `seconds` before it counts as stuck.
Outcome in_root_child(unsigned seconds, const std::function<bool()> &body)
{
    return {kestsim::in_child([&] {
                ::alarm(seconds);
                return body();
            }),
            ""};
}

// The appliance each row starts from: an installed 7.2 system with a patch directory, and the
// files the plants aim at.
void appliance()
{
    make_dirs(kPatch + "/texts/enu");
    std::filesystem::copy_file(kestsim::bin_dir() + "/updater", kPatch + "/updater");
    write_file(kPatch + "/texts/enu/strings", "block_new_kxm_dr_desc=\"Disaster recovery is running.\"\n");
    const std::string version = "majorversion=\"7\"\nminorversion=\"2\"\nbuildphase=\"0\"\n";
    write_file(kPatch + "/VERSION", "unique=\"kxm_x86_64_ds1821p\"\n" + version +
                                        "productversion=\"7.2\"\nbuildnumber=\"72806\"\nextractsize=\"1024\"\n"
                                        "packageextractsize=\"1024\"\nindexdbextractsize=\"1024\"\n"
                                        "kesthdpackimgextractsize=\"1024\"\n");
    write_file("/etc.defaults/VERSION", version + "productversion=\"7.2\"\nbuildnumber=\"69057\"\n");
    write_file("/etc.defaults/kestinfo.conf", "unique=\"kxm_x86_64_ds1821p\"\n");
    make_dirs("/etc/cron.d");
    make_dirs("/var/lib/ha");
    write_file(kSecret, kSecretText, 0600);
}

// The pre-check refuses this system: disaster recovery runs (62, the result file says why).
void disaster_recovery_running() { write_file("/etc/kestinfo.conf", "runsystemdr=\"yes\"\n"); }
constexpr int kRefused = 62;

// This node runs the cluster, as the active node when `active`, with a cluster tool that answers.
void cluster(bool active)
{
    write_file(HA_RUNNING_FLAG, "");
    if (active) write_file(HA_ROLE_ACTIVE_FLAG, "");
    make_dirs("/usr/kest/kestha/sbin");
    write_file("/usr/kest/kestha/sbin/kestha",
               "#!/bin/sh\ncase \"$1\" in --status) echo healthy;; --remote-name) echo peerB;;"
               " --remote-drbdip) echo 127.0.0.1;; esac\n",
               0755);
}

struct Attack {
    const char *name;
    std::function<void()> prepare;  // as root, before the plant
    std::function<void(std::vector<std::unique_ptr<UserProcess>> &)> plant;  // as nobody
    std::function<Outcome()> operate;  // root's operation
    int code;  // its result: success, or its specified failure
    std::vector<std::string> own;  // what the operation may change
    const char *names_plant;  // a log line that names the plant (null: the operation only ignores it)
    std::function<void(const Outcome &)> check;  // what the operation made
};

std::vector<Attack> attacks()
{
    auto shell = [](const std::string &script) { return [script](auto & /*keep*/) { user_shell(script); }; };
    auto nothing = [] {};
    auto no_check = [](const Outcome &) {};
    const std::vector<std::string> markers = {"/tmp/.ha.not.running", "/tmp/.systemdr.", "/tmp/.not.dualhead",
                                              "/tmp/customized_reason"};
    auto with = [&](std::vector<std::string> more) {
        more.insert(more.end(), markers.begin(), markers.end());
        return more;
    };
    return {
        {"BootMountPointIsALink",
         [] {
             make_dirs("/var/lib/victim");
             ASSERT_EQ(::mount("tmpfs", "/var/lib/victim", "tmpfs", 0, "size=64k"), 0);
             write_file("/var/lib/victim/data", "root's");
         },
         shell("ln -s /var/lib/victim /tmp/bootmnt"),
         [] {
             return in_root_child(5, [] {
                 KESTBootPartitionUmount();  // the clean-up unmount of a flow that never mounted
                 bool ok = KESTBootPartitionMount() == 0 && mounted_type(KEST_BOOT_MOUNT) == "ext2";
                 KESTBootPartitionUmount();
                 return ok && mounted_type("/var/lib/victim") == "tmpfs";
             });
         },
         0, with({"/tmp/bootmnt"}), "/tmp/bootmnt is not root's own",
         [](const Outcome &) { EXPECT_TRUE(kest::root_dir(KEST_BOOT_MOUNT)); }},

        {"ProgressFileIsALinkToARootFile",
         nothing,
         shell(std::string("ln -s ") + kSecret + " /tmp/update.progress"),
         [] { return program({"-Z"}); },
         255,
         {"/tmp/update.progress"},
         "/tmp/update.progress is not root's own",
         [](const Outcome &) {
             EXPECT_TRUE(kest::root_regular(UPDT_PROGRESS_FILE));
             EXPECT_THAT(read_file(UPDT_PROGRESS_FILE).value_or(""), StartsWith("A:-21:"));
         }},

        {"ProgressFileIsADanglingLink",
         nothing,
         shell("ln -s /etc/cron.d/kest-evil /tmp/update.progress"),
         [] { return program({"-Z"}); },
         255,
         {"/tmp/update.progress"},
         "/tmp/update.progress is not root's own",
         [](const Outcome &) { EXPECT_FALSE(exists("/etc/cron.d/kest-evil")); }},

        {"ClusterDirectoryOfTheUserHoldsALinkToCopy",
         [] { cluster(false); },
         shell(std::string("mkdir -m 777 /tmp/ha && ln -s ") + kSecret + " /tmp/ha/info_hd.remote"),
         [] {
             return program({"-k", "pre"});
         },
         0,
         {},
         "/tmp/ha is not a directory only root can write",
         [](const Outcome &) { EXPECT_FALSE(exists("/var/lib/ha/info_hd.remote")); }},

        {"ClusterDirectoryOfTheUserHoldsTheHandler",
         [] { cluster(true); },
         shell("mkdir -m 777 /tmp/ha && printf 'case $1 in\\n\"STRUCT  \")\\n;;\\nesac\\n' > /tmp/ha/handle_ais.sh"),
         [] {
             return program({"-k", "pre"});
         },
         255,
         {},
         "/tmp/ha is not a directory only root can write",
         no_check},

        {"RunningFlagOfTheUser", disaster_recovery_running, shell("touch /tmp/.ha.running"),
         [] { return program({"-p"}); }, kRefused, markers, nullptr, no_check},

        {"SkipFlagOfTheUser", disaster_recovery_running, shell("touch /tmp/.skip_dr_upgrade_check"),
         [] { return program({"-p"}); }, kRefused, markers, nullptr, no_check},

        {"ClusterCacheOfTheUser",
         [] {
             make_dirs("/usr/kest/etc/packages/ClusterPair");
             write_file(HA_CONF_PATH, "host0=\"nodeA\"\n");
         },
         shell("printf 'host0=\"evil;reboot\"\\n' > /tmp/.ha.conf"),
         [] {
             return in_root_child(5, [] {
                 char host[HA_HOSTNAME_SIZE] = {};
                 return HAConfGet(HA_CONF_HOST0, 0, host, sizeof host) == 0 && std::string(host) == "nodeA";
             });
         },
         0, with({HA_CONF_CACHE_PATH}), "/tmp/.ha.conf is not root's own",
         [](const Outcome &) { EXPECT_TRUE(kest::root_regular(HA_CONF_CACHE_PATH)); }},

        {"SavedHostNameOfTheUser",
         nothing,
         shell("echo evil > /tmp/.ha.hostname.original"),
         [] {
             return in_root_child(5, [] {
                 char name[HA_HOSTNAME_SIZE] = {};
                 return HAGetLocalHostname(name) >= 0 && std::string(name) != "evil\n";
             });
         },
         0,
         {},
         nullptr,
         no_check},

        {"TouchThroughADanglingLink", disaster_recovery_running, shell("ln -s /etc/nologin /tmp/.ha.not.running"),
         [] { return program({"-p"}); }, kRefused, markers, "/tmp/.ha.not.running is not root's own",
         [](const Outcome &) {
             EXPECT_FALSE(exists("/etc/nologin"));
             EXPECT_TRUE(kest::root_regular("/tmp/.ha.not.running"));
         }},

        {"BootSemaphoreMadeByTheUser",
         nothing,
         [](auto &) { user_calls([] { return ::semget(KEST_BOOT_SEM_KEY, 1, IPC_CREAT | IPC_EXCL | 0666) >= 0; }); },
         [] { return in_root_child(5, [] { return KESTBootLock() == 1 && KESTBootUnlock() == 1; }); },
         0,
         {},
         "was not made by root",
         [](const Outcome &) {
             semid_ds ds{};
             ASSERT_EQ(::semctl(::semget(KEST_BOOT_SEM_KEY, 1, 0), 0, IPC_STAT, &ds), 0);
             EXPECT_EQ(ds.sem_perm.cuid, 0u);
             EXPECT_EQ(ds.sem_perm.mode & 0777, 0666u);
             EXPECT_EQ(sem_value(), 1);
         }},

        {"BootSemaphoreHeldByTheUser",
         [] { ASSERT_EQ(kestsim::in_child([] { return KESTBootLock() == 1 && KESTBootUnlock() == 1; }), 0); },
         [](auto &keep) {
             keep.push_back(std::make_unique<UserProcess>([] {
                 sembuf take{0, -1, SEM_UNDO};
                 if (::semop(::semget(KEST_BOOT_SEM_KEY, 1, 0), &take, 1) == 0) ::pause();
             }));
             for (int i = 0; i < 200 && sem_value() != 0; ++i) ::usleep(10000);
             ASSERT_EQ(sem_value(), 0);
         },
         [] { return in_root_child(20, [] { return KESTBootLock() == 1 && KESTBootUnlock() == 1; }); },
         0,
         {},
         "held too long by a process not of root's",
         [](const Outcome &) { EXPECT_EQ(sem_value(), 1); }},

        {"GuestQueuesMadeByTheUser",
         [] {
             ::mkdir("/tmp/kestguestvmcomm", 0755);
             write_file(VMCOMM_GUEST_KEY_FILE, "");
             write_file(VMCOMM_EXPIRED_FILE, "");
         },
         [](auto &keep) {
             user_calls([] {
                 return ::msgget(::ftok(VMCOMM_GUEST_KEY_FILE, VMCOMM_QUEUE_REQUEST), IPC_CREAT | 0666) >= 0 &&
                        ::msgget(::ftok(VMCOMM_GUEST_KEY_FILE, VMCOMM_QUEUE_REPLY), IPC_CREAT | 0666) >= 0;
             });
             keep.push_back(std::make_unique<UserProcess>([] {
                 const std::string host = kestsim::bin_dir() + "/kestsim-vmhost";
                 ::execl(host.c_str(), host.c_str(), "--serial", "FORGED-BY-NOBODY", nullptr);
             }));
         },
         [] { return program({}, true, "guestserial"); },
         0,
         {VMCOMM_EXPIRED_FILE, "/tmp/kestsim-vmhost.log"},
         "is not root's own: removed and made afresh",
         [](const Outcome &o) { EXPECT_THAT(o.out, Not(HasSubstr("FORGED"))); }},

        {"MessageFileIsAFifo",
         nothing,
         shell("mkfifo -m 666 /tmp/update.message"),
         [] { return in_root_child(5, [] { return UPDTSetExtraMsg("Hello") == 1; }); },
         0,
         {UPDT_MESSAGE_FILE},
         "/tmp/update.message is not root's own",
         [](const Outcome &) {
             ASSERT_TRUE(kest::root_regular(UPDT_MESSAGE_FILE));  // not read otherwise: a FIFO would hang
             EXPECT_EQ(read_file(UPDT_MESSAGE_FILE), "extramsg=\"Hello\"\n");
         }},

        {"ResultFileIsADirectoryOfTheUser", disaster_recovery_running,
         shell("mkdir /tmp/customized_reason && touch /tmp/customized_reason/x"), [] { return program({"-p"}); },
         kRefused, markers, "/tmp/customized_reason is not root's own",
         [](const Outcome &) {
             EXPECT_TRUE(kest::root_regular("/tmp/customized_reason"));
             EXPECT_THAT(read_file("/tmp/customized_reason").value_or(""), HasSubstr("can_continue=no"));
         }},
    };
}

}  // namespace

class LocalUser : public kestsim::ApplianceTest, public ::testing::WithParamInterface<Attack> {
protected:
    void SetUp() override
    {
        ApplianceTest::SetUp();
        if (IsSkipped()) return;
        if (!exists(KEST_BOOT_DEVICE)) GTEST_SKIP() << "no boot partitions: run with the boot-partitions hook";
        appliance();
    }
    void TearDown() override
    {
        user_.clear();
        ::umount2("/var/lib/victim", MNT_DETACH);
        ::umount2(KEST_BOOT_MOUNT, MNT_DETACH | UMOUNT_NOFOLLOW);
    }
    std::vector<std::unique_ptr<UserProcess>> user_;
};

TEST_P(LocalUser, PlantDecidesNothing)
{
    const Attack &a = GetParam();
    ASSERT_NO_FATAL_FAILURE(a.prepare());
    ASSERT_NO_FATAL_FAILURE(a.plant(user_));
    const Tree before = snapshot();
    log().clear();
    const Outcome outcome = a.operate();
    const Tree after = snapshot();
    EXPECT_EQ(outcome.code, a.code) << outcome.out;
    EXPECT_THAT(changed(before, after, a.own), ::testing::IsEmpty());
    EXPECT_EQ(read_file(kSecret), kSecretText);
    if (a.names_plant) {
        EXPECT_TRUE(log().find(a.names_plant)) << "no log line with: " << a.names_plant;
    }
    a.check(outcome);
}

INSTANTIATE_TEST_SUITE_P(Attacks, LocalUser, ::testing::ValuesIn(attacks()),
                         [](const ::testing::TestParamInfo<Attack> &row) { return std::string(row.param.name); });
