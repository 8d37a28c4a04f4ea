// What the parts of one updater run share.
#ifndef KEST_UPDATER_INTERNAL_H
#define KEST_UPDATER_INTERNAL_H

#include <sys/types.h>
#include <unistd.h>

#include <string>

#include <kest/list.h>
#include <kest/raii.h>

#include "updater.h"

namespace updt {

// The context main() registered for the run (null before).  The flow and its phases receive the
// context as an argument; only the C functions whose fixed interface takes none obtain it here,
// once at their entry, and hand it on.
const UpdaterContext *run_context();
void register_run_context(const UpdaterContext *ctx);
// "<volume>/kestb@ckup"
std::string backup_dir(const UpdaterContext &ctx);
// Unmounts a mount point: "/bin/umount -f" in the installer, "-R" otherwise; the command's exit
// code.
int umount(const char *mountPoint, bool networkInstall);

inline bool exists(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }

// A string list freed with its scope; `p` (null when the list could not be made) is the pointer
// whose address the growing list functions take.
struct List {
    SzList *p;
    explicit List(int size) : p(KLIBCSzListAlloc(size)) {}
    ~List() { KLIBCSzListFree(p); }
    List(const List &) = delete;
    List &operator=(const List &) = delete;
};

// A new, empty file of this process's own at `path` (a fixed name in /tmp): whatever is there is
// removed first, then the file is created exclusively, links never followed (errno set when the
// descriptor is not valid).  Later opens of the name find this file: in the sticky /tmp no other
// user can remove or replace it.
kest::unique_fd create_private(const char *path, mode_t mode = 0666);
// The same as a write stream; null (errno set) when it cannot be made.
kest::unique_file open_private(const char *path, mode_t mode = 0666);
// Makes sure a fixed name in /tmp that a key-value writer then rewrites holds a regular file of
// root's with one link (an empty one is created when the name is free; a link, FIFO or another
// user's file is removed first).  False (KERR_OPEN_FAILED recorded) when that cannot be done.
bool own_fixed_file(const char *path);

}  // namespace updt

#endif
