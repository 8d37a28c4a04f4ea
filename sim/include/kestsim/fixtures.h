// Fixtures of the simulated appliance that need the updater's own code.
#ifndef KESTSIM_FIXTURES_H
#define KESTSIM_FIXTURES_H

#include <string>
#include <vector>

namespace kestsim {

// Writes DIR/checksum.kest for the named files of DIR the way a patch build does (the patch
// builder's own writer): the checksum program's line for NAME, then size + a random sample
// position and the sample sum; then the "# Kestcksum" trailer with the three totals unless
// `trailer` is false.  Returns the list's text.
std::string write_checksum_list(const std::string &dir, const std::vector<std::string> &names, bool trailer = true);

}  // namespace kestsim

#endif
