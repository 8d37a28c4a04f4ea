// The backup of the boot-partition files on the update volume and its record.  The record is
// written, synced, last: it exists only for a complete backup, and names each file it holds and
// each that did not exist on its partition.  Until the update ends, it is the state before any
// new file was installed, also across runs that were interrupted.
#ifndef KEST_BOOT_BACKUP_H
#define KEST_BOOT_BACKUP_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/updater.h"

namespace updt {

class BackupRecord {
public:
    enum class State { unknown, saved, absent };

    // The record of the backup directory `dir` ("<volume>/kestb@ckup").
    explicit BackupRecord(std::string dir) : dir_(std::move(dir)) {}
    // Reads "<dir>/.complete": false when there is no complete backup.
    bool load();
    // What the record says of a file of a partition ("kestboot1", "kestboot2").
    State state(std::string_view partition, std::string_view name) const;
    void add(std::string_view partition, std::string_view name, State s);
    // A new record of the system installed now; a loaded record is of it only when it says so (a
    // record kept from before a reboot into another system describes boot files that are gone).
    void start();
    bool of_this_system() const;
    // Writes the record through a synced temporary file renamed over it, then syncs the directory.
    bool save() const;

private:
    static std::string system_identity();
    std::string dir_;
    std::vector<std::string> lines_;
};

// The record's path; removed first when the backup goes, so a removal cut short leaves no record.
std::string backup_record_path(const std::string &dir);
// fsync of a file or directory by its path.
bool sync_path(const std::string &path);
// Where a file of the first boot partition is kept in the backup directory.
std::string factory_backup_path(const UpdaterContext &ctx, std::string_view name);

// Before a file of the first boot partition (mounted at the boot mount point) is written during a
// full update whose backup is complete: its backup, unless the record has it already.  True when
// it may be written.
// Nothing to keep without a run context.
bool backup_factory_file(const UpdaterContext *ctx, const char *name);
// The rollback of the first boot partition's files that the record holds (mounts it).
bool restore_factory_files(const UpdaterContext &ctx);

}  // namespace updt

#endif
