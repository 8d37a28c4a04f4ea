#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <kest/sdk.h>
#include <kestsim/testkit.h>

using ::testing::MatchesRegex;

class ErrorLog : public kestsim::ApplianceTest {};

TEST_F(ErrorLog, AppendsLinesAndCreatesTheFile)
{
    const std::string path = "/var/log/test.log";
    ASSERT_EQ(KLIBCErrorLogSet(path.c_str(), "first"), 0);
    ASSERT_EQ(KLIBCErrorLogSet(path.c_str(), "second\n"), 0);
    EXPECT_EQ(kestsim::read_file(path), "first\nsecond\n\n");
}

TEST_F(ErrorLog, Failures)
{
    EXPECT_EQ(KLIBCErrorLogSet("/no/such/dir/x.log", "m"), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_OPEN_FAILED);
    EXPECT_STREQ(KLIBCErrGetUnit(), "error_log_set");
    EXPECT_EQ(KLIBCErrorLogSet(nullptr, "m"), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);
    EXPECT_EQ(KLIBCErrorLogSet("/tmp/x.log", nullptr), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);
    EXPECT_FALSE(kestsim::exists("/tmp/x.log"));
}

TEST_F(ErrorLog, FailureLinesCarryUnitAndLineAtErrorPriority)
{
    char out[4];
    ASSERT_EQ(KLIBCSzListDump2Str(nullptr, ",", out, sizeof out), -1);
    auto line = log().find("Parameter error");
    ASSERT_TRUE(line);
    EXPECT_THAT(line->text, MatchesRegex("list_dump_2_str:[0-9]+ Parameter error"));
    EXPECT_EQ(line->priority, LOG_ERR);
}
