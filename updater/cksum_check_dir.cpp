// Checks every file a directory's checksum list names: the CRC and size that the checksum
// program prints, and four bytes sampled at the recorded position.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <kest/err.h>
#include <kest/log.h>
#include <kest/proc.h>
#include <kest/raii.h>

#include "cksum.h"
#include "updater_internal.h"

namespace {

constexpr const char *kScratch = "/tmp/cksum.tmp";

bool blank(char c) { return c == ' ' || c == '\t'; }
bool field_end(char c) { return c == '\0' || c == '\n' || blank(c); }

// The next field of a line, cut at `limit` characters (the rest is the next field); false when
// the line has no more fields.
bool next_field(const char *&p, char *out, size_t limit)
{
    while (blank(*p)) ++p;
    if (*p == '\0' || *p == '\n') return false;
    size_t n = 0;
    while (n < limit && !field_end(*p)) out[n++] = *p++;
    out[n] = '\0';
    return true;
}

long long number(const char *text) { return std::strtoll(text, nullptr, 10); }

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

struct Totals {
    long long sizes = 0, positions = 0, sums = 0;
};

// The trailer "# Kestcksum <sizes> <positions> <sums>": its totals must be the running ones.
bool trailer_matches(const char *line, const Totals &t)
{
    const char *p = line + 1;
    char word[16], a[16], b[16], c[16];
    if (!next_field(p, word, 15) || std::strcmp(word, "Kestcksum") != 0) return false;
    if (!next_field(p, a, 15) || !next_field(p, b, 15) || !next_field(p, c, 15)) return false;
    return number(a) == t.sizes && number(b) == t.positions && number(c) == t.sums;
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
        char crc[16], size[16], name[256], code[16], sample[16];
        if (!next_field(p, crc, 15) || !next_field(p, size, 15) || !next_field(p, name, 255))
            return KERR_CHECKSUM_MISMATCH;
        char full[256];
        if (std::snprintf(full, sizeof full, "%s/%s", dir, name) >= static_cast<int>(sizeof full))
            return KERR_CHECKSUM_MISMATCH;  // a cut name would be another file
        char real_dir[PATH_MAX], real_full[PATH_MAX];
        if (!::realpath(dir, real_dir) || !::realpath(full, real_full)) {
            KLOGE("Failed to get realpath" KERR_TRIPLE_FMT, KERR_TRIPLE_ARGS);
            return KERR_CHECKSUM_MISMATCH;
        }
        // Inside means below the directory: a sibling whose name merely extends the directory's
        // name ("/volume1/patch2" beside "/volume1/patch") is outside.
        const size_t n = std::strlen(real_dir);
        if (std::strncmp(real_full, real_dir, n) != 0 || (real_full[n] != '/' && real_full[n] != '\0' && real_dir[n - 1] != '/')) {
            KLOGE("Realpath is not compatible with input path");
            return KERR_CHECKSUM_MISMATCH;
        }
        if (!next_field(p, code, 15) || !next_field(p, sample, 15)) return KERR_CHECKSUM_MISMATCH;
        struct stat st {};
        if (::lstat(full, &st) != 0) return KERR_STAT_FAILED;
        if (int rc = describe(full, st)) return rc;

        int64_t position = number(code), sum = 0, recorded = 0;
        totals.positions += number(code);
        if (int rc = CksumSample(full, &position, &sum, &recorded)) return rc;
        if (number(sample) != sum || number(size) != recorded) return KERR_CHECKSUM_MISMATCH;
        totals.sums += sum;
        if (int rc = compare_scratch(crc, size)) return rc;
        totals.sizes += recorded;

        // A line without its line end is the list's last, or a line longer than the buffer,
        // whose rest follows as a line of its own.
        if (!std::strchr(line, '\n') && std::feof(list.get())) return 0;
        verified = true;
    }
    // The list ended; a read error leaves the rest of it unchecked.
    if (std::ferror(list.get())) return KERR_CHECKSUM_MISMATCH;
    return verified ? 0 : KERR_CHECKSUM_MISMATCH;
}
