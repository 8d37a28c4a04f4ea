// Reads a stream line by line, each line whole (no length limit), newline included.
#ifndef KEST_LINE_READER_H
#define KEST_LINE_READER_H

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace kest {

class line_reader {
public:
    explicit line_reader(std::FILE *f) noexcept : f_(f) {}
    line_reader(const line_reader &) = delete;
    line_reader &operator=(const line_reader &) = delete;
    ~line_reader() { std::free(buf_); }

    // The next line, or false at end of file or on a read error (see failed()).
    bool next() noexcept
    {
        len_ = getline(&buf_, &cap_, f_);
        return len_ >= 0;
    }
    // The line's bytes, writable, NUL-terminated.
    char *data() noexcept { return buf_; }
    size_t size() const noexcept { return static_cast<size_t>(len_); }
    std::string_view view() const noexcept { return {buf_, static_cast<size_t>(len_)}; }
    // The line as a C string: up to its first NUL byte.
    std::string_view text() const noexcept { return buf_; }
    bool failed() const noexcept { return std::ferror(f_) != 0; }

private:
    std::FILE *f_;
    char *buf_ = nullptr;
    size_t cap_ = 0;
    ssize_t len_ = -1;
};

}  // namespace kest

#endif
