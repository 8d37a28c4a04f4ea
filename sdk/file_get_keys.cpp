// Reads many keys of a key-value file in one pass into a string hash.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <unordered_set>

#include <kest/file.h>
#include <kest/log.h>
#include <kest/raii.h>

#include "kv_internal.h"
#include "line_reader.h"

extern "C" int KLIBCFileGetKeys(const char *path, const SzList *wanted, SzHash **hash, const char *separators)
{
    if (!path || !hash || !*hash || !separators) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    SzList *work = KLIBCSzListAlloc(512);
    if (!work) {
        KERR(KERR_NO_MEMORY);
        return -1;
    }
    kest::scope_exit free_work{[&] { KLIBCSzListFree(work); }};
    kest::unique_fd fd{::open(path, O_RDONLY | O_CLOEXEC)};
    if (!fd) {
        KERR(KERR_OPEN_FAILED);
        return -1;
    }
    const bool all = !wanted || wanted->count == 0;
    // The keys still wanted: the first occurrence of each wins, and reading stops when none is left.
    std::unordered_set<std::string_view> pending;
    if (!all) {
        if (!KLIBCSzListOr(&work, wanted, 0)) {
            KLOGE("KLIBCSzListOr() failed!! kesterr=[0x%04X]", KLIBCErrGetCode());
            return -1;
        }
        for (int i = 0; i < work->count; ++i)
            if (const char *k = KLIBCSzListGet(work, i); k && *k) pending.emplace(k);
        if (pending.empty()) return (*hash)->count;
    }

    const std::string_view seps{separators};
    std::string key, value;
    kest::line_reader lines{fd.get()};
    while (lines.next()) {
        std::string_view line = lines.text();
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        // The first non-empty field is the key; the value is the rest after its separator.
        size_t start = line.find_first_not_of(seps);
        if (start == std::string_view::npos) continue;
        size_t sep = line.find_first_of(seps, start);
        if (sep == std::string_view::npos) continue;
        std::string_view k = kest::kv::trim(line.substr(start, sep - start));
        if (!all && !pending.contains(k)) continue;
        key.assign(k);
        value.assign(kest::kv::trim(line.substr(sep + 1)));
        KLIBCSzHashSetValue(hash, key.c_str(), value.c_str());
        if (!all) {
            pending.erase(k);
            if (pending.empty()) break;
        }
    }
    return (*hash)->count;
}
