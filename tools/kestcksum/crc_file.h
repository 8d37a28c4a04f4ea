// What the checksum program answers for a file with -o 3, for every program that needs the same
// answer without running it (the patch builder and verifier): the Ethernet CRC-32 of the file's
// bytes and their count, and the line the program prints.
#ifndef KEST_CRC_FILE_H
#define KEST_CRC_FILE_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kest::crc {

struct FileCrc {
    uint32_t crc = 0;
    uint64_t size = 0;
};

// Reads the descriptor from its offset to the end; a large regular file is split between threads,
// as of_range does.  `progress`, when given, is told the bytes done so far (from one thread at a
// time).  False on a read error, with errno set.
bool of_fd(int fd, FileCrc &out, const std::function<void(uint64_t)> &progress = {});

// `size` bytes of a regular file from `offset`, split between threads when large.  Each thread
// maps its part (parts of 1 MiB and more) and folds it where the page cache holds it, or reads it
// with pread (smaller parts, or a file that cannot be mapped).  While a part is mapped, SIGBUS
// is handled here: a file that ends or shrinks before `offset + size` is a read error (EIO), not
// a crash.  False on a read error, with errno set.
bool of_range(int fd, uint64_t offset, uint64_t size, FileCrc &out, const std::function<void(uint64_t)> &progress = {});

// "<crc> <size> <name>": the line the checksum program prints for a file, without its line end.
std::string line(const FileCrc &c, std::string_view name);

}  // namespace kest::crc

#endif
