#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <kest/sdk.h>
#include <kestsim/lists.h>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

using kestsim::items;

namespace {

// A list as its caller sees it; the address of the pointer is what growing functions take.
struct Owned {
    SzList *p = KLIBCSzListAlloc(0);
    Owned() = default;
    Owned(Owned &&o) noexcept : p(std::exchange(o.p, nullptr)) {}
    Owned &operator=(Owned &&) = delete;
    ~Owned() { KLIBCSzListFree(p); }
    SzList **operator&() { return &p; }
    SzList *operator->() { return p; }
    operator SzList *() { return p; }
};

Owned make(std::initializer_list<const char *> items, int mode = KLIBC_LIST_SORT_NONE)
{
    Owned l;
    KLIBCSzListSort(l.p, mode);
    for (const char *s : items) EXPECT_GE(KLIBCSzListAppend(&l.p, s), 0);
    return l;
}

}  // namespace

TEST(SzList, NewListAndGrowthKeepOrderAndContent)
{
    Owned l;
    EXPECT_EQ(l->size, 512);
    EXPECT_EQ(l->free, 480);
    std::vector<std::string> expected;
    for (int i = 0; i < 100; ++i) {
        expected.push_back("item" + std::to_string(100000 + i).substr(0, 6));
        ASSERT_EQ(expected.back().size(), 10u);
        ASSERT_EQ(KLIBCSzListAppend(&l, expected.back().c_str()), i);
    }
    EXPECT_EQ(l->size, 2048);
    EXPECT_EQ(l->count, 100);
    EXPECT_EQ(items(l), expected);
    EXPECT_EQ(l->free, 2048 - 32 - 100 * (11 + 8));
}

TEST(SzList, GrowthReclaimsTheBytesOfRemovedItems)
{
    Owned l;
    const std::string big(200, 'x');
    ASSERT_EQ(KLIBCSzListAppend(&l, big.c_str()), 0);
    ASSERT_EQ(KLIBCSzListAppend(&l, "keep"), 1);
    ASSERT_NE(KLIBCSzListRemove(l, 0), nullptr);
    const std::string bigger(400, 'y');
    ASSERT_EQ(KLIBCSzListAppend(&l, bigger.c_str()), 1);  // forces one growth
    EXPECT_EQ(l->size, 1024);
    EXPECT_EQ(l->free, 1024 - 32 - 2 * 8 - 5 - 401);
    EXPECT_THAT(items(l), ElementsAre("keep", bigger));
}

TEST(SzList, InsertBeyondTheEndLeavesGapsThatSearchesSkip)
{
    Owned l;
    ASSERT_EQ(KLIBCSzListInsert(&l, 5, "five"), 5);
    EXPECT_EQ(l->count, 6);
    for (int i = 0; i < 5; ++i) EXPECT_STREQ(KLIBCSzListGet(l, i), "");
    EXPECT_EQ(KLIBCSzListFind(l, ""), -1);
    EXPECT_EQ(KLIBCSzListCaseFind(l, ""), -1);
    EXPECT_EQ(KLIBCSzListFind(l, "five"), 5);
}

TEST(SzList, AnEmptyStringItemIsNotAGap)
{
    // The first string of a list is stored at the very end of its block, where the shared
    // empty string of gaps lives; an empty item must stay an item.
    Owned l;
    ASSERT_EQ(KLIBCSzListAppend(&l, ""), 0);
    ASSERT_EQ(KLIBCSzListAppend(&l, "b"), 1);
    EXPECT_EQ(KLIBCSzListFind(l, ""), 0);
    KLIBCSzListSort(l, KLIBC_LIST_SORT_STR);
    EXPECT_THAT(items(l), ElementsAre("", "b"));
    for (int i = 0; i < 40; ++i) ASSERT_GE(KLIBCSzListAppend(&l, "0123456789abcdef"), 0);
    EXPECT_EQ(KLIBCSzListFind(l, ""), 0);
}

TEST(SzList, SortedInsertChoosesThePosition)
{
    Owned l = make({"b", "a", "c"}, KLIBC_LIST_SORT_STR);
    EXPECT_THAT(items(l), ElementsAre("a", "b", "c"));
    const char *first_b = KLIBCSzListGet(l, 1);
    EXPECT_EQ(KLIBCSzListAppend(&l, "b"), 1);
    EXPECT_EQ(KLIBCSzListGet(l, 2), first_b);  // the new one went in front of the old one
    EXPECT_EQ(KLIBCSzListPrepend(&l, "z"), 4);
    EXPECT_EQ(KLIBCSzListFind(l, "c"), 3);
    EXPECT_EQ(KLIBCSzListFind(l, "bb"), -1);
}

TEST(SzList, CaseSortedListsUseTheCollationOrder)
{
    Owned l = make({"b", "é", "A", "e"});
    KLIBCSzListSort(l, KLIBC_LIST_SORT_CASE);
    EXPECT_THAT(items(l), ElementsAre("A", "b", "e", "é"));
    EXPECT_EQ(KLIBCSzListCaseFind(l, "B"), 1);
    EXPECT_EQ(KLIBCSzListCaseFind(l, "É"), 3);
    EXPECT_EQ(KLIBCSzListAppend(&l, "C"), 2);
}

TEST(SzList, SortDropsGapsAndSortedListsAreNotResorted)
{
    Owned l;
    ASSERT_EQ(KLIBCSzListInsert(&l, 3, "b"), 3);
    ASSERT_EQ(KLIBCSzListAppend(&l, "a"), 4);
    const int free_before = l->free;
    KLIBCSzListSort(l, KLIBC_LIST_SORT_STR);
    EXPECT_THAT(items(l), ElementsAre("a", "b"));
    EXPECT_EQ(l->free, free_before + 3 * 8);
    KLIBCSzListSort(l, KLIBC_LIST_SORT_CASE);  // only the mode changes
    EXPECT_EQ(l->sortMode, KLIBC_LIST_SORT_CASE);
    EXPECT_THAT(items(l), ElementsAre("a", "b"));
}

TEST(SzList, FindModesAndBadArguments)
{
    Owned cased = make({"x"}, KLIBC_LIST_SORT_CASE);
    EXPECT_EQ(KLIBCSzListFind(cased, "x"), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);
    Owned exact = make({"x"}, KLIBC_LIST_SORT_STR);
    EXPECT_EQ(KLIBCSzListCaseFind(exact, "x"), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);
    Owned plain = make({"Straße", "abc"});
    EXPECT_EQ(KLIBCSzListCaseFind(plain, "ABC"), 1);
    EXPECT_EQ(KLIBCSzListCaseFind(plain, "STRASSE"), 0);
    EXPECT_EQ(KLIBCSzListFind(plain, "ABC"), -1);

    SzList *null_list = nullptr;
    EXPECT_EQ(KLIBCSzListAppend(&null_list, "x"), -1);
    EXPECT_EQ(KLIBCSzListAppend(nullptr, "x"), -1);
    EXPECT_EQ(KLIBCSzListInsert(&plain.p, -1, "x"), -1);
    EXPECT_EQ(KLIBCSzListInsert(&plain.p, 0, nullptr), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);
    EXPECT_STREQ(KLIBCErrGetUnit(), "list_insert");
    EXPECT_EQ(KLIBCSzListGet(plain, 2), nullptr);
    EXPECT_EQ(KLIBCSzListGet(plain, -1), nullptr);
}

TEST(SzList, RemoveAndClear)
{
    Owned l = make({"a", "b", "c", "d"});
    const int free_before = l->free;
    EXPECT_STREQ(KLIBCSzListRemove(l, 1), "b");
    EXPECT_EQ(l->free, free_before + 8);
    EXPECT_STREQ(KLIBCSzListRemoveFirst(l), "a");
    EXPECT_STREQ(KLIBCSzListRemoveLast(l), "d");
    EXPECT_THAT(items(l), ElementsAre("c"));
    EXPECT_EQ(KLIBCSzListRemove(l, 1), nullptr);
    KLIBCSzListClear(l);
    EXPECT_EQ(l->count, 0);
    EXPECT_EQ(l->free, 480);
    EXPECT_EQ(KLIBCSzListRemoveFirst(l), nullptr);
    EXPECT_EQ(KLIBCSzListRemoveLast(l), nullptr);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);
    EXPECT_EQ(KLIBCSzListAppend(&l, "again"), 0);
}

TEST(SzList, Dump2Str)
{
    Owned l = make({"a", "bc"});
    char out[8];
    EXPECT_EQ(KLIBCSzListDump2Str(l, ",", out, 5), 4);
    EXPECT_STREQ(out, "a,bc");
    EXPECT_EQ(KLIBCSzListDump2Str(l, ",", out, 4), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_STRING_TOO_LONG);
    EXPECT_STREQ(out, "a");
    EXPECT_EQ(KLIBCSzListDump2Str(l, "", out, sizeof out), 3);
    EXPECT_STREQ(out, "abc");
    Owned empty;
    EXPECT_EQ(KLIBCSzListDump2Str(empty, ",", out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(KLIBCSzListDump2Str(l, ",", out, 0), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);
}

struct OrCase {
    const char *name;
    std::vector<const char *> dst, src;
    int dst_mode, src_mode, flags;
    std::vector<std::string> result;
};

class SzListOr : public ::testing::TestWithParam<OrCase> {};

TEST_P(SzListOr, Union)
{
    const OrCase &c = GetParam();
    Owned dst, src;
    KLIBCSzListSort(dst, c.dst_mode);
    KLIBCSzListSort(src, c.src_mode);
    for (const char *s : c.dst) KLIBCSzListAppend(&dst, s);
    for (const char *s : c.src) KLIBCSzListAppend(&src, s);
    const std::vector<std::string> dst_before = items(dst);

    SzList *r = KLIBCSzListOr(&dst, src, c.flags);
    ASSERT_NE(r, nullptr);
    EXPECT_THAT(items(r), ElementsAreArray(c.result));
    if (c.flags & KLIBC_LIST_OR_NEW) {
        EXPECT_NE(r, dst.p);
        EXPECT_EQ(items(dst), dst_before);
        KLIBCSzListFree(r);
    } else {
        EXPECT_EQ(r, dst.p);
    }
}

constexpr int S = KLIBC_LIST_SORT_STR, U = KLIBC_LIST_SORT_NONE, N = KLIBC_LIST_OR_NEW;
INSTANTIATE_TEST_SUITE_P(
    Cases, SzListOr,
    ::testing::Values(OrCase{"InPlace", {"a", "b"}, {"b", "c"}, U, U, 0, {"a", "b", "c"}},
                      OrCase{"New", {"a", "b"}, {"b", "c"}, U, U, N, {"a", "b", "c"}},
                      OrCase{"InPlaceSourceRepeatsOnce", {"a"}, {"x", "x"}, U, U, 0, {"a", "x"}},
                      OrCase{"NewSourceRepeatsAgainstDestinationOnly", {"a"}, {"x", "x"}, U, U, N, {"a", "x", "x"}},
                      OrCase{"BothSortedMerge", {"b", "d"}, {"a", "c", "d", "e"}, S, S, 0, {"a", "b", "c", "d", "e"}},
                      OrCase{"SortedDestination", {"m", "b"}, {"z", "a", "m"}, S, U, N, {"a", "b", "m", "z"}},
                      OrCase{"SortedSource", {"m", "b"}, {"z", "a", "m"}, U, S, 0, {"m", "b", "a", "z"}},
                      OrCase{
                          "CaseSortedDestination", {"abc"}, {"ABC", "Abd"}, KLIBC_LIST_SORT_CASE, U, 0, {"abc", "Abd"}},
                      OrCase{"ManyGrowInPlace",
                             {"a"},
                             {"0123456789012345678901234567890123456789", "1123456789012345678901234567890123456789",
                              "2123456789012345678901234567890123456789", "3123456789012345678901234567890123456789",
                              "4123456789012345678901234567890123456789", "5123456789012345678901234567890123456789",
                              "6123456789012345678901234567890123456789", "7123456789012345678901234567890123456789",
                              "8123456789012345678901234567890123456789", "9123456789012345678901234567890123456789",
                              "a123456789012345678901234567890123456789"},
                             U,
                             U,
                             0,
                             {"a", "0123456789012345678901234567890123456789",
                              "1123456789012345678901234567890123456789", "2123456789012345678901234567890123456789",
                              "3123456789012345678901234567890123456789", "4123456789012345678901234567890123456789",
                              "5123456789012345678901234567890123456789", "6123456789012345678901234567890123456789",
                              "7123456789012345678901234567890123456789", "8123456789012345678901234567890123456789",
                              "9123456789012345678901234567890123456789", "a123456789012345678901234567890123456789"}}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(SzListOrErrors, BadArgumentsAndGapsInTheDestination)
{
    Owned a = make({"a"}, KLIBC_LIST_SORT_STR), b = make({"b"}, KLIBC_LIST_SORT_CASE);
    EXPECT_EQ(KLIBCSzListOr(&a, b, 0), nullptr);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);
    EXPECT_EQ(KLIBCSzListOr(nullptr, b, 0), nullptr);
    EXPECT_EQ(KLIBCSzListOr(&a, nullptr, 0), nullptr);

    Owned gappy;
    KLIBCSzListInsert(&gappy, 2, "x");
    Owned src = make({"y"});
    ASSERT_EQ(KLIBCSzListOr(&gappy, src, 0), gappy.p);
    EXPECT_THAT(items(gappy), ElementsAre("x", "y"));
}
