#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <kest/err.h>
#include <kestsim/bytes.h>
#include <kestsim/fixtures.h>
#include <kestsim/testkit.h>

#include "cksum/cksum.h"

using kestsim::bytes;
using kestsim::write_file;
using ::testing::MatchesRegex;

namespace {
const std::string kDir = "/volume1/patch";
}  // namespace

class CksumDir : public kestsim::ApplianceTest {
protected:
    void SetUp() override
    {
        ApplianceTest::SetUp();
        if (IsSkipped()) return;
        kestsim::make_dirs(kDir);
        write_file(kDir + "/zImage", bytes(5000, 1));
        write_file(kDir + "/rd.gz", bytes(70000, 2));
        write_file(kDir + "/VERSION", "abc");
        write_file(kDir + "/tiny", "xy");
        write_file(kDir + "/empty", "");
    }
    std::string list(bool trailer = true)
    {
        return kestsim::write_checksum_list(kDir, {"zImage", "rd.gz", "VERSION", "tiny", "empty"}, trailer);
    }
    void append(const std::string &line)
    {
        write_file(kDir + "/checksum.kest", *kestsim::read_file(kDir + "/checksum.kest") + line);
    }
};

TEST_F(CksumDir, ListsWrittenWithRandomPositionsVerify)
{
    for (int i = 0; i < 20; ++i) {
        list();
        ASSERT_EQ(CksumCheckDir(kDir.c_str()), 0) << *kestsim::read_file(kDir + "/checksum.kest");
    }
    list(false);  // no trailer
    EXPECT_EQ(CksumCheckDir(kDir.c_str()), 0);
}

TEST_F(CksumDir, TrailerTotalsMustMatch)
{
    std::string text = list(false);
    write_file(kDir + "/checksum.kest", text + "#\tKestcksum 1 2 3\n");
    EXPECT_EQ(CksumCheckDir(kDir.c_str()), KERR_CHECKSUM_MISMATCH);
    write_file(kDir + "/checksum.kest", text + "# Kestcksumx 1 2 3\n");
    EXPECT_EQ(CksumCheckDir(kDir.c_str()), KERR_CHECKSUM_MISMATCH);
    write_file(kDir + "/checksum.kest", text + "# comment\n");
    EXPECT_EQ(CksumCheckDir(kDir.c_str()), KERR_CHECKSUM_MISMATCH);
    // Lines after a good trailer are not read.
    list();
    append("garbage that would fail\n");
    EXPECT_EQ(CksumCheckDir(kDir.c_str()), 0);
}

TEST_F(CksumDir, NothingListedDoesNotVerify)
{
    write_file(kDir + "/checksum.kest", "# Kestcksum 0 0 0\n");
    EXPECT_EQ(CksumCheckDir(kDir.c_str()), KERR_CHECKSUM_MISMATCH);
    write_file(kDir + "/checksum.kest", "");
    EXPECT_EQ(CksumCheckDir(kDir.c_str()), KERR_CHECKSUM_MISMATCH);
    list(false);
    append("\n");
    EXPECT_EQ(CksumCheckDir(kDir.c_str()), KERR_CHECKSUM_MISMATCH);
}

TEST_F(CksumDir, ChangedFilesAndFieldsFail)
{
    list();
    write_file(kDir + "/rd.gz", bytes(70000, 3));  // same size, other bytes
    EXPECT_EQ(CksumCheckDir(kDir.c_str()), KERR_CHECKSUM_MISMATCH);

    std::string text = list(false);
    auto crc_end = text.find(' ');
    write_file(kDir + "/checksum.kest", "0" + text);  // the CRC compares as text: a leading zero differs
    EXPECT_EQ(CksumCheckDir(kDir.c_str()), KERR_CHECKSUM_MISMATCH);
    write_file(kDir + "/checksum.kest", text.substr(0, crc_end) + " 5000 zImage\n");  // no sample fields
    EXPECT_EQ(CksumCheckDir(kDir.c_str()), KERR_CHECKSUM_MISMATCH);
    write_file(kDir + "/checksum.kest", text.substr(0, crc_end) + " 5000 zImage 5001 0\n");  // wrong sample sum
    EXPECT_EQ(CksumCheckDir(kDir.c_str()), KERR_CHECKSUM_MISMATCH);
    write_file(kDir + "/checksum.kest", text.substr(0, crc_end) + " 5000 zImage 4000 0\n");  // position below 0
    EXPECT_EQ(CksumCheckDir(kDir.c_str()), KERR_OUT_OF_RANGE);
}

TEST_F(CksumDir, NumbersAreWholeDecimalFields)
{
    const std::string text = list(false);
    const std::string first = text.substr(0, text.find('\n'));
    const std::string rest = text.substr(first.size());
    const size_t last = first.rfind(' '), code = first.rfind(' ', last - 1);
    // Trailing garbage after the sample sum, after the position code, and in a trailer total.
    write_file(kDir + "/checksum.kest", first + "xyz" + rest);
    EXPECT_EQ(CksumCheckDir(kDir.c_str()), KERR_CHECKSUM_MISMATCH);
    write_file(kDir + "/checksum.kest", first.substr(0, last) + "xyz" + first.substr(last) + rest);
    EXPECT_EQ(CksumCheckDir(kDir.c_str()), KERR_CHECKSUM_MISMATCH);
    write_file(kDir + "/checksum.kest", first.substr(0, code) + " +" + first.substr(code + 1) + rest);
    EXPECT_EQ(CksumCheckDir(kDir.c_str()), KERR_CHECKSUM_MISMATCH);
    std::string with_trailer = list();
    const size_t end = with_trailer.size() - 1;  // the trailer's last total ends before the newline
    write_file(kDir + "/checksum.kest", with_trailer.substr(0, end) + "xyz\n");
    EXPECT_EQ(CksumCheckDir(kDir.c_str()), KERR_CHECKSUM_MISMATCH);
    write_file(kDir + "/checksum.kest", with_trailer);
    EXPECT_EQ(CksumCheckDir(kDir.c_str()), 0);
}

TEST_F(CksumDir, OneListedFileChecksUnderAnyPath)
{
    list();
    const std::string rd = kDir + "/rd.gz";
    EXPECT_EQ(CksumCheckEntry(kDir.c_str(), "rd.gz", rd.c_str()), 0);
    EXPECT_EQ(CksumCheckEntry(kDir.c_str(), "rd", rd.c_str()), KERR_KEY_NOT_FOUND);  // whole names only
    EXPECT_EQ(CksumCheckEntry(kDir.c_str(), "missing", rd.c_str()), KERR_KEY_NOT_FOUND);
    EXPECT_EQ(CksumCheckEntry("/volume1/none", "rd.gz", rd.c_str()), KERR_KEY_NOT_FOUND);
    ASSERT_EQ(::rename(rd.c_str(), "/volume1/moved"), 0);  // the same bytes under another name
    EXPECT_EQ(CksumCheckEntry(kDir.c_str(), "rd.gz", "/volume1/moved"), 0);
    ASSERT_EQ(::truncate("/volume1/moved", 69999), 0);
    EXPECT_EQ(CksumCheckEntry(kDir.c_str(), "rd.gz", "/volume1/moved"), KERR_CHECKSUM_MISMATCH);
}

TEST_F(CksumDir, PathsMustStayInsideTheDirectory)
{
    kestsim::make_dirs("/volume1/patch2");
    write_file("/volume1/outside", bytes(100, 4));
    write_file("/volume1/patch2/sibling", bytes(100, 5));
    std::filesystem::copy_file("/volume1/outside", kDir + "/copy");
    const std::string good = kestsim::write_checksum_list(kDir, {"copy"}, false);
    const std::string rest = good.substr(good.find(" copy ") + 6);

    auto expect_escape = [&](const std::string &name) {
        log().clear();
        write_file(kDir + "/checksum.kest", good.substr(0, good.find(" copy ")) + " " + name + " " + rest);
        EXPECT_EQ(CksumCheckDir(kDir.c_str()), KERR_CHECKSUM_MISMATCH) << name;
        auto line = log().find("Realpath is not compatible with input path");
        ASSERT_TRUE(line) << name;
        EXPECT_THAT(line->text, MatchesRegex("cksum_check_dir:[0-9]+ Realpath is not compatible with input path"));
    };
    expect_escape("../outside");
    ASSERT_EQ(::symlink("/volume1/outside", (kDir + "/escape").c_str()), 0);
    expect_escape("escape");

    // A sibling whose name merely extends the directory's is outside it too.
    const std::string sibling = kestsim::write_checksum_list("/volume1/patch2", {"sibling"}, false);
    write_file(kDir + "/checksum.kest", sibling.substr(0, sibling.find(" sibling ")) + " ../patch2/sibling" +
                                            sibling.substr(sibling.find(" sibling ") + 8));
    log().clear();
    EXPECT_EQ(CksumCheckDir(kDir.c_str()), KERR_CHECKSUM_MISMATCH);
    EXPECT_TRUE(log().find("Realpath is not compatible with input path"));
    // The directory's own subdirectories stay inside.
    kestsim::make_dirs(kDir + "/sub");
    std::filesystem::copy_file("/volume1/outside", kDir + "/sub/inner");
    const std::string inner = kestsim::write_checksum_list(kDir, {"sub/inner"}, false);
    EXPECT_EQ(CksumCheckDir(kDir.c_str()), 0) << inner;
}

TEST_F(CksumDir, AMissingFileFailsItsRealpath)
{
    list(false);
    ::unlink((kDir + "/tiny").c_str());
    EXPECT_EQ(CksumCheckDir(kDir.c_str()), KERR_CHECKSUM_MISMATCH);
    EXPECT_THAT(log().find("Failed to get realpath")->text,
                MatchesRegex("cksum_check_dir:[0-9]+ Failed to get realpath\\[0x[0-9A-F]{4} .*\\]"));
}

TEST_F(CksumDir, LinksAndSpecialFilesUseFixedAnswers)
{
    ASSERT_EQ(::symlink("zImage", (kDir + "/link").c_str()), 0);  // 6 bytes long
    ASSERT_EQ(::mkfifo((kDir + "/fifo").c_str(), 0600), 0);
    // Link: "0 <length>", sample sum = position; FIFO: "0 0", sum 1824 at 51.
    write_file(kDir + "/checksum.kest", "0 6 link 8 2\n0 0 fifo 51 1824\n# Kestcksum 6 59 1826\n");
    EXPECT_EQ(CksumCheckDir(kDir.c_str()), 0);
    write_file(kDir + "/checksum.kest", "0 6 link 8 3\n");
    EXPECT_EQ(CksumCheckDir(kDir.c_str()), KERR_CHECKSUM_MISMATCH);
}

// The scratch file in /tmp is root's own: a link planted at its name is not followed.
TEST_F(CksumDir, APlantedScratchLinkIsNotFollowed)
{
    list();
    write_file("/tmp/victim", "precious\n");
    ASSERT_EQ(::symlink("/tmp/victim", "/tmp/cksum.tmp"), 0);
    EXPECT_EQ(CksumCheckDir(kDir.c_str()), 0);
    EXPECT_EQ(kestsim::read_file("/tmp/victim"), "precious\n");
    struct stat st {};
    ASSERT_EQ(::lstat("/tmp/cksum.tmp", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(CksumDir, ArgumentsAndMissingList)
{
    EXPECT_EQ(CksumCheckDir(nullptr), KERR_BAD_PATH);
    EXPECT_EQ(CksumCheckDir(""), KERR_BAD_PATH);
    EXPECT_EQ(CksumCheckDir(kDir.c_str()), KERR_OPEN_FAILED);
}

TEST_F(CksumDir, AFailingChecksumProgramFailsTheCheck)
{
    list();
    write_file("/tmp/fake-cksum", "#!/bin/sh\necho 1 2 x\nexit 3\n", 0755);
    ASSERT_EQ(::mount("/tmp/fake-cksum", "/usr/bin/cksum", nullptr, MS_BIND, nullptr), 0);
    EXPECT_EQ(CksumCheckDir(kDir.c_str()), KERR_SYSTEM_FAILED);
    ::umount("/usr/bin/cksum");
}

TEST_F(CksumDir, LongLinesAreNotTakenForTheEndOfTheList)
{
    list(false);
    append(std::string(600, 'x') + "\n");  // read in pieces; the pieces fail as lines
    EXPECT_NE(CksumCheckDir(kDir.c_str()), 0);
}

TEST_F(CksumDir, SamplerConstantsAndStability)
{
    struct {
        const char *path;
        int64_t sum, position;
    } fixed[] = {{"/dev/null", 1814, 130}, {"/volume1/patch/empty", 2767, 0}};
    for (const auto &f : fixed) {
        int64_t pos = -1, sum = 0, size = 7;
        ASSERT_EQ(CksumSample(f.path, &pos, &sum, &size), 0) << f.path;
        EXPECT_EQ(sum, f.sum);
        EXPECT_EQ(pos, f.position);
        EXPECT_EQ(size, 0);
    }
    // "xy": every position is moved back to 0 and both bytes are summed.
    int64_t pos = 2 + 1, sum = 0, size = 0;
    ASSERT_EQ(CksumSample("/volume1/patch/tiny", &pos, &sum, &size), 0);
    EXPECT_EQ(pos, 0);
    EXPECT_EQ(sum, 'x' + 'y');
    EXPECT_EQ(size, 2);
    // Writer then checker: the checker's position code is size + the writer's position.
    for (int i = 0; i < 200; ++i) {
        int64_t wpos = -1, wsum = 0, wsize = 0;
        ASSERT_EQ(CksumSample("/volume1/patch/VERSION", &wpos, &wsum, &wsize), 0);
        int64_t cpos = wsize + wpos, csum = 0, csize = 0;
        ASSERT_EQ(CksumSample("/volume1/patch/VERSION", &cpos, &csum, &csize), 0);
        EXPECT_EQ(cpos, wpos);
        EXPECT_EQ(csum, wsum);
    }
    pos = 1;
    EXPECT_EQ(CksumSample("/volume1/patch/tiny", &pos, &sum, &size), KERR_OUT_OF_RANGE);
    EXPECT_EQ(CksumSample("/volume1/patch/none", &pos, &sum, &size), KERR_STAT_FAILED);
}

// updater -a checks the recovery patch under a mounted root partition.
class RecoverPatchCheck : public CksumDir {};

TEST_F(RecoverPatchCheck, ExitStatusFollowsTheList)
{
    const std::string dir = "/tmpRoot/.kest/patch";
    kestsim::make_dirs(dir);
    write_file(dir + "/zImage", bytes(3000, 9));
    kestsim::write_checksum_list(dir, {"zImage"});
    auto r = kestsim::run(kestsim::bin_dir() + "/updater", {"-a", "/tmpRoot"});
    EXPECT_EQ(r.exit_code, 0);

    write_file(dir + "/zImage", bytes(3000, 10));
    r = kestsim::run(kestsim::bin_dir() + "/updater", {"-a", "/tmpRoot"});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_THAT(log().find("fail to copy checksum file.")->text,
                MatchesRegex("KESTBootVerifyPatch\\([0-9]+\\): fail to copy checksum file\\."));
    EXPECT_THAT(log().find("fail to verify recover patch")->text,
                MatchesRegex("recover_patch_check:[0-9]+ fail to verify recover patch at /tmpRoot/\\.kest/patch"));
}
