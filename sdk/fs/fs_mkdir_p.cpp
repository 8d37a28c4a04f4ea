// mkdir -p with an owner and an exact mode for the directories it creates.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <kest/log.h>
#include <kest/raii.h>
#include <kest/volume.h>

namespace {

class UmaskFor {
public:
    explicit UmaskFor(bool zero) : active_(zero), old_(zero ? ::umask(0) : 0) {}
    ~UmaskFor()
    {
        if (active_) ::umask(old_);
    }

private:
    bool active_;
    mode_t old_;
};

// What the walk gives each directory it creates.
struct NewDirs {
    mode_t mode;
    bool own;  // chown to owner and group
    uid_t owner;
    gid_t group;
};

// uid and gid -1 each mean the process's own (and both -1: no chown); mode -1 means 0777 under the
// process's umask, any other mode is taken exactly.
NewDirs new_dirs(uid_t uid, gid_t gid, int mode)
{
    return NewDirs{mode != -1 ? static_cast<mode_t>(mode) : 0777,
                   !(uid == static_cast<uid_t>(-1) && gid == static_cast<gid_t>(-1)),
                   uid == static_cast<uid_t>(-1) ? ::geteuid() : uid,
                   gid == static_cast<gid_t>(-1) ? ::getegid() : gid};
}

// One prefix of the path, `dir`, made a directory: an existing directory is kept, anything else
// in its place is removed first when `replace` is set and refused otherwise (EEXIST for the last
// component, ENOTDIR before it).  0, or -1 with the failure recorded.
int make_dir(const char *dir, bool last, bool replace, const NewDirs &how)
{
    struct stat st {};
    if (::stat(dir, &st) == 0) {
        if (S_ISDIR(st.st_mode)) return 0;
        if (!replace) {
            errno = last ? EEXIST : ENOTDIR;
            KERR(last ? KERR_EXISTS : KERR_NOT_DIRECTORY);
            return -1;
        }
        ::unlink(dir);
    }
    if (::mkdir(dir, how.mode) != 0) {
        // Another process may have created it meanwhile.
        if (errno == EEXIST && ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
        KERR(KERR_MKDIR_FAILED);
        return -1;
    }
    if (how.own && ::chown(dir, how.owner, how.group) != 0) KLOGE("chown %s failed, %m", dir);
    return 0;
}

}  // namespace

extern "C" int KESTFSMkdirP(const char *path, char **failedAt, int replace, uid_t uid, gid_t gid, int mode)
{
    if (!path || !*path) {
        KLOGE("Invaild Argument (%s)=[%d]\n", "NULL == path || '\\0' == *path", 1);
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    kest::malloc_ptr<char> copy{strdup(path)};
    if (!copy) {
        KERR(KERR_NO_MEMORY);
        return -1;
    }
    const NewDirs how = new_dirs(uid, gid, mode);
    UmaskFor umask_for(mode != -1);

    // Each leading part of the path in turn, up to the next '/', cut off in the copy while it is made.
    char *buf = copy.get();
    const size_t len = std::strlen(buf);
    size_t pos = buf[0] == '/' ? 1 : 0;
    while (pos < len) {
        size_t end = pos;
        while (end < len && buf[end] != '/') ++end;
        const bool last = end >= len || end + 1 >= len;  // a trailing '/' ends the walk
        const char saved = buf[end];
        buf[end] = '\0';
        if (make_dir(buf, last, replace != 0, how) != 0) {
            if (failedAt) *failedAt = const_cast<char *>(path) + pos;
            return -1;
        }
        buf[end] = saved;
        pos = end + 1;
    }
    return 0;
}
