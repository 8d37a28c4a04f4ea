// What the parts of one updater run share.
#ifndef KEST_UPDATER_INTERNAL_H
#define KEST_UPDATER_INTERNAL_H

#include <unistd.h>

#include <string>

#include <kest/list.h>

#include "updater.h"

namespace updt {

// The run's context (set by the command line) and the patch directory's absolute path.
UpdaterContext *context();
void set_context(UpdaterContext *ctx);
inline const char *patch_dir() { return context()->patchDir; }
// "<volume>/kestb@ckup"
std::string backup_dir();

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

}  // namespace updt

#endif
