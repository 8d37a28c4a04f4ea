// The key-value reader against the model of the format: for any file and key, the same answer,
// the same value and the exact buffer rules; the section and line readers survive any file.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <kest/err.h>
#include <kest/file.h>
#include <kest/list.h>

#include "fuzz_input.h"
#include "kv_model.h"

namespace {
const std::string kFile = "/etc/fuzz.conf";

using Pairs = std::map<std::string, std::string>;

// KLIBCFileGetKeys of the fuzz file into a fresh hash: its result and every pair it stored.
std::pair<int, Pairs> get_keys(const std::vector<std::string> *wanted, const char *separators)
{
    SzList *list = KLIBCSzListAlloc(0);
    SzHash *hash = KLIBCSzHashAlloc(0);
    FUZZ_CHECK(list && hash);
    if (wanted)
        for (const std::string &k : *wanted) KLIBCSzListAppend(&list, k.c_str());
    const int n = KLIBCFileGetKeys(kFile.c_str(), wanted ? list : nullptr, &hash, separators);
    Pairs pairs;
    for (int i = 0; i < hash->buckets; ++i)
        if (hash->slots[i].key) pairs[hash->slots[i].key] = hash->slots[i].value;
    KLIBCSzHashFree(hash);
    KLIBCSzListFree(list);
    return {n, pairs};
}

// The multi-key reader answers as the model does, for the separator byte it reads the whole file
// for (passing over the lines whose key is not wanted), for a separator set, and for the line end
// as the separator: for every key wanted (the empty key among them), for a few or many key
// lengths, and for all keys.
void check_get_keys(std::string_view file, const std::string &key)
{
    std::vector<std::string> wanted{key, ""};
    for (std::string_view line : model::lines(file)) {
        std::string_view k = line.substr(0, line.find_first_of(std::string_view{"=\n\0", 3}));
        for (std::string_view t : {k, model::trim(k), k.substr(0, k.size() / 2)})
            if (!t.empty()) wanted.emplace_back(t);
    }
    const std::vector<std::string> few(wanted.begin(), wanted.begin() + std::min<ptrdiff_t>(std::ssize(wanted), 3));
    const std::vector<std::string> *const lists[] = {&few, &wanted, nullptr};
    for (const char *separators : {"=", "==", "\n", "=:"}) {
        for (const std::vector<std::string> *w : lists) {
            const Pairs expected = model::get_keys(file, w, separators);
            FUZZ_CHECK(get_keys(w, separators) == std::pair(static_cast<int>(expected.size()), expected));
        }
    }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::require_sandbox();
    return 0;
}

// Input: the key, "@@", the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    auto p = fuzz::parts(data, size, 2);
    const std::string key{p[0].substr(0, p[0].find('\0'))};
    const std::string_view file = p[1];
    fuzz::put(kFile, file);

    for (int flags : {0, KLIBC_GET_KEY_LAST}) {
        auto want = model::get(file, key, flags == KLIBC_GET_KEY_LAST);
        int needed = KLIBCFileGetKeyValue(kFile.c_str(), key.c_str(), nullptr, 0, flags);
        if (!want) {
            FUZZ_CHECK(needed == 0 && KLIBCErrGetCode() == KERR_KEY_NOT_FOUND);
            continue;
        }
        // A value read as a C string ends at its first NUL: the model's value never holds one.
        FUZZ_CHECK(needed == static_cast<int>(want->size()) + 1);
        std::string buf(static_cast<size_t>(needed) + 1, '\x7f');
        FUZZ_CHECK(KLIBCFileGetKeyValue(kFile.c_str(), key.c_str(), buf.data(), needed, flags) == needed);
        FUZZ_CHECK(std::string_view(buf.data(), want->size()) == *want && buf[want->size()] == '\0');
        FUZZ_CHECK(buf[static_cast<size_t>(needed)] == '\x7f');  // nothing past the size given
        std::string small(static_cast<size_t>(needed), '\x7f');
        FUZZ_CHECK(KLIBCFileGetKeyValue(kFile.c_str(), key.c_str(), small.data(), needed - 1, flags) == -1);
        FUZZ_CHECK(KLIBCErrGetCode() == KERR_BUFFER_TOO_SMALL);
    }

    // The other readers: no fault, and lines read back are the file (when it holds no NUL).
    SzList *list = KLIBCSzListAlloc(0);
    FUZZ_CHECK(list);
    KLIBCFileEnumSection(kFile.c_str(), &list);
    KLIBCSzListClear(list);
    if (KLIBCFileReadLines(kFile.c_str(), &list) == 0 && file.find('\0') == std::string_view::npos) {
        std::string joined;
        for (int i = 0; i < list->count; ++i) joined += KLIBCSzListGet(list, i);
        FUZZ_CHECK(joined == file);
    }
    KLIBCSzListFree(list);
    check_get_keys(file, key);
    for (std::string_view line : model::lines(file)) {
        std::string copy{line};
        const bool carries = model::carries(line, key);
        FUZZ_CHECK(KLIBCFileLineKeyMatch(copy.data(), key.c_str()) == (carries ? 1 : 0));
        KLIBCFileLineMatch(std::string(line).c_str(), key.c_str(), 0x400 | 0x004);
    }
    return 0;
}
