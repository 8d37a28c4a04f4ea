// Lists the names of a directory's subdirectories and regular files, optionally matching a
// pattern.
#include <sys/stat.h>

#include <cstring>

#include <kest/file.h>
#include <kest/log.h>
#include <kest/raii.h>

extern "C" int KLIBCFileEnumDir(const char *dir, const char *pattern, SzList **list, int flags)
{
    if (!dir || !list || !*list || flags < 0) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    kest::unique_dir d{::opendir(dir)};
    if (!d) {
        KERR(KERR_OPEN_FAILED);
        return -1;
    }
    if (!(flags & (KLIBC_MATCH_DIR | KLIBC_MATCH_REG))) flags |= KLIBC_MATCH_DIR | KLIBC_MATCH_REG;
    while (const dirent *e = ::readdir(d.get())) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        char path[4096];
        if (std::snprintf(path, sizeof path, "%s/%s", dir, e->d_name) >= static_cast<int>(sizeof path)) continue;
        struct stat st {};
        if (::stat(path, &st) != 0) continue;
        bool take =
            (S_ISDIR(st.st_mode) && (flags & KLIBC_MATCH_DIR)) || (S_ISREG(st.st_mode) && (flags & KLIBC_MATCH_REG));
        if (!take || (pattern && !KLIBCFileLineMatch(e->d_name, pattern, flags))) continue;
        KLIBCSzListAppend(list, e->d_name);
    }
    return (*list)->count;
}
