// The flash layout's rules on a partition table in memory: which partition gives room to another,
// which names are reserved.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/updater.h"
#include "flash/flash.h"

namespace {

constexpr uint32_t B = UPDT_MSYS_ERASE_BLOCK;

struct AdjustCase {
    const char *what;
    std::vector<std::pair<const char *, int>> balances;  // name, balance
    int result;
    std::vector<int> resize;
};

TEST(AdjustPartitionSize, DonorChoice)
{
    const AdjustCase cases[] = {
        {"largest spare gives, strictly larger replaces", {{"a", 3}, {"b", -2}, {"c", 5}, {"d", 4}}, 0, {0, 2, -2, 0}},
        {"the donor changes as spares shrink", {{"a", 3}, {"b", -3}, {"c", 4}, {"d", 4}}, 0, {-1, 3, -1, -1}},
        {"no partition with spare", {{"a", 0}, {"b", -1}, {"vendor", 5}, {"FIS directory", 2}}, -1, {0, 0, 0, 0}},
        {"reserved and the boot loader never give",
         {{"RedBoot.msys", 9}, {"b", -1}, {"Vendor", 8}, {"c", 1}},
         0,
         {0, 1, 0, -1}},
        {"boot loader alone cannot give", {{"redboot.MSYS", 9}, {"b", -1}}, -1, {0, 0}},
    };
    for (const AdjustCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<KEST_PATCH_INFO> table;
        for (auto [name, balance] : c.balances) table.push_back({name, "f", 0, 0, 4 * B, balance, 0, 0, 0});
        table.push_back({});
        EXPECT_EQ(ErrUPDTAdjustPartitionSize(table.data(), static_cast<int>(c.balances.size())), c.result);
        if (c.result != 0) continue;
        for (size_t i = 0; i < c.resize.size(); ++i) EXPECT_EQ(table[i].resize, c.resize[i]) << i;
    }
}

TEST(ReservedPartition, NamesIgnoringCase)
{
    EXPECT_EQ(UPDTIsReservedPartition("VENDOR"), 1);
    EXPECT_EQ(UPDTIsReservedPartition("redboot config"), 1);
    EXPECT_EQ(UPDTIsReservedPartition("FIS Directory"), 1);
    EXPECT_EQ(UPDTIsReservedPartition("RedBoot"), 0);
    EXPECT_EQ(UPDTIsReservedPartition("vender"), 0);
}

}  // namespace
