#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include <kest/sdk.h>
#include <kestsim/testkit.h>

#include "core/updater.h"

using kestsim::read_file;
using kestsim::write_file;
using ::testing::MatchesRegex;

class Progress : public kestsim::ApplianceTest {};

TEST_F(Progress, RecordFormat)
{
    struct {
        char stage;
        int value;
        const char *record;
    } cases[] = {
        {'P', 150, "P:100:      "},
        {'A', -21, "A:-21:      "},
        {'C', 0, "C:0:      "},
        {'P', 100, "P:100:      "},
        {'R', -2147483647, "R:-2147483647:      "},
    };
    for (const auto &c : cases) {
        ::unlink(UPDT_PROGRESS_FILE);  // a missing file is created by the record
        EXPECT_EQ(UPDTSetProgress(c.stage, c.value), 0);
        EXPECT_EQ(read_file(UPDT_PROGRESS_FILE), c.record);
    }
}

TEST_F(Progress, AShorterRecordOverwritesTheStartOfTheLongerOne)
{
    EXPECT_EQ(UPDTSetProgress('P', 100), 0);
    EXPECT_EQ(UPDTSetProgress('C', 0), 0);
    EXPECT_EQ(read_file(UPDT_PROGRESS_FILE), "C:0:      "
                                             "  ");
    EXPECT_EQ(UPDTSetProgress('A', -21), 0);
    EXPECT_EQ(read_file(UPDT_PROGRESS_FILE), "A:-21:      ");
}

// Another process holds the progress file's lock for the length of the test.
class LockedProgress : public Progress {
protected:
    pid_t holder = -1;
    void SetUp() override
    {
        Progress::SetUp();
        if (IsSkipped()) return;
        write_file(UPDT_PROGRESS_FILE, "P:40:      ");
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        holder = ::fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            int fd = ::open(UPDT_PROGRESS_FILE, O_RDONLY);
            ::flock(fd, LOCK_EX);
            char c = 1;
            if (::write(ready[1], &c, 1) != 1) _exit(1);
            ::pause();
            _exit(0);
        }
        char c;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        ::close(ready[1]);
    }
    void TearDown() override
    {
        if (holder > 0) {
            ::kill(holder, SIGKILL);
            ::waitpid(holder, nullptr, 0);
        }
    }
};

TEST_F(LockedProgress, TheRecordIsDroppedAfterTheRetries)
{
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(UPDTSetProgress('P', 60), -2);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::microseconds(20 * 337));  // 21 tries with a pause after each retry
    EXPECT_EQ(read_file(UPDT_PROGRESS_FILE), "P:40:      ");

    EXPECT_EQ(UPDTWriteStatusFile(UPDT_PROGRESS_FILE, "X:1:", 0), -2);  // without waiting
    EXPECT_EQ(read_file(UPDT_PROGRESS_FILE), "P:40:      ");
}

TEST_F(Progress, StatusFileErrors)
{
    EXPECT_EQ(UPDTWriteStatusFile("/no/such/dir/progress", "A:0:", 1), -1);
    // A file system with no room left: the file is made, its record cannot be written.
    kestsim::make_dirs("/tmp/full");
    ASSERT_EQ(::mount("tmpfs", "/tmp/full", "tmpfs", 0, "size=4k"), 0);
    write_file("/tmp/full/filler", std::string(4096, 'x'));
    EXPECT_EQ(UPDTWriteStatusFile("/tmp/full/progress", "A:0:", 1), -3);
    ::umount("/tmp/full");
}

TEST_F(Progress, UpdateLogLines)
{
    UPDTWriteUpdateLog("Start of the update...");
    UPDTWriteUpdateLog(nullptr);
    UPDTWriteUpdateLog("second");
    auto text = read_file(UPDT_UPDATE_LOG);
    ASSERT_TRUE(text);
    EXPECT_THAT(*text,
                MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\tStart of the update\\.\\.\\.\n"
                             "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\tsecond\n"));
}

TEST_F(Progress, ExtraMessageReplacesOnlyItsKey)
{
    write_file(UPDT_MESSAGE_FILE, "other=\"kept\"\nextramsg=\"old\"\n");
    EXPECT_EQ(UPDTSetExtraMsg("System volume is insufficient."), 1);
    EXPECT_EQ(read_file(UPDT_MESSAGE_FILE), "other=\"kept\"\nextramsg=\"System volume is insufficient.\"\n");
    ::unlink(UPDT_MESSAGE_FILE);
    EXPECT_EQ(UPDTSetExtraMsg("new"), 1);
    EXPECT_EQ(read_file(UPDT_MESSAGE_FILE), "extramsg=\"new\"\n");
}
