// kestsim-pair: the pieces of the pair upgrade scenario (sim/cluster/pair-scenario) that are
// easier in C++: each runs in the node whose namespaces it is started in.
//
//   kestsim-pair layout BUILD PRODUCT NEW_BUILD NEW_PRODUCT [damaged]
//                                           a fresh appliance on version BUILD (boot and system
//                                           partitions made anew, /volume1 mounted and kept) and
//                                           the update patch to NEW_BUILD in /volume1/@autoupdate,
//                                           its archive a root tree; "damaged" spoils the patch's
//                                           kernel image after its checksum list was written
//   kestsim-pair first-boot                 what the new system's first boot does with what the
//                                           update left: the boot partition checked against its
//                                           checksum list, the staged archive unpacked onto /
//   kestsim-pair standby NODE_TYPE          HACrmStandby; prints its result
//   kestsim-pair online NODE_TYPE           HACrmNodeOnline; prints its result
//   kestsim-pair watch FILE HOLDER_PID      samples every 100 ms where the pair's Dummy resources
//                                           run (their state files on each node: this node's
//                                           /var/run, the other's through HOLDER_PID's root) and
//                                           appends "MS WHERE COUNT" to FILE whenever the place of
//                                           the service (IP) or the number of resources running
//                                           twice changes; until SIGTERM
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <kest/ha.h>
#include <kest/ha_crm.h>
#include <kestsim/appliance.h>
#include <kestsim/testkit.h>

#include "cksum/cksum.h"

namespace {

namespace fs = std::filesystem;

int usage()
{
    (void)std::fprintf(stderr, "usage: kestsim-pair layout|first-boot|standby|online|watch ...\n");
    return 2;
}

int layout(char **argv, bool damaged)
{
    for (const auto &[device, label] : {std::pair{"/dev/kestboot1", "kestboot1"},
                                        std::pair{"/dev/kestboot2", "kestboot2"}, std::pair{"/dev/md0", "system"}}) {
        kestsim::RunResult r = kestsim::run("/usr/sbin/mkfs.ext2", {"-q", "-F", "-L", label, device});
        if (r.exit_code != 0) {
            (void)std::fprintf(stderr, "kestsim-pair: mkfs %s: %s", device, r.err.c_str());
            return 1;
        }
    }
    kestsim::SystemSpec sys;
    sys.build = std::atoi(argv[0]);
    sys.product = argv[1];
    kestsim::Appliance appliance(sys);
    appliance.keep();
    kestsim::PatchSpec patch;
    patch.build = std::atoi(argv[2]);
    patch.product = argv[3];
    patch.root_tree = true;
    appliance.make_patch(patch);
    if (damaged) {
        const std::string image = patch.dir + "/zImage";
        std::string bytes = kestsim::read_file(image).value_or("");
        if (bytes.empty()) return 1;
        bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5A);
        kestsim::write_file(image, bytes);
    }
    return 0;
}

int first_boot()
{
    constexpr const char *kBoot = "/run/.first-boot";
    kestsim::make_dirs(kBoot);
    if (::mount("/dev/kestboot2", kBoot, "ext2", MS_RDONLY, nullptr) != 0) {
        std::perror("kestsim-pair: mount /dev/kestboot2");
        return 1;
    }
    const int checked = CksumCheckDir(kBoot);
    ::umount(kBoot);
    if (checked != 0) {
        (void)std::fprintf(stderr, "kestsim-pair: the boot partition does not match its checksum list (%d)\n", checked);
        return 1;
    }
    for (const char *name : {"/volume1/KestUpgrade.tar", "/volume1/KestUpgrade.tar.gz"}) {
        if (!kestsim::exists(name)) continue;
        kestsim::RunResult r = kestsim::run("/usr/bin/tar", {"-xf", name, "-C", "/"});
        if (r.exit_code != 0) {
            (void)std::fprintf(stderr, "kestsim-pair: unpacking %s: %s", name, r.err.c_str());
            return 1;
        }
        fs::remove(name);
        fs::remove("/volume1/checksum.kest");
        std::printf("boot partition checked, %s unpacked\n", name);
        return 0;
    }
    (void)std::fprintf(stderr, "kestsim-pair: no staged system archive on /volume1\n");
    return 1;
}

volatile sig_atomic_t stop_watching = 0;

int watch(const char *file, const char *holder)
{
    (void)::signal(SIGTERM, [](int) { stop_watching = 1; });
    const std::string other = std::string("/proc/") + holder + "/root/var/run/";
    const char *resources[] = {HA_RES_IP,        HA_RES_DRBD,     HA_RES_DUMMY_START,    HA_RES_DUMMY_END,
                               HA_RES_CONF_SYNC, HA_RES_INFO_SET, HA_RES_CHECKPOINT_LAST};
    FILE *out = std::fopen(file, "ae");
    if (!out) return 1;
    std::string last;
    int last_twice = -1;
    auto next = std::chrono::steady_clock::now();
    while (!stop_watching) {
        int twice = 0;
        std::string where;
        for (const char *r : resources) {
            const std::string state = std::string("Dummy-") + r + ".state";
            const bool a = kestsim::exists("/var/run/" + state), b = kestsim::exists(other + state);
            twice += a && b;
            if (std::strcmp(r, HA_RES_IP) == 0) where = a && b ? "both" : a ? "node-a" : b ? "node-b" : "none";
        }
        if (where != last || twice != last_twice) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
            (void)std::fprintf(out, "%lld %s %d\n", static_cast<long long>(ms), where.c_str(), twice);
            (void)std::fflush(out);
            last = where;
            last_twice = twice;
        }
        next += std::chrono::milliseconds(100);
        std::this_thread::sleep_until(next);
    }
    return std::fclose(out) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) return usage();
    const std::string what = argv[1];
    try {
        if (what == "layout" && (argc == 6 || argc == 7))
            return layout(argv + 2, argc == 7 && std::strcmp(argv[6], "damaged") == 0);
        if (what == "first-boot" && argc == 2) return first_boot();
        if (what == "standby" && argc == 3) {
            std::printf("%d\n", HACrmStandby(std::atoi(argv[2])));
            return 0;
        }
        if (what == "online" && argc == 3) {
            std::printf("%d\n", HACrmNodeOnline(std::atoi(argv[2])));
            return 0;
        }
        if (what == "watch" && argc == 4) return watch(argv[2], argv[3]);
    } catch (const std::exception &e) {
        (void)std::fprintf(stderr, "kestsim-pair: %s\n", e.what());
        return 1;
    }
    return usage();
}
