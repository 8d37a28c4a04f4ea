// Line matching and temporary names: text only, no file is touched.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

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
