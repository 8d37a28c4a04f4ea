// Reads every key="value" pair of a file into a string hash; a later line of a key wins.
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <kest/file.h>
#include <kest/log.h>
#include <kest/raii.h>
#include <kest/str.h>

#include "line_reader.h"

extern "C" int KLIBCFileGetPair(const char *path, SzHash **hash)
{
    if (!path || !hash || !*hash) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    kest::unique_fd fd{::open(path, O_RDONLY | O_CLOEXEC)};
    if (!fd) {
        KERR(KERR_OPEN_FAILED);
        return -1;
    }
    SzList *work = KLIBCSzListAlloc(512);
    if (!work) {
        KERR(KERR_NO_MEMORY);
        return -1;
    }
    kest::scope_exit free_work{[&] { KLIBCSzListFree(work); }};
    std::string line;
    kest::line_reader lines{fd.get()};
    while (lines.next()) {
        line.assign(lines.text());
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        // Lines without '=' or without a key are passed over (the split leaves its error state).
        if (KLIBCStrSepPair(line.c_str(), &work) == 0 &&
            KLIBCSzHashSetValue(hash, KLIBCSzListGet(work, 0), KLIBCSzListGet(work, 1)) < 0)
            return -1;
        KLIBCSzListClear(work);
    }
    return (*hash)->count;
}
