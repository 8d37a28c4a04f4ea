// The raw file operations the key-value benchmarks are measured against, each done the fastest
// honest way: a whole file read with read() into a page-aligned buffer (on some processors the
// kernel copies into an unaligned one several times slower), and a rewrite's copy, fsync and
// rename.
#ifndef KEST_BENCH_RAW_OPS_H
#define KEST_BENCH_RAW_OPS_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <kest/raii.h>

namespace kest::bench {

// Room for any file the benchmarks read whole.
inline kest::page_buffer &raw_buffer()
{
    static kest::page_buffer buf{size_t{1} << 21};
    if (!buf) std::abort();
    return buf;
}

// Reads a file to its end; the number of bytes read.
inline size_t read_whole(const char *path)
{
    kest::page_buffer &buf = raw_buffer();
    const kest::unique_fd fd{::open(path, O_RDONLY | O_CLOEXEC)};
    if (!fd) std::abort();
    size_t got = 0;
    for (ssize_t n; (n = ::read(fd.get(), buf.chars() + got, buf.size() - got)) > 0;) got += static_cast<size_t>(n);
    return got;
}

// What a rewrite cannot do without: read the file, write it beside, sync it, rename it over the
// path `to`.
inline void copy_and_sync(const std::string &from, const std::string &to)
{
    const size_t n = read_whole(from.c_str());
    const std::string tmp = to + ".tmp";
    const kest::unique_fd out{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (!out || ::write(out.get(), raw_buffer().chars(), n) != static_cast<ssize_t>(n) || ::fsync(out.get()) != 0 ||
        ::rename(tmp.c_str(), to.c_str()) != 0)
        std::abort();
}

}  // namespace kest::bench

#endif
