// The CRC code paths of kestcksum against zlib, and its reader of file ranges.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <random>
#include <vector>

#include <kest/raii.h>

#include "crc32.h"
#include "crc_file.h"
#include "zlib_crc.h"

using kest::crc::Path;

namespace {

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

namespace {

// A memory file holding `data`.
kest::unique_fd memory_file(const std::vector<unsigned char> &data)
{
    kest::unique_fd fd{::memfd_create("crc-test", MFD_CLOEXEC)};
    if (!fd || ::write(fd.get(), data.data(), data.size()) != static_cast<ssize_t>(data.size())) return {};
    return fd;
}

}  // namespace

TEST(CrcFile, RangesMatchZlibMappedOrRead)
{
    const auto data = random_bytes((3u << 20) + 4321, 5);
    const kest::unique_fd fd = memory_file(data);
    ASSERT_TRUE(fd);
    struct Case {
        uint64_t offset, size;
    };
    // Mapped from a page boundary and from inside a page, and read (a part under 1 MiB).
    for (const Case c : {Case{0, data.size()}, Case{1000, data.size() - 1000}, Case{12295, 2u << 20},
                         Case{5000, 100000}, Case{0, 1}}) {
        kest::crc::FileCrc out;
        ASSERT_TRUE(kest::crc::of_range(fd.get(), c.offset, c.size, out)) << c.offset << "+" << c.size;
        EXPECT_EQ(out.crc, zlib_crc(data.data() + c.offset, c.size)) << c.offset << "+" << c.size;
        EXPECT_EQ(out.size, c.size);
    }
}

// The file ends before the range does, as when it shrinks while it is read: mapped, the first
// page past the end raises SIGBUS; read, pread comes back short.  Either way a read error, and
// the process's own SIGBUS action is back in place after.
TEST(CrcFile, AFileThatEndsBeforeTheRangeIsAReadError)
{
    const auto data = random_bytes(1u << 20, 6);
    const kest::unique_fd fd = memory_file(data);
    ASSERT_TRUE(fd);
    struct sigaction mine {
    }, before{}, after{};
    mine.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGBUS, &mine, &before), 0);
    for (const uint64_t size : {uint64_t{4} << 20, uint64_t{200} << 20, uint64_t{(1u << 20) + 4096}}) {
        kest::crc::FileCrc out;
        errno = 0;
        EXPECT_FALSE(kest::crc::of_range(fd.get(), 0, size, out)) << size;
        EXPECT_EQ(errno, EIO) << size;
    }
    for (const uint64_t offset : {uint64_t{1u << 20} - 1000, uint64_t{1} << 20}) {
        kest::crc::FileCrc out;
        errno = 0;
        EXPECT_FALSE(kest::crc::of_range(fd.get(), offset, 512u << 10, out)) << offset;
        EXPECT_EQ(errno, EIO) << offset;
    }
    ASSERT_EQ(::sigaction(SIGBUS, &before, &after), 0);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
}
