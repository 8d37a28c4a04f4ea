// Owners for the C resources the system handles: descriptors, streams, directories and
// malloc'd blocks.  Every resource has exactly one owner and is released on every way out.
#ifndef KEST_RAII_H
#define KEST_RAII_H

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

namespace kest {

class unique_fd {
public:
    unique_fd() noexcept = default;
    explicit unique_fd(int fd) noexcept : fd_(fd) {}
    unique_fd(unique_fd &&o) noexcept : fd_(o.release()) {}
    unique_fd &operator=(unique_fd &&o) noexcept
    {
        if (this != &o) reset(o.release());
        return *this;
    }
    unique_fd(const unique_fd &) = delete;
    unique_fd &operator=(const unique_fd &) = delete;
    ~unique_fd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept { return std::exchange(fd_, -1); }
    void reset(int fd = -1) noexcept
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

struct file_closer {
    // A stream whose writes matter is closed (and checked) by its owner before; this one only lets go.
    void operator()(std::FILE *f) const noexcept { (void)std::fclose(f); }
};
using unique_file = std::unique_ptr<std::FILE, file_closer>;

struct dir_closer {
    void operator()(DIR *d) const noexcept { ::closedir(d); }
};
using unique_dir = std::unique_ptr<DIR, dir_closer>;

struct free_deleter {
    void operator()(void *p) const noexcept { std::free(p); }
};
template <typename T>
using malloc_ptr = std::unique_ptr<T, free_deleter>;

// Runs a callable when the scope ends, unless dismissed.
template <typename F>
class scope_exit {
public:
    explicit scope_exit(F f) noexcept : f_(std::move(f)) {}
    scope_exit(const scope_exit &) = delete;
    scope_exit &operator=(const scope_exit &) = delete;
    ~scope_exit()
    {
        if (armed_) f_();
    }
    void dismiss() noexcept { armed_ = false; }

private:
    F f_;
    bool armed_ = true;
};

// Copies a string into a fixed buffer, cut to the buffer's size (the fields of the specified
// records keep only what fits).
template <size_t N>
void copy_cut(char (&dst)[N], const char *src) noexcept
{
    size_t n = 0;
    while (n + 1 < N && src[n]) {
        dst[n] = src[n];
        ++n;
    }
    dst[n] = '\0';
}

}  // namespace kest

#endif
