#include "checksum_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <kest/raii.h>

#include "cksum/cksum.h"
#include "crc_file.h"
#include "file_util.h"

namespace kestpatch {

ListEntry list_entry(const std::string &dir, const std::string &name, const ByteProgress &progress)
{
    const std::string path = dir + "/" + name;
    kest::unique_fd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    kest::crc::FileCrc crc;
    if (!fd || !kest::crc::of_fd(fd.get(), crc, progress)) throw_errno("cannot read " + path);
    ListEntry e;
    e.cksum = kest::crc::line(crc, name);
    e.position = -1;  // a random position
    if (CksumSample(path.c_str(), &e.position, &e.sum, &e.size) != 0) throw std::runtime_error("cannot sample " + path);
    return e;
}

std::string list_line(const ListEntry &e)
{
    return e.cksum + " " + std::to_string(e.size + e.position) + " " + std::to_string(e.sum) + "\n";
}

std::string trailer_line(const std::vector<ListEntry> &entries)
{
    updt::cksum::Totals t;
    for (const auto &e : entries) {
        t.sizes += e.size;
        t.positions += e.size + e.position;
        t.sums += e.sum;
    }
    return "# Kestcksum " + std::to_string(t.sizes) + " " + std::to_string(t.positions) + " " + std::to_string(t.sums) +
           "\n";
}

std::string write_checksum_list(const std::string &dir, const std::vector<std::string> &names, bool trailer)
{
    std::vector<ListEntry> entries;
    std::string text;
    for (const auto &name : names) {
        entries.push_back(list_entry(dir, name));
        text += list_line(entries.back());
    }
    if (trailer) text += trailer_line(entries);
    replace_file(dir + "/" + KEST_CHECKSUM_LIST, text);
    return text;
}

}  // namespace kestpatch
