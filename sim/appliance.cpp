#include <kestsim/appliance.h>

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace kestsim {

namespace {

namespace fs = std::filesystem;
constexpr const char *kScratch = "/run/.kestsim-view";

// Bytes that look like a binary but compress a little, different for every name.
std::string content(const std::string &name, size_t bytes)
{
    std::string s(bytes, '\0');
    uint32_t x = 2166136261u;
    for (char c : name) x = (x ^ static_cast<unsigned char>(c)) * 16777619u;
    for (size_t i = 0; i < bytes; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>((i % 7 == 0) ? (x >> 24) : (i & 0x3F));
    }
    return s;
}

void must(bool ok, const std::string &what)
{
    if (!ok) throw std::runtime_error("appliance: " + what);
}

// Runs `fill` with the device mounted at the scratch directory.
template <typename F>
void with_mounted(const std::string &device, F fill, unsigned long flags = 0)
{
    make_dirs(kScratch);
    must(::mount(device.c_str(), kScratch, "ext2", flags, nullptr) == 0, "mount " + device);
    try {
        fill(std::string(kScratch));
    } catch (...) {
        ::umount(kScratch);
        throw;
    }
    ::umount(kScratch);
}

std::string version_file(int major, int minor, int build, const std::string &product)
{
    return "majorversion=\"" + std::to_string(major) + "\"\nminorversion=\"" + std::to_string(minor) +
           "\"\nbuildphase=\"0\"\nproductversion=\"" + product + "\"\nbuildnumber=\"" + std::to_string(build) + "\"\n";
}

}  // namespace

Appliance::Appliance(SystemSpec sys) : sys_(std::move(sys))
{
    make_dirs("/etc.defaults");
    write_file("/etc.defaults/VERSION", version_file(sys_.major, sys_.minor, sys_.build, sys_.product));
    write_file("/etc.defaults/kestinfo.conf",
               "unique=\"" + sys_.unique + "\"\nsupportraid=\"" + (sys_.raid ? "yes" : "no") + "\"\n");
    write_file("/proc/sys/kernel/kest_hw_version", "KXM-j1821\n");
    make_dirs("/volume1");
    if (sys_.volume_device.empty())
        must(::mount("tmpfs", "/volume1", "tmpfs", 0, ("size=" + sys_.volume_size).c_str()) == 0, "mount /volume1");
    else
        must(::mount(sys_.volume_device.c_str(), "/volume1", "ext4", 0, nullptr) == 0, "mount /volume1");
    if (!sys_.lay_out_disks) return;
    with_mounted("/dev/kestboot2", [](const std::string &m) {
        write_file(m + "/zImage", content("old zImage", size_t{48} * 1024));
        write_file(m + "/rd.gz", content("old rd.gz", size_t{96} * 1024));
        write_file(m + "/grub_cksum.kest", "old grub checksums\n");
        write_file(m + "/checksum.kest", "old list\n");
    });
    const int grub = sys_.grub_version;
    with_mounted("/dev/kestboot1", [grub](const std::string &m) {
        write_file(m + "/GRUB_VER", "GRUB_VERSION=\"" + std::to_string(grub) + "\"\n");
        make_dirs(m + "/boot/grub");
        write_file(m + "/boot/grub/grub.conf", "old grub configuration\n");
    });
}

Appliance::~Appliance()
{
    if (keep_) return;
    ::umount("/tmpRoot");
    ::umount("/tmp/bootmnt");
    ::umount2("/volume1", MNT_DETACH);
}

void Appliance::make_patch(const PatchSpec &patch)
{
    patch_ = patch;
    // The build's output, laid out as a patch by the patch builder.
    const std::string from = "/tmp/kestsim-patch-images", version = "/tmp/kestsim-patch-VERSION", archive = "/tmp/hda1";
    remove_tree(from);
    make_dirs(from);
    write_file(from + "/zImage", content("new zImage", size_t{64} * 1024));
    write_file(from + "/rd.gz", content("new rd.gz", size_t{128} * 1024));
    write_file(from + "/grub_cksum.kest", "new grub checksums\n");
    write_file(from + "/grub.conf", "new grub configuration\n");
    write_file(from + "/GRUB_VER", "GRUB_VERSION=\"" + std::to_string(patch.grub_version) + "\"\n");
    const std::string kb = std::to_string(patch.extract_kb);
    write_file(version, "unique=\"" + patch.unique + "\"\n" +
                            version_file(patch.major, patch.minor, patch.build, patch.product) + "extractsize=\"" + kb +
                            "\"\npackageextractsize=\"" + kb + "\"\nindexdbextractsize=\"" + kb +
                            "\"\nkesthdpackimgextractsize=\"" + kb + "\"\n");
    const std::string tree = "/tmp/kestsim-patch-root";
    remove_tree(tree);
    if (patch.root_tree) {
        make_dirs(tree + "/etc.defaults");
        make_dirs(tree + "/usr/kest");
        write_file(tree + "/etc.defaults/VERSION", version_file(patch.major, patch.minor, patch.build, patch.product));
        write_file(tree + "/usr/kest/system.bin", content("system archive", patch.archive_kb * 1024));
    } else {
        write_file(archive, content("system archive", patch.archive_kb * 1024));
    }
    remove_tree(patch.dir);  // a second patch replaces the first
    make_dirs(fs::path(patch.dir).parent_path());
    const std::string updater = patch.updater.empty() ? bin_dir() + "/updater" : patch.updater;
    std::vector<std::string> args{"create", "--from", from, "--version-file", version, "--updater", updater};
    if (patch.root_tree) {
        args.insert(args.end(), {"--tar", tree, "--level", "1"});
    } else {
        args.insert(args.end(), {"--archive", archive, "--xz", "--level", "1"});
    }
    args.insert(args.end(), {"-o", patch.dir});
    RunResult r = run(bin_dir() + "/kestpatch", args);
    must(r.exit_code == 0, "kestpatch create: " + r.err);
    remove_tree(from);
    remove_tree(tree);
    fs::remove(version);
    fs::remove(archive);
}

RunResult Appliance::update(const std::vector<std::string> &args, bool fast)
{
    RunOptions opts;
    opts.argv0 = patch_.dir + "/updater";
    opts.cwd = patch_.dir;
    if (fast) opts.env = faketime_env(50);
    return run(patch_.dir + "/updater", args, opts);
}

std::map<std::string, std::string> Appliance::files_on(const std::string &device, const std::string &dir)
{
    std::map<std::string, std::string> files;
    with_mounted(
        device,
        [&](const std::string &m) {
            const fs::path root = fs::path(m) / dir;
            if (!fs::exists(root)) return;
            for (const auto &e : fs::recursive_directory_iterator(root)) {
                if (!e.is_regular_file()) continue;
                files[fs::relative(e.path(), root).string()] = read_file(e.path().string()).value_or("");
            }
        },
        MS_RDONLY);
    return files;
}

std::map<std::string, std::string> Appliance::boot_files(int partition)
{
    auto files = files_on(partition == 1 ? "/dev/kestboot1" : "/dev/kestboot2", ".");
    files.erase("lost+found");
    return files;
}

std::map<std::string, std::string> Appliance::system_files(const std::string &dir) { return files_on("/dev/md0", dir); }

}  // namespace kestsim
