// Small file and process helpers of the patch tools.  Failures throw std::runtime_error with the
// path and the system's reason.
#ifndef KESTPATCH_FILE_UTIL_H
#define KESTPATCH_FILE_UTIL_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestpatch {

[[noreturn]] void throw_errno(const std::string &what);

// Replaces PATH with TEXT through a temporary file in the same directory, flushed and renamed.
void replace_file(const std::string &path, const std::string &text, mode_t mode = 0644);

// Starts a program (argument vector, no shell) with its standard input and output on the given
// descriptors (-1: /dev/null for input, inherited for output); returns its pid.
pid_t spawn(const std::vector<std::string> &argv, int in_fd, int out_fd);
// Waits for it: its exit status 0..255, or -1 when it died by a signal.
int wait_for(pid_t pid);

// A progress bar on standard error, drawn only when standard error is a terminal.
class Bar {
public:
    Bar(std::string what, uint64_t total);
    ~Bar();
    Bar(const Bar &) = delete;
    Bar &operator=(const Bar &) = delete;
    void update(uint64_t done);

private:
    std::string what_;
    uint64_t total_;
    int shown_ = -1;
    bool tty_;
};

}  // namespace kestpatch

#endif
