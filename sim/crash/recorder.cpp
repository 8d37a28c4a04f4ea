#define FUSE_USE_VERSION 31
#include "recorder.h"

#include <fcntl.h>
#include <fuse3/fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kestsim::crash {

namespace {

Recorder *self() { return static_cast<Recorder *>(fuse_get_context()->private_data); }

int op_getattr(const char *path, struct stat *st, struct fuse_file_info *)
{
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    const int i = self()->index_of(path);
    if (i < 0) return -ENOENT;
    st->st_mode = S_IFREG | 0600;
    st->st_nlink = 1;
    st->st_size = static_cast<off_t>(self()->size_of(i));
    return 0;
}

int op_readdir(const char *, void *buf, fuse_fill_dir_t fill, off_t, struct fuse_file_info *, enum fuse_readdir_flags)
{
    fill(buf, ".", nullptr, 0, FUSE_FILL_DIR_PLUS);
    fill(buf, "..", nullptr, 0, FUSE_FILL_DIR_PLUS);
    for (const std::string &n : self()->names()) fill(buf, n.c_str(), nullptr, 0, FUSE_FILL_DIR_PLUS);
    return 0;
}

int op_open(const char *path, struct fuse_file_info *fi)
{
    const int i = self()->index_of(path);
    if (i < 0) return -ENOENT;
    fi->fh = static_cast<uint64_t>(i);
    fi->direct_io = 1;  // no page cache of our own between the loop device and the record
    return 0;
}

int op_read(const char *, char *buf, size_t size, off_t offset, struct fuse_file_info *fi)
{
    return self()->read(static_cast<int>(fi->fh), buf, size, static_cast<uint64_t>(offset));
}

int op_write(const char *, const char *buf, size_t size, off_t offset, struct fuse_file_info *fi)
{
    return self()->write(static_cast<int>(fi->fh), buf, size, static_cast<uint64_t>(offset));
}

int op_fsync(const char *, int, struct fuse_file_info *fi) { return self()->flush(static_cast<int>(fi->fh)); }
int op_flush(const char *, struct fuse_file_info *) { return 0; }  // a close, not a disk flush

void *op_init(struct fuse_conn_info *, struct fuse_config *cfg)
{
    cfg->direct_io = 1;
    cfg->kernel_cache = 0;
    return fuse_get_context()->private_data;
}

}  // namespace

Recorder::Recorder(std::string backing, std::string mountpoint, std::vector<std::string> names)
    : backing_(std::move(backing)), mountpoint_(std::move(mountpoint)), names_(std::move(names))
{
    for (const std::string &n : names_) {
        int fd = ::open((backing_ + "/" + n).c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) throw std::runtime_error("recorder: cannot open " + backing_ + "/" + n);
        fds_.push_back(fd);
    }
    static const fuse_operations ops = [] {
        fuse_operations o{};
        o.getattr = op_getattr;
        o.readdir = op_readdir;
        o.open = op_open;
        o.read = op_read;
        o.write = op_write;
        o.fsync = op_fsync;
        o.flush = op_flush;
        o.init = op_init;
        return o;
    }();
    const char *argv[] = {"kestsim-crash", "-o", "allow_other", nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, const_cast<char **>(argv));
    fuse_ = fuse_new(&args, &ops, sizeof ops, this);
    if (!fuse_ || fuse_mount(fuse_, mountpoint_.c_str()) != 0) throw std::runtime_error("recorder: cannot mount");
    loop_ = std::thread([this] { fuse_loop(fuse_); });
}

Recorder::~Recorder()
{
    fuse_exit(fuse_);
    fuse_unmount(fuse_);
    if (loop_.joinable()) loop_.join();
    fuse_destroy(fuse_);
    for (int fd : fds_) ::close(fd);
}

int Recorder::index_of(const char *path) const
{
    for (size_t i = 0; i < names_.size(); ++i)
        if (path[0] == '/' && names_[i] == path + 1) return static_cast<int>(i);
    return -1;
}

uint64_t Recorder::size_of(int image) const
{
    struct stat st {};
    ::fstat(fds_[static_cast<size_t>(image)], &st);
    return static_cast<uint64_t>(st.st_size);
}

int Recorder::read(int image, char *buf, size_t size, uint64_t offset)
{
    ssize_t n = ::pread(fds_[static_cast<size_t>(image)], buf, size, static_cast<off_t>(offset));
    return n < 0 ? -errno : static_cast<int>(n);
}

int Recorder::write(int image, const char *buf, size_t size, uint64_t offset)
{
    std::lock_guard<std::mutex> hold(mutex_);
    ssize_t n = ::pwrite(fds_[static_cast<size_t>(image)], buf, size, static_cast<off_t>(offset));
    if (n < 0) return -errno;
    if (recording_) {
        ops_.push_back({Op::write, image, offset, static_cast<uint64_t>(n), bytes_.size()});
        bytes_.append(buf, static_cast<size_t>(n));
    }
    return static_cast<int>(n);
}

int Recorder::flush(int image)
{
    std::lock_guard<std::mutex> hold(mutex_);
    if (recording_) ops_.push_back({Op::flush, image});
    return 0;  // the backing file is our own record: nothing to make durable
}

void Recorder::begin()
{
    std::lock_guard<std::mutex> hold(mutex_);
    base_.clear();
    for (size_t i = 0; i < fds_.size(); ++i) {
        std::string content(size_of(static_cast<int>(i)), '\0');
        if (::pread(fds_[i], content.data(), content.size(), 0) != static_cast<ssize_t>(content.size()))
            throw std::runtime_error("recorder: cannot read " + names_[i]);
        base_.push_back(std::move(content));
    }
    ops_.clear();
    bytes_.clear();
    recording_ = true;
}

std::vector<Op> Recorder::end(const std::string &dir)
{
    std::lock_guard<std::mutex> hold(mutex_);
    recording_ = false;
    for (size_t i = 0; i < names_.size(); ++i) {
        // Sparse: only the blocks that hold something.
        const std::string path = dir + "/" + names_[i];
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(base_[i].size())) != 0)
            throw std::runtime_error("recorder: cannot write " + path);
        constexpr size_t kBlock = 4096;
        const std::string zero(kBlock, '\0');
        for (size_t at = 0; at < base_[i].size(); at += kBlock) {
            const size_t n = std::min(kBlock, base_[i].size() - at);
            if (base_[i].compare(at, n, zero, 0, n) == 0) continue;
            if (::pwrite(fd, base_[i].data() + at, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n))
                throw std::runtime_error("recorder: cannot write " + path);
        }
        ::close(fd);
    }
    base_.clear();
    return ops_;
}

}  // namespace kestsim::crash
