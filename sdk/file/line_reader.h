// Reads a file line by line, each line whole (no length limit), newline included, through one
// growing page-aligned buffer filled with large read() calls, each into a 64-byte boundary.
#ifndef KEST_LINE_READER_H
#define KEST_LINE_READER_H

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include <kest/raii.h>

namespace kest {

class line_reader {
public:
    explicit line_reader(int fd) noexcept : fd_(fd) {}
    line_reader(const line_reader &) = delete;
    line_reader &operator=(const line_reader &) = delete;
    ~line_reader() = default;

    // Moves to the next line; false at end of file, on a read error (see failed()) or when the
    // buffer cannot grow (see failed()).
    bool next() noexcept
    {
        for (;;) {
            if (pos_ < end_) {
                if (auto *nl = static_cast<char *>(std::memchr(buf_.chars() + pos_, '\n', end_ - pos_)))
                    return take(static_cast<size_t>(nl - buf_.chars()) + 1);
            }
            if (eof_) return pos_ < end_ ? take(end_) : false;
            fill();
        }
    }
    // Moves to the next line whose bytes contain `needle` (a line that carries a key contains it),
    // passing over the others without splitting them; false at the end as next() is.
    bool next_containing(std::string_view needle) noexcept
    {
        for (;;) {
            const char *hit = pos_ < end_ ? static_cast<const char *>(::memmem(buf_.chars() + pos_, end_ - pos_,
                                                                               needle.data(), needle.size()))
                                          : nullptr;
            if (hit) {
                const size_t at = static_cast<size_t>(hit - buf_.chars());
                const void *before = ::memrchr(buf_.chars() + pos_, '\n', at - pos_);
                const size_t start =
                    before ? static_cast<size_t>(static_cast<const char *>(before) - buf_.chars()) + 1 : pos_;
                const void *after = std::memchr(buf_.chars() + at, '\n', end_ - at);
                if (after || eof_) {
                    pos_ = start;
                    return take(after ? static_cast<size_t>(static_cast<const char *>(after) - buf_.chars()) + 1
                                      : end_);
                }
                pos_ = start;  // the line goes on past the buffer: read more of it
            } else {
                if (eof_) {
                    pos_ = end_;
                    return false;
                }
                // Keep only the unfinished last line (a match may still end in it).
                const void *last = pos_ < end_ ? ::memrchr(buf_.chars() + pos_, '\n', end_ - pos_) : nullptr;
                if (last) pos_ = static_cast<size_t>(static_cast<const char *>(last) - buf_.chars()) + 1;
            }
            fill();
        }
    }
    // The current line's bytes (writable; valid until the next call of next()).
    char *data() noexcept { return buf_.chars() + line_; }
    size_t size() const noexcept { return len_; }
    std::string_view view() const noexcept { return {buf_.chars() + line_, len_}; }
    // The line as a C string would read it: up to its first NUL byte.
    std::string_view text() const noexcept
    {
        if (!nul_seen_) return view();
        const void *nul = std::memchr(buf_.chars() + line_, '\0', len_);
        return {buf_.chars() + line_,
                nul ? static_cast<size_t>(static_cast<const char *>(nul) - (buf_.chars() + line_)) : len_};
    }
    bool failed() const noexcept { return failed_; }

private:
    bool take(size_t end) noexcept
    {
        line_ = pos_;
        len_ = end - pos_;
        pos_ = end;
        return true;
    }
    void fill() noexcept
    {
        // Only the unfinished line is kept, at the front, placed to end on a 64-byte boundary:
        // the read after it lands where the kernel copies fastest.
        const size_t left = end_ - pos_, at = (kAlign - left % kAlign) % kAlign;
        if (at + left >= buf_.size()) {
            page_buffer grown{std::max(buf_.size() * 2, size_t{64} * 1024)};
            if (!grown) return stop(true);
            if (left) std::memcpy(grown.chars() + at, buf_.chars() + pos_, left);
            buf_ = std::move(grown);
        } else if (pos_ != at) {
            std::memmove(buf_.chars() + at, buf_.chars() + pos_, left);
        }
        pos_ = at;
        end_ = at + left;
        ssize_t n;
        do {
            n = ::read(fd_, buf_.chars() + end_, buf_.size() - end_);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return stop(n < 0);
        nul_seen_ = nul_seen_ || std::memchr(buf_.chars() + end_, '\0', static_cast<size_t>(n));
        end_ += static_cast<size_t>(n);
    }
    void stop(bool failed) noexcept
    {
        eof_ = true;
        failed_ = failed;
        if (failed) pos_ = end_;  // an unfinished line is not handed out after a failure
    }

    static constexpr size_t kAlign = 64;

    int fd_;
    page_buffer buf_;
    size_t pos_ = 0, end_ = 0, line_ = 0, len_ = 0;
    bool eof_ = false, failed_ = false, nul_seen_ = false;
};

}  // namespace kest

#endif
