// String lists in tests: their items, and a list the test owns.
#ifndef KESTSIM_LISTS_H
#define KESTSIM_LISTS_H

#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <kest/list.h>

namespace kestsim {

inline std::vector<std::string> items(const SzList *l)
{
    std::vector<std::string> v;
    v.reserve(static_cast<size_t>(l->count));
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

// A string hash freed with the test; `h` is the pointer whose address the growing functions take.
struct OwnedHash {
    SzHash *h = KLIBCSzHashAlloc(0);
    OwnedHash(std::initializer_list<std::pair<const char *, const char *>> pairs = {})
    {
        for (const auto &[k, v] : pairs) KLIBCSzHashSetValue(&h, k, v);
    }
    OwnedHash(const OwnedHash &) = delete;
    OwnedHash &operator=(const OwnedHash &) = delete;
    ~OwnedHash() { KLIBCSzHashFree(h); }
    std::map<std::string, std::string> pairs() const
    {
        std::map<std::string, std::string> m;
        for (int i = 0; i < h->buckets; ++i)
            if (h->slots[i].key) m.emplace(h->slots[i].key, h->slots[i].value);
        return m;
    }
};

}  // namespace kestsim

#endif
