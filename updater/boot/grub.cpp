// The boot loader's configuration on the first boot partition, replaced when the installed build
// and the GRUB versions of the partition and of the patch say so; five attempts.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <kest/err.h>
#include <kest/file.h>
#include <kest/log.h>
#include <kest/proc.h>
#include <kest/raii.h>

#include "boot.h"
#include "boot_backup.h"
#include "boot_update.h"
#include "cksum/cksum.h"
#include "core/updater.h"

using updt::backup_factory_file;
using updt::exists;

namespace {

constexpr int kAttempts = 5;
constexpr int kUnknownOld = 9999;
constexpr int kNoGrubConf = 15231;
constexpr long kAlwaysReplaceUpTo = 15230;

// A GRUB version counts from 1 to 99.
int grub_version(const char *path, int otherwise, bool &read)
{
    char text[64] = {};
    read = KLIBCFileGetKeyValue(path, "GRUB_VERSION", text, sizeof text, 0) > 0;
    if (!read) return otherwise;
    long v = std::strtol(text, nullptr, 10);
    return v >= 1 && v <= 99 ? static_cast<int>(v) : otherwise;
}

// What a GRUB file of the patch holds (the file a link leads to) matches its line in the patch's
// list (when the list names it).
bool checked(const char *name)
{
    char real[PATH_MAX];
    if (!::realpath(name, real)) {
        KLOGE("%s does not lead to a file [%m]", name);
        return false;
    }
    int rc = CksumCheckEntry(".", name, real);
    if (rc == 0 || rc == KERR_KEY_NOT_FOUND) return true;
    KLOGE("%s does not match its line in %s [0x%04X]", name, KEST_CHECKSUM_LIST, rc);
    return false;
}

// "cp -af" as a file: the contents a link points to, never the link itself.
int copy_file(const char *source, const char *target)
{
    return kest::run({"/bin/cp", "-fL", "--preserve=mode,timestamps", source, target, nullptr});
}

}  // namespace

extern "C" int KESTHwVersionGet(char *buf, int len)
{
    if (!buf || len < 1) return -1;
    kest::unique_file f{std::fopen("/proc/sys/kernel/kest_hw_version", "re")};
    if (!f) return -1;
    std::memset(buf, 0, static_cast<size_t>(len));
    if (!KLIBCProcFgets(buf, len, f.get())) return -1;
    if (char *j = std::strstr(buf, "-j")) *j = '\0';
    return 0;
}

namespace {

// The GRUB version of the mounted first boot partition.  A partition without a version file gets
// the patch's when that can be kept in the backup first; kUnknownOld when it cannot be told.
int read_factory_grub_version(const UpdaterContext *ctx)
{
    const std::string path = std::string(KEST_BOOT_MOUNT) + "/GRUB_VER";
    if (!exists(path)) {
        KLOGE("GRUB version file %s does not exist", path.c_str());
        if (!exists("GRUB_VER")) {
            KLOGE("new GRUB version file does not exist");
            return kUnknownOld;
        }
        if (!checked("GRUB_VER") || !backup_factory_file(ctx, "GRUB_VER")) return kUnknownOld;
        copy_file("GRUB_VER", path.c_str());
    }
    bool read = false;
    const int version = grub_version(path.c_str(), kUnknownOld, read);
    if (!read) KLOGE("Failed to get old GRUB version");
    return version;
}

// The same with the first boot partition mounted for it.
int factory_grub_version(const UpdaterContext *ctx)
{
    int version = kUnknownOld;
    if (KESTFactoryPartitionMount() != 0)
        KLOGE("Failed to mount factory partition");
    else
        version = read_factory_grub_version(ctx);
    KESTFactoryPartitionUmount();  // also after a failed mount: whatever occupies the mount point goes
    return version;
}

// The patch's GRUB version, -1 when it has none.
int patch_grub_version()
{
    if (!exists("GRUB_VER")) {
        KLOGE("GRUB version file does not exist");
        return -1;
    }
    bool read = false;
    const int version = grub_version("GRUB_VER", -1, read);
    if (!read) KLOGE("Failed to get build number");
    return version;
}

// The patch's grub.conf on the mounted first boot partition: 0, or -1 (logged).
int replace_grub_conf(const UpdaterContext *ctx)
{
    const std::string lines = std::string("/tmp/") + KEST_CHECKSUM_LIST + ".boot1";
    int rc = !updt::create_private(lines.c_str())
                 ? 2  // as a shell reports a redirection it cannot open
                 : kest::run({"/bin/grep", "-i", "grub.conf", KEST_CHECKSUM_LIST, nullptr},
                             {nullptr, lines.c_str(), true, false});
    if (rc != 0) {
        KLOGE("Failed to get checksum of %s, Error[%d]", "grub.conf", rc);
        return -1;
    }
    const std::string dir = std::string(KEST_BOOT_MOUNT) + "/boot/grub/";
    kest::run({"/bin/mkdir", "-p", dir.c_str(), nullptr});
    if (!checked("grub.conf") || !backup_factory_file(ctx, "boot/grub/grub.conf"))
        rc = -1;
    else
        rc = copy_file("grub.conf", dir.c_str());
    if (rc != 0) {
        KLOGE("Failed to update GRUB, Error[%d]", rc);
        return -1;
    }
    return 0;
}

int grub_update(const UpdaterContext *ctx)
{
    const bool have_conf = exists("grub.conf");
    if (!have_conf) KLOGE("GRUB upgrade needed file %s does not exist", "grub.conf");
    char hw[32];
    if (KESTHwVersionGet(hw, sizeof hw) != 0) {
        KLOGE("Failed to get HW version");
        return 0;
    }
    char build[1024] = {};
    if (KLIBCFileGetKeyValue("/etc.defaults/VERSION", "buildnumber", build, sizeof build, 0) <= 0) {
        KLOGE("Failed to get build number");
        return 0;
    }
    const int old_version = have_conf ? factory_grub_version(ctx) : kNoGrubConf;
    const int new_version = patch_grub_version();
    const long installed = std::strtol(build, nullptr, 10);
    if (KESTFactoryPartitionMount() != 0) {
        KLOGE("Failed to mount factory partition");
        return -1;
    }
    int result = 0;
    if (!(installed > kAlwaysReplaceUpTo && old_version >= new_version)) result = replace_grub_conf(ctx);
    KESTFactoryPartitionUmount();
    return result;
}

}  // namespace

extern "C" int KESTGrubUpdate(void) { return grub_update(updt::run_context()); }

int updt::factory_update(const UpdaterContext *ctx)
{
    int result = -1;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        result = grub_update(ctx);
        if (result == 0) break;
        KLOG(LOG_INFO, "failed to update factory partition, retry %d", attempt);
    }
    KESTFactoryPartitionUmount();
    return result;
}

extern "C" int KESTFactoryUpdate(void) { return updt::factory_update(updt::run_context()); }

extern "C" int KESTFactoryVerifyPatch(int mask)
{
    if (mask == 0) {
        KLOGOP("invalid parameters.");
        return -1;
    }
    const std::string grub = std::string(KEST_BOOT_MOUNT) + "/boot/grub/";
    if (((mask & 1) && CksumCheckDir(grub.c_str()) != 0) || (mask >= 2 && CksumCheckDir(KEST_BOOT_MOUNT) != 0)) {
        KLOGOP("fail to verify checksum.");
        return -1;
    }
    return 0;
}
