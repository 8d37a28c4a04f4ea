// What the user interface reads of an updater run: the process exit code and the stage letter of
// the progress record ("<stage>:<value>:"), whose value is the negated exit code after a failure.
#ifndef KEST_UPDATER_EXIT_CODES_H
#define KEST_UPDATER_EXIT_CODES_H

#include "updater.h"

namespace updt {

// The exit codes of the updater's runs (the full update, the pre-check, the version checks).
enum class ExitCode : int {
    ok = 0,  // the run did what it was asked to do
    no_saved_dir = 1,  // the current directory cannot be opened to come back to it
    dir_not_restored = 2,  // the directory current at the start cannot be entered again
    no_patch_dir = 3,  // the patch directory cannot be entered
    root_not_mounted = 5,  // the installer cannot mount the disk's root partition
    bad_system_version = 6,  // the installed system's VERSION is incomplete or invalid
    bad_patch_version = 7,  // the patch's VERSION is missing, incomplete or invalid
    no_system_unique = 8,  // the installed system names no model ("unique")
    no_patch_unique = 9,  // the patch names no model ("unique")
    build_not_newer = 10,  // the patch's build is not newer than the installed one
    model_mismatch = 12,  // the patch is for another model
    major_too_old = 13,  // the system or the patch has a major version below 2
    boot_backup_failed = 15,  // the boot-partition files cannot be backed up
    no_room = 16,  // the system partition or the volumes cannot hold the patch
    images_not_installed = 16,  // the new boot-partition files cannot be installed
    boot_prepare_failed = 19,  // the boot loader's script cannot run or the patch's boot files are unreadable
    system_too_old = 20,  // the system must take an intermediate release first (told in the message file)
    boot_failed = 21,  // the boot partitions are taken, cannot be mounted or do not verify
    bad_option = 21,  // the command line has an option error (progress value only; the run exits with -1)
    not_staged = 26,  // the system archive cannot be staged on the update volume
    host_too_old = 59,  // pre-check: the hosting appliance's system is too old
    host_unreachable = 60,  // pre-check: the hosting appliance cannot be asked or answers nothing usable
    recovery_patch_failed = 61,  // the recovery patch cannot be made on a dual-head platform
    precheck_reported = 62,  // pre-check: blocked, a warning to read, or the check could not run
    host_package_too_old = 63,  // pre-check: the host's virtualization package is too old
};

// The stage letters of the progress record.
enum class Stage : char {
    start = 'A',  // start-up, option errors and the checks before the update
    boot = 'P',  // the boot-partition update
    staging = 'C',  // staging the patch and the actions after the update
    done = 'R',  // the update has ended well
    done_s = 'S',  // the update has ended well, started with -s
};

constexpr int code(ExitCode c) { return static_cast<int>(c); }
constexpr char letter(Stage s) { return static_cast<char>(s); }

// A progress record of the stage; the record of a failure carries the negated exit code.
inline void set_progress(Stage s, int value) { UPDTSetProgress(letter(s), value); }
inline void set_failed(Stage s, int exit_code) { UPDTSetProgress(letter(s), -exit_code); }
inline void set_failed(Stage s, ExitCode c) { set_failed(s, code(c)); }

}  // namespace updt

#endif
