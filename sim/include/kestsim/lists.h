// String lists in tests: their items, and a list the test owns.
#ifndef KESTSIM_LISTS_H
#define KESTSIM_LISTS_H

#include <string>
#include <vector>

#include <kest/list.h>

namespace kestsim {

inline std::vector<std::string> items(const SzList *l)
{
    std::vector<std::string> v;
    for (int i = 0; i < l->count; ++i) v.emplace_back(KLIBCSzListGet(l, i));
    return v;
}

// A list freed with the test; `l` is the pointer whose address the growing functions take.
struct OwnedList {
    SzList *l = KLIBCSzListAlloc(0);
    OwnedList() = default;
    OwnedList(const OwnedList &) = delete;
    OwnedList &operator=(const OwnedList &) = delete;
    ~OwnedList() { KLIBCSzListFree(l); }
    std::vector<std::string> items() const { return kestsim::items(l); }
};

}  // namespace kestsim

#endif
