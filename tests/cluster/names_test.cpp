// Names the cluster library gives: node states and the kinds of network interfaces.
#include <gtest/gtest.h>

#include <kest/ha.h>

TEST(NodeStatusName, Names)
{
    const char *names[] = {"unknown",        "standalone",      "none",    "online",
                           "warning_online", "warning_offline", "offline", "error"};
    for (int i = 0; i < 8; ++i) EXPECT_STREQ(HANodeStatusName(i), names[i]);
    EXPECT_STREQ(HANodeStatusName(8), "unknown");
    EXPECT_STREQ(HANodeStatusName(-1), "unknown");
}

TEST(InterfaceNames, KindsByPrefix)
{
    struct Case {
        const char *name;
        int kind;
    } cases[] = {{"eth0", 0},      {"ntb_eth0", 0}, {"bond0", 1}, {"ovs_eth2", 2},
                 {"ovs_bond1", 3}, {"lo", 4},       {"Eth0", 4},  {nullptr, 4}};
    for (const Case &c : cases) EXPECT_EQ(HAGetIfType(c.name), c.kind) << (c.name ? c.name : "null");
}
