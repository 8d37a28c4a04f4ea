// The record of the boot-partition backup, and the backup and restore of the first boot
// partition's GRUB files beside the second's images.
#include "boot_backup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>

#include <kest/log.h>
#include <kest/proc.h>
#include <kest/raii.h>

#include "boot.h"
#include "core/updater.h"

namespace updt {

namespace {

constexpr const char *kFactory = "kestboot1";

const char *word(BackupRecord::State s) { return s == BackupRecord::State::saved ? "saved" : "absent"; }

std::string key(std::string_view partition, std::string_view name)
{
    return std::string(partition) + " " + std::string(name);
}

}  // namespace

std::string backup_record_path(const std::string &dir) { return dir + "/.complete"; }

std::string BackupRecord::system_identity()
{
    // The installed system's version file: a reboot into another system changes it.
    std::ifstream in("/etc.defaults/VERSION", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    uint64_t h = 14695981039346656037ULL;
    for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return std::string("system ") + hex;
}

bool BackupRecord::of_this_system() const
{
    const std::string mine = system_identity();
    for (const std::string &line : lines_)
        if (line == mine) return true;
    return false;
}

void BackupRecord::start() { lines_ = {system_identity()}; }

std::string factory_backup_path(const UpdaterContext &ctx, std::string_view name)
{
    std::string flat{name};
    for (char &c : flat)
        if (c == '/') c = '_';
    return backup_dir(ctx) + "/" + kFactory + "." + flat;
}

bool sync_path(const std::string &path)
{
    kest::unique_fd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    return fd && ::fsync(fd.get()) == 0;
}

bool BackupRecord::load()
{
    lines_.clear();
    std::ifstream in(backup_record_path(dir_));
    if (!in) return false;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines_.push_back(line);
    return true;
}

BackupRecord::State BackupRecord::state(std::string_view partition, std::string_view name) const
{
    const std::string k = key(partition, name);
    for (const std::string &line : lines_) {
        const size_t space = line.find(' ');
        if (space == std::string::npos || line.compare(space + 1, std::string::npos, k) != 0) continue;
        return line.compare(0, space, "saved") == 0 ? State::saved : State::absent;
    }
    return State::unknown;
}

void BackupRecord::add(std::string_view partition, std::string_view name, State s)
{
    lines_.push_back(std::string(word(s)) + " " + key(partition, name));
}

bool BackupRecord::save() const
{
    const std::string path = backup_record_path(dir_), tmp = path + ".tmp";
    {
        kest::unique_fd fd{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644)};
        if (!fd) return false;
        std::string text;
        for (const std::string &line : lines_) text += line + "\n";
        if (KLIBCProcWrite(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
            ::fsync(fd.get()) != 0)
            return false;
    }
    return ::rename(tmp.c_str(), path.c_str()) == 0 && sync_path(dir_);
}

bool backup_factory_file(const UpdaterContext *ctx, const char *name)
{
    // Only a full update with a complete backup keeps the first partition's files.
    if (!ctx || ctx->groupUpdate) return true;
    BackupRecord record{backup_dir(*ctx)};
    if (!record.load()) return true;
    if (record.state(kFactory, name) != BackupRecord::State::unknown) return true;
    const std::string source = std::string(KEST_BOOT_MOUNT) + "/" + name, copy = factory_backup_path(*ctx, name);
    if (!exists(source)) {
        record.add(kFactory, name, BackupRecord::State::absent);
    } else {
        if (kest::run({"/bin/cp", "-f", source.c_str(), copy.c_str(), nullptr}) != 0 || !sync_path(copy)) {
            KLOGE("fail to backup images. %s", ("cp -f " + source + " " + copy).c_str());
            return false;
        }
        record.add(kFactory, name, BackupRecord::State::saved);
    }
    if (!record.save()) {
        KLOGE("failed to write the backup record %s [%m]", backup_record_path(backup_dir(*ctx)).c_str());
        return false;
    }
    return true;
}

bool restore_factory_files(const UpdaterContext &ctx)
{
    BackupRecord record{backup_dir(ctx)};
    if (!record.load()) return true;
    bool any = false;
    for (const char *name : {"boot/grub/grub.conf", "GRUB_VER"})
        any = any || record.state(kFactory, name) != BackupRecord::State::unknown;
    if (!any) return true;
    if (KESTFactoryPartitionMount() != 0) {
        KLOGE("fail to rollback flash (mount)");
        return false;
    }
    bool ok = true;
    for (const char *name : {"boot/grub/grub.conf", "GRUB_VER"}) {
        const std::string target = std::string(KEST_BOOT_MOUNT) + "/" + name;
        int rc = 0;
        switch (record.state(kFactory, name)) {
        case BackupRecord::State::saved:
            rc = kest::run({"/bin/cp", "-f", factory_backup_path(ctx, name).c_str(), target.c_str(), nullptr});
            KLOGE("Copying file [%s] as [%s], result[%d]", factory_backup_path(ctx, name).c_str(), target.c_str(), rc);
            break;
        case BackupRecord::State::absent:
            rc = ::unlink(target.c_str()) == 0 || errno == ENOENT ? 0 : -1;
            KLOGE("Removing file [%s], result[%d]", target.c_str(), rc);
            break;
        case BackupRecord::State::unknown:
            continue;
        }
        if (rc != 0) {
            KLOGE("Restore [%s] fail, remove it from kestboot", name);
            ok = false;
        }
    }
    KESTFactoryPartitionUmount();
    return ok;
}

}  // namespace updt
