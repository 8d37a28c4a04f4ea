#include <kestsim/fixtures.h>

#include "checksum_list.h"

namespace kestsim {

std::string write_checksum_list(const std::string &dir, const std::vector<std::string> &names, bool trailer)
{
    return kestpatch::write_checksum_list(dir, names, trailer);
}

}  // namespace kestsim
