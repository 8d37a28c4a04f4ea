// What the flash units share: the erase block of the flash being updated and the runner of the
// dd, rm and mkdir commands.
#ifndef KEST_FLASH_INTERNAL_H
#define KEST_FLASH_INTERNAL_H

#include <cstdint>
#include <span>
#include <string>

#include <kest/proc.h>

#include "core/updater.h"

namespace updt::flash {

// Set by the set-up of the partition information, used by the size adjustment.
extern uint32_t erase_block;

// The patch directory ("." before the command line has set the run's context).
inline std::string patch_dir() { return run_context() ? run_context()->patchDir : "."; }
// "<patch directory>/b@ckup" and the backup of one partition in it.
std::string backup_dir();
std::string backup_of(const char *partition);

// The commands as one shell line reads them: "A; B".
std::string line_of(std::span<const kest::Command> commands);
// Runs the commands in order with their argument vectors (no shell sees the names in them) up to
// the first that fails.  0, or -1 after logging the failure with the whole line.
int execute(std::span<const kest::Command> commands);
inline int execute(const kest::Command &command) { return execute(std::span{&command, 1}); }

// Blocks of `unit` bytes that `bytes` occupy, rounded up.
inline int64_t blocks_of(int64_t bytes, int64_t unit) { return (bytes + unit - 1) / unit; }

}  // namespace updt::flash

#endif
