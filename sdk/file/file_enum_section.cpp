// Lists the section names ("[name]" lines) of a file.
#include <cctype>
#include <fcntl.h>

#include <cstring>

#include <kest/file.h>
#include <kest/log.h>
#include <kest/raii.h>
#include <kest/str.h>

#include "line_reader.h"

namespace {

bool is_header(std::string_view line)
{
    if (line.empty() || line.front() != '[') return false;
    size_t last = line.size();
    while (last > 0 && std::isspace(static_cast<unsigned char>(line[last - 1]))) --last;
    return last > 0 && line[last - 1] == ']';
}

}  // namespace

extern "C" int KLIBCFileEnumSection(const char *path, SzList **list)
{
    if (!path || !list || !*list) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    kest::unique_fd f{::open(path, O_RDONLY | O_CLOEXEC)};
    if (!f) {
        KERR(KERR_OPEN_FAILED);
        return -1;
    }
    kest::line_reader lines{f.get()};
    while (lines.next()) {
        std::string_view line = lines.text();
        if (!is_header(line)) continue;
        if (line.size() > 1023) return -1;
        char header[1024] = {};
        std::memcpy(header, line.data(), line.size());
        KLIBCStrTrim(header, nullptr, nullptr);
        std::string_view h{header};
        h = h.substr(h.find('[') + 1);
        header[h.data() + h.rfind(']') - header] = '\0';
        if (KLIBCSzListAppend(list, h.data()) < 0) return -1;
    }
    return (*list)->count;
}
