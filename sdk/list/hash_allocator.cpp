// String-to-string hash in one block: header, bucket array with linear probing, string area.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <kest/list.h>
#include <kest/log.h>

namespace {

constexpr int kMinArea = 512;
constexpr int kFirstBuckets = 31;
constexpr size_t kHeader = offsetof(SzHash, slots);

bool is_empty(const SzHashSlot &s) { return !s.key && !s.value; }

char *area(SzHash *h) { return reinterpret_cast<char *>(&h->slots[h->buckets]); }

// Sum of the key's bytes read as little-endian 32-bit words, the last one padded with zeros.
unsigned home(const SzHash *h, const char *key)
{
    static_assert(std::endian::native == std::endian::little, "the words are read in the host's byte order");
    uint32_t sum = 0;
    const size_t len = std::strlen(key);
    size_t i = 0;
    for (uint32_t word; i + 4 <= len; i += 4) {
        std::memcpy(&word, key + i, 4);
        sum += word;
    }
    if (i < len) {
        uint32_t word = 0;
        std::memcpy(&word, key + i, len - i);
        sum += word;
    }
    return sum % static_cast<unsigned>(h->buckets);
}

SzHash *allocate(int buckets, int size)
{
    size_t bytes = kHeader + static_cast<size_t>(buckets) * sizeof(SzHashSlot) + static_cast<size_t>(size);
    auto *h = static_cast<SzHash *>(std::calloc(1, bytes));
    if (!h) return nullptr;
    h->size = size;
    h->free = size;
    h->buckets = buckets;
    h->next = area(h);
    return h;
}

int find(const SzHash *h, const char *key)
{
    unsigned start = home(h, key);
    for (unsigned i = start;;) {
        const SzHashSlot &s = h->slots[i];
        if (is_empty(s)) return -1;
        if (s.key && std::strcmp(s.key, key) == 0) return static_cast<int>(i);
        i = (i + 1) % static_cast<unsigned>(h->buckets);
        if (i == start) return -1;
    }
}

// The slot for setting key: the home slot when it is empty or holds the key; else the slot
// holding the key further on, or the first free (empty or deleted) slot after home.
int choose(const SzHash *h, const char *key)
{
    unsigned start = home(h, key);
    const SzHashSlot &first = h->slots[start];
    if (is_empty(first) || (first.key && std::strcmp(first.key, key) == 0)) return static_cast<int>(start);
    int candidate = -1;
    for (unsigned i = (start + 1) % static_cast<unsigned>(h->buckets); i != start;
         i = (i + 1) % static_cast<unsigned>(h->buckets)) {
        const SzHashSlot &s = h->slots[i];
        if (s.key && std::strcmp(s.key, key) == 0) return static_cast<int>(i);
        if (!s.key && candidate < 0) candidate = static_cast<int>(i);
        if (is_empty(s)) break;
    }
    return candidate;
}

char *put(SzHash *h, const char *s)
{
    size_t n = std::strlen(s) + 1;
    char *at = h->next;
    std::memcpy(at, s, n);
    h->next += n;
    h->free -= static_cast<int>(n);
    return at;
}

// Makes room for `needed` string bytes, growing the buckets when fewer than a quarter are
// unused.  Returns false (KERR_NO_MEMORY) with the hash unchanged when the new block cannot be
// had.
bool make_room(SzHash **hp, int64_t needed)
{
    SzHash *h = *hp;
    int unused = h->buckets - h->count;
    int buckets = h->buckets;
    if (static_cast<float>(unused) / static_cast<float>(h->buckets) < 0.25f) buckets = 4 * h->buckets - 5;
    if (needed < h->free && buckets == h->buckets) return true;
    int64_t size = h->size;
    if (needed >= h->free) {
        int64_t average = h->count ? h->size / h->count : needed;
        size = h->size + average * unused + needed;
    }
    if (size > INT32_MAX / 2 || buckets > INT32_MAX / 64) {
        KERR(KERR_NO_MEMORY);
        return false;
    }
    SzHash *n = allocate(buckets, static_cast<int>(size));
    if (!n) {
        KERR(KERR_NO_MEMORY);
        return false;
    }
    for (int i = 0; i < h->buckets; ++i) {
        const SzHashSlot &s = h->slots[i];
        if (!s.key) continue;
        int slot = choose(n, s.key);
        n->slots[slot].key = put(n, s.key);
        n->slots[slot].value = put(n, s.value);
        ++n->count;
    }
    std::free(h);
    *hp = n;
    return true;
}

}  // namespace

extern "C" SzHash *KLIBCSzHashAlloc(int size)
{
    SzHash *h = allocate(kFirstBuckets, size < kMinArea ? kMinArea : size);
    if (!h) KERR(KERR_NO_MEMORY);
    return h;
}

extern "C" void KLIBCSzHashFree(SzHash *hash) { std::free(hash); }

extern "C" int KLIBCSzHashSetValue(SzHash **hash, const char *key, const char *value)
{
    if (!hash || !*hash || !key || !value) return -1;
    int slot = choose(*hash, key);
    if (slot < 0) return -1;
    size_t vlen = std::strlen(value);
    SzHashSlot *s = &(*hash)->slots[slot];
    if (s->key) {  // existing key
        if (vlen <= std::strlen(s->value)) {
            std::memcpy(s->value, value, vlen + 1);
            return slot;
        }
        SzHash *before = *hash;
        if (!make_room(hash, static_cast<int64_t>(vlen) + 1)) return -1;
        if (*hash != before) slot = choose(*hash, key);
        (*hash)->slots[slot].value = put(*hash, value);
        return slot;
    }
    int64_t needed = static_cast<int64_t>(std::strlen(key)) + 1 + static_cast<int64_t>(vlen) + 1;
    SzHash *before = *hash;
    if (!make_room(hash, needed)) return -1;
    if (*hash != before) slot = choose(*hash, key);
    if (slot < 0) return -1;
    SzHash *h = *hash;
    h->slots[slot].key = put(h, key);
    h->slots[slot].value = put(h, value);
    ++h->count;
    return slot;
}

extern "C" const char *KLIBCSzHashGetValue(const SzHash *hash, const char *key)
{
    if (!hash || !key) return nullptr;
    int slot = find(hash, key);
    return slot < 0 ? nullptr : hash->slots[slot].value;
}

extern "C" const char *KLIBCSzHashRemoveKey(SzHash *hash, const char *key)
{
    if (!hash || !key) return nullptr;
    int slot = find(hash, key);
    if (slot < 0) return nullptr;
    hash->slots[slot].key = nullptr;
    --hash->count;
    return hash->slots[slot].value;
}

extern "C" int KLIBCSzHashEnumKey(const SzHash *hash, SzList **list)
{
    if (!hash) return -1;
    int n = 0;
    for (int i = 0; i < hash->buckets; ++i) {
        if (!hash->slots[i].key) continue;
        if (list && KLIBCSzListAppend(list, hash->slots[i].key) < 0) return -1;
        ++n;
    }
    return n;
}
