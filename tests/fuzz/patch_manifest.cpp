// The manifest of a signed patch: any text is answered, no fault; a text that is accepted is
// exactly what the writer makes of what was read (one spelling per manifest), and names only
// plain relative names, each once, in byte order.
#include <string>

#include "fuzz_input.h"
#include "signature.h"

// Input: the manifest's text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    kestpatch::Manifest m;
    std::string error;
    if (!kestpatch::parse_manifest(text, m, error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    FUZZ_CHECK(kestpatch::manifest_text(m) == text);
    for (size_t i = 0; i < m.entries.size(); ++i) {
        const std::string &name = m.entries[i].name;
        FUZZ_CHECK(!name.empty() && name[0] != '/' && name != "." && name != ".." && !name.starts_with("../"));
        FUZZ_CHECK(name.find('\n') == std::string::npos);
        FUZZ_CHECK(i == 0 || m.entries[i - 1].name < name);
    }
    return 0;
}
