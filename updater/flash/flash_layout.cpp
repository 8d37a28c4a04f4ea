// The partition information of a flash update: which partitions the patch brings images for,
// whether they still fit, and the move of erase blocks between partitions when they do not.
#include <fcntl.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <kest/log.h>
#include <kest/proc.h>
#include <kest/raii.h>

#include "core/updater.h"
#include "flash.h"
#include "flash_internal.h"

namespace updt::flash {
uint32_t erase_block = 0;
}  // namespace updt::flash

using updt::flash::blocks_of;
using updt::flash::erase_block;

namespace {

KEST_PATCH_INFO working_table[UPDT_FLASH_PARTITIONS + 1];

constexpr const char *kReserved[] = {"vendor", "RedBoot Config", "FIS directory"};

bool same_name(const char *a, const char *b) { return ::strcasecmp(a, b) == 0; }

// The device-name table, filled from the platform's MTD list: the name of every MTD device in
// "/sys/class/mtd/mtd<N>/name" and its device "/dev/mtd<N>".
struct DeviceName {
    char name[64];
    char device[32];
};

int load_device_names(DeviceName (&table)[UPDT_MTD_DEVICE_NAMES])
{
    int rows = 0;
    for (int n = 0; n < UPDT_MTD_DEVICE_NAMES; ++n) {
        char path[64];
        std::snprintf(path, sizeof path, "/sys/class/mtd/mtd%d/name", n);
        kest::unique_file f{std::fopen(path, "re")};
        if (!f) continue;
        DeviceName &row = table[rows];
        if (!std::fgets(row.name, sizeof row.name, f.get())) continue;
        row.name[std::strcspn(row.name, "\n")] = '\0';
        if (!row.name[0]) continue;
        std::snprintf(row.device, sizeof row.device, "/dev/mtd%d", n);
        ++rows;
    }
    return rows;
}

// The lines every set-up logs for each partition.
void log_patch_info(const char *label, const KEST_PATCH_INFO &e, int64_t nblock)
{
    syslog(LOG_ERR,
           "PATCHINFO: %s[%s] file[%s] start = [0x%08X] size[0x%d] datalen=[0x%08lX] nblock[%d] balance[%d] "
           "fneedupdate[%d]",
           label, e.partition, e.file, e.start, static_cast<int>(e.size), static_cast<unsigned long>(e.datalen),
           static_cast<int>(nblock), e.balance, e.fneedupdate);
}

int64_t file_size(const char *path)
{
    struct stat st {};
    return ::stat(path, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// The partition as it is: nothing of the patch goes there.
void describe_as_is(KEST_PATCH_INFO &e, const UPDT_FIS_ENTRY &fis)
{
    e.start = fis.flashBase;
    e.size = fis.size;
    e.datalen = fis.dataLength;
    e.fneedupdate = 0;
    e.resize = 0;
    e.balance = 0;
}

// Pads the scratch copy of an image with erased bytes (0xFF) to the device's length.  False when
// the scratch file cannot be opened.
bool pad_scratch(long long device_size)
{
    kest::unique_fd fd{::open(UPDT_FLASH_SCRATCH, O_WRONLY | O_APPEND | O_CLOEXEC)};
    if (!fd) {
        KLOGE("fail to open %s", UPDT_FLASH_SCRATCH);
        return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return false;
    char ff[16384];
    std::memset(ff, 0xFF, sizeof ff);
    for (long long left = device_size - st.st_size; left > 0;) {
        ssize_t n =
            ::write(fd.get(), ff, left < static_cast<long long>(sizeof ff) ? static_cast<size_t>(left) : sizeof ff);
        if (n <= 0) return false;
        left -= n;
    }
    return true;
}

// The "RedBoot.msys" image is already in the flash when its copy, padded with erased bytes to the
// device's length, has the device's CRC.  A checksum that cannot be taken counts as a match too:
// the partition is then left alone.
bool msys_image_in_flash(const char *image)
{
    char device[32];
    std::snprintf(device, sizeof device, "%s%d", "/dev/mtd", 0);
    char dev_crc[UPDT_CKSUM_TEXT_LEN] = {}, dev_size[UPDT_CKSUM_TEXT_LEN] = {};
    char img_crc[UPDT_CKSUM_TEXT_LEN] = {}, img_size[UPDT_CKSUM_TEXT_LEN] = {};
    bool same = false;
    if (UPDTFileCksum(device, dev_crc, dev_size) != 0) {
        same = true;
    } else {
        // The scratch name is made ours first, so cp never writes through a link planted there.
        int rc = updt::create_private(UPDT_FLASH_SCRATCH, 0600)
                     ? kest::run({"/bin/cp", image, UPDT_FLASH_SCRATCH, nullptr})
                     : -1;
        if (rc != 0) {
            KLOGE("fail to copy Image (%s) to a temp file. WEXITSTATUS()=%d", image, rc);
        } else if (!pad_scratch(std::strtoll(dev_size, nullptr, 10)) ||
                   UPDTFileCksum(UPDT_FLASH_SCRATCH, img_crc, img_size) != 0) {
            same = true;
        } else {
            same = std::strcmp(dev_crc, img_crc) == 0;
        }
    }
    ::unlink(UPDT_FLASH_SCRATCH);
    if (same) KLOGE("Skipping %s due to the checksum matches the given MTD or one of white list checksums", image);
    return same;
}

}  // namespace

extern "C" KEST_PATCH_INFO *UPDTFlashPatchInfo(void) { return working_table; }

extern "C" int UPDTIsReservedPartition(const char *name)
{
    if (!name) return 0;
    for (const char *r : kReserved)
        if (same_name(name, r)) return 1;
    return 0;
}

extern "C" const char *SzUPDTGetDeviceByName(const char *name)
{
    static thread_local DeviceName table[UPDT_MTD_DEVICE_NAMES];
    if (!name) {
        KLOGOP("parameter error");
        return nullptr;
    }
    int rows = load_device_names(table);
    for (int i = 0; i < rows; ++i)
        if (same_name(table[i].name, name)) return table[i].device;
    KLOGOP("unknown partition name [%s]", name);
    return nullptr;
}

extern "C" int GetIdxByName(const char *name, const UPDT_FIS_ENTRY *entries, int count)
{
    if (!name || !entries) {
        KLOGOP("parameter error");
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        char entry_name[sizeof entries[i].name + 1] = {};
        std::memcpy(entry_name, entries[i].name, sizeof entries[i].name);
        if (same_name(entry_name, name)) return i;
    }
    KLOGOP("unknown partition name [%s]", name);
    return -1;
}

extern "C" int KESTMTDGetDeviceInfo(const char *device, void *info, int len)
{
    if (!device || !info || len < UPDT_MTD_INFO_LEN) {
        KLOGOP("parameter error");
        return -1;
    }
    std::memset(info, 0, static_cast<size_t>(len));
    kest::unique_fd fd{::open(device, O_RDONLY | O_CLOEXEC)};
    if (!fd) {
        KLOGOP("fail to open mtd device, errno = %d", errno);
        return -1;
    }
    if (::ioctl(fd.get(), UPDT_MTD_MEMGETINFO, info) != 0) {
        KLOGOP("fail to get mtd size, errno = %d", errno);
        return -1;
    }
    return 0;
}

extern "C" int UPDTInitPatchInfo(const UPDT_FIS_ENTRY *entries, int count)
{
    if (!entries || count < 1) {
        KLOGOP("parameter error ");
        return -1;
    }
    unsigned char info[UPDT_MTD_INFO_LEN];
    const char *device = SzUPDTGetDeviceByName("FIS directory");
    if (!device || KESTMTDGetDeviceInfo(device, info, sizeof info) != 0) {
        KLOGOP("fail to get device info");
        return -1;
    }
    std::memcpy(&erase_block, info + 12, sizeof erase_block);
    if (erase_block == 0) {
        KLOGOP("gEraseBlockSize == 0");
        return -1;
    }

    unsigned long fis_base = 0, fis_size = 0, redboot_base = 0;
    for (int i = 0; i < count; ++i) {
        char name[sizeof entries[i].name + 1] = {};
        std::memcpy(name, entries[i].name, sizeof entries[i].name);
        if (same_name(name, "FIS directory")) {
            fis_base = entries[i].flashBase;
            fis_size = entries[i].size;
        } else if (same_name(name, "RedBoot")) {
            redboot_base = entries[i].flashBase;
        }
    }
    if (fis_size == 0 || fis_base <= redboot_base) {
        KLOGOP("ulAddrMtd7 = %lx, ulAddrMtd0 = %lx, ulSizeMtd7 = %lx", fis_base, redboot_base, fis_size);
        KLOGOP("flashsize == 0");
        return -1;
    }
    const uint32_t flash_size = static_cast<uint32_t>(fis_base + fis_size - redboot_base);
    syslog(LOG_ERR, "flashsize = 0x%08X, eraseblock = 0x%08X", flash_size, erase_block);

    int64_t total = 0;
    for (int i = 0; working_table[i].partition && i < UPDT_FLASH_PARTITIONS; ++i) {
        KEST_PATCH_INFO &e = working_table[i];
        int idx = GetIdxByName(e.partition, entries, count);
        if (idx < 0) {
            KLOGOP("get idx of partition %d [%s] fail", i, e.partition);
            return -1;
        }
        const UPDT_FIS_ENTRY &fis = entries[idx];
        const std::string image = updt::flash::patch_dir() + "/" + e.file;
        const int64_t image_size = file_size(image.c_str());
        int64_t nblock;
        if (image_size < 0) {
            KLOGOP("file [%s] not included in the patch package ", e.file);
            describe_as_is(e, fis);
            nblock = blocks_of(e.datalen, erase_block);
        } else if (std::strcmp(e.partition, UPDT_MSYS_BOOT_PARTITION) == 0 && msys_image_in_flash(image.c_str())) {
            describe_as_is(e, fis);
            nblock = blocks_of(e.datalen, erase_block);
        } else {
            e.start = fis.flashBase;
            e.size = fis.size;
            e.datalen = image_size;
            e.fneedupdate = 1;
            e.resize = 0;
            nblock = blocks_of(e.datalen, erase_block);
            e.balance = static_cast<int>(e.size / erase_block - nblock);
            total += nblock;
        }
        log_patch_info("part", e, nblock);
    }
    if (total > flash_size / erase_block) {
        KLOGOP("the binary size exceeds flash size limit(total = %d)", static_cast<int>(total));
        return -1;
    }
    return 0;
}

extern "C" int UPDTMSysGetPartitionInfo(UPDT_FIS_ENTRY *entries)
{
    kest::unique_fd fd{::open("/dev/mtd0", O_RDWR | O_CLOEXEC)};
    if (!fd) {
        KLOGOP("fail to open /dev/mtd0, errno = %d", errno);
        return -1;
    }
    int32_t list[UPDT_FLASH_PARTITIONS][2] = {};
    if (::ioctl(fd.get(), UPDT_MSYS_PARTITION_LIST, list) != 0) {
        KLOGOP("fail to get partition information, errno = %d", errno);
        return -1;
    }
    uint32_t base = 0;
    for (int i = 0; i < UPDT_FLASH_PARTITIONS; ++i) {
        UPDT_FIS_ENTRY &p = entries[i];
        std::memset(&p, 0, sizeof p);
        if (working_table[i].partition) std::strncpy(p.name, working_table[i].partition, sizeof p.name - 1);
        p.size = static_cast<uint32_t>(list[i][0]);
        p.dataLength = static_cast<uint32_t>(list[i][1]);
        p.flashBase = base;
        base += p.size;
    }
    return UPDT_FLASH_PARTITIONS;
}

extern "C" int UPDTMSysInitPatchInfo(const UPDT_FIS_ENTRY *entries, int count)
{
    if (!entries || count < 1) {
        KLOGOP("parameter error ");
        return -1;
    }
    erase_block = UPDT_MSYS_ERASE_BLOCK;
    syslog(LOG_ERR, "Available flash units = %d blocks, eraseblock = %d bytes", UPDT_MSYS_FLASH_UNITS,
           UPDT_MSYS_ERASE_BLOCK);
    int64_t total = 0;
    for (int i = 0; i < count && i < UPDT_FLASH_PARTITIONS && working_table[i].partition; ++i) {
        KEST_PATCH_INFO &e = working_table[i];
        const std::string image = updt::flash::patch_dir() + "/" + e.file;
        const int64_t image_size = file_size(image.c_str());
        if (image_size >= 0) {
            e.datalen = image_size;
            e.fneedupdate = 1;
        } else {
            KLOGOP("file [%s] not included in the patch package ", e.file);
            e.datalen = entries[i].dataLength;
            e.fneedupdate = 0;
        }
        e.start = entries[i].flashBase;
        e.size = entries[i].size;
        e.resize = 0;
        const int64_t nblock = blocks_of(e.datalen, UPDT_MSYS_ERASE_BLOCK);
        e.balance = static_cast<int>(e.size / UPDT_MSYS_ERASE_BLOCK - nblock);
        total += nblock;
        log_patch_info("partition", e, nblock);
    }
    if (total > UPDT_MSYS_FLASH_UNITS) {
        KLOGOP("the binary size exceeds flash size limit(total = %d blocks)", static_cast<int>(total));
        return -1;
    }
    return 0;
}

extern "C" int ErrUPDTAdjustPartitionSize(KEST_PATCH_INFO *table, int count)
{
    auto may_give = [&](int j, int i) {
        return j != i && table[j].partition && !UPDTIsReservedPartition(table[j].partition) &&
               !same_name(table[j].partition, UPDT_MSYS_BOOT_PARTITION);
    };
    for (int i = 0; i < count; ++i) {
        while (table[i].balance < 0) {
            // The partition with the most spare blocks gives one; reserved partitions and the
            // boot loader never give.
            int donor = -1;
            for (int j = 0; j < count; ++j)
                if (may_give(j, i) && (donor < 0 || table[j].balance > table[donor].balance)) donor = j;
            if (donor < 0 || table[donor].balance <= 0) {
                KLOGOP("negative balance");
                return -1;
            }
            --table[donor].resize;
            --table[donor].balance;
            ++table[i].balance;
            ++table[i].resize;
        }
    }
    int64_t shift = 0;
    for (KEST_PATCH_INFO *e = table; e->partition; ++e) {
        if (UPDTIsReservedPartition(e->partition)) continue;
        if (shift == 0 && e->resize == 0) continue;
        e->fneedupdate = 1;
        e->start = static_cast<uint32_t>(e->start + shift * erase_block);
        e->size = static_cast<uint32_t>(e->size + static_cast<int64_t>(e->resize) * erase_block);
        shift += e->resize;
    }
    return 0;
}

extern "C" int UPDTMSysFormat(const int *blocks, int count)
{
    if (!blocks || count != UPDT_FLASH_PARTITIONS) {
        KLOGOP("parameter error");
        return -1;
    }
    kest::unique_fd fd{::open("/dev/mtd0", O_RDWR | O_CLOEXEC, 0777)};
    if (!fd) {
        KLOGOP("failed to open /dev/mtd0, errno = %d", errno);
        return -1;
    }
    if (::ioctl(fd.get(), UPDT_MSYS_FORMAT, static_cast<unsigned long>(UPDT_MSYS_FLASH_UNITS)) != 0) {
        KLOGOP("failed to format, errno = %d", errno);
        return -1;
    }
    int32_t counts[UPDT_FLASH_PARTITIONS];
    for (int i = 0; i < UPDT_FLASH_PARTITIONS; ++i) counts[i] = blocks[i];
    if (::ioctl(fd.get(), UPDT_MSYS_PARTITION, counts) != 0) {
        KLOGOP("failed to partition, errno = %d", errno);
        return -1;
    }
    return 0;
}
