// Line matching, temporary names and read buffers: memory only, no file is touched.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <kest/raii.h>
#include <kest/sdk.h>

struct MatchCase {
    const char *text, *pattern;
    int flags, result;
};

class LineMatch : public ::testing::TestWithParam<MatchCase> {};
TEST_P(LineMatch, Matches)
{
    const MatchCase &c = GetParam();
    EXPECT_EQ(KLIBCFileLineMatch(c.text, c.pattern, c.flags), c.result) << c.text << " / " << c.pattern;
}
INSTANTIATE_TEST_SUITE_P(Cases, LineMatch,
                         ::testing::Values(MatchCase{"abcdef", "cd", 0, 1}, MatchCase{"abcdef", "xy", 0, 0},
                                           MatchCase{"abcdef", "ab", KLIBC_MATCH_PREFIX, 1},
                                           MatchCase{"abcdef", "cd", KLIBC_MATCH_PREFIX, 0},
                                           MatchCase{"abcdef", "ef", KLIBC_MATCH_SUFFIX, 1},
                                           MatchCase{"abcdef\n", "ef", KLIBC_MATCH_SUFFIX, 1},
                                           MatchCase{"ab.cfg\nrest", "cfg", KLIBC_MATCH_SUFFIX, 1},
                                           MatchCase{"ef", "def", KLIBC_MATCH_SUFFIX, 0},
                                           MatchCase{"ABCdef", "abc", KLIBC_MATCH_PREFIX | KLIBC_MATCH_ICASE, 1},
                                           MatchCase{"Straße.CFG", "strasse", KLIBC_MATCH_ICASE, 1},
                                           MatchCase{"ABCdef", "abc", KLIBC_MATCH_PREFIX, 0},
                                           MatchCase{"#abc", "abc", 0, 0}, MatchCase{";abc", "a", 0, 0},
                                           MatchCase{"abc", "", 0, 1}, MatchCase{"abc", "a", -1, 0}));

TEST(FileTmpName, CountsPerProcessAndChecksTheSize)
{
    // Each test runs in a process of its own, so this is the process's first name.
    const std::string pid = std::to_string(::getpid());
    char buf[64];
    ASSERT_EQ(KLIBCFileTmpName("/tmp/x-", buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), "/tmp/x-" + pid + "-0");
    ASSERT_EQ(KLIBCFileTmpName("/tmp/x-", buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), "/tmp/x-" + pid + "-1");

    const int exact = static_cast<int>(("/tmp/x-" + pid + "-2").size()) + 1;
    std::memset(buf, 'z', sizeof buf);
    EXPECT_EQ(KLIBCFileTmpName("/tmp/x-", buf, exact - 1), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(exact - 1)), std::string(static_cast<size_t>(exact - 1), '\0'));
    EXPECT_EQ(KLIBCFileTmpName("/tmp/x-", buf, exact), 0);
    EXPECT_EQ(std::string(buf), "/tmp/x-" + pid + "-3");
    EXPECT_EQ(KLIBCFileTmpName(nullptr, buf, 8), -1);
    EXPECT_EQ(KLIBCFileTmpName("p", buf, -1), -1);
}

// Bulk reads go into blocks that start on a page boundary, whatever their size; growing keeps
// the bytes asked for; a moved-from block is empty.
TEST(PageBuffer, StartsOnAPageAndGrowsKeepingItsBytes)
{
    for (size_t size : {size_t{1}, size_t{4096}, size_t{262144}, size_t{262144} + 16}) {
        kest::page_buffer b{size};
        ASSERT_TRUE(b);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b.data()) % kest::page_buffer::kPage, 0u) << size;
        EXPECT_EQ(b.size() % kest::page_buffer::kPage, 0u) << size;
        EXPECT_GE(b.size(), size);
    }
    kest::page_buffer b{10};
    std::memcpy(b.chars(), "0123456789", 10);
    ASSERT_TRUE(b.grow(3 * kest::page_buffer::kPage, 6));
    EXPECT_EQ(b.size(), 3 * kest::page_buffer::kPage);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.data()) % kest::page_buffer::kPage, 0u);
    EXPECT_EQ(std::string(b.chars(), 6), "012345");
    kest::page_buffer moved{std::move(b)};
    EXPECT_FALSE(b);  // NOLINT(bugprone-use-after-move): what a move leaves is the point
    EXPECT_EQ(b.size(), 0u);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(std::string(moved.chars(), 6), "012345");
}
