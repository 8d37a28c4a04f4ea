// The error state of each thread: what a failure records and how long it stays.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <kest/sdk.h>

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
