// The key-value writer: write, then read back.  What was set is what is read; every other line
// stays byte for byte (the model says which lines carry the key); a value that would end its line
// is refused and the file is left as it was.
#include <string>

#include <kest/err.h>
#include <kest/file.h>

#include "fuzz_input.h"
#include "kv_model.h"

namespace {
const std::string kFile = "/etc/fuzz.conf";

// The rewrite the writer must produce (format "%s=\"%s\"\n").
std::string expected(std::string_view file, std::string_view key, std::string_view value)
{
    std::string out;
    bool found = false;
    for (std::string_view line : model::lines(file)) {
        if (!model::carries(line, key)) {
            out += line;
            continue;
        }
        if (found) continue;
        found = true;
        std::string_view text = model::key_line(line)->key;
        if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        out += std::string(text) + "=\"" + std::string(value) + "\"\n";
    }
    if (!found) {
        if (!file.empty() && file.back() != '\n') out += '\n';
        out += std::string(key) + "=\"" + std::string(value) + "\"\n";
    }
    return out;
}

// A key that the reader can find again: what a caller would pass.
bool plain_key(std::string_view key)
{
    return !key.empty() && model::trim(key) == key && key.find_first_of("=\n\0", 0, 3) == std::string_view::npos &&
           key[0] != ';' && key[0] != '#';
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::require_sandbox();
    return 0;
}

// Input: the key, "@@", the value, "@@", the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    auto p = fuzz::parts(data, size, 3);
    const std::string key{p[0].substr(0, p[0].find('\0'))};
    const std::string value{p[1].substr(0, p[1].find('\0'))};
    const std::string_view file = p[2];
    fuzz::put(kFile, file);

    int rc = KLIBCFileSetKeyValue(kFile.c_str(), key.c_str(), value.c_str(), KLIBC_KV_FORMAT);
    if (value.find_first_of("\r\n") != std::string::npos) {
        FUZZ_CHECK(rc == -1 && KLIBCErrGetCode() == KERR_BAD_PARAMETER);
        FUZZ_CHECK(fuzz::get(kFile) == file);
        return 0;
    }
    FUZZ_CHECK(rc == 1);
    const std::string now = fuzz::get(kFile);
    FUZZ_CHECK(now == expected(file, key, value));
    if (plain_key(key)) {
        std::string buf(value.size() + 1, '\0');
        FUZZ_CHECK(KLIBCFileGetKeyValue(kFile.c_str(), key.c_str(), buf.data(), static_cast<int>(buf.size()), 0) ==
                   static_cast<int>(buf.size()));
        FUZZ_CHECK(buf.c_str() == value);
    }
    return 0;
}
