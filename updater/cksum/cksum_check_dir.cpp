// Checks every file a directory's checksum list names: the CRC and size that the checksum
// program prints, and four bytes sampled at the recorded position.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <kest/err.h>
#include <kest/log.h>
#include <kest/proc.h>
#include <kest/raii.h>

#include "cksum.h"
#include "cksum_list.h"
#include "core/updater.h"

using updt::cksum::next_field;
using updt::cksum::number;
using updt::cksum::Totals;

namespace {

constexpr const char *kScratch = "/tmp/cksum.tmp";

// Fills the scratch file with what the checksum program says of the file (or the fixed answer for
// files it must not read).  0 or an error code.
int describe(const char *full, const struct stat &st)
{
    kest::unique_file out = updt::open_private(kScratch);
    if (!out) return KERR_SYSTEM_FAILED;
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        if (std::fputs("0 0\n", out.get()) < 0) return KERR_SYSTEM_FAILED;
    } else if (S_ISLNK(st.st_mode)) {
        if (std::fprintf(out.get(), "0 %ld\n", static_cast<long>(st.st_size)) < 0) return KERR_SYSTEM_FAILED;
    } else {
        FILE *cksum = KLIBCProcPopen(KEST_CKSUM_PROGRAM, "r", "-o", "3", full, static_cast<char *>(nullptr));
        if (!cksum) return KERR_SYSTEM_FAILED;
        char line[512];
        int result = 0;
        while (KLIBCProcFgets(line, sizeof line, cksum))
            if (std::fputs(line, out.get()) < 0) result = KERR_WRITE_FAILED;
        int status = KLIBCProcPclose(cksum);
        if (result) return result;
        if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return KERR_SYSTEM_FAILED;
    }
    return std::fclose(out.release()) == 0 ? 0 : KERR_SYSTEM_FAILED;
}

// The first two words of the scratch file against the list's CRC and size fields, as text.
int compare_scratch(const char *crc, const char *size)
{
    kest::unique_file in{std::fopen(kScratch, "re")};
    if (!in) return KERR_OPEN_FAILED;
    char line[512];
    if (!std::fgets(line, sizeof line, in.get())) return KERR_CHECKSUM_MISMATCH;
    const char *p = line;
    char first[16], second[16];
    if (!next_field(p, first, 15) || !next_field(p, second, 15)) return KERR_CHECKSUM_MISMATCH;
    return std::strcmp(first, crc) == 0 && std::strcmp(second, size) == 0 ? 0 : KERR_CHECKSUM_MISMATCH;
}

// The trailer's totals must be the running ones.
bool trailer_matches(const char *line, const Totals &t)
{
    Totals read;
    return updt::cksum::read_trailer(line, read) && read == t;
}

// The fields of a file line.
struct Entry {
    char crc[16], size[16], name[256], code[16], sample[16];
};

// The file at `full` against the fields of its line: sample, size, then the checksum program's
// CRC and size.  0 or an error code; the totals grow by what was checked.
int check_file(const char *full, const Entry &e, Totals &totals)
{
    struct stat st {};
    if (::lstat(full, &st) != 0) return KERR_STAT_FAILED;
    if (int rc = describe(full, st)) return rc;

    long long code = 0, sample = 0, size = 0;
    if (!number(e.code, code)) return KERR_CHECKSUM_MISMATCH;
    int64_t position = code, sum = 0, recorded = 0;
    totals.positions += code;
    if (int rc = CksumSample(full, &position, &sum, &recorded)) return rc;
    if (!number(e.sample, sample) || !number(e.size, size) || sample != sum || size != recorded)
        return KERR_CHECKSUM_MISMATCH;
    totals.sums += sum;
    if (int rc = compare_scratch(e.crc, e.size)) return rc;
    totals.sizes += recorded;
    return 0;
}

}  // namespace

extern "C" int CksumSample(const char *path, int64_t *position, int64_t *sum, int64_t *size)
{
    struct stat st {};
    if (::lstat(path, &st) != 0) return KERR_STAT_FAILED;
    struct Fixed {
        int64_t sum, position;
    };
    const Fixed *fixed = nullptr;
    static constexpr Fixed kBlock{2552, 117}, kChar{1814, 130}, kFifo{1824, 51};
    if (S_ISBLK(st.st_mode)) fixed = &kBlock;
    if (S_ISCHR(st.st_mode)) fixed = &kChar;
    if (S_ISFIFO(st.st_mode)) fixed = &kFifo;
    if (fixed) {
        *size = 0;
        *sum = fixed->sum;
        *position = fixed->position;
        return 0;
    }
    const int64_t length = st.st_size;
    if (length == 0) {
        *size = 0;
        *sum = 2767;
        *position = 0;
        return 0;
    }
    int64_t pos = *position < 0 ? ::random() % length : *position - length;
    if (pos < 0) return KERR_OUT_OF_RANGE;
    if (S_ISLNK(st.st_mode)) {  // the target is not read
        *sum = pos;
        *position = pos;
        *size = length;
        return 0;
    }
    kest::unique_fd fd{::open(path, O_RDONLY | O_CLOEXEC)};
    if (!fd) return KERR_OPEN_FAILED;
    // Stable: an adjusted position is adjusted no further, so the checker reads the writer's bytes.
    if (pos + 3 >= length) pos = pos > 3 ? pos - 4 : length >= 4 ? length - 4 : 0;
    if (::lseek(fd.get(), pos, SEEK_SET) < 0) return KERR_SEEK_FAILED;
    unsigned char bytes[4] = {};
    const size_t want = length < 4 ? static_cast<size_t>(length) : 4;
    if (::read(fd.get(), bytes, want) != static_cast<ssize_t>(want)) return KERR_READ_FAILED;
    *sum = int64_t{bytes[0]} + bytes[1] + bytes[2] + bytes[3];
    *position = pos;
    *size = length;
    return 0;
}

extern "C" int CksumCheckDir(const char *dir)
{
    if (!dir || !*dir) return KERR_BAD_PATH;
    char list_path[256];
    std::snprintf(list_path, sizeof list_path, "%s/%s", dir, KEST_CHECKSUM_LIST);
    kest::unique_file list{std::fopen(list_path, "re")};
    if (!list) return KERR_OPEN_FAILED;

    Totals totals;
    bool verified = false;
    char line[512];
    while (std::fgets(line, sizeof line, list.get())) {
        if (line[0] == '\n' || line[0] == '\0') return KERR_CHECKSUM_MISMATCH;
        if (line[0] == '#') return trailer_matches(line, totals) && verified ? 0 : KERR_CHECKSUM_MISMATCH;

        const char *p = line;
        Entry e;
        if (!next_field(p, e.crc, 15) || !next_field(p, e.size, 15) || !next_field(p, e.name, 255))
            return KERR_CHECKSUM_MISMATCH;
        char full[256];
        if (std::snprintf(full, sizeof full, "%s/%s", dir, e.name) >= static_cast<int>(sizeof full))
            return KERR_CHECKSUM_MISMATCH;  // a cut name would be another file
        const int contained = updt::cksum::inside(dir, full);
        if (contained < 0) {
            KLOGE("Failed to get realpath" KERR_TRIPLE_FMT, KERR_TRIPLE_ARGS);
            return KERR_CHECKSUM_MISMATCH;
        }
        if (!contained) {
            KLOGE("Realpath is not compatible with input path");
            return KERR_CHECKSUM_MISMATCH;
        }
        if (!next_field(p, e.code, 15) || !next_field(p, e.sample, 15)) return KERR_CHECKSUM_MISMATCH;
        if (int rc = check_file(full, e, totals)) return rc;

        // A line without its line end is the list's last, or a line longer than the buffer,
        // whose rest follows as a line of its own.
        if (!std::strchr(line, '\n') && std::feof(list.get())) return 0;
        verified = true;
    }
    // The list ended; a read error leaves the rest of it unchecked.
    if (std::ferror(list.get())) return KERR_CHECKSUM_MISMATCH;
    return verified ? 0 : KERR_CHECKSUM_MISMATCH;
}

extern "C" int CksumCheckEntry(const char *dir, const char *name, const char *file)
{
    if (!dir || !*dir || !name || !file) return KERR_BAD_PATH;
    char list_path[256];
    std::snprintf(list_path, sizeof list_path, "%s/%s", dir, KEST_CHECKSUM_LIST);
    kest::unique_file list{std::fopen(list_path, "re")};
    if (!list) return errno == ENOENT ? KERR_KEY_NOT_FOUND : KERR_OPEN_FAILED;
    char line[512];
    while (std::fgets(line, sizeof line, list.get())) {
        if (line[0] == '#') break;  // the trailer ends the list
        const char *p = line;
        Entry e;
        if (!next_field(p, e.crc, 15) || !next_field(p, e.size, 15) || !next_field(p, e.name, 255) ||
            std::strcmp(e.name, name) != 0)
            continue;
        if (!next_field(p, e.code, 15) || !next_field(p, e.sample, 15)) return KERR_CHECKSUM_MISMATCH;
        Totals unused;
        return check_file(file, e, unused);
    }
    return KERR_KEY_NOT_FOUND;
}
