// The disks of a recorded update: image files served by a small FUSE file system of our own, so
// that a loop device over one of them passes every write and every flush of the file system on it
// to us, in one global order across all the images.
#ifndef KESTSIM_CRASH_RECORDER_H
#define KESTSIM_CRASH_RECORDER_H

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct fuse;

namespace kestsim::crash {

// One thing a disk saw: a write of `length` bytes at `offset` (its bytes at `data` in the record's
// byte store), or a flush (fsync) of the image.
struct Op {
    enum Kind { write, flush } kind;
    int image;
    uint64_t offset = 0, length = 0, data = 0;
};

class Recorder {
public:
    // Serves the files `names` of `backing` (which must exist) at `mountpoint`.
    Recorder(std::string backing, std::string mountpoint, std::vector<std::string> names);
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // From now on: the images' contents as they are are the base, and what follows is recorded.
    void begin();
    // Stops recording; the base images are written to `dir` as <name>.
    std::vector<Op> end(const std::string &dir);
    const std::string &bytes() const { return bytes_; }
    const std::vector<std::string> &names() const { return names_; }
    std::string path(int image) const { return mountpoint_ + "/" + names_[static_cast<size_t>(image)]; }

    // The FUSE operations' side.
    int index_of(const char *path) const;
    int write(int image, const char *buf, size_t size, uint64_t offset);
    int read(int image, char *buf, size_t size, uint64_t offset);
    int flush(int image);
    uint64_t size_of(int image) const;

private:
    std::string backing_, mountpoint_;
    std::vector<std::string> names_;
    std::vector<int> fds_;
    std::mutex mutex_;
    bool recording_ = false;
    std::vector<std::string> base_;
    std::vector<Op> ops_;
    std::string bytes_;
    struct fuse *fuse_ = nullptr;
    std::thread loop_;
};

}  // namespace kestsim::crash

#endif
