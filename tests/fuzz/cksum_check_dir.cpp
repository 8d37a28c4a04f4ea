// The checksum-list check over a fixed small directory: any list is answered with a result code,
// no fault, and a list is never accepted when it names a file outside the directory (the only
// files named "secret" lie outside it: beside it, and in a sibling whose name extends its name).
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <string_view>

#include <kestsim/bytes.h>

#include "cksum/cksum.h"
#include "fuzz_input.h"

using kestsim::bytes;

namespace {
const std::string kDir = "/volume1/fuzz";

// The names the check looks at: the third field of each line it reads (pieces of at most 511
// bytes, as C strings, fields cut at 15, 15 and 255 characters with the rest as the next field),
// up to the first line that begins with '#'.
bool names_a_secret(std::string_view list)
{
    auto field = [](std::string_view &p, size_t limit) {
        auto blank = [](char c) { return c == ' ' || c == '\t'; };
        while (!p.empty() && blank(p.front())) p.remove_prefix(1);
        size_t n = 0;
        while (n < limit && n < p.size() && p[n] != '\n' && !blank(p[n])) ++n;
        std::string_view f = p.substr(0, n);
        p.remove_prefix(n);
        return f;
    };
    for (std::string_view piece : fuzz::fgets_pieces(list, 512)) {
        if (!piece.empty() && piece[0] == '#') break;
        field(piece, 15);
        field(piece, 15);
        if (field(piece, 255).find("secret") != std::string_view::npos) return true;
    }
    return false;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::require_sandbox();
    ::mkdir(kDir.c_str(), 0755);
    ::mkdir((kDir + "/sub").c_str(), 0755);
    ::mkdir("/volume1/fuzzx", 0755);
    fuzz::put(kDir + "/zImage", bytes(5000, 1));
    fuzz::put(kDir + "/tiny", "xy");
    fuzz::put(kDir + "/empty", "");
    fuzz::put(kDir + "/sub/rd.gz", bytes(700, 2));
    ::symlink("zImage", (kDir + "/link").c_str());
    fuzz::put("/volume1/secret", bytes(100, 3));
    fuzz::put("/volume1/fuzzx/secret", bytes(100, 3));
    return 0;
}

// Input: the checksum list.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view list{reinterpret_cast<const char *>(data), size};
    fuzz::put(kDir + "/" KEST_CHECKSUM_LIST, list);
    if (CksumCheckDir(kDir.c_str()) == 0) FUZZ_CHECK(!names_a_secret(list));
    return 0;
}
