// Writes one layer of a service's configuration through a temporary file and a rename.
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <kest/log.h>
#include <kest/raii.h>
#include <kest/service.h>
#include <kest/volume.h>

#include "servicecfg_internal.h"

namespace kest::servicecfg {

bool keep_broken(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    const std::string moved = move_to_error_dir(path, slash ? slash + 1 : path, true);
    if (moved.empty()) return false;
    KLOGE("Move broken file [%s] to [%s]", path, moved.c_str());
    return true;
}

int store_level(const char *service, json_object *object, int level)
{
    if (!service || !object) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    char path[4095];
    if (KLIBCServiceCfgConfigPathGet(level, service, path, sizeof path) != 0) return -1;
    char dir_copy[4095];
    (void)std::snprintf(dir_copy, sizeof dir_copy, "%s", path);  // same size: fits
    const char *dir = ::dirname(dir_copy);
    if (!dir) {
        KLOGE("faild to get dir path [%s]", path);
        return -1;
    }
    if (KESTFSMkdirP(dir, nullptr, 1, 0, 0, 0755) != 0 && errno != EEXIST) {
        KLOGE("KESTFSMkdirP(%s) failed. " KERR_TRIPLE_FMT " (%m)", dir, KERR_TRIPLE_ARGS);
        return -1;
    }
    char tmp[4200];
    (void)std::snprintf(tmp, sizeof tmp, "%s.XXXXXX", path);  // larger than path: fits
    kest::unique_fd fd{::mkostemp(tmp, O_CLOEXEC)};
    if (!fd) {
        KERR(KERR_OPEN_FAILED);
        return -1;
    }
    kest::scope_exit remove_tmp{[&] { ::unlink(tmp); }};
    if (json_object_to_fd(fd.get(), object, JSON_C_TO_STRING_PRETTY) != 0 || ::fsync(fd.get()) != 0) {
        KERR(KERR_WRITE_FAILED);
        return -1;
    }
    fd.reset();
    // A file of this level that does not parse was read as empty; it is the administrator's text
    // all the same, and goes into the error directory rather than under the new file.
    struct stat st {};
    if (::stat(path, &st) == 0 && S_ISREG(st.st_mode) && !json_ptr{json_object_from_file(path)} && !keep_broken(path)) {
        KERR(KERR_RENAME_FAILED);
        return -1;
    }
    if (std::rename(tmp, path) != 0) {
        KERR(KERR_RENAME_FAILED);
        return -1;
    }
    remove_tmp.dismiss();
    if (::chmod(path, 0644) != 0) {
        KLOGE("Fail to chmod [%s]. errno=%m", path);
        return -1;
    }
    return 0;
}

}  // namespace kest::servicecfg
