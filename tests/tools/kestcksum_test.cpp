#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <kestsim/testkit.h>

#include "zlib_crc.h"

using kestsim::read_file;
using kestsim::run;
using kestsim::write_file;

class Kestcksum : public kestsim::ApplianceTest {
protected:
    const std::string prog = kestsim::bin_dir() + "/kestcksum";
};

TEST_F(Kestcksum, OutputForms)
{
    // Reference values printed by GNU coreutils 9.1 (cksum, sum -r, sum -s) and zlib.
    write_file("/tmp/nine", "123456789");
    std::string pattern;
    for (int i = 0; i < 100000; ++i) pattern += static_cast<char>(i * 7 % 251);
    write_file("/tmp/pat", pattern);
    EXPECT_EQ(run(prog, {"-o", "3", "/tmp/nine", "/tmp/pat"}).out,
              "3421780262 9 /tmp/nine\n2963850189 100000 /tmp/pat\n");
    EXPECT_EQ(run(prog, {"/tmp/nine", "/tmp/pat"}).out, "930766865 9 /tmp/nine\n3902980679 100000 /tmp/pat\n");
    EXPECT_EQ(run(prog, {"-o", "1", "/tmp/pat"}).out, "5868 98 /tmp/pat\n");
    EXPECT_EQ(run(prog, {"-o", "2", "/tmp/pat"}).out, "47561 196 /tmp/pat\n");
    write_file("/tmp/empty", "");
    EXPECT_EQ(run(prog, {"/tmp/empty"}).out, "4294967295 0 /tmp/empty\n");
    EXPECT_EQ(run(prog, {"-o", "3", "/tmp/empty"}).out, "0 0 /tmp/empty\n");
}

TEST_F(Kestcksum, InstalledAsTheAppliancesCksum)
{
    write_file("/tmp/nine", "123456789");
    EXPECT_EQ(run("/usr/bin/cksum", {"-o", "3", "/tmp/nine"}).out, "3421780262 9 /tmp/nine\n");
}

TEST_F(Kestcksum, StandardInput)
{
    kestsim::RunOptions in;
    in.stdin_text = "123456789";
    EXPECT_EQ(run(prog, {"-o", "3"}, in).out, "3421780262 9\n");
    EXPECT_EQ(run(prog, {}, in).out, "930766865 9\n");
}

TEST_F(Kestcksum, UnreadableFilesAreReportedAndTheOthersDone)
{
    write_file("/tmp/nine", "123456789");
    kestsim::make_dirs("/tmp/dir");
    auto r = run(prog, {"-o", "3", "/tmp/missing", "/tmp/nine", "/tmp/dir"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "3421780262 9 /tmp/nine\n");
    EXPECT_THAT(r.err, ::testing::HasSubstr("/tmp/missing: No such file or directory"));
    EXPECT_THAT(r.err, ::testing::HasSubstr("/tmp/dir: Is a directory"));
    EXPECT_EQ(run(prog, {"-o", "4", "/tmp/nine"}).exit_code, 1);
}

TEST_F(Kestcksum, AFailedWriteIsAnError)
{
    write_file("/tmp/nine", "123456789");
    for (const char *args : {"-o 3 /tmp/nine", "/tmp/nine", "-o 3 < /tmp/nine"}) {
        auto r = run("/bin/sh", {"-c", prog + " " + args + " > /dev/full"});
        EXPECT_EQ(r.exit_code, 1) << args;
        EXPECT_THAT(r.err, ::testing::HasSubstr("kestcksum: write error: No space left on device")) << args;
    }
}

TEST_F(Kestcksum, LargeFilesSplitBetweenThreadsGiveTheSameCrc)
{
    // Past 128 MiB the file is split between threads; the same bytes through a pipe are read
    // by one thread, and from an offset the threads start there.
    const size_t size = (130u << 20) + 12345;
    std::vector<unsigned char> data(size);
    std::mt19937 gen(11);
    for (size_t i = 0; i < size; i += 4096) data[i] = static_cast<unsigned char>(gen());
    write_file("/tmp/large", std::string(data.begin(), data.end()));
    const std::string expected = std::to_string(zlib_crc(data.data(), size)) + " " + std::to_string(size);
    EXPECT_EQ(run(prog, {"-o", "3", "/tmp/large"}).out, expected + " /tmp/large\n");
    EXPECT_EQ(run("/bin/sh", {"-c", "cat /tmp/large | " + prog + " -o 3"}).out, expected + "\n");
    const std::string tail =
        std::to_string(zlib_crc(data.data() + 1000, size - 1000)) + " " + std::to_string(size - 1000);
    EXPECT_EQ(
        run("/bin/sh", {"-c", "(dd bs=1000 count=1 of=/dev/null 2>/dev/null; " + prog + " -o 3) < /tmp/large"}).out,
        tail + "\n");
}

// The threads map their parts of a large file and let go of what they have folded as they go:
// the program's memory stays small however large the file.
TEST_F(Kestcksum, ALargeFileIsNotHeldInMemory)
{
    // Written a piece at a time: a child process starts out with its parent's peak memory.
    {
        const std::string piece(size_t{1} << 20, 'k');
        std::ofstream out("/tmp/large", std::ios::binary);
        for (int i = 0; i < 192; ++i) out << piece;
        ASSERT_TRUE(out.flush());
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null < 0 || ::dup2(null, 1) < 0) ::_exit(127);
        ::execl(prog.c_str(), prog.c_str(), "-o", "3", "/tmp/large", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    rusage usage{};
    ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_LT(usage.ru_maxrss, 64L << 10) << "KiB";
}
