#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include <kest/sdk.h>
#include <kestsim/testkit.h>

using ::testing::MatchesRegex;

TEST(ErrorState, FreshThreadReadsZeroAndFailuresStayUntilReplaced)
{
    std::thread([] {
        EXPECT_EQ(KLIBCErrGetCode(), 0);
        EXPECT_EQ(KLIBCErrGetUnit(), nullptr);
        EXPECT_EQ(KLIBCErrGetLine(), 0);

        EXPECT_EQ(KLIBCSzListGet(nullptr, 0), nullptr);
        const int code = KLIBCErrGetCode(), line = KLIBCErrGetLine();
        EXPECT_EQ(code, KERR_BAD_PARAMETER);
        EXPECT_STREQ(KLIBCErrGetUnit(), "list_get");

        SzList *l = KLIBCSzListAlloc(0);  // a success leaves the failure in place
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(KLIBCErrGetCode(), code);
        EXPECT_EQ(KLIBCErrGetLine(), line);
        KLIBCSzListFree(l);
    }).join();
}

TEST(ErrorState, ThreadsKeepTheirOwnRecord)
{
    std::atomic<int> ready{0};
    auto fail_with = [&](int code, const char *unit, int line) {
        KLIBCErrSet(code, unit, line);
        ++ready;
        while (ready < 2) std::this_thread::yield();
        EXPECT_EQ(KLIBCErrGetCode(), code);
        EXPECT_STREQ(KLIBCErrGetUnit(), unit);
        EXPECT_EQ(KLIBCErrGetLine(), line);
    };
    std::thread a(fail_with, KERR_NO_MEMORY, "a_unit", 11);
    std::thread b(fail_with, KERR_OPEN_FAILED, "b_unit", 22);
    a.join();
    b.join();
}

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
