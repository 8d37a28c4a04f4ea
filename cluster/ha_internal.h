// What the units of the cluster library share inside it.
#ifndef KEST_HA_INTERNAL_H
#define KEST_HA_INTERNAL_H

#include <climits>

#include <kest/ha.h>

namespace kest::ha {

// Cluster work inside a storage web-API worker runs at a raised priority: raised for the life of
// this object when the worker asks for it and the old values could be read, restored after.
class priority_raise {
public:
    priority_raise() noexcept
    {
        if (HACheckIfChangePriority() == 1 && HAGetPriority(&nice_, &ioprio_, &oom_score_adj_, &oom_adj_) == 1) {
            HASetPriority(HA_PRIO_RAISED_NICE, HA_PRIO_RAISED_IOPRIO, HA_PRIO_RAISED_OOM_SCORE_ADJ,
                          HA_PRIO_RAISED_OOM_ADJ);
            raised_ = true;
        }
    }
    ~priority_raise()
    {
        if (raised_) HASetPriority(nice_, ioprio_, oom_score_adj_, oom_adj_);
    }
    priority_raise(const priority_raise &) = delete;
    priority_raise &operator=(const priority_raise &) = delete;

private:
    int nice_ = 0, ioprio_ = 0, oom_score_adj_ = INT_MIN, oom_adj_ = INT_MIN;
    bool raised_ = false;
};

// Owners of the library's string containers; `p` is the pointer whose address the growing
// functions take, so the owner always frees the current block.
struct owned_list {
    SzList *p;
    explicit owned_list(int size) noexcept : p(KLIBCSzListAlloc(size)) {}
    owned_list(const owned_list &) = delete;
    owned_list &operator=(const owned_list &) = delete;
    ~owned_list() { KLIBCSzListFree(p); }
};
struct owned_hash {
    SzHash *p;
    explicit owned_hash(int size) noexcept : p(KLIBCSzHashAlloc(size)) {}
    owned_hash(const owned_hash &) = delete;
    owned_hash &operator=(const owned_hash &) = delete;
    ~owned_hash() { KLIBCSzHashFree(p); }
};

}  // namespace kest::ha

#endif
