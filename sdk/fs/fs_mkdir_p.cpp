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
    const bool exact = mode != -1;
    const mode_t dir_mode = exact ? static_cast<mode_t>(mode) : 0777;
    const bool own = !(uid == static_cast<uid_t>(-1) && gid == static_cast<gid_t>(-1));
    const uid_t owner = uid == static_cast<uid_t>(-1) ? ::geteuid() : uid;
    const gid_t group = gid == static_cast<gid_t>(-1) ? ::getegid() : gid;
    UmaskFor umask_for(exact);

    char *buf = copy.get();
    const size_t len = std::strlen(buf);
    size_t pos = buf[0] == '/' ? 1 : 0;
    while (pos < len) {
        size_t end = pos;
        while (end < len && buf[end] != '/') ++end;
        const bool last = end >= len || end + 1 >= len;  // a trailing '/' ends the walk
        const char saved = buf[end];
        buf[end] = '\0';
        struct stat st {};
        bool create = true;
        if (::stat(buf, &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                create = false;
            } else if (replace) {
                ::unlink(buf);
            } else {
                if (failedAt) *failedAt = const_cast<char *>(path) + pos;
                errno = last ? EEXIST : ENOTDIR;
                KERR(last ? KERR_EXISTS : KERR_NOT_DIRECTORY);
                return -1;
            }
        }
        if (create) {
            if (::mkdir(buf, dir_mode) != 0) {
                if (!(errno == EEXIST && ::stat(buf, &st) == 0 && S_ISDIR(st.st_mode))) {
                    if (failedAt) *failedAt = const_cast<char *>(path) + pos;
                    KERR(KERR_MKDIR_FAILED);
                    return -1;
                }
            } else if (own && ::chown(buf, owner, group) != 0) {
                KLOGE("chown %s failed, %m", buf);
            }
        }
        buf[end] = saved;
        pos = end + 1;
    }
    return 0;
}
