// Writing a checksum list "checksum.kest" as a patch build does: for each file the checksum
// program's line ("<crc> <size> <name>", computed here with the program's own code), the size
// plus a random sample position, and the sample sum; then the "# Kestcksum" trailer with the three
// totals.  Shared by the patch builder and the test fixtures.
#ifndef KESTPATCH_CHECKSUM_LIST_H
#define KESTPATCH_CHECKSUM_LIST_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kestpatch {

struct ListEntry {
    std::string cksum;  // the checksum program's line for the file, "<crc> <size> <name>"
    int64_t size = 0;  // the sampler's recorded size
    int64_t position = 0;  // the sample position
    int64_t sum = 0;  // the sample sum
};

// Bytes of the file done so far, while its CRC is computed.
using ByteProgress = std::function<void(uint64_t)>;

// The entry of DIR/NAME (NAME relative to DIR, as the list names it).  Throws std::runtime_error
// when the file cannot be read or sampled.
ListEntry list_entry(const std::string &dir, const std::string &name, const ByteProgress &progress = {});

// "<cksum line> <size + position> <sum>\n"
std::string list_line(const ListEntry &e);

// "# Kestcksum <sizes> <positions> <sums>\n" for the entries.
std::string trailer_line(const std::vector<ListEntry> &entries);

// Writes DIR/checksum.kest for the named files (replacing it through a temporary file), with the
// trailer unless `trailer` is false.  Returns the list's text; throws std::runtime_error.
std::string write_checksum_list(const std::string &dir, const std::vector<std::string> &names, bool trailer = true);

}  // namespace kestpatch

#endif
