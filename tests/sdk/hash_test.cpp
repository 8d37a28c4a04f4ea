#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include <kest/sdk.h>

using ::testing::ElementsAre;

namespace {
struct Hash {
    SzHash *p = KLIBCSzHashAlloc(0);
    ~Hash() { KLIBCSzHashFree(p); }
};
}  // namespace

TEST(SzHash, GrowsBucketsWhenLessThanAQuarterIsUnused)
{
    Hash h;
    ASSERT_NE(h.p, nullptr);
    EXPECT_EQ(h.p->size, 512);
    for (int i = 0; i < 24; ++i)
        ASSERT_GE(KLIBCSzHashSetValue(&h.p, ("key" + std::to_string(i)).c_str(), std::to_string(i).c_str()), 0);
    EXPECT_EQ(h.p->buckets, 31);
    ASSERT_GE(KLIBCSzHashSetValue(&h.p, "key24", "24"), 0);
    EXPECT_EQ(h.p->buckets, 119);
    EXPECT_EQ(h.p->count, 25);
    for (int i = 0; i < 25; ++i)
        EXPECT_STREQ(KLIBCSzHashGetValue(h.p, ("key" + std::to_string(i)).c_str()), std::to_string(i).c_str());
}

TEST(SzHash, StringAreaGrowsForLongValues)
{
    Hash h;
    const std::string big(2000, 'v');
    ASSERT_GE(KLIBCSzHashSetValue(&h.p, "a", "1"), 0);
    ASSERT_GE(KLIBCSzHashSetValue(&h.p, "big", big.c_str()), 0);
    EXPECT_GE(h.p->size, 2004);
    EXPECT_EQ(KLIBCSzHashGetValue(h.p, "big"), big);
    EXPECT_STREQ(KLIBCSzHashGetValue(h.p, "a"), "1");
}

TEST(SzHash, SetTwiceReplacesAndRemoveThenSetRestoresTheCount)
{
    Hash h;
    ASSERT_GE(KLIBCSzHashSetValue(&h.p, "k", "long value"), 0);
    const char *old = KLIBCSzHashGetValue(h.p, "k");
    ASSERT_GE(KLIBCSzHashSetValue(&h.p, "k", "short"), 0);
    EXPECT_EQ(KLIBCSzHashGetValue(h.p, "k"), old);  // copied over the old bytes
    ASSERT_GE(KLIBCSzHashSetValue(&h.p, "k", "a value longer than before"), 0);
    EXPECT_STREQ(KLIBCSzHashGetValue(h.p, "k"), "a value longer than before");
    EXPECT_EQ(h.p->count, 1);

    EXPECT_STREQ(KLIBCSzHashRemoveKey(h.p, "k"), "a value longer than before");
    EXPECT_EQ(h.p->count, 0);
    EXPECT_EQ(KLIBCSzHashGetValue(h.p, "k"), nullptr);
    EXPECT_EQ(KLIBCSzHashRemoveKey(h.p, "k"), nullptr);
    ASSERT_GE(KLIBCSzHashSetValue(&h.p, "k", "again"), 0);
    EXPECT_EQ(h.p->count, 1);
    EXPECT_STREQ(KLIBCSzHashGetValue(h.p, "k"), "again");
}

TEST(SzHash, CollidingKeysProbeAndSurviveRemoval)
{
    // "a" (97), "B" (66) and "#" (35) all land in bucket 4 of 31; "" hashes to bucket 0.
    Hash h;
    EXPECT_EQ(KLIBCSzHashSetValue(&h.p, "a", "1"), 4);
    EXPECT_EQ(KLIBCSzHashSetValue(&h.p, "B", "2"), 5);
    EXPECT_EQ(KLIBCSzHashSetValue(&h.p, "#", "3"), 6);
    EXPECT_EQ(KLIBCSzHashSetValue(&h.p, "", "empty"), 0);
    ASSERT_NE(KLIBCSzHashRemoveKey(h.p, "a"), nullptr);
    EXPECT_STREQ(KLIBCSzHashGetValue(h.p, "B"), "2");
    EXPECT_STREQ(KLIBCSzHashGetValue(h.p, "#"), "3");
    EXPECT_STREQ(KLIBCSzHashGetValue(h.p, ""), "empty");
    EXPECT_EQ(KLIBCSzHashSetValue(&h.p, "B", "22"), 5);  // found past the deleted home slot
    EXPECT_EQ(h.p->count, 3);

    SzList *keys = KLIBCSzListAlloc(0);
    EXPECT_EQ(KLIBCSzHashEnumKey(h.p, &keys), 3);
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(keys->count));
    for (int i = 0; i < keys->count; ++i) names.emplace_back(KLIBCSzListGet(keys, i));
    EXPECT_THAT(names, ElementsAre("", "B", "#"));  // bucket order
    KLIBCSzListFree(keys);
    EXPECT_EQ(KLIBCSzHashEnumKey(h.p, nullptr), 3);
}

TEST(SzHash, LongKeysLandInTheBucketOfTheirWordSum)
{
    // The key read as little-endian 32-bit words, the last padded with zeros, summed modulo 2^32.
    const std::pair<const char *, int> cases[] = {
        {"abcdefg", 20},  // 0x64636261 + 0x00676665
        {"abcdefgh", 10},  // two whole words
        {"\xff\xff\xff\xff\x01", 0},  // the sum wraps
        {"\x80\x62\x63", 25},  // "\x80bc": bytes above 0x7f count as unsigned
    };
    for (const auto &[key, bucket] : cases) {
        Hash h;
        EXPECT_EQ(KLIBCSzHashSetValue(&h.p, key, "v"), bucket) << key;
    }
}

TEST(SzHash, BadArguments)
{
    Hash h;
    SzHash *none = nullptr;
    EXPECT_EQ(KLIBCSzHashSetValue(nullptr, "k", "v"), -1);
    EXPECT_EQ(KLIBCSzHashSetValue(&none, "k", "v"), -1);
    EXPECT_EQ(KLIBCSzHashSetValue(&h.p, nullptr, "v"), -1);
    EXPECT_EQ(KLIBCSzHashSetValue(&h.p, "k", nullptr), -1);
    EXPECT_EQ(KLIBCSzHashGetValue(nullptr, "k"), nullptr);
    EXPECT_EQ(KLIBCSzHashEnumKey(nullptr, nullptr), -1);
    KLIBCSzHashFree(nullptr);
}
