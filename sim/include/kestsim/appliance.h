// A whole appliance and an update patch for it, described in a few lines, for scenario tests and
// the demo.  Runs inside the simulated appliance with the boot-partitions and system-partition
// hooks.
#ifndef KESTSIM_APPLIANCE_H
#define KESTSIM_APPLIANCE_H

#include <map>
#include <string>
#include <vector>

#include <kestsim/testkit.h>

namespace kestsim {

struct SystemSpec {
    int major = 7, minor = 2, build = 69057;
    std::string product = "7.2.1";
    std::string unique = "kxm_x86_64_ds1821p";
    bool raid = true;
    int grub_version = 2;  // on the first boot partition
    std::string volume_size = "64m";  // tmpfs at /volume1
    std::string volume_device;  // when set, the ext4 file system on it is /volume1 instead
    bool lay_out_disks = true;  // false: the disks are kept as they are (the appliance starts again)
};

struct PatchSpec {
    int major = 7, minor = 2, build = 72806;
    std::string product = "7.2.2";
    std::string unique = "kxm_x86_64_ds1821p";
    int grub_version = 3;
    size_t archive_kb = 512;  // the system archive's content before compression
    long long extract_kb = 1024;  // "extractsize" and the package sizes in VERSION
    std::string dir = "/volume1/@autoupdate";
    // The system archive as a real root tree (a tar holding the new etc.defaults/VERSION, which a
    // first boot unpacks onto the root) in place of sample bytes.
    bool root_tree = false;
    // The updater the patch carries; empty: the build's.
    std::string updater;
};

class Appliance {
public:
    explicit Appliance(SystemSpec sys = {});
    ~Appliance();
    Appliance(const Appliance &) = delete;
    Appliance &operator=(const Appliance &) = delete;

    // Leaves the appliance laid out when this object goes (its volume stays mounted).
    void keep() { keep_ = true; }

    // Lays out a patch directory with the updater copy, images, VERSION, hda1.tgz (xz), GRUB
    // files and a correct checksum.kest.
    void make_patch(const PatchSpec &patch = {});

    // Runs the updater as the upgrade machinery does: argument zero in the patch directory,
    // working directory there.  `fast` runs it on a fast clock (libfaketime) for the pauses.
    RunResult update(const std::vector<std::string> &args = {}, bool fast = true);

    // The files of a boot partition (1 or 2), name -> content, read through a mount.
    std::map<std::string, std::string> boot_files(int partition);
    // The files under the system partition's directory.
    std::map<std::string, std::string> system_files(const std::string &dir);

    const SystemSpec &system() const { return sys_; }
    const PatchSpec &patch() const { return patch_; }

private:
    std::map<std::string, std::string> files_on(const std::string &device, const std::string &dir);
    SystemSpec sys_;
    PatchSpec patch_;
    bool keep_ = false;
};

}  // namespace kestsim

#endif
