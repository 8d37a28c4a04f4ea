// Owners for the C resources the system handles: descriptors, streams, directories and
// malloc'd blocks.  Every resource has exactly one owner and is released on every way out.
#ifndef KEST_RAII_H
#define KEST_RAII_H

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// A block for reading files in bulk that starts on a page boundary.  The kernel copies a file's
// pages into memory that is not 64-byte aligned relative to the page several times slower on some
// processors, and a large block from new or malloc starts 16 bytes past a page boundary.  Its size
// is rounded up to whole pages; the bytes are not initialised.  Moves, never copies.
class page_buffer {
public:
    static constexpr size_t kPage = 4096;

    page_buffer() noexcept = default;
    explicit page_buffer(size_t size) noexcept { (void)reset(size); }
    page_buffer(page_buffer &&o) noexcept : bytes_(std::move(o.bytes_)), size_(std::exchange(o.size_, 0)) {}
    page_buffer &operator=(page_buffer &&o) noexcept
    {
        bytes_ = std::move(o.bytes_);
        size_ = std::exchange(o.size_, 0);
        return *this;
    }
    page_buffer(const page_buffer &) = delete;
    page_buffer &operator=(const page_buffer &) = delete;
    ~page_buffer() = default;

    // A new block of at least `size` bytes in place of the old one; false (and no block) when
    // none can be had.
    bool reset(size_t size) noexcept
    {
        const size_t whole = (std::max<size_t>(size, 1) + kPage - 1) / kPage * kPage;
        bytes_.reset(static_cast<unsigned char *>(std::aligned_alloc(kPage, whole)));
        size_ = bytes_ ? whole : 0;
        return static_cast<bool>(bytes_);
    }
    // A block of at least `size` bytes that starts with the first `keep` bytes of the old one;
    // false, with the old block kept, when none can be had.
    bool grow(size_t size, size_t keep) noexcept
    {
        page_buffer bigger{size};
        if (!bigger) return false;
        if (keep) std::memcpy(bigger.data(), data(), std::min({keep, size_, bigger.size_}));
        *this = std::move(bigger);
        return true;
    }

    unsigned char *data() const noexcept { return bytes_.get(); }
    char *chars() const noexcept { return reinterpret_cast<char *>(bytes_.get()); }
    size_t size() const noexcept { return size_; }
    explicit operator bool() const noexcept { return static_cast<bool>(bytes_); }

private:
    malloc_ptr<unsigned char> bytes_;
    size_t size_ = 0;
};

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
