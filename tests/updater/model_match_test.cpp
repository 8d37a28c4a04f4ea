// The model a patch is for against the appliance's own.
#include <gtest/gtest.h>

#include <string>

#include "core/updater.h"

TEST(ModelMatch, ComparesTheFirst128Characters)
{
    const std::string a = std::string(128, 'm') + "x", b = std::string(128, 'm') + "y";
    EXPECT_TRUE(UPDTUniqueMatch(a.c_str(), b.c_str()));
    EXPECT_FALSE(UPDTUniqueMatch("kxm_a", "kxm_b"));
    EXPECT_FALSE(UPDTUniqueMatch("KXM", "kxm"));
}
