// The pair's configuration file: types and keys, this node and the other, the cache, batches,
// the whole record, reset and the accessors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <kest/ha.h>
#include <kest/sdk.h>
#include <kestsim/lists.h>
#include <kestsim/testkit.h>

#include "ha_fixture.h"

using kestsim::exists;
using kestsim::read_file;
using kestsim::write_file;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

std::string get(int type, int index = 0, int size = 128)
{
    std::string buf(static_cast<size_t>(size), '\0');
    if (HAConfGet(type, index, buf.data(), size) != 0) return "<fail>";
    return buf.c_str();
}

}  // namespace

class Conf : public HaTest {
protected:
    void SetUp() override
    {
        HaTest::SetUp();
        if (IsSkipped()) return;
        write_file(HA_CONF_PATH, kConf);
        be("nodeB");
    }
    // This node's name, as the package saves it.
    static void be(const char *name) { write_file(HA_HOSTNAME_SAVED, name); }

    static constexpr const char *kConf =
        "drbd_if=\"eth1\"\ndrbd_ip0=\"169.254.1.1\"\ndrbd_ip1=\"169.254.1.2\"\n"
        "host0=\"nodeA\"\nhost1=\"nodeB\"\nip0=\"10.0.0.1\"\nip1=\"10.0.0.2\"\n"
        "corosync_key=\"secret\"\nha_hostname=\"pair\"\nha_if_main=\"eth0\"\nis_hybrid=\"true\"\n"
        "ha_if0=\"eth0\"\nha_ip0=\"10.0.0.10\"\nha_netmask0=\"255.255.255.0\"\nha_if_enabled0=\"true\"\n"
        "ha_bond_if0=\"bond0\"\nha_bond_ip0=\"10.0.1.10\"\nha_bond_netmask0=\"255.255.0.0\"\n"
        "ha_bond_if_enabled0=\"true\"\nha_if1=\"eth1\"\nha_if_enabled1=\"TRUE\"\n"
        "ha_mac_0=\"00:11:22:33:44:55\"\nmac0_0=\"aa:aa:aa:aa:aa:00\"\nmac1_0=\"bb:bb:bb:bb:bb:00\"\n"
        "mac1_11=\"bb:bb:bb:bb:bb:11\"\n";
};

TEST_F(Conf, VirtualTypesFollowThisNode)
{
    struct Case {
        int type;
        const char *on_a, *on_b;
    } cases[] = {
        {HA_CONF_LOCAL_DRBD_IP, "169.254.1.1", "169.254.1.2"},
        {HA_CONF_REMOTE_DRBD_IP, "169.254.1.2", "169.254.1.1"},
        {HA_CONF_LOCAL_HOST, "nodeA", "nodeB"},
        {HA_CONF_REMOTE_HOST, "nodeB", "nodeA"},
        {HA_CONF_LOCAL_IP, "10.0.0.1", "10.0.0.2"},
        {HA_CONF_REMOTE_IP, "10.0.0.2", "10.0.0.1"},
        {HA_CONF_LOCAL_MAC, "aa:aa:aa:aa:aa:00", "bb:bb:bb:bb:bb:00"},
        {HA_CONF_REMOTE_MAC, "bb:bb:bb:bb:bb:00", "aa:aa:aa:aa:aa:00"},
    };
    for (const Case &c : cases) EXPECT_EQ(get(c.type), c.on_b) << c.type;
    EXPECT_EQ(HAConfGetHostDirection(), 1);
    be("nodeA");
    for (const Case &c : cases) EXPECT_EQ(get(c.type), c.on_a) << c.type;
    EXPECT_EQ(HAConfGetHostDirection(), 0);
}

TEST_F(Conf, WithoutHost0TheDirectionIsUnknown)
{
    write_file(HA_CONF_PATH, "host1=\"nodeB\"\n");
    EXPECT_EQ(HAConfGetHostDirection(), -1);
    EXPECT_TRUE(logline(": Failed to get conf host0"));
    EXPECT_EQ(get(HA_CONF_LOCAL_HOST), "<fail>");
    EXPECT_TRUE(logline(": Failed to get host direction"));
    EXPECT_TRUE(logline(": Failed to map virtual conf type 43 to real conf type"));
    EXPECT_TRUE(logline(": Failed to map conf type 43 to real conf type"));
}

TEST_F(Conf, KeyNames)
{
    char key[HA_CONF_KEY_SIZE];
    ASSERT_TRUE(HAConfKeyName(HA_CONF_HA_IP, 11, key));
    EXPECT_STREQ(key, "ha_ip11");
    ASSERT_TRUE(HAConfKeyName(HA_CONF_MAC1, 0, key));
    EXPECT_STREQ(key, "mac1_0");
    ASSERT_TRUE(HAConfKeyName(HA_CONF_HOST0, 7, key));  // plain keys take no index
    EXPECT_STREQ(key, "host0");
    EXPECT_FALSE(HAConfKeyName(HA_CONF_HA_IP, 12, key));
    EXPECT_TRUE(logline("[HA-ERROR] conf:") && logline(": Invalid argument"));
    EXPECT_FALSE(HAConfKeyName(HA_CONF_LOCAL_HOST, 0, key));
    int real = -1;
    EXPECT_FALSE(HAConfMapType(49, &real));
}

TEST_F(Conf, BadRequestsFailWithTheirMessages)
{
    EXPECT_EQ(get(49), "<fail>");
    EXPECT_TRUE(logline(": Failed to map conf type 49 to real conf type"));
    EXPECT_EQ(get(HA_CONF_HA_IF, 12), "<fail>");
    EXPECT_TRUE(logline(": Failed to get the key of conf type 30, idx 12"));
    char buf[8];
    EXPECT_EQ(HAConfGet(HA_CONF_HOST0, 0, buf, 0), -1);
    EXPECT_EQ(HAConfGet(HA_CONF_HOST0, 0, nullptr, 8), -1);
    EXPECT_EQ(get(HA_CONF_PING_SERV_IP), "<fail>");  // absent
    EXPECT_FALSE(exists(HA_CONF_CACHE_PATH));
}

TEST_F(Conf, TheCacheHoldsEverythingButTheClusterKey)
{
    EXPECT_EQ(get(HA_CONF_COROSYNC_KEY), "secret");
    EXPECT_FALSE(exists(HA_CONF_CACHE_PATH));
    EXPECT_EQ(get(HA_CONF_HOST0), "nodeA");
    EXPECT_EQ(read_file(HA_CONF_CACHE_PATH), "host0=\"nodeA\"\n");
    EXPECT_EQ(get(HA_CONF_COROSYNC_KEY), "secret");
    EXPECT_EQ(HAConfSet(HA_CONF_COROSYNC_KEY, 0, "other"), 0);
    EXPECT_THAT(*read_file(HA_CONF_CACHE_PATH), Not(HasSubstr("corosync_key")));
    // A cached value wins over the live file until the cache is dropped; a miss is read and kept.
    write_file(HA_CONF_PATH, "host0=\"changed\"\nhost1=\"nodeB\"\n");
    EXPECT_EQ(get(HA_CONF_HOST0), "nodeA");
    EXPECT_EQ(get(HA_CONF_HOST1), "nodeB");
    EXPECT_EQ(read_file(HA_CONF_CACHE_PATH), "host0=\"nodeA\"\nhost1=\"nodeB\"\n");
}

TEST_F(Conf, SetWritesTheLiveFileAndTheCache)
{
    EXPECT_EQ(HAConfSet(HA_CONF_HA_IP, 3, "10.9.9.9"), 0);
    EXPECT_THAT(*read_file(HA_CONF_PATH), HasSubstr("\nha_ip3=\"10.9.9.9\"\n"));
    EXPECT_EQ(read_file(HA_CONF_CACHE_PATH), "ha_ip3=\"10.9.9.9\"\n");
    EXPECT_EQ(HAConfSet(HA_CONF_REMOTE_HOST, 0, "nodeZ"), 0);  // this node is host1
    EXPECT_EQ(get(HA_CONF_HOST0), "nodeZ");
    EXPECT_EQ(HAConfSet(HA_CONF_HOST0, 0, nullptr), -1);
}

TEST_F(Conf, ValuesTheFileCannotHoldChangeNothing)
{
    for (const std::string &bad :
         {std::string("a\"b"), std::string("x\nevil=\"1"), std::string("x\r"), std::string(1024, 'v')}) {
        EXPECT_EQ(HAConfSet(HA_CONF_HA_HOSTNAME, 0, bad.c_str()), -1);
        EXPECT_EQ(read_file(HA_CONF_PATH), kConf);
        EXPECT_FALSE(exists(HA_CONF_CACHE_PATH));
    }
    EXPECT_TRUE(logline(": Invalid argument"));
    EXPECT_TRUE(logline(": No buffer space available"));
    EXPECT_EQ(HAConfSet(HA_CONF_HA_HOSTNAME, 0, std::string(1023, 'v').c_str()), 0);
    EXPECT_EQ(get(HA_CONF_HA_HOSTNAME, 0, 2048), std::string(1023, 'v'));
    // A line longer than a value can be is not read.
    write_file(HA_CONF_PATH, "ha_model=\"" + std::string(1024, 'm') + "\"\n");
    EXPECT_EQ(get(HA_CONF_HA_MODEL, 0, 2048), "<fail>");
    EXPECT_TRUE(logline(": No buffer space available"));
}

TEST_F(Conf, SerialFieldOfExactly31Bytes)
{
    const std::string serial(31, 's');
    ASSERT_EQ(HAConfSet(HA_CONF_HA_SN_CUSTOM, 0, serial.c_str()), 0);
    char buf[40];
    std::memset(buf, 'z', sizeof buf);
    ASSERT_EQ(HAConfGet(HA_CONF_HA_SN_CUSTOM, 0, buf, 31), 0);
    EXPECT_EQ(std::string(buf, 32), serial + "z");  // no terminator
    ASSERT_EQ(HAConfGet(HA_CONF_HA_SN_CUSTOM, 0, buf, 32), 0);
    EXPECT_EQ(std::string(buf), serial);
    ASSERT_EQ(HAConfSet(HA_CONF_HA_SN, 0, serial.c_str()), 0);  // other types are cut and terminated
    ASSERT_EQ(HAConfGet(HA_CONF_HA_SN, 0, buf, 31), 0);
    EXPECT_EQ(std::string(buf), serial.substr(0, 30));
}

TEST_F(Conf, BatchCommitDropsTheCache)
{
    kestsim::OwnedHash batch;
    EXPECT_EQ(HAConfHashSet(&batch.h, HA_CONF_HA_IF, "eth5", 5), 0);
    EXPECT_EQ(HAConfHashSet(&batch.h, HA_CONF_HOST0, "nodeQ", 0), 0);
    EXPECT_EQ(HAConfHashSet(&batch.h, HA_CONF_LOCAL_HOST, "x", 0), -1);
    EXPECT_EQ(HAConfHashSet(&batch.h, HA_CONF_HA_IF, "x", -1), -1);
    EXPECT_TRUE(logline(": Invalid index: -1"));
    EXPECT_EQ(HAConfHashSet(&batch.h, HA_CONF_HA_IF, "x\n", 1), -1);
    EXPECT_EQ(HAConfHashSet(nullptr, HA_CONF_HA_IF, "x", 1), -1);
    EXPECT_EQ(get(HA_CONF_HOST0), "nodeA");  // now cached
    ASSERT_EQ(HAConfCommitHash(batch.h), 0);
    EXPECT_FALSE(exists(HA_CONF_CACHE_PATH));
    EXPECT_EQ(get(HA_CONF_HOST0), "nodeQ");
    EXPECT_THAT(*read_file(HA_CONF_PATH), HasSubstr("\nha_if5=\"eth5\"\n"));
    EXPECT_EQ(batch.pairs(), (std::map<std::string, std::string>{{"ha_if5", "eth5"}}));  // appended
    ::unlink(HA_CONF_CACHE_PATH);
    kestsim::OwnedHash again{{"lan_num", "2"}};
    EXPECT_EQ(HAConfCommitHash(again.h), 0);
    auto warn = logline("Failed to remove /tmp/.ha.conf: No such file or directory");
    ASSERT_TRUE(warn);
    EXPECT_EQ(warn->priority, LOG_WARNING);
    EXPECT_THAT(warn->text, HasSubstr("[HA-WARN] conf:"));
}

TEST_F(Conf, WholeRecordRoundTripKeepsTheClusterKey)
{
    HAConfRecord r{};
    ASSERT_EQ(HAConfLoad(&r), 0);
    EXPECT_STREQ(r.host0, "nodeA");
    EXPECT_STREQ(r.corosync_key, "secret");
    EXPECT_STREQ(r.ha_bond_if[0], "bond0");
    EXPECT_STREQ(r.mac1[11], "bb:bb:bb:bb:bb:11");
    EXPECT_STREQ(r.ha_if[5], "");
    EXPECT_TRUE(logline(": There is no key:ping_serv_ip"));
    EXPECT_EQ(logline(": There is no key:ping_serv_ip")->priority, LOG_DEBUG);
    EXPECT_EQ(logline(": There is no key:ha_if5")->priority, LOG_ERR);

    std::strcpy(r.corosync_key, "changed");
    std::strcpy(r.ha_if[11], "eth11");
    std::strcpy(r.host1, "nodeC");
    ASSERT_EQ(HAConfSave(&r), 0);
    const std::string saved = *read_file(HA_CONF_PATH);
    EXPECT_THAT(saved, HasSubstr("corosync_key=\"secret\"\n"));
    EXPECT_THAT(saved, HasSubstr("ha_if11=\"eth11\"\n"));
    EXPECT_THAT(saved, HasSubstr("host1=\"nodeC\"\n"));
    EXPECT_THAT(saved, HasSubstr("ping_serv_ip=\"\"\n"));  // empty fields are written too
    HAConfRecord back{};
    ASSERT_EQ(HAConfLoad(&back), 0);
    std::strcpy(r.corosync_key, "secret");
    EXPECT_EQ(std::memcmp(&r, &back, sizeof r), 0);
}

TEST_F(Conf, RecordFieldsKeepTheirWidths)
{
    write_file(HA_CONF_PATH,
               "drbd_bond_mode_origin=\"42\"\nmaxdisks0=\"12345\"\nha_mac_3=\"" + std::string(30, 'm') + "\"\n");
    HAConfRecord r{};
    ASSERT_EQ(HAConfLoad(&r), 0);
    EXPECT_STREQ(r.drbd_bond_mode_origin, "4");
    EXPECT_STREQ(r.maxdisks0, "123");
    EXPECT_EQ(std::string(r.ha_mac[3]), std::string(17, 'm'));
    write_file(HA_CONF_PATH, "# nothing\n");
    EXPECT_EQ(HAConfLoad(&r), -1);
    EXPECT_EQ(HAConfLoad(nullptr), -1);
    // A record field the file cannot hold leaves the file as it was.
    std::strcpy(r.ha_hostname, "bad\"name");
    EXPECT_EQ(HAConfSave(&r), -1);
    EXPECT_EQ(read_file(HA_CONF_PATH), "# nothing\n");
}

TEST_F(Conf, ResetCopiesTheDefaultOrEmptiesEveryKey)
{
    EXPECT_EQ(get(HA_CONF_HOST0), "nodeA");
    ASSERT_EQ(HAConfReset(), 0);
    EXPECT_EQ(read_file(HA_CONF_PATH),
              "drbd_if=\"\"\ndrbd_ip0=\"\"\ndrbd_ip1=\"\"\nhost0=\"\"\nhost1=\"\"\nip0=\"\"\nip1=\"\"\n"
              "corosync_key=\"\"\nha_hostname=\"\"\nha_if_main=\"\"\nis_hybrid=\"\"\nha_if0=\"\"\nha_ip0=\"\"\n"
              "ha_netmask0=\"\"\nha_if_enabled0=\"\"\nha_bond_if0=\"\"\nha_bond_ip0=\"\"\nha_bond_netmask0=\"\"\n"
              "ha_bond_if_enabled0=\"\"\nha_if1=\"\"\nha_if_enabled1=\"\"\nha_mac_0=\"\"\nmac0_0=\"\"\nmac1_0=\"\"\n"
              "mac1_11=\"\"\n");
    EXPECT_EQ(get(HA_CONF_HOST0), "nodeA");  // the cache is not touched
    write_file(HA_CONF_DEFAULT_PATH, "host0=\"\"\nlan_num=\"1\"\n");
    write_file(HA_CONF_PATH, kConf);
    ASSERT_EQ(HAConfReset(), 0);
    EXPECT_EQ(read_file(HA_CONF_PATH), "host0=\"\"\nlan_num=\"1\"\n");
    ::unlink(HA_CONF_PATH);
    ::unlink(HA_CONF_DEFAULT_PATH);
    EXPECT_EQ(HAConfReset(), -1);
    EXPECT_TRUE(logline(": Failed to get pair."));
}

TEST_F(Conf, CleanRemoteForgetsTheOtherNode)
{
    be("nodeA");
    ASSERT_EQ(HAConfCleanRemote(), 0);
    EXPECT_EQ(get(HA_CONF_IS_HYBRID), "false");
    EXPECT_EQ(get(HA_CONF_HOST1), "");
    EXPECT_EQ(get(HA_CONF_IP1), "");
    EXPECT_EQ(get(HA_CONF_MAC1, 11), "");
    EXPECT_EQ(get(HA_CONF_HOST0), "nodeA");
    EXPECT_EQ(get(HA_CONF_IP0), "10.0.0.1");
    EXPECT_EQ(get(HA_CONF_MAC0, 0), "aa:aa:aa:aa:aa:00");
    ::unlink(HA_CONF_CACHE_PATH);
    be("elsewhere");
    write_file(HA_CONF_PATH, "is_hybrid=\"true\"\n");
    EXPECT_EQ(HAConfCleanRemote(), -1);  // no host0: the other node is unknown
    EXPECT_TRUE(logline(": failed to clean remote host."));
}

TEST_F(Conf, InterfaceList)
{
    HAConfIfEntry list[HA_CONF_IF_LIST_SIZE];
    std::memset(list, 'x', sizeof list);
    ASSERT_EQ(HAConfListInterfaces(list, HA_CONF_IF_LIST_SIZE), 2);  // "TRUE" is not true
    EXPECT_STREQ(list[0].name, "eth0");
    EXPECT_STREQ(list[0].address, "10.0.0.10");
    EXPECT_STREQ(list[0].netmask, "255.255.255.0");
    EXPECT_STREQ(list[1].name, "bond0");
    EXPECT_STREQ(list[1].address, "10.0.1.10");
    EXPECT_STREQ(list[1].netmask, "255.255.0.0");
    EXPECT_STREQ(list[2].name, "");
    EXPECT_EQ(HAConfListInterfaces(list, 11), -1);
    EXPECT_EQ(HAConfListInterfaces(nullptr, 12), -1);
}

TEST_F(Conf, InterfaceListNeverGoesPastTwelveEntries)
{
    std::string conf;
    for (int i = 0; i < 12; ++i) {
        conf += "ha_if" + std::to_string(i) + "=\"eth" + std::to_string(i) + "\"\nha_if_enabled" + std::to_string(i) +
                "=\"true\"\nha_bond_if" + std::to_string(i) + "=\"bond" + std::to_string(i) + "\"\nha_bond_if_enabled" +
                std::to_string(i) + "=\"true\"\n";
    }
    write_file(HA_CONF_PATH, conf);
    struct {
        HAConfIfEntry list[HA_CONF_IF_LIST_SIZE];
        char guard[64];
    } mem;
    std::memset(&mem, 'g', sizeof mem);
    ASSERT_EQ(HAConfListInterfaces(mem.list, HA_CONF_IF_LIST_SIZE), 12);
    EXPECT_STREQ(mem.list[0].name, "eth0");
    EXPECT_STREQ(mem.list[1].name, "bond0");
    EXPECT_STREQ(mem.list[11].name, "bond5");
    EXPECT_EQ(std::string(mem.guard, sizeof mem.guard), std::string(64, 'g'));
    EXPECT_TRUE(logline("[HA-WARN] conf:"));
}

TEST_F(Conf, Accessors)
{
    char buf[HA_HOSTNAME_SIZE];
    ASSERT_EQ(HAConfGetHeartbeatIf(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "eth1");
    ASSERT_EQ(HAConfGetClusterHostname(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "pair");
    ASSERT_EQ(HAConfSetClusterHostname("pair2"), 0);
    ASSERT_EQ(HAConfGetClusterHostname(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "pair2");
    EXPECT_EQ(HAConfGetHostname(buf, sizeof buf - 1, 1), -1);
    EXPECT_EQ(HAConfGetIfValue(buf, sizeof buf, "eth0", HA_IF_ITEM_ADDRESS), 0);
    EXPECT_STREQ(buf, "10.0.0.10");
    EXPECT_EQ(HAConfGetIfValue(buf, sizeof buf, "ovs_bond0", HA_IF_ITEM_NETMASK), 0);
    EXPECT_STREQ(buf, "255.255.0.0");
    EXPECT_EQ(HAConfGetIfValue(buf, sizeof buf, "bond0", HA_IF_ITEM_ENABLED), 0);
    EXPECT_STREQ(buf, "true");
    EXPECT_EQ(HAConfGetIfValue(buf, sizeof buf, "eth0", 4), -1);
    EXPECT_EQ(HAConfGetIfValue(buf, sizeof buf, "lo", 0), -1);

    // Not running: no main interface, no addresses, the system's host name.
    std::strcpy(buf, "stale");
    EXPECT_EQ(HAConfGetMainIf(buf, sizeof buf), -1);
    EXPECT_STREQ(buf, "");
    char addr[20], mask[20];
    int enabled = -1;
    EXPECT_EQ(HAConfGetIfAddress("eth0", addr, sizeof addr, mask, sizeof mask, &enabled), -1);
    char sys[HA_HOSTNAME_SIZE];
    ASSERT_EQ(HANetLnxGetHostname(sys), 1);
    ASSERT_EQ(HAConfGetHostname(buf, sizeof buf, 0), 0);
    EXPECT_STREQ(buf, sys);

    set_running();
    ASSERT_EQ(HAConfGetMainIf(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "eth0");
    ASSERT_EQ(HAConfGetHostname(buf, sizeof buf, 1), 0);
    EXPECT_STREQ(buf, "nodeB");
    ASSERT_EQ(HAConfGetHostname(buf, sizeof buf, 0), 0);
    EXPECT_STREQ(buf, "nodeA");
    ASSERT_EQ(HAConfGetIfAddress("bond0", addr, sizeof addr, mask, sizeof mask, &enabled), 0);
    EXPECT_STREQ(addr, "10.0.1.10");
    EXPECT_STREQ(mask, "255.255.0.0");
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(HAConfGetIfAddress("eth1", addr, sizeof addr, mask, sizeof mask, &enabled), -1);
    EXPECT_TRUE(logline(": Failed to get ip from conf. [eth1] 1."));
    EXPECT_EQ(HAConfGetIfAddress("lo", addr, sizeof addr, mask, sizeof mask, &enabled), -1);
    EXPECT_TRUE(logline(": Failed to parse interface lo"));
}

TEST_F(Conf, MacFromTheFileOrFromTheInterface)
{
    char mac[18];
    EXPECT_EQ(HAConfGetMac(0, mac, 17), -1);
    set_running();
    ASSERT_EQ(HAConfGetMac(0, mac, sizeof mac), 0);
    EXPECT_STREQ(mac, "00:11:22:33:44:55");
    EXPECT_EQ(HAConfGetMac(1, mac, sizeof mac), -1);  // no ha_mac_1, no ovs_eth1 here
    EXPECT_TRUE(logline(": Failed to get original mac: ovs_eth1. No such device"));
    ::unlink(HA_RUNNING_FLAG);
    write_file(HA_NOT_RUNNING_FLAG, "");
    // A private network namespace whose loopback is renamed ovs_eth0.
    EXPECT_EQ(kestsim::in_child([] {
                  if (::unshare(CLONE_NEWNET) != 0) return false;
                  int s = ::socket(AF_INET, SOCK_DGRAM, 0);
                  struct ifreq ifr {};
                  std::strcpy(ifr.ifr_name, "lo");
                  std::strcpy(ifr.ifr_newname, "ovs_eth0");
                  if (::ioctl(s, SIOCSIFNAME, &ifr) != 0) return false;
                  char m[18];
                  return HAConfGetMac(0, m, sizeof m) == 0 && std::string(m) == "00:00:00:00:00:00";
              }),
              0);
    EXPECT_TRUE(logline("[HA-INFO] conf:") && logline(": HA is not running"));
}
