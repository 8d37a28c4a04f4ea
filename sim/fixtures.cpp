#include <kestsim/fixtures.h>
#include <kestsim/testkit.h>

#include <cstdio>
#include <stdexcept>

#include "cksum.h"

namespace kestsim {

std::string write_checksum_list(const std::string &dir, const std::vector<std::string> &names, bool trailer)
{
    std::string list;
    long long sizes = 0, positions = 0, sums = 0;
    for (const auto &name : names) {
        RunOptions in_dir;
        in_dir.cwd = dir;
        RunResult r = run(KEST_CKSUM_PROGRAM, {"-o", "3", name}, in_dir);
        if (r.exit_code != 0 || r.out.empty()) throw std::runtime_error("cksum failed for " + name + ": " + r.err);
        std::string out = r.out.substr(0, r.out.size() - 1);
        std::string last = out.substr(out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1);
        int64_t position = -1, sum = 0, size = 0;
        if (CksumSample((dir + "/" + name).c_str(), &position, &sum, &size) != 0)
            throw std::runtime_error("cannot sample " + name);
        char line[512];
        std::snprintf(line, sizeof line, "%s %lld %lld\n", last.c_str(), static_cast<long long>(size + position),
                      static_cast<long long>(sum));
        list += line;
        sizes += size;
        positions += size + position;
        sums += sum;
    }
    if (trailer) list += "# Kestcksum " + std::to_string(sizes) + " " + std::to_string(positions) + " " + std::to_string(sums) + "\n";
    write_file(dir + "/checksum.kest", list);
    return list;
}

}  // namespace kestsim
