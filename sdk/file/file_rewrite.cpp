// The replacement of a file written beside it and renamed over it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <kest/err.h>
#include <kest/file.h>

namespace kest {

file_rewrite::~file_rewrite()
{
    if (out_) (void)std::fclose(out_);  // an abandoned temporary file, removed next
    if (!temp_.empty() && !replaced_) ::unlink(temp_.c_str());
}

bool file_rewrite::open(const char *path)
{
    target_ = path;
    std::string temp = target_ + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    temp_ = std::move(temp);
    out_ = ::fdopen(fd, "w");
    if (!out_) {
        ::close(fd);
        return false;
    }
    return true;
}

bool file_rewrite::finish(uid_t uid, gid_t gid, mode_t mode)
{
    const int fd = fileno(out_);
    bool ok =
        std::fflush(out_) == 0 && ::fsync(fd) == 0 && ::fchown(fd, uid, gid) == 0 && ::fchmod(fd, mode & 07777) == 0;
    ok = std::fclose(out_) == 0 && ok;
    out_ = nullptr;
    return ok;
}

bool file_rewrite::replace()
{
    replaced_ = std::rename(temp_.c_str(), target_.c_str()) == 0;
    return replaced_;
}

int file_rewrite::commit(uid_t uid, gid_t gid, mode_t mode)
{
    if (!finish(uid, gid, mode)) return KERR_WRITE_FAILED;
    return replace() ? 0 : KERR_RENAME_FAILED;
}

}  // namespace kest
