// The writes of a flash update: the backup of every partition, the new images (after a new
// partition layout when an image no longer fits), the rollback, and the chunked copy and compare
// of images with their progress.  dd, rm and mkdir run with argument vectors: partition, file and
// directory names never pass a shell.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <kest/log.h>
#include <kest/proc.h>
#include <kest/raii.h>

#include "core/updater.h"
#include "flash.h"
#include "flash_internal.h"

namespace updt::flash {

std::string backup_dir() { return patch_dir() + "/" + UPDT_FLASH_BACKUP_DIR; }
std::string backup_of(const char *partition) { return backup_dir() + "/mtd_" + partition; }

std::string line_of(std::span<const kest::Command> commands)
{
    std::string line;
    for (const kest::Command &c : commands) line += (line.empty() ? "" : "; ") + c.text();
    return line;
}

int execute(std::span<const kest::Command> commands)
{
    for (const kest::Command &c : commands) {
        if (int rc = c.run(); rc != 0) {
            KLOGE("%s(%d): failed to execute cmd=[%s], ret = %d", "UPDTExecute", __LINE__, line_of(commands).c_str(),
                  rc);
            return -1;
        }
    }
    return 0;
}

}  // namespace updt::flash

using updt::flash::backup_of;
using updt::flash::blocks_of;

namespace {

constexpr const char *kBlockSize = "bs=16384";

long long total_bytes = 0;
long long done_bytes = 0;

void count_progress(long long chunk)
{
    done_bytes += chunk;
    if (total_bytes > 0) UPDTSetProgress('P', static_cast<int>(done_bytes * 40 / total_bytes + 60));
}

std::string entry_name(const UPDT_FIS_ENTRY &e) { return std::string(e.name, strnlen(e.name, sizeof e.name)); }

// dd of one file onto another in blocks of 16384 bytes, logged as the command reads; `blocks`
// limits the copy to that many blocks (0: the whole source).
int dd(const std::string &from, const std::string &to, int64_t blocks, bool op_log, const char *op)
{
    kest::Command cmd{"/bin/dd"};
    cmd.quoted("if=", from).quoted("of=", to).arg(kBlockSize);
    if (blocks > 0) cmd.arg("count=" + std::to_string(blocks));
    const std::string text = cmd.text();
    if (op_log)
        syslog(LOG_ERR, "%s(%d): command=[%s]", op, __LINE__, text.c_str());
    else
        syslog(LOG_ERR, "szCmd=[%s]", text.c_str());
    return updt::flash::execute(cmd);
}

// Reads up to `len` bytes, as many as the file has.
ssize_t read_full(int fd, char *buf, size_t len)
{
    size_t got = 0;
    while (got < len) {
        ssize_t n = ::read(fd, buf + got, len - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

bool write_full(int fd, const char *buf, size_t len)
{
    size_t put = 0;
    while (put < len) {
        ssize_t n = ::write(fd, buf + put, len - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        put += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

extern "C" void UPDTFlashSetTotalBytes(long long total)
{
    total_bytes = total;
    done_bytes = 0;
}

extern "C" int UPDTBackupOldPartition(const UPDT_FIS_ENTRY *entries, int count)
{
    if (!entries || count < 1) {
        KLOGOP("parameter error ");
        return -1;
    }
    const std::string dir = updt::flash::backup_dir();
    const kest::Command fresh[] = {{"/bin/rm", "-rf", dir}, {"/bin/mkdir", "-p", dir}};
    syslog(LOG_ERR, "szCmd=[%s]", updt::flash::line_of(fresh).c_str());
    if (updt::flash::execute(fresh) != 0) return -1;
    for (int i = 0; i < count; ++i) {
        const std::string name = entry_name(entries[i]);
        const char *device = SzUPDTGetDeviceByName(name.c_str());
        if (!device) {
            KLOGOP("fail to get device path");
            return -1;
        }
        if (dd(device, backup_of(name.c_str()), 0, true, __func__) != 0) return -1;
        UPDTSetProgress('P', 30 + 5 * i);
    }
    return 0;
}

extern "C" int UPDTMSysDoPatch(const UPDT_FIS_ENTRY *entries, int count, int *repartitioned)
{
    if (!entries || count < 1 || !repartitioned) {
        KLOGOP("parameter error ");
        return -1;
    }
    KEST_PATCH_INFO *table = UPDTFlashPatchInfo();
    const int n = count < UPDT_FLASH_PARTITIONS ? count : UPDT_FLASH_PARTITIONS;
    const std::string dir = updt::flash::patch_dir();
    auto image_of = [&](int i) { return table[i].file ? dir + "/" + table[i].file : std::string(); };

    bool negative = false;
    for (int i = 0; i < UPDT_FLASH_PARTITIONS && table[i].partition; ++i) negative |= table[i].balance < 0;
    if (negative) {
        KLOGOP("NEED RE-PARTITION!!");
        if (updt::run_context() && updt::run_context()->groupUpdate) {
            for (int i = 0; i < UPDT_FLASH_PARTITIONS && table[i].partition; ++i) {
                if (!updt::exists(image_of(i))) {
                    KLOGOP("failed to update. [%s] does not exist", image_of(i).c_str());
                    return -1;
                }
            }
        }
        int blocks[UPDT_FLASH_PARTITIONS] = {};
        bool adjusted = ErrUPDTAdjustPartitionSize(table, UPDT_FLASH_PARTITIONS) == 0;
        for (int i = 0; adjusted && i < UPDT_FLASH_PARTITIONS; ++i)
            blocks[i] = static_cast<int>(blocks_of(table[i].size, UPDT_MSYS_ERASE_BLOCK));
        // Once the format is asked for, the old layout may be gone whatever the answer: the
        // rollback must put it back.
        if (adjusted) *repartitioned = 1;
        if (!adjusted || UPDTMSysFormat(blocks, UPDT_FLASH_PARTITIONS) != 0) {
            KLOGOP("fail to resize");
            return -1;
        }
    }
    for (int i = 0; i < n; ++i) {
        if (!*repartitioned && table[i].fneedupdate == 0) {
            syslog(LOG_ERR, "%s: skip updating [%s]", __func__, table[i].partition);
            continue;
        }
        char device[32];
        std::snprintf(device, sizeof device, "/dev/mtd%d", i);
        const std::string image = image_of(i);
        int rc;
        if (updt::exists(image)) {
            rc = dd(image, device, 0, false, __func__);
        } else {
            // The old contents go back, cut to the partition's new length: a partition that gave
            // erase blocks away keeps only its erased tail beyond it.
            const int64_t blocks = *repartitioned ? blocks_of(table[i].size, UPDT_MSYS_ERASE_BLOCK) : 0;
            rc = dd(backup_of(entry_name(entries[i]).c_str()), device, blocks, false, __func__);
        }
        if (rc != 0) return -1;
        UPDTSetProgress('P', 65 + 5 * i);
        syslog(LOG_ERR, "%s: Finish updating [%s]", __func__, table[i].partition);
    }
    return 0;
}

extern "C" int UPDTMSysRollBack(const UPDT_FIS_ENTRY *entries, int count, int repartitioned)
{
    if (!entries || count < 1) {
        KLOGOP("parameter error ");
        return -1;
    }
    const int n = count < UPDT_FLASH_PARTITIONS ? count : UPDT_FLASH_PARTITIONS;
    if (repartitioned == 1) {
        int blocks[UPDT_FLASH_PARTITIONS] = {};
        for (int i = 0; i < n; ++i) blocks[i] = static_cast<int>(blocks_of(entries[i].size, UPDT_MSYS_ERASE_BLOCK));
        if (UPDTMSysFormat(blocks, UPDT_FLASH_PARTITIONS) != 0) {
            KLOGOP("fail to resize");
            return -1;
        }
    }
    for (int i = 0; i < n; ++i) {
        char device[32];
        std::snprintf(device, sizeof device, "/dev/mtd%d", i);
        const std::string name = entry_name(entries[i]);
        if (dd(backup_of(name.c_str()), device, 0, true, __func__) != 0) return -1;
        UPDTSetProgress('P', 65 + 5 * i);
        syslog(LOG_ERR, "%s: Finish updating [%s]", __func__, name.c_str());
    }
    return 0;
}

namespace {

// The chunked loop that UPDTCopyFile and UPDTVerifyFile share; `second` is written to (copy) or
// read and compared (verify).
int copy_or_verify(const char *op, const char *first, const char *second, long long expected, size_t buffer_size,
                   bool verify)
{
    if (!first || !second || expected == 0 || buffer_size == 0) return -1;
    kest::unique_fd in{::open(first, O_RDONLY | O_CLOEXEC)};
    if (!in) {
        syslog(LOG_ERR, "%s:%d(%s) open [%s] error: (%d) %s.", KEST_UNIT, __LINE__, op, first, errno,
               std::strerror(errno));
        return -1;
    }
    kest::unique_fd out{::open(second, (verify ? O_RDONLY : O_WRONLY) | O_CLOEXEC)};
    if (!out) {
        syslog(LOG_ERR, "%s:%d(%s) open [%s] error: (%d) %s.", KEST_UNIT, __LINE__, op, second, errno,
               std::strerror(errno));
        return -1;
    }
    kest::page_buffer buf{buffer_size}, other;
    if (verify) (void)other.reset(buffer_size);
    if (!buf || (verify && !other)) {
        syslog(LOG_ERR, "%s:%d(%s) malloc [%zd] fail: (%d) %s.", KEST_UNIT, __LINE__, op, buffer_size, ENOMEM,
               std::strerror(ENOMEM));
        return -1;
    }
    long done = 0;
    for (;;) {
        ssize_t n = read_full(in.get(), buf.chars(), buffer_size);
        if (n < 0) {
            syslog(LOG_ERR, "%s:%d(%s) read file [%s] error: (%d) %s.", KEST_UNIT, __LINE__, op, first, errno,
                   std::strerror(errno));
            return -1;
        }
        if (n == 0) break;
        if (verify) {
            errno = 0;
            if (read_full(out.get(), other.chars(), static_cast<size_t>(n)) != n) {
                syslog(LOG_ERR, "%s:%d(%s) read file [%s] error: (%d) %s.", KEST_UNIT, __LINE__, op, second, errno,
                       std::strerror(errno));
                return -1;
            }
            if (std::memcmp(buf.chars(), other.chars(), static_cast<size_t>(n)) != 0) {
                syslog(LOG_ERR, "%s:%d(%s) compare file [%s] vs [%s] error at offset 0x%ld", KEST_UNIT, __LINE__, op,
                       first, second, done);
                return -1;
            }
        } else {
            errno = 0;
            if (!write_full(out.get(), buf.chars(), static_cast<size_t>(n))) {
                syslog(LOG_ERR, "%s:%d(%s) write file [%s] error: (%d) %s.", KEST_UNIT, __LINE__, op, second, errno,
                       std::strerror(errno));
                return -1;
            }
        }
        done += n;
        count_progress(n);
    }
    if (done != expected)
        syslog(LOG_ERR, "%s:%d(%s) read file [%s] only %ld bytes, %ld bytes needed: (%d) %s.", KEST_UNIT, __LINE__, op,
               first, done, static_cast<long>(expected), errno, std::strerror(errno));
    return 0;
}

}  // namespace

extern "C" int UPDTCopyFile(const char *source, const char *target, long long expected, size_t bufferSize)
{
    return copy_or_verify(__func__, source, target, expected, bufferSize, false);
}

extern "C" int UPDTVerifyFile(const char *first, const char *second, long long expected, size_t bufferSize)
{
    return copy_or_verify(__func__, first, second, expected, bufferSize, true);
}

extern "C" int UPDTFileCksum(const char *path, char *crc, char *size)
{
    if (!path || !crc || !size) return -1;
    FILE *pipe = KLIBCProcPopen("/usr/bin/cksum", "r", path, nullptr);
    if (!pipe) {
        syslog(LOG_ERR, "Fail to get checksum of %s\n", path);
        return -1;
    }
    int result = 0;
    if (std::fscanf(pipe, "%31s", crc) != 1) {
        KLOGE("Fail to get checksum, err=%m");
        result = -1;
    } else if (std::fscanf(pipe, "%31s", size) != 1) {
        KLOGE("Fail to get file size, err=%m");
        result = -1;
    }
    KLIBCProcPclose(pipe);
    return result;
}
