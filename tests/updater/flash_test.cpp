// The flash update against the emulated flash: partitions are files in the sandbox's /dev that
// the device layer sizes, erases and partitions as the flash driver would; dd writes them for
// real.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <kestsim/devices.h>
#include <kestsim/testkit.h>

#include "core/updater.h"
#include "flash/flash.h"

namespace dev = kestsim::devices;
using kestsim::read_file;
using kestsim::write_file;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// The test's sizes are small multiples of the erase block: their products never need widening.
// NOLINTBEGIN(bugprone-implicit-widening-of-multiplication-result)
constexpr uint32_t B = UPDT_MSYS_ERASE_BLOCK;
const std::string kPatch = "/volume1/patch";

// Bytes that a partition or image holds: a pattern of its own, never the erased 0xFF.
std::string pattern(int seed, size_t len)
{
    std::string s(len, '\0');
    for (size_t k = 0; k < len; ++k) s[k] = static_cast<char>((static_cast<size_t>(seed * 31) + k) % 251);
    return s;
}

std::string erased(size_t len) { return std::string(len, '\xFF'); }

std::vector<std::string> snapshot()
{
    std::vector<std::string> all;
    all.reserve(UPDT_FLASH_PARTITIONS);
    for (int n = 0; n < UPDT_FLASH_PARTITIONS; ++n) all.push_back(dev::contents(n));
    return all;
}

class FlashTest : public kestsim::ApplianceTest {
protected:
    UpdaterContext ctx{};

    void SetUp() override
    {
        ApplianceTest::SetUp();
        if (IsSkipped()) return;
        kestsim::make_dirs(kPatch);
        ASSERT_EQ(::chdir(kPatch.c_str()), 0);
        std::snprintf(ctx.volume, sizeof ctx.volume, "/volume1");
        std::snprintf(ctx.patchDir, sizeof ctx.patchDir, "%s", kPatch.c_str());
        updt::register_run_context(&ctx);
    }

    void image(const char *file, const std::string &bytes) { write_file(kPatch + "/" + file, bytes); }

    bool logged(const std::string &text) { return log().find(text).has_value(); }
};

// The flash commands report failures as the updater's shell runner does; the runner itself: a
// line of the shell, failing on a non-zero exit and on a signal, with the line and code logged.
TEST_F(FlashTest, ShellLinesFailOnANonZeroExitOrASignal)
{
    EXPECT_EQ(UPDTExecute("echo ran > /tmp/ran && test -s /tmp/ran"), 0);
    EXPECT_EQ(read_file("/tmp/ran"), "ran\n");
    EXPECT_EQ(UPDTExecute("exit 7"), -1);
    EXPECT_TRUE(logged("failed to execute cmd=[exit 7], ret = 7"));
    EXPECT_EQ(UPDTExecute("kill -9 $$"), -1);
    EXPECT_TRUE(logged("failed to execute cmd=[kill -9 $$], ret = -1"));
    EXPECT_EQ(UPDTExecute(nullptr), -1);
}

// The MSys flash of these tests: 8 partitions, their contents and the images of the patch.
struct Part {
    const char *name;
    const char *file;
    uint32_t blocks;
    size_t data;  // bytes of old contents
    long image;  // bytes of the patch's image, -1 when the patch has none
};

// Partition 1's image is one byte larger than its 8 blocks; partition 6 has the most spare blocks.
const Part kRepartition[UPDT_FLASH_PARTITIONS] = {
    {"RedBoot.msys", "redboot.msys", 4, 100, -1}, {"zImage", "zImage", 8, 5 * B, 8 * B + 1},
    {"rd.gz", "rd.gz", 8, 6 * B, 3 * B},          {"vendor", "vender", 4, B, -1},
    {"hda1", "hda1.img", 4, 4 * B, -1},           {"config", "config.img", 4, 2 * B, B},
    {"user", "user.img", 16, 2 * B, -1},          {"spare", "spare.img", 4, 0, -1},
};

class MSys : public FlashTest {
protected:
    UPDT_FIS_ENTRY entries[UPDT_FLASH_PARTITIONS]{};
    std::vector<std::string> before;

    void lay_out(const Part (&parts)[UPDT_FLASH_PARTITIONS])
    {
        std::vector<dev::Partition> flash;
        for (const Part &p : parts) flash.push_back({p.name, p.blocks * B});
        dev::make_flash(flash);
        KEST_PATCH_INFO *table = UPDTFlashPatchInfo();
        for (int i = 0; i < UPDT_FLASH_PARTITIONS; ++i) {
            const Part &p = parts[i];
            if (p.data) dev::program(i, pattern(i, p.data));
            if (p.image >= 0) image(p.file, pattern(100 + i, static_cast<size_t>(p.image)));
            table[i] = KEST_PATCH_INFO{p.name, p.file, 0, 0, 0, 0, 0, 0, 0};
        }
        table[UPDT_FLASH_PARTITIONS] = KEST_PATCH_INFO{};
        before = snapshot();
        ASSERT_EQ(UPDTMSysGetPartitionInfo(entries), UPDT_FLASH_PARTITIONS);
        ASSERT_EQ(UPDTMSysInitPatchInfo(entries, UPDT_FLASH_PARTITIONS), 0);
    }

    KEST_PATCH_INFO &entry(int i) { return UPDTFlashPatchInfo()[i]; }
};

TEST_F(MSys, PartitionInformationComesFromTheListAndThePatch)
{
    lay_out(kRepartition);
    uint32_t base = 0;
    for (int i = 0; i < UPDT_FLASH_PARTITIONS; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(entries[i].name, kRepartition[i].name);
        EXPECT_EQ(entries[i].size, kRepartition[i].blocks * B);
        EXPECT_EQ(entries[i].dataLength, kRepartition[i].data);
        EXPECT_EQ(entries[i].flashBase, base);
        base += entries[i].size;
        EXPECT_EQ(entry(i).fneedupdate, kRepartition[i].image >= 0 ? 1 : 0);
        EXPECT_EQ(entry(i).datalen, kRepartition[i].image >= 0 ? kRepartition[i].image : long(kRepartition[i].data));
        EXPECT_EQ(entry(i).start, entries[i].flashBase);
    }
    EXPECT_EQ(entry(1).balance, -1);
    EXPECT_EQ(entry(6).balance, 14);
    EXPECT_TRUE(logged("Available flash units = 967 blocks, eraseblock = 16384 bytes"));
    EXPECT_TRUE(logged("PATCHINFO: partition[zImage] file[zImage] start = [0x00010000] size[0x131072] "
                       "datalen=[0x00020001] nblock[9] balance[-1] fneedupdate[1]"));
    EXPECT_TRUE(logged("UPDTMSysInitPatchInfo(") && logged("): file [vender] not included in the patch package "));
    EXPECT_THAT(dev::requests(UPDT_MSYS_PARTITION_LIST), testing::SizeIs(1));
}

TEST_F(MSys, AFlashTooSmallForThePatchIsRefused)
{
    Part parts[UPDT_FLASH_PARTITIONS];
    std::copy(std::begin(kRepartition), std::end(kRepartition), parts);
    parts[7].image = 968L * B;
    std::vector<dev::Partition> flash;
    for (const Part &p : parts) flash.push_back({p.name, p.blocks * B});
    dev::make_flash(flash);
    for (int i = 0; i < UPDT_FLASH_PARTITIONS; ++i)
        UPDTFlashPatchInfo()[i] = {parts[i].name, parts[i].file, 0, 0, 0, 0, 0, 0, 0};
    image(parts[7].file, std::string(968L * B, 'x'));
    ASSERT_EQ(UPDTMSysGetPartitionInfo(entries), UPDT_FLASH_PARTITIONS);
    EXPECT_EQ(UPDTMSysInitPatchInfo(entries, UPDT_FLASH_PARTITIONS), -1);
    EXPECT_TRUE(logged("): the binary size exceeds flash size limit(total = 968 blocks)"));
}

TEST_F(MSys, BackupCopiesEveryPartition)
{
    lay_out(kRepartition);
    kestsim::make_dirs(kPatch + "/b@ckup");
    write_file(kPatch + "/b@ckup/stale", "x");  // the backup directory is made anew
    ASSERT_EQ(UPDTBackupOldPartition(entries, UPDT_FLASH_PARTITIONS), 0);
    EXPECT_THAT(kestsim::list_dir(kPatch + "/b@ckup"),
                testing::UnorderedElementsAre("mtd_RedBoot.msys", "mtd_zImage", "mtd_rd.gz", "mtd_vendor", "mtd_hda1",
                                              "mtd_config", "mtd_user", "mtd_spare"));
    for (int i = 0; i < UPDT_FLASH_PARTITIONS; ++i)
        EXPECT_EQ(read_file(kPatch + "/b@ckup/mtd_" + kRepartition[i].name), before[static_cast<size_t>(i)]) << i;
    EXPECT_TRUE(logged("szCmd=[/bin/rm -rf /volume1/patch/b@ckup; /bin/mkdir -p /volume1/patch/b@ckup]"));
    EXPECT_TRUE(logged("command=[/bin/dd if=\"/dev/mtd6\" of=\"/volume1/patch/b@ckup/mtd_user\" bs=16384]"));
    EXPECT_EQ(read_file(UPDT_PROGRESS_FILE), "P:65:      ");
}

TEST_F(MSys, AnImageOneByteTooLargeTakesABlockFromTheLargestSpare)
{
    lay_out(kRepartition);
    ASSERT_EQ(UPDTBackupOldPartition(entries, UPDT_FLASH_PARTITIONS), 0);
    int repartitioned = 0;
    ASSERT_EQ(UPDTMSysDoPatch(entries, UPDT_FLASH_PARTITIONS, &repartitioned), 0);
    EXPECT_EQ(repartitioned, 1);
    EXPECT_TRUE(logged("NEED RE-PARTITION!!"));

    // Receiver 1 and donor 6 are resized; everything after 1 up to 6 moves one block on, except
    // the reserved vendor partition, which the adjustment never touches.
    const int marked[] = {0, 1, 1, 0, 1, 1, 1, 0};
    const uint32_t sizes[] = {4, 9, 8, 4, 4, 4, 15, 4};
    for (int i = 0; i < UPDT_FLASH_PARTITIONS; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entry(i).fneedupdate, marked[i]);
        EXPECT_EQ(entry(i).size, sizes[i] * B);
        const bool moved = i >= 2 && i <= 6 && i != 3;
        EXPECT_EQ(entry(i).start, entries[i].flashBase + (moved ? B : 0));
    }
    EXPECT_EQ(entry(1).resize, 1);
    EXPECT_EQ(entry(6).resize, -1);

    auto format = dev::requests(UPDT_MSYS_FORMAT);
    ASSERT_EQ(format.size(), 1u);
    EXPECT_EQ(format[0].bytes, std::string("\xC7\x03\0\0", 4));  // 967 units
    auto layout = dev::requests(UPDT_MSYS_PARTITION);
    ASSERT_EQ(layout.size(), 1u);
    std::vector<int32_t> counts(8);
    std::memcpy(counts.data(), layout[0].bytes.data(), 32);
    EXPECT_THAT(counts, ElementsAre(4, 9, 8, 4, 4, 4, 15, 4));

    // Every partition is written: from the patch where it brings an image, else from its backup.
    for (int i = 0; i < UPDT_FLASH_PARTITIONS; ++i) {
        SCOPED_TRACE(i);
        const Part &p = kRepartition[i];
        std::string want = p.image >= 0 ? pattern(100 + i, static_cast<size_t>(p.image))
                                        : before[static_cast<size_t>(i)].substr(0, sizes[i] * B);
        want += erased(sizes[i] * B - want.size());
        EXPECT_EQ(dev::contents(i), want);
    }
    EXPECT_TRUE(logged("szCmd=[/bin/dd if=\"/volume1/patch/b@ckup/mtd_user\" of=\"/dev/mtd6\" bs=16384 count=15]"));
    EXPECT_TRUE(logged("UPDTMSysDoPatch: Finish updating [spare]"));
    EXPECT_EQ(read_file(UPDT_PROGRESS_FILE), "P:100:      ");
}

TEST_F(MSys, WithoutRepartitionOnlyThePatchsImagesAreWritten)
{
    Part parts[UPDT_FLASH_PARTITIONS];
    std::copy(std::begin(kRepartition), std::end(kRepartition), parts);
    parts[1].image = 8 * B;
    lay_out(parts);
    ASSERT_EQ(UPDTBackupOldPartition(entries, UPDT_FLASH_PARTITIONS), 0);
    int repartitioned = 0;
    ASSERT_EQ(UPDTMSysDoPatch(entries, UPDT_FLASH_PARTITIONS, &repartitioned), 0);
    EXPECT_EQ(repartitioned, 0);
    EXPECT_TRUE(dev::requests(UPDT_MSYS_FORMAT).empty());
    EXPECT_TRUE(logged("UPDTMSysDoPatch: skip updating [vendor]"));
    EXPECT_EQ(dev::contents(3), before[3]);
    EXPECT_EQ(dev::contents(2), pattern(102, 3 * B) + before[2].substr(3 * B));  // dd writes over, nothing more
    EXPECT_EQ(dev::contents(1), pattern(101, 8 * B));
}

// A write that fails halfway (the device fails at an offset) is undone by the rollback, with and
// without a new partition layout.
TEST_F(MSys, RollbackAfterAFailedWritePutsEveryByteBack)
{
    struct Case {
        long image1;
        int failing;
        off_t at;
        int repartitioned;
    } cases[] = {{8 * B, 2, B, 0}, {8 * B + 1, 5, B / 2, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.repartitioned);
        Part parts[UPDT_FLASH_PARTITIONS];
        std::copy(std::begin(kRepartition), std::end(kRepartition), parts);
        parts[1].image = c.image1;
        ::unlink("/run/kestsim-devices/requests");
        lay_out(parts);
        ASSERT_EQ(UPDTBackupOldPartition(entries, UPDT_FLASH_PARTITIONS), 0);
        dev::fail_write(c.failing, c.at);
        int repartitioned = 0;
        EXPECT_EQ(UPDTMSysDoPatch(entries, UPDT_FLASH_PARTITIONS, &repartitioned), -1);
        EXPECT_EQ(repartitioned, c.repartitioned);
        EXPECT_NE(dev::contents(1), before[1]);
        EXPECT_TRUE(logged("failed to execute cmd=[/bin/dd if=\"/volume1/patch/"));

        ASSERT_EQ(UPDTMSysRollBack(entries, UPDT_FLASH_PARTITIONS, repartitioned), 0);
        EXPECT_EQ(snapshot(), before);
        EXPECT_TRUE(logged("UPDTMSysRollBack(") &&
                    logged("): command=[/bin/dd if=\"/volume1/patch/b@ckup/mtd_spare\" of=\"/dev/mtd7\" bs=16384]"));
        if (c.repartitioned) {
            auto layouts = dev::requests(UPDT_MSYS_PARTITION);
            ASSERT_EQ(layouts.size(), 2u);
            std::vector<int32_t> counts(8);
            std::memcpy(counts.data(), layouts[1].bytes.data(), 32);
            EXPECT_THAT(counts, ElementsAre(4, 8, 8, 4, 4, 4, 16, 4));
        }
        log().clear();
    }
}

TEST_F(MSys, GroupUpdateNeedsEveryImageBeforeRepartitioning)
{
    ctx.groupUpdate = 1;
    lay_out(kRepartition);
    int repartitioned = 0;
    EXPECT_EQ(UPDTMSysDoPatch(entries, UPDT_FLASH_PARTITIONS, &repartitioned), -1);
    EXPECT_TRUE(logged("): failed to update. [/volume1/patch/redboot.msys] does not exist"));
    EXPECT_EQ(repartitioned, 0);
    EXPECT_TRUE(dev::requests(UPDT_MSYS_FORMAT).empty());
    EXPECT_EQ(snapshot(), before);
}

// A format or partition request the device refuses fails the resize; the layout may be gone
// either way, so the write reports it as changed and the rollback puts the old one back.
TEST_F(MSys, AFormatTheDeviceRefusesFailsTheResizeAndIsRolledBack)
{
    struct Case {
        unsigned long request;
        const char *message;
    } cases[] = {{UPDT_MSYS_FORMAT, "): failed to format, errno = 5"},
                 {UPDT_MSYS_PARTITION, "): failed to partition, errno = 5"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        ::unlink("/run/kestsim-devices/requests");
        lay_out(kRepartition);
        ASSERT_EQ(UPDTBackupOldPartition(entries, UPDT_FLASH_PARTITIONS), 0);
        dev::fail_request(c.request);
        int repartitioned = 0;
        EXPECT_EQ(UPDTMSysDoPatch(entries, UPDT_FLASH_PARTITIONS, &repartitioned), -1);
        EXPECT_TRUE(logged("UPDTMSysFormat(") && logged(c.message));
        EXPECT_TRUE(logged("): fail to resize"));
        EXPECT_EQ(repartitioned, 1);

        ASSERT_EQ(UPDTMSysRollBack(entries, UPDT_FLASH_PARTITIONS, repartitioned), 0);
        EXPECT_EQ(snapshot(), before);
        auto layouts = dev::requests(UPDT_MSYS_PARTITION);
        ASSERT_FALSE(layouts.empty());
        std::vector<int32_t> counts(8);
        std::memcpy(counts.data(), layouts.back().bytes.data(), 32);
        EXPECT_THAT(counts, ElementsAre(4, 8, 8, 4, 4, 4, 16, 4));
        EXPECT_EQ(layouts.back().result, 0);
        log().clear();
    }
}

// Names from the patch and the flash reach dd, rm and mkdir as single arguments: shell syntax in
// them runs nothing.
TEST_F(MSys, ShellSyntaxInNamesRunsNothing)
{
    Part parts[UPDT_FLASH_PARTITIONS];
    std::copy(std::begin(kRepartition), std::end(kRepartition), parts);
    parts[1].image = 8 * B;
    parts[2].name = "x\";touch p;\"";
    parts[5].file = "$(touch p)";
    parts[5].image = -1;
    lay_out(parts);
    ASSERT_EQ(UPDTBackupOldPartition(entries, UPDT_FLASH_PARTITIONS), 0);
    EXPECT_TRUE(kestsim::exists(kPatch + "/b@ckup/mtd_x\";touch p;\""));
    int repartitioned = 0;
    EXPECT_EQ(UPDTMSysDoPatch(entries, UPDT_FLASH_PARTITIONS, &repartitioned), 0);
    EXPECT_FALSE(kestsim::exists(kPatch + "/p"));

    // A name the platform's MTD list does not have ends the backup.
    std::strcpy(entries[3].name, "v;$(id)");
    EXPECT_EQ(UPDTBackupOldPartition(entries, UPDT_FLASH_PARTITIONS), -1);
    EXPECT_TRUE(logged("SzUPDTGetDeviceByName(") && logged("): unknown partition name [v;$(id)]"));
    EXPECT_TRUE(logged("UPDTBackupOldPartition(") && logged("): fail to get device path"));
    EXPECT_FALSE(kestsim::exists(kPatch + "/p"));
}

TEST_F(FlashTest, FlashRequestFailures)
{
    UPDT_FIS_ENTRY entries[UPDT_FLASH_PARTITIONS]{};
    const int blocks[UPDT_FLASH_PARTITIONS] = {1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(UPDTMSysGetPartitionInfo(entries), -1);
    EXPECT_TRUE(logged("UPDTMSysGetPartitionInfo(") && logged("): fail to open /dev/mtd0, errno = 2"));
    EXPECT_EQ(UPDTMSysFormat(blocks, UPDT_FLASH_PARTITIONS), -1);
    EXPECT_TRUE(logged("UPDTMSysFormat(") && logged("): failed to open /dev/mtd0, errno = 2"));

    dev::make_flash(std::vector<dev::Partition>(UPDT_FLASH_PARTITIONS, {"p", B}));
    dev::fail_request(UPDT_MSYS_PARTITION_LIST);
    EXPECT_EQ(UPDTMSysGetPartitionInfo(entries), -1);
    EXPECT_TRUE(logged("): fail to get partition information, errno = 5"));
    dev::fail_request(UPDT_MSYS_FORMAT);
    EXPECT_EQ(UPDTMSysFormat(blocks, UPDT_FLASH_PARTITIONS), -1);
    EXPECT_TRUE(logged("): failed to format, errno = 5"));
    EXPECT_TRUE(dev::requests(UPDT_MSYS_PARTITION).empty());
    EXPECT_EQ(UPDTMSysFormat(blocks, 7), -1);
    EXPECT_EQ(UPDTMSysFormat(nullptr, UPDT_FLASH_PARTITIONS), -1);
    EXPECT_TRUE(logged("UPDTMSysFormat(") && logged("): parameter error"));
    EXPECT_EQ(UPDTMSysInitPatchInfo(entries, 0), -1);
    EXPECT_TRUE(logged("UPDTMSysInitPatchInfo(") && logged("): parameter error "));

    // A format and its partition counts, as the flash takes them.
    ASSERT_EQ(UPDTMSysFormat(blocks, UPDT_FLASH_PARTITIONS), 0);
    EXPECT_EQ(dev::contents(0), erased(B));
    ASSERT_EQ(UPDTMSysGetPartitionInfo(entries), UPDT_FLASH_PARTITIONS);
    EXPECT_EQ(entries[7].flashBase, 7 * B);
}

// The RedBoot layout: partitions named by the FIS directory, erase block from the device.
class RedBoot : public FlashTest {
protected:
    static constexpr uint32_t kErase = 65536;
    UPDT_FIS_ENTRY fis[3]{};
    std::string loader = pattern(7, 40000);

    void SetUp() override
    {
        FlashTest::SetUp();
        if (IsSkipped()) return;
        dev::make_flash({{"RedBoot.msys", kErase}, {"zImage", 4 * kErase}, {"FIS directory", kErase}}, kErase);
        dev::program(0, loader);
        const struct {
            const char *name;
            uint32_t base, size, data;
        } layout[] = {{"RedBoot.msys", 0, kErase, 40000},
                      {"zImage", kErase, 4 * kErase, 70000},
                      {"FIS directory", 5 * kErase, kErase, 512}};
        for (int i = 0; i < 3; ++i) {
            std::strcpy(fis[i].name, layout[i].name);
            fis[i].flashBase = layout[i].base;
            fis[i].size = layout[i].size;
            fis[i].dataLength = layout[i].data;
        }
        KEST_PATCH_INFO *table = UPDTFlashPatchInfo();
        table[0] = {"RedBoot.msys", "redboot.bin", 0, 0, 0, 0, 0, 0, 0};
        table[1] = {"zImage", "zImage", 0, 0, 0, 0, 0, 0, 0};
        table[2] = {};
    }
};

TEST_F(RedBoot, TheBootLoaderAlreadyInTheFlashIsSkipped)
{
    const struct {
        std::string image;
        int fneedupdate;
    } cases[] = {{loader, 0}, {pattern(8, 40000), 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fneedupdate);
        image("redboot.bin", c.image);
        image("zImage", pattern(9, 100000));
        ASSERT_EQ(UPDTInitPatchInfo(fis, 3), 0);
        const KEST_PATCH_INFO &boot = UPDTFlashPatchInfo()[0];
        EXPECT_EQ(boot.fneedupdate, c.fneedupdate);
        EXPECT_EQ(boot.datalen, 40000);  // whether or not it is written
        EXPECT_EQ(boot.balance, 0);
        EXPECT_EQ(logged("Skipping /volume1/patch/redboot.bin due to the checksum matches the given MTD or one of "
                         "white list checksums"),
                  c.fneedupdate == 0);
        const KEST_PATCH_INFO &kernel = UPDTFlashPatchInfo()[1];
        EXPECT_EQ(kernel.fneedupdate, 1);
        EXPECT_EQ(kernel.start, kErase);
        EXPECT_EQ(kernel.balance, 2);  // 4 blocks, 100000 bytes take 2
        EXPECT_FALSE(kestsim::exists(UPDT_FLASH_SCRATCH));
        EXPECT_TRUE(logged("flashsize = 0x00060000, eraseblock = 0x00010000"));
        EXPECT_TRUE(logged("PATCHINFO: part[zImage] file[zImage] start = [0x00010000] size[0x262144] "
                           "datalen=[0x000186A0] nblock[2] balance[2] fneedupdate[1]"));
        log().clear();
    }
}

TEST_F(RedBoot, FailuresOfTheSetUp)
{
    image("zImage", pattern(9, 100000));
    // The patch without the boot loader: described as it is.
    ASSERT_EQ(UPDTInitPatchInfo(fis, 3), 0);
    EXPECT_TRUE(logged("): file [redboot.bin] not included in the patch package "));
    EXPECT_EQ(UPDTFlashPatchInfo()[0].datalen, 40000);

    // More blocks than the flash has.
    image("zImage", pattern(9, 6 * kErase + 1));
    EXPECT_EQ(UPDTInitPatchInfo(fis, 3), -1);
    EXPECT_TRUE(logged("): the binary size exceeds flash size limit(total = 7)"));

    // A partition the FIS directory does not list.
    UPDTFlashPatchInfo()[1].partition = "kernel";
    EXPECT_EQ(UPDTInitPatchInfo(fis, 3), -1);
    EXPECT_TRUE(logged("GetIdxByName(") && logged("): unknown partition name [kernel]"));
    EXPECT_TRUE(logged("): get idx of partition 1 [kernel] fail"));

    // A FIS directory at the start of the flash.
    fis[2].flashBase = 0;
    EXPECT_EQ(UPDTInitPatchInfo(fis, 3), -1);
    EXPECT_TRUE(logged("): ulAddrMtd7 = 0, ulAddrMtd0 = 0, ulSizeMtd7 = 10000"));
    EXPECT_TRUE(logged("): flashsize == 0"));

    EXPECT_EQ(UPDTInitPatchInfo(nullptr, 3), -1);
    EXPECT_TRUE(logged("UPDTInitPatchInfo(") && logged("): parameter error "));
}

TEST_F(FlashTest, DeviceInformationAndRejectedRequests)
{
    dev::make_flash({{"a", 2 * B}, {"b", B}}, 131072);
    unsigned char info[32];
    ASSERT_EQ(KESTMTDGetDeviceInfo("/dev/mtd1", info, sizeof info), 0);
    uint32_t erase;
    std::memcpy(&erase, info + 12, 4);
    EXPECT_EQ(erase, 131072u);
    EXPECT_EQ(KESTMTDGetDeviceInfo("/dev/mtd1", info, 31), -1);
    EXPECT_TRUE(logged("KESTMTDGetDeviceInfo(") && logged("): parameter error"));
    EXPECT_EQ(KESTMTDGetDeviceInfo("/dev/mtd5", info, sizeof info), -1);
    EXPECT_TRUE(logged("): fail to open mtd device, errno = 2"));

    // The devices answer only their own requests, with their own record sizes.
    int fd = ::open("/dev/mtd1", O_RDWR);
    ASSERT_GE(fd, 0);
    errno = 0;
    EXPECT_EQ(::ioctl(fd, UPDT_MSYS_FORMAT, 967UL), -1);  // only the flash's first device formats
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(::ioctl(fd, 0x80104D01UL, info), -1);  // MEMGETINFO with a 16-byte record
    EXPECT_EQ(errno, ENOTTY);
    ::close(fd);
    fd = ::open("/dev/mtd0", O_RDWR);
    EXPECT_EQ(::ioctl(fd, UPDT_MSYS_FORMAT, 966UL), -1);
    EXPECT_EQ(errno, EINVAL);
    int32_t counts[8] = {1, 1, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(::ioctl(fd, UPDT_MSYS_PARTITION, counts), -1);  // not formatted first
    EXPECT_EQ(errno, EBUSY);
    ::close(fd);
    auto seen = dev::requests();
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[1].device, "mtd1");
    EXPECT_EQ(seen[1].request, UPDT_MSYS_FORMAT);
    EXPECT_EQ(seen[1].error, ENOTTY);

    // A partition keeps its length: writes end at its end.
    fd = ::open("/dev/mtd1", O_WRONLY | O_TRUNC);
    std::string big(B + 10, 'z');
    EXPECT_EQ(::write(fd, big.data(), big.size()), static_cast<ssize_t>(B));
    EXPECT_EQ(::write(fd, big.data(), 1), -1);
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
    EXPECT_EQ(dev::contents(1), std::string(B, 'z'));
}

class CopyVerify : public FlashTest {
protected:
    void SetUp() override
    {
        FlashTest::SetUp();
        if (IsSkipped()) return;
        dev::make_flash({{"a", 4 * B}, {"b", 4 * B}});
        image("img", pattern(3, 3 * B + 100));
        UPDTFlashSetTotalBytes(2 * (3 * B + 100));
    }
};

TEST_F(CopyVerify, CopyThenVerifyReportProgressOverTheWholeUpdate)
{
    const std::string img = kPatch + "/img";
    ASSERT_EQ(UPDTCopyFile(img.c_str(), "/dev/mtd1", 3 * B + 100, B), 0);
    EXPECT_EQ(dev::contents(1), pattern(3, 3 * B + 100) + erased(B - 100));
    EXPECT_EQ(read_file(UPDT_PROGRESS_FILE), "P:80:      ");
    ASSERT_EQ(UPDTVerifyFile(img.c_str(), "/dev/mtd1", 3 * B + 100, B), 0);
    EXPECT_EQ(read_file(UPDT_PROGRESS_FILE), "P:100:      ");
}

TEST_F(CopyVerify, ErrorsAndShortFiles)
{
    const std::string img = kPatch + "/img";
    // Fewer bytes than expected: logged, the copy stands.
    EXPECT_EQ(UPDTCopyFile(img.c_str(), "/dev/mtd1", 4 * B, B), 0);
    EXPECT_TRUE(logged("(UPDTCopyFile) read file [/volume1/patch/img] only 49252 bytes, 65536 bytes needed: "));
    // The target is a device: never created.
    EXPECT_EQ(UPDTCopyFile(img.c_str(), "/dev/mtd7", 1, B), -1);
    EXPECT_TRUE(logged("(UPDTCopyFile) open [/dev/mtd7] error: (2) No such file or directory."));
    // A write past the partition's end.
    image("huge", std::string(5 * B, 'h'));
    EXPECT_EQ(UPDTCopyFile((kPatch + "/huge").c_str(), "/dev/mtd0", 5 * B, B), -1);
    EXPECT_TRUE(logged("(UPDTCopyFile) write file [/dev/mtd0] error: (28) No space left on device."));
    // A difference in the second chunk: the offset is the bytes before it.
    dev::program(1, "!", B + 7);
    EXPECT_EQ(UPDTVerifyFile(img.c_str(), "/dev/mtd1", 3 * B + 100, B), -1);
    EXPECT_TRUE(logged("(UPDTVerifyFile) compare file [/volume1/patch/img] vs [/dev/mtd1] error at offset 0x16384"));
    // The second file shorter than the first.
    image("short", pattern(3, B));
    EXPECT_EQ(UPDTVerifyFile(img.c_str(), (kPatch + "/short").c_str(), 3 * B + 100, B), -1);
    EXPECT_TRUE(logged("(UPDTVerifyFile) read file [/volume1/patch/short] error: "));
    EXPECT_EQ(UPDTCopyFile(img.c_str(), "/dev/mtd1", 3 * B, 0), -1);
    EXPECT_EQ(UPDTVerifyFile(nullptr, "/dev/mtd1", static_cast<long long>(3 * B), B), -1);
}

TEST_F(FlashTest, FileChecksumIsTheChecksumProgramsFirstTwoWords)
{
    write_file("/tmp/nine", "123456789");
    char crc[UPDT_CKSUM_TEXT_LEN], size[UPDT_CKSUM_TEXT_LEN];
    ASSERT_EQ(UPDTFileCksum("/tmp/nine", crc, size), 0);
    EXPECT_STREQ(crc, "930766865");
    EXPECT_STREQ(size, "9");
    EXPECT_EQ(UPDTFileCksum("/tmp/none", crc, size), -1);
    EXPECT_TRUE(logged("Fail to get checksum, err="));
}

}  // namespace
// NOLINTEND(bugprone-implicit-widening-of-multiplication-result)
