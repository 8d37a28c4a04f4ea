// What the fuzz targets share: splitting one input into parts, files in the simulated appliance,
// and failing loudly (libFuzzer keeps the input that made a target abort).
#ifndef KEST_FUZZ_INPUT_H
#define KEST_FUZZ_INPUT_H

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// The parts of an input separated by the line "@@" ("\n@@\n"); at most `n`, the last one takes
// the rest.  Missing parts are empty.
inline std::vector<std::string_view> parts(const uint8_t *data, size_t size, size_t n)
{
    std::string_view rest{reinterpret_cast<const char *>(data), size};
    std::vector<std::string_view> out;
    constexpr std::string_view kSep = "\n@@\n";
    while (out.size() + 1 < n) {
        size_t at = rest.find(kSep);
        if (at == std::string_view::npos) break;
        out.push_back(rest.substr(0, at));
        rest.remove_prefix(at + kSep.size());
    }
    out.push_back(rest);
    out.resize(n);
    return out;
}

// The pieces fgets() reads from `text` with a buffer of `size` bytes, each as a C string sees it
// (up to its first NUL).
inline std::vector<std::string_view> fgets_pieces(std::string_view text, size_t size)
{
    std::vector<std::string_view> out;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        size_t len = std::min(nl == std::string_view::npos ? text.size() : nl + 1, size - 1);
        std::string_view piece = text.substr(0, len);
        text.remove_prefix(len);
        out.push_back(piece.substr(0, piece.find('\0')));
    }
    return out;
}

// Replaces a file's content (the file is created when missing).
inline void put(const std::string &path, std::string_view content, mode_t mode = 0644)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        std::perror(path.c_str());
        std::abort();
    }
    for (size_t done = 0; done < content.size();) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n <= 0) {
            std::perror(path.c_str());
            std::abort();
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

inline std::string get(const std::string &path)
{
    std::string out;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

// The targets run in the simulated appliance, where the fixed paths are the sandbox's own.
inline void require_sandbox()
{
    if (!std::getenv("KESTSIM_ROOT")) {
        (void)std::fprintf(stderr, "fuzz targets run in the simulated appliance: sim/kestsim -- TARGET ...\n");
        std::exit(77);
    }
}

}  // namespace fuzz

// A target whose code under test rewrites files on every input: that a write reaches the disk is
// not what it tries, and waiting for it would take most of its time.  Defines fsync for the
// whole program (the program's own definition comes before the C library's); used once, in a
// target's source file.
#define FUZZ_NO_DISK_SYNC()                                                                                            \
    extern "C" int fsync(int) { return 0; }

// A broken expectation: the input is kept as a crash.
#define FUZZ_CHECK(cond)                                                                                               \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            (void)std::fprintf(stderr, "%s:%d: expectation failed: %s\n", __FILE__, __LINE__, #cond);                  \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)

#endif
