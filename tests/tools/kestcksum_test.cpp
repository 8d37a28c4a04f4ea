#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include <kestsim/testkit.h>

#include "crc32.h"

using kest::crc::Path;
using kestsim::read_file;
using kestsim::run;
using kestsim::write_file;

namespace {

uint32_t zlib_crc(const unsigned char *p, size_t n)
{
    return static_cast<uint32_t>(::crc32(0, p, static_cast<uInt>(n)));
}

std::vector<unsigned char> random_bytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::vector<unsigned char> v(n);
    for (auto &b : v) b = static_cast<unsigned char>(gen());
    return v;
}

}  // namespace

class CrcPaths : public ::testing::TestWithParam<Path> {};

TEST_P(CrcPaths, MatchZlibOverRandomLengthsAndAlignments)
{
    if (!kest::crc::supported(GetParam())) GTEST_SKIP() << "this CPU lacks " << kest::crc::name(GetParam());
    const auto data = random_bytes(1 << 20, 7);
    std::mt19937 gen(42);
    for (int i = 0; i < 3000; ++i) {
        size_t offset = gen() % 64;
        size_t len = i < 600 ? static_cast<size_t>(i) : gen() % (data.size() - offset);
        ASSERT_EQ(kest::crc::update(0, data.data() + offset, len, GetParam()), zlib_crc(data.data() + offset, len))
            << "offset " << offset << " length " << len;
    }
}

TEST_P(CrcPaths, PiecesChainLikeZlib)
{
    if (!kest::crc::supported(GetParam())) GTEST_SKIP() << "this CPU lacks " << kest::crc::name(GetParam());
    const auto data = random_bytes(300000, 9);
    uint32_t c = 0;
    for (size_t off = 0, step = 1; off < data.size(); off += step, step = step * 3 % 4099 + 1)
        c = kest::crc::update(c, data.data() + off, std::min(step, data.size() - off), GetParam());
    EXPECT_EQ(c, zlib_crc(data.data(), data.size()));
    EXPECT_EQ(kest::crc::update(0, "123456789", 9, GetParam()), 3421780262u);
}

INSTANTIATE_TEST_SUITE_P(All, CrcPaths, ::testing::Values(Path::table, Path::pclmul, Path::vpclmul),
                         [](const auto &p) { return std::string(kest::crc::name(p.param)); });

TEST(CrcCombine, JoinsParts)
{
    const auto data = random_bytes(100000, 3);
    for (size_t cut : {0ul, 1ul, 4095ul, 50000ul, 100000ul}) {
        uint32_t a = zlib_crc(data.data(), cut), b = zlib_crc(data.data() + cut, data.size() - cut);
        EXPECT_EQ(kest::crc::combine(a, b, data.size() - cut), zlib_crc(data.data(), data.size()));
    }
}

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
