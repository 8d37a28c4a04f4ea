// The CRC code paths of kestcksum against zlib.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "crc32.h"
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
