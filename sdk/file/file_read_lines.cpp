// Appends the lines of a file to a list, newline included; long lines come in 1023-byte pieces.
#include <kest/file.h>
#include <kest/log.h>
#include <kest/raii.h>

extern "C" int KLIBCFileReadLines(const char *path, SzList **list)
{
    if (!path || !list || !*list) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    kest::unique_file f{std::fopen(path, "re")};
    if (!f) {
        KERR(KERR_OPEN_FAILED);
        return -1;
    }
    char buf[1024];
    while (std::fgets(buf, sizeof buf, f.get()))
        if (KLIBCSzListAppend(list, buf) < 0) return -1;
    return std::feof(f.get()) ? 0 : -1;
}
