// The multi-key writer and readers: many keys set and removed in one rewrite, then read back.
// The rewrite is exactly the model's (each set key's first line rewritten, each removed key's
// first line dropped, every other line byte for byte, the keys the file lacked appended), the
// hashes are consumed as documented, each key set reads back from the first line the reader takes
// for it, and a value that would end its line is refused with the file left as it was.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <kest/err.h>
#include <kest/file.h>
#include <kest/list.h>

#include "fuzz_input.h"
#include "kv_model.h"

namespace {
const std::string kFile = "/etc/fuzz.conf";

struct Hash {
    SzHash *p = KLIBCSzHashAlloc(1024);
    Hash() { FUZZ_CHECK(p); }
    ~Hash() { KLIBCSzHashFree(p); }
    Hash(const Hash &) = delete;
    Hash &operator=(const Hash &) = delete;
};

// The key the writer sees on a line: the line as a C string, trimmed; no key on an empty or
// comment line; leading '=' passed over; the first field before '=', trimmed.
std::optional<std::string> writer_key(std::string_view line)
{
    line = model::trim(line.substr(0, line.find('\0')));
    if (line.empty() || line.front() == ';' || line.front() == '#') return std::nullopt;
    const size_t start = line.find_first_not_of('=');
    if (start == std::string_view::npos) return std::nullopt;
    line.remove_prefix(start);
    return std::string(model::trim(line.substr(0, line.find('='))));
}

std::string line_of(const std::string &key, const std::string &value) { return key + "=\"" + value + "\"\n"; }

// The operations: one per line, "-KEY" removes KEY, "KEY=VALUE" sets it (the first '=' ends the
// key; "=VALUE" sets the empty key, "-" removes it); a later operation on the same key of the same
// kind replaces the earlier one.
struct Ops {
    std::map<std::string, std::string> set;
    std::set<std::string> remove;
};
Ops parse_ops(std::string_view text)
{
    Ops ops;
    for (std::string_view line : model::lines(text)) {
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        line = line.substr(0, line.find('\0'));
        if (line.empty()) continue;
        if (line.front() == '-') {
            ops.remove.emplace(line.substr(1));
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        ops.set[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
    }
    return ops;
}

// A key the readers can find again where the writer put it: what a caller would pass.
bool plain_key(std::string_view key)
{
    return !key.empty() && model::trim(key) == key && key.find_first_of("=\n\0", 0, 3) == std::string_view::npos &&
           key[0] != ';' && key[0] != '#';
}
}  // namespace

FUZZ_NO_DISK_SYNC()

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::require_sandbox();
    return 0;
}

// Input: the operations, "@@", the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    auto p = fuzz::parts(data, size, 2);
    const Ops ops = parse_ops(p[0]);
    const std::string_view file = p[1];
    fuzz::put(kFile, file);

    Hash set, remove;
    for (const auto &[k, v] : ops.set) FUZZ_CHECK(KLIBCSzHashSetValue(&set.p, k.c_str(), v.c_str()) >= 0);
    for (const auto &k : ops.remove) FUZZ_CHECK(KLIBCSzHashSetValue(&remove.p, k.c_str(), "") >= 0);
    const int rc = KLIBCFileSetKeys(kFile.c_str(), set.p, remove.p, KLIBC_KV_FORMAT);
    if (std::any_of(ops.set.begin(), ops.set.end(),
                    [](const auto &kv) { return kv.second.find('\r') != std::string::npos; })) {
        FUZZ_CHECK(rc == -1 && KLIBCErrGetCode() == KERR_BAD_PARAMETER);
        FUZZ_CHECK(fuzz::get(kFile) == file);
        return 0;
    }

    // The model's rewrite: what the lines become, then the keys the file lacked.
    std::string expected;
    std::map<std::string, std::string> left = ops.set;
    std::set<std::string> unremoved = ops.remove;
    int count = 0;
    bool ends_in_newline = true;
    for (std::string_view line : model::lines(file)) {
        const auto key = writer_key(line);
        if (key && unremoved.erase(*key)) {
            ++count;
            ends_in_newline = true;
            continue;
        }
        if (auto it = key ? left.find(*key) : left.end(); it != left.end()) {
            expected += line_of(it->first, it->second);
            left.erase(it);
            ++count;
            ends_in_newline = true;
            continue;
        }
        expected += line;
        ends_in_newline = line.back() == '\n';
    }
    // The empty key is never appended: a set hash left with it alone appends nothing, not even a
    // line end after an unfinished last line.
    const auto appended_keys = static_cast<int>(left.size() - left.count(""));
    FUZZ_CHECK(rc == count + appended_keys);
    const std::string now = fuzz::get(kFile);
    if (appended_keys > 0 && !ends_in_newline) expected += '\n';
    FUZZ_CHECK(now.substr(0, expected.size()) == expected);
    // The appended lines, in the hash's order.
    std::vector<std::string> appended, want;
    for (std::string_view line : model::lines(std::string_view(now).substr(std::min(expected.size(), now.size()))))
        appended.emplace_back(line);
    for (const auto &[k, v] : left)
        if (!k.empty()) want.push_back(line_of(k, v));
    std::sort(appended.begin(), appended.end());
    std::sort(want.begin(), want.end());
    FUZZ_CHECK(appended == want);

    // The consumed hashes: the set hash holds the appended keys, the remove hash the keys the
    // file lacked.
    for (const auto &[k, v] : ops.set) {
        const char *held = KLIBCSzHashGetValue(set.p, k.c_str());
        FUZZ_CHECK(left.count(k) ? held && held == v : !held);
    }
    for (const auto &k : ops.remove)
        FUZZ_CHECK((KLIBCSzHashGetValue(remove.p, k.c_str()) != nullptr) == (unremoved.count(k) > 0));
    FUZZ_CHECK(set.p->count == static_cast<int>(left.size()) && remove.p->count == static_cast<int>(unremoved.size()));

    // Read back: each key set (and not removed) reads as the first line the reader takes for it,
    // which is the line written unless an earlier one reads as the same key: a line the writer
    // sees under another key (`"k"==` is `k"` to the writer, which trims the whole line first,
    // and `k` to the reader), or the line written for another key (`"k"` and `k`).
    auto read_back = [&](const std::string &k) -> std::optional<std::string_view> {
        for (std::string_view line : model::lines(now))
            if (auto kl = model::key_line(line); kl && kl->rest && model::trim(kl->key) == k)
                return model::trim(*kl->rest);
        return std::nullopt;
    };
    Hash got;
    SzList *wanted = KLIBCSzListAlloc(0);
    FUZZ_CHECK(wanted);
    for (const auto &[k, v] : ops.set)
        if (plain_key(k) && !ops.remove.count(k)) KLIBCSzListAppend(&wanted, k.c_str());
    KLIBCFileGetKeys(kFile.c_str(), wanted, &got.p, "=");
    for (int i = 0; i < wanted->count; ++i) {
        const std::string k = KLIBCSzListGet(wanted, i);
        const char *v = KLIBCSzHashGetValue(got.p, k.c_str());
        const auto first = read_back(k);
        FUZZ_CHECK(first && v && std::string_view(v) == *first);
    }
    KLIBCSzListFree(wanted);

    // The other readers over the new file: no fault, every key stored once.
    Hash all, pairs;
    FUZZ_CHECK(KLIBCFileGetKeys(kFile.c_str(), nullptr, &all.p, "=") == all.p->count);
    KLIBCFileGetKeys(kFile.c_str(), nullptr, &all.p, ":= \t");
    FUZZ_CHECK(KLIBCFileGetPair(kFile.c_str(), &pairs.p) == pairs.p->count);
    return 0;
}
