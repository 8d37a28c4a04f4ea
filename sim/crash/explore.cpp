// kestsim-crash-explore: records what the appliance's disks see during a full update (the two boot
// partitions, the system partition and the update volume, an ext4 image, on a FUSE file system of
// our own), derives the states a power cut can leave, starts the appliance again on each, runs
// the same patch (once more when that fails cleanly) and judges the result byte for byte.
//
//   kestsim-crash-explore --dir DIR [--record] [--sample N] [--random K] [--seed S] [--replay ID]
//
// --record records the three runs (the archive moved, decompressed, and a run whose staging fails
// and rolls back) into DIR; without it the records already in DIR are used.  Every state is
// explored unless --sample N picks N of them (seeded).  --random K sets the number of random
// subsets of the writes after the last flush, per flush point (default 1).  --replay ID explores
// one state and prints what it left.  Runs inside sim/kestsim with the crash-disks hook; the exit
// status is 0 when every explored state ends whole, 1 otherwise.
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <kestsim/appliance.h>
#include <kestsim/testkit.h>

#include "recorder.h"

namespace fs = std::filesystem;
using kestsim::crash::Op;
using Files = std::map<std::string, std::string>;

namespace {

// The disks: image name, size in MB, file system, device inside the appliance.
struct Disk {
    const char *name;
    int mb;
    const char *fs;
    const char *device;
};
constexpr Disk kDisks[] = {{"kestboot1.img", 16, "ext2", "/dev/kestboot1"},
                           {"kestboot2.img", 16, "ext2", "/dev/kestboot2"},
                           {"md0.img", 32, "ext2", "/dev/md0"},
                           {"volume1.img", 64, "ext4", "/dev/kestvol1"}};
constexpr int kDiskCount = 4;

struct Variant {
    const char *name;
    long long extract_kb;
    bool fail_staging;
};
constexpr Variant kVariants[] = {{"moved", 20000, false}, {"decompressed", 1024, false}, {"rollback", 20000, true}};

[[noreturn]] void die(const std::string &what)
{
    (void)std::fprintf(stderr, "crash-explore: %s [%s]\n", what.c_str(), std::strerror(errno));
    (void)std::fflush(nullptr);
    ::umount2("/run/crash-fuse", MNT_DETACH);  // the recording file system, if it is up
    ::_exit(2);
}

int sh(const std::string &program, const std::vector<std::string> &args)
{
    return kestsim::run(program, args).exit_code;
}

// A fresh loop device over `file`, appearing in the appliance as `device`; detached by detach().
struct Loop {
    int fd = -1;
    std::string node, device;
};

// Device nodes live on a tmpfs of our own.
constexpr const char *kNodes = "/run/crash-dev";

void make_node_dir()
{
    fs::create_directories(kNodes);
    if (::mount("tmpfs", kNodes, "tmpfs", 0, "mode=0700") != 0) die("mount " + std::string(kNodes));
}

Loop attach(const std::string &file, const std::string &device)
{
    int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) die("open /dev/loop-control");
    for (int attempt = 0; attempt < 50; ++attempt) {
        int n = ::ioctl(control, LOOP_CTL_GET_FREE);
        if (n < 0) die("LOOP_CTL_GET_FREE");
        const std::string node = std::string(kNodes) + "/loop" + std::to_string(n);
        if (!kestsim::exists(node) && ::mknod(node.c_str(), S_IFBLK | 0600, makedev(7u, static_cast<unsigned>(n))) != 0)
            die("mknod " + node);
        int lfd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
        int ffd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        if (lfd < 0 || ffd < 0) die("open " + node + " / " + file);
        loop_config cfg{};
        cfg.fd = static_cast<uint32_t>(ffd);
        cfg.info.lo_flags = LO_FLAGS_AUTOCLEAR;  // released also when the explorer is killed
        if (::ioctl(lfd, LOOP_CONFIGURE, &cfg) != 0) {
            ::close(lfd);
            ::close(ffd);
            if (errno == EBUSY) continue;  // taken by someone else in between
            die("LOOP_CONFIGURE " + node);
        }
        ::close(ffd);
        ::close(control);
        ::ioctl(lfd, BLKFLSBUF, 0);  // nothing cached of an earlier user of the same number
        // The appliance's name for it: a node on our own file system (the sandbox's /dev allows
        // no device nodes of its own) bound over a file at the name.
        struct stat st {};
        ::fstat(lfd, &st);
        const std::string own = std::string(kNodes) + "/" + fs::path(device).filename().string();
        ::unlink(own.c_str());
        if (::mknod(own.c_str(), S_IFBLK | 0600, st.st_rdev) != 0) die("mknod " + own);
        while (::umount(device.c_str()) == 0) {}
        ::unlink(device.c_str());
        kestsim::write_file(device, "");
        if (::mount(own.c_str(), device.c_str(), nullptr, MS_BIND, nullptr) != 0) die("bind " + device);
        return {lfd, node, device};
    }
    die("no free loop device");
}

void detach(Loop &l)
{
    if (l.fd < 0) return;
    while (::umount(l.device.c_str()) == 0) {}
    for (int i = 0; i < 100 && ::ioctl(l.fd, LOOP_CLR_FD) != 0 && errno == EBUSY; ++i) ::usleep(20000);
    ::close(l.fd);
    l.fd = -1;
    // Removed, not only detached: the next state's device is a new one, with nothing cached.
    int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    const int n = std::stoi(l.node.substr(l.node.rfind("loop") + 4));
    for (int i = 0; i < 100 && ::ioctl(control, LOOP_CTL_REMOVE, n) != 0 && errno == EBUSY; ++i) ::usleep(20000);
    ::close(control);
}

// What a reboot leaves: nothing of the run mounted, a fresh /tmp, the kernel's counter reset.
void reboot()
{
    while (::umount("/tmp/bootmnt") == 0) {}
    while (::umount("/tmpRoot") == 0) {}
    kestsim::clear_dir("/tmp");
    kestsim::write_file("/proc/sys/kernel/kest_install_flag", "0");
}

// The checksum program fails for the staged archive only: the staging fails late, after the boot
// partitions were updated, and the update rolls back.
void fail_staging(const std::string &work)
{
    const std::string real = work + "/kestcksum", standin = work + "/cksum-standin";
    if (sh("/bin/cp", {"/usr/bin/cksum", real}) != 0) die("cp cksum");
    kestsim::write_file(
        standin, "#!/bin/sh\nfor a; do case \"$a\" in KestUpgrade*) exit 1;; esac; done\nexec " + real + " \"$@\"\n",
        0755);
    if (::mount(standin.c_str(), "/usr/bin/cksum", nullptr, MS_BIND, nullptr) != 0) die("bind cksum");
}

struct Judged {
    Files boot1, boot2;
    std::string archive;
};

kestsim::SystemSpec system_spec(bool lay_out)
{
    kestsim::SystemSpec s;
    s.volume_device = kDisks[3].device;
    s.lay_out_disks = lay_out;
    return s;
}

// ---- the record of one run on disk: base images, ops, bytes, the expected states ----

void save(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) die("write " + path);
}

std::string load(const std::string &path)
{
    auto r = kestsim::read_file(path);
    if (!r) die("read " + path);
    return *r;
}

void save_files(const std::string &dir, const Files &files)
{
    fs::create_directories(dir);
    for (const auto &[name, bytes] : files) {
        fs::create_directories(fs::path(dir + "/" + name).parent_path());
        save(dir + "/" + name, bytes);
    }
}

Files load_files(const std::string &dir)
{
    Files files;
    if (!fs::exists(dir)) return files;
    for (const auto &e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = load(e.path().string());
    return files;
}

void record(const std::string &dir, const Variant &v)
{
    const std::string rec = dir + "/" + v.name, backing = dir + "/disks", mnt = "/run/crash-fuse";
    fs::remove_all(rec);
    fs::create_directories(rec + "/base");
    fs::create_directories(backing);
    fs::create_directories(mnt);
    std::vector<std::string> names;
    for (const Disk &d : kDisks) {
        const std::string img = backing + "/" + d.name;
        fs::remove(img);
        if (sh("/usr/bin/truncate", {"-s", std::to_string(d.mb) + "M", img}) != 0) die("truncate");
        if (sh(std::string("/sbin/mkfs.") + d.fs, {"-q", "-F", img}) != 0) die("mkfs " + img);
        names.emplace_back(d.name);
    }
    std::vector<Op> ops;
    std::string bytes;
    {
        kestsim::crash::Recorder rec_disks(backing, mnt, names);
        Loop loops[kDiskCount];
        for (int i = 0; i < kDiskCount; ++i) loops[i] = attach(rec_disks.path(i), kDisks[i].device);
        {
            kestsim::Appliance a(system_spec(true));
            kestsim::PatchSpec plan;
            plan.extract_kb = v.extract_kb;
            a.make_patch(plan);
            save_files(rec + "/old/boot1", a.boot_files(1));
            save_files(rec + "/old/boot2", a.boot_files(2));
            save(rec + "/old/hda1.tgz", load(a.patch().dir + "/hda1.tgz"));
            save(rec + "/old/tar", kestsim::run("/usr/bin/xz", {"-cd", a.patch().dir + "/hda1.tgz"}).out);
            if (v.fail_staging) fail_staging(dir);
            kestsim::SyslogCapture log;
            ::sync();
            rec_disks.begin();
            auto r = a.update();
            ::sync();
            if (v.fail_staging) ::umount("/usr/bin/cksum");  // the standin only: ours stays below it
            std::printf("recorded %s: exit %d\n", v.name, r.exit_code);
            if (r.exit_code != (v.fail_staging ? 26 : 0)) {
                for (const std::string &t : log.texts()) (void)std::fprintf(stderr, "  %s\n", t.c_str());
                (void)std::fprintf(stderr, "progress %s\nlog %s\n",
                                   kestsim::read_file("/tmp/update.progress").value_or("").c_str(),
                                   kestsim::read_file("/var/log/kestupdate.log").value_or("").c_str());
            }
            if (r.exit_code != (v.fail_staging ? 26 : 0))
                die(std::string("the recorded run ended with ") + std::to_string(r.exit_code) + ": " + r.err);
            ops = rec_disks.end(rec + "/base");
            bytes = rec_disks.bytes();
            if (!v.fail_staging) {
                save_files(rec + "/new/boot1", a.boot_files(1));
                save_files(rec + "/new/boot2", a.boot_files(2));
            }
            reboot();
            if (::umount("/volume1") != 0) die("umount /volume1");
        }
        for (Loop &l : loops) detach(l);
    }
    std::ofstream out(rec + "/ops", std::ios::trunc);
    for (const Op &o : ops)
        out << (o.kind == Op::write ? 'W' : 'F') << ' ' << o.image << ' ' << o.offset << ' ' << o.length << ' '
            << o.data << '\n';
    save(rec + "/bytes", bytes);
    fs::remove_all(backing);
}

// ---- crash states ----

struct Recording {
    std::string dir, name;
    std::vector<Op> ops;
    std::string bytes;
};

Recording load_recording(const std::string &dir, const char *name)
{
    Recording r{dir + "/" + name, name, {}, {}};
    std::istringstream in(load(r.dir + "/ops"));
    char kind;
    Op o{Op::write, 0};
    while (in >> kind >> o.image >> o.offset >> o.length >> o.data) {
        o.kind = kind == 'W' ? Op::write : Op::flush;
        r.ops.push_back(o);
    }
    r.bytes = load(r.dir + "/bytes");
    return r;
}

// A state: the writes kept among ops [0, point).  Id: "<variant>:<point>:p" (every write before
// the point), "<variant>:<point>:d<W>" (write W dropped), "<variant>:<point>:r<K>" (random subset K).
struct State {
    std::string id, variant;
    size_t point;
    std::string kind;
    std::vector<size_t> dropped;
};

// The writes before `point` that no later flush of their image (before `point`) made durable.
std::vector<size_t> volatile_writes(const std::vector<Op> &ops, size_t point)
{
    std::vector<size_t> v;
    bool flushed[kDiskCount] = {};
    for (size_t i = point; i-- > 0;) {
        const Op &o = ops[i];
        if (o.kind == Op::flush)
            flushed[o.image] = true;
        else if (!flushed[o.image])
            v.push_back(i);
    }
    std::reverse(v.begin(), v.end());
    return v;
}

std::vector<State> derive(const Recording &r, int random_per_point, unsigned seed)
{
    std::vector<State> states;
    const std::string &n = r.name;
    // Every prefix: the power goes after write i.
    for (size_t i = 0; i <= r.ops.size(); ++i)
        if (i == 0 || r.ops[i - 1].kind == Op::write)
            states.push_back({n + ":" + std::to_string(i) + ":p", n, i, "p", {}});
    // At each flush (and at the end): each volatile write dropped, and random subsets dropped.
    std::mt19937 rng(seed);
    for (size_t i = 0; i <= r.ops.size(); ++i) {
        if (i < r.ops.size() && r.ops[i].kind != Op::flush) continue;
        const auto v = volatile_writes(r.ops, i);
        if (v.empty()) continue;
        for (size_t w : v) states.push_back({n + ":" + std::to_string(i) + ":d" + std::to_string(w), n, i, "d", {w}});
        for (int k = 0; k < random_per_point && v.size() > 1; ++k) {
            State s{n + ":" + std::to_string(i) + ":r" + std::to_string(k), n, i, "r", {}};
            for (size_t w : v)
                if (rng() % 2) s.dropped.push_back(w);
            states.push_back(s);
        }
    }
    return states;
}

void build_images(const Recording &r, const State &s, const std::string &out)
{
    fs::create_directories(out);
    std::vector<int> fds;
    for (const Disk &d : kDisks) {
        const std::string img = out + "/" + d.name;
        fs::remove(img);
        if (sh("/bin/cp", {"--sparse=always", r.dir + "/base/" + d.name, img}) != 0) die("cp " + img);
        fds.push_back(::open(img.c_str(), O_RDWR | O_CLOEXEC));
        if (fds.back() < 0) die("open " + img);
    }
    const std::set<size_t> dropped(s.dropped.begin(), s.dropped.end());
    for (size_t i = 0; i < s.point; ++i) {
        const Op &o = r.ops[i];
        if (o.kind != Op::write || dropped.count(i)) continue;
        if (::pwrite(fds[static_cast<size_t>(o.image)], r.bytes.data() + o.data, o.length,
                     static_cast<off_t>(o.offset)) != static_cast<ssize_t>(o.length))
            die("pwrite");
    }
    for (int fd : fds) ::close(fd);
}

struct Outcome {
    std::string verdict;  // "new", "old", "BROKEN"
    std::vector<int> codes;
    int fsck_repaired = 0, fsck_failed = 0;
    std::string why;
};

void show_ops(const Recording &r, const State &s)
{
    auto show = [&](const char *what, size_t i) {
        const Op &o = r.ops[i];
        std::printf("  %s %zu: %c %s at %llu, %llu bytes\n", what, i, o.kind == Op::write ? 'W' : 'F',
                    kDisks[o.image].name, static_cast<unsigned long long>(o.offset),
                    static_cast<unsigned long long>(o.length));
    };
    for (size_t w : s.dropped) show("dropped", w);
    for (size_t i = s.point > 3 ? s.point - 3 : 0; i < s.point + 2 && i < r.ops.size(); ++i) show("op", i);
}

// e2fsck of each image, as the appliance's start does: the journal first, then the whole file
// system.  Left unclean by the power cut is not damage: only errors a read-only check finds count.
void check_file_systems(const std::string &imgs, Outcome &out, bool verbose)
{
    for (const Disk &d : kDisks) {
        const std::string img = imgs + "/" + d.name;
        kestsim::run("/sbin/e2fsck", {"-y", "-E", "journal_only", img});
        int rc = kestsim::run("/sbin/e2fsck", {"-f", "-n", img}).exit_code;
        if (rc != 0) {
            rc = kestsim::run("/sbin/e2fsck", {"-f", "-y", img}).exit_code;
            ++(rc & ~3 ? out.fsck_failed : out.fsck_repaired);
        } else {
            kestsim::run("/sbin/e2fsck", {"-f", "-y", img});  // marks it clean
        }
        if (verbose && rc != 0) std::printf("  e2fsck %s: %d\n", d.name, rc);
    }
}

// The new second partition: the patch's images, and the lines of the patch's own list that name
// them (the list's sample offsets are the patch's own).
Files new_boot2(const std::string &base, const std::string &patch_dir)
{
    Files files = load_files(base + "/moved/new/boot2");
    std::vector<std::string> all;
    std::istringstream list(kestsim::read_file(patch_dir + "/checksum.kest").value_or(""));
    for (std::string line; std::getline(list, line);) all.push_back(line);
    std::string lines;
    for (const char *name : {"zimage", "rd.gz", "grub_cksum.kest"})
        for (const std::string &line : all) {
            std::string lower = line;
            for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lower.find(name) != std::string::npos) lines += line + "\n";
        }
    files["checksum.kest"] = lines;
    return files;
}

// The staged archive: this patch's bytes, and the list beside it names it with what the checksum
// program says of it.
bool staged_whole(const std::string &staged, const std::string &want)
{
    const auto archive = kestsim::read_file(staged);
    if (!archive || *archive != want) return false;
    auto said = kestsim::run("/usr/bin/cksum", {"-o", "3", fs::path(staged).filename().string()},
                             kestsim::RunOptions{"", "/volume1", {}, ""});
    std::istringstream words(said.out), listed(kestsim::read_file("/volume1/checksum.kest").value_or(""));
    std::string c1, s1, n1, c2, s2, n2;
    words >> c1 >> s1 >> n1;
    listed >> c2 >> s2 >> n2;
    return said.exit_code == 0 && !c1.empty() && c1 == c2 && s1 == s2 && n1 == n2;
}

// A backup never holds new files: what its record says it saved is the old file.
bool backup_holds_old(const Files &old2)
{
    if (!kestsim::exists("/volume1/kestb@ckup")) return true;
    const std::string rec = kestsim::read_file("/volume1/kestb@ckup/.complete").value_or("");
    for (const auto &entry : old2) {
        auto held = kestsim::read_file("/volume1/kestb@ckup/" + entry.first);
        if (held && rec.find("saved kestboot2 " + entry.first + "\n") != std::string::npos && *held != entry.second)
            return false;
    }
    return true;
}

void show_differences(const Files &now2, const Files &new2, const Files &old2)
{
    auto diff = [](const char *what, const Files &now, const Files &want) {
        for (const auto &e : now)
            if (!want.count(e.first) || want.at(e.first) != e.second)
                std::printf("  %s: %s differs or is extra\n", what, e.first.c_str());
        for (const auto &e : want)
            if (!now.count(e.first)) std::printf("  %s: %s missing\n", what, e.first.c_str());
    };
    diff("boot2 vs new", now2, new2);
    diff("boot2 vs old", now2, old2);
    for (const std::string &n : kestsim::list_dir("/volume1")) std::printf("  volume1: %s\n", n.c_str());
    std::printf("  volume1 checksum.kest: %s\n",
                kestsim::read_file("/volume1/checksum.kest").value_or("(none)").c_str());
}

// The appliance after the power cut: the same patch again, once more when that fails cleanly;
// then the verdict.
void rerun_and_judge(const Recording &r, const State &s, Outcome &out, bool verbose)
{
    kestsim::Appliance a(system_spec(false));
    kestsim::PatchSpec plan;
    const bool decompressed = s.variant == "decompressed";
    kestsim::RunOptions opts;
    opts.argv0 = plan.dir + "/updater";
    opts.cwd = plan.dir;
    opts.env = kestsim::faketime_env(50);
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto run = kestsim::run(plan.dir + "/updater", {}, opts);
        out.codes.push_back(run.exit_code);
        if (verbose) std::printf("  run %d: exit %d %s\n", attempt + 1, run.exit_code, run.err.c_str());
        reboot();
        if (run.exit_code <= 0) break;
    }
    const std::string base = fs::path(r.dir).parent_path().string(), hda1 = load(r.dir + "/old/hda1.tgz");
    const Files old1 = load_files(r.dir + "/old/boot1"), old2 = load_files(r.dir + "/old/boot2");
    const Files new1 = load_files(base + "/moved/new/boot1"), new2 = new_boot2(base, plan.dir);
    const Files now1 = a.boot_files(1), now2 = a.boot_files(2);
    if (verbose) show_differences(now2, new2, old2);
    const bool staged_ok = decompressed ? staged_whole("/volume1/KestUpgrade.tar", load(r.dir + "/old/tar"))
                                        : staged_whole("/volume1/KestUpgrade.tar.gz", hda1);
    const bool backup_ok = backup_holds_old(old2), backup_left = kestsim::exists("/volume1/kestb@ckup");
    const int last = out.codes.back();
    if (last == 0 && now1 == new1 && now2 == new2 && staged_ok && !backup_left) {
        out.verdict = "new";
    } else if (last > 0 && now1 == old1 && now2 == old2 && backup_ok &&
               (kestsim::read_file(plan.dir + "/hda1.tgz") == hda1 || staged_ok)) {
        out.verdict = "old";
    } else {
        out.verdict = "BROKEN";
        std::ostringstream why;
        why << "exit " << last << ", boot1 new " << (now1 == new1) << " old " << (now1 == old1) << ", boot2 new "
            << (now2 == new2) << " old " << (now2 == old2) << ", archive staged " << staged_ok << ", backup "
            << (backup_left ? (backup_ok ? "left" : "HOLDS NEW FILES") : "gone");
        out.why = why.str();
    }
    if (::umount("/volume1") != 0) die("umount /volume1");
}

Outcome explore(const Recording &r, const State &s, const std::string &work, bool verbose)
{
    Outcome out;
    const std::string imgs = work + "/state";
    build_images(r, s, imgs);
    if (verbose) show_ops(r, s);
    check_file_systems(imgs, out, verbose);
    Loop loops[kDiskCount];
    for (int i = 0; i < kDiskCount; ++i) loops[i] = attach(imgs + "/" + kDisks[i].name, kDisks[i].device);
    rerun_and_judge(r, s, out, verbose);
    for (Loop &l : loops) detach(l);
    fs::remove_all(imgs);
    return out;
}

struct Options {
    std::string dir, replay, only;
    bool record = false;
    long sample = -1;
    int random_per_point = 1;
    unsigned seed = 1;
};

Options parse(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) die("missing value of " + a);
            return argv[++i];
        };
        if (a == "--dir")
            o.dir = next();
        else if (a == "--record")
            o.record = true;
        else if (a == "--sample")
            o.sample = std::stol(next());
        else if (a == "--random")
            o.random_per_point = std::stoi(next());
        else if (a == "--seed")
            o.seed = static_cast<unsigned>(std::stoul(next()));
        else if (a == "--replay")
            o.replay = next();
        else if (a == "--only")
            o.only = next();
        else
            die("usage: kestsim-crash-explore --dir DIR [--record] [--sample N] [--random K] [--seed S] [--replay ID]");
    }
    if (o.dir.empty()) die("--dir is required");
    return o;
}

// Each run recorded in a process of its own: nothing of one run's process reaches the next.
void record_all(const Options &o)
{
    for (const Variant &v : kVariants) {
        if (!o.only.empty() && o.only != v.name) continue;
        pid_t pid = ::fork();
        if (pid == 0) {
            record(o.dir, v);
            (void)std::fflush(nullptr);
            ::_exit(0);
        }
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid || status != 0) die(std::string("recording ") + v.name);
    }
}

// The states to explore: all, a seeded sample, or the one to replay.
std::vector<State> choose(const Options &o, const std::vector<Recording> &recs)
{
    std::vector<State> states;
    for (const Recording &r : recs) {
        auto more = derive(r, o.random_per_point, o.seed);
        size_t writes = 0, flushes = 0;
        for (const Op &op : r.ops) ++(op.kind == Op::write ? writes : flushes);
        std::printf("%s: %zu writes, %zu flushes, %zu states\n", r.name.c_str(), writes, flushes, more.size());
        states.insert(states.end(), more.begin(), more.end());
    }
    if (!o.replay.empty()) {
        auto it = std::find_if(states.begin(), states.end(), [&](const State &s) { return s.id == o.replay; });
        if (it == states.end()) die("no state " + o.replay);
        return {*it};
    }
    if (o.sample >= 0 && static_cast<size_t>(o.sample) < states.size()) {
        std::mt19937 rng(o.seed);
        std::shuffle(states.begin(), states.end(), rng);
        states.resize(static_cast<size_t>(o.sample));
        std::sort(states.begin(), states.end(), [](const State &a, const State &b) {
            return a.variant != b.variant ? a.variant < b.variant : a.point < b.point;
        });
    }
    return states;
}

// The table: a row per flush point (the states between the flush before it and it), the counts.
class Table {
public:
    void add(const State &s, const Recording &r, const Outcome &o)
    {
        size_t flush_point = s.point;
        while (flush_point < r.ops.size() && r.ops[flush_point].kind != Op::flush) ++flush_point;
        Row &row = rows_[{s.variant, flush_point}];
        for (Row *x : {&row, &total_}) {
            x->verdicts[o.verdict]++;
            x->states++;
            x->repaired += o.fsck_repaired > 0;
            x->unrepaired += o.fsck_failed > 0;
        }
        if (o.verdict == "BROKEN") broken_.push_back(s.id + ": " + o.why);
        std::string codes;
        for (int c : o.codes) codes += (codes.empty() ? "" : ",") + std::to_string(c);
        const char *fsck = o.fsck_failed ? "could not repair" : o.fsck_repaired ? "repaired" : "clean";
        std::printf("%-26s %-6s exit %-6s fsck %s\n", s.id.c_str(), o.verdict.c_str(), codes.c_str(), fsck);
        (void)std::fflush(stdout);
    }

    bool print(double secs, const Options &o) const
    {
        std::printf("\n%-13s %8s %7s %5s %5s %7s %8s %8s\n", "variant", "flush at", "states", "new", "old", "BROKEN",
                    "fsck-fix", "fsck-bad");
        for (const auto &entry : rows_) {
            const Row &row = entry.second;
            std::printf("%-13s %8zu %7d %5d %5d %7d %8d %8d\n", entry.first.first.c_str(), entry.first.second,
                        row.states, row.count("new"), row.count("old"), row.count("BROKEN"), row.repaired,
                        row.unrepaired);
        }
        std::printf("\nstates explored: %d in %.0f s; new %d, old %d, BROKEN %d; fsck repaired %d, could not "
                    "repair %d (seed %u, %d random subsets per flush point)\n",
                    total_.states, secs, total_.count("new"), total_.count("old"), total_.count("BROKEN"),
                    total_.repaired, total_.unrepaired, o.seed, o.random_per_point);
        for (const std::string &b : broken_) std::printf("BROKEN %s\n", b.c_str());
        return broken_.empty();
    }

private:
    struct Row {
        std::map<std::string, int> verdicts;
        int states = 0, repaired = 0, unrepaired = 0;
        int count(const char *v) const { return verdicts.count(v) ? verdicts.at(v) : 0; }
    };
    std::map<std::pair<std::string, size_t>, Row> rows_;
    Row total_;
    std::vector<std::string> broken_;
};

}  // namespace

int main(int argc, char **argv)
{
    const Options o = parse(argc, argv);
    if (!kestsim::inside()) {
        (void)std::fprintf(stderr, "crash-explore: SKIPPED: runs inside sim/kestsim\n");
        return 77;
    }
    const auto started = std::chrono::steady_clock::now();
    fs::create_directories(o.dir);
    make_node_dir();
    if (o.record) record_all(o);
    if (o.record && !o.only.empty()) return 0;  // one run recorded: the exploration follows apart
    std::vector<Recording> recs;
    for (const Variant &v : kVariants) recs.push_back(load_recording(o.dir, v.name));
    const std::vector<State> states = choose(o, recs);
    const std::string work = o.dir + "/work";
    fs::create_directories(work);
    Table table;
    for (const State &s : states) {
        const Recording &r =
            *std::find_if(recs.begin(), recs.end(), [&](const Recording &x) { return x.name == s.variant; });
        if (!o.replay.empty()) std::printf("state %s\n", s.id.c_str());
        table.add(s, r, explore(r, s, work, !o.replay.empty()));
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return table.print(secs, o) ? 0 : 1;
}
