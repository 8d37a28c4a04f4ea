// The simulated appliance as the pair's package leaves it: its settings, flag files and
// configuration written by the test as the package's services would.
#ifndef KEST_TESTS_HA_FIXTURE_H
#define KEST_TESTS_HA_FIXTURE_H

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include <kest/ha.h>
#include <kestsim/testkit.h>

class HaTest : public kestsim::ApplianceTest {
protected:
    void SetUp() override
    {
        kestsim::ApplianceTest::SetUp();
        if (IsSkipped()) return;
        kestsim::make_dirs("/tmp/ha");
        kestsim::make_dirs("/var/lib/ha/sync");
        kestsim::make_dirs("/usr/kest/etc/packages/ClusterPair");
        kestsim::make_dirs("/var/packages/ClusterPair/target/etc");
    }

    // support_ha in /etc.defaults/kestinfo.conf and runha in /etc/kestinfo.conf (null: absent).
    static void set_settings(const char *support, const char *run)
    {
        kestsim::write_file("/etc.defaults/kestinfo.conf",
                            support ? std::string("support_ha=\"") + support + "\"\n" : "unique=\"x\"\n");
        kestsim::write_file("/etc/kestinfo.conf", run ? std::string("runha=\"") + run + "\"\n" : "");
    }

    // High availability running, as the package marks it.
    static void set_running() { kestsim::write_file(HA_RUNNING_FLAG, ""); }

    // The first system-log line that contains `needle`, waited for a while: on a busy machine the
    // capture may not have read a datagram the moment the call returned.
    std::optional<kestsim::LogLine> logline(std::string_view needle)
    {
        for (int i = 0; i < 100; ++i) {
            if (auto l = log().find(needle)) return l;
            ::usleep(30 * 1000);
        }
        return std::nullopt;
    }
};

// A small tmpfs for the failures of a full file system: fill() takes every free byte.
struct SmallVolume {
    std::string dir = "/volume1/small";
    SmallVolume()
    {
        kestsim::make_dirs(dir);
        EXPECT_EQ(::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k"), 0);
    }
    ~SmallVolume() { ::umount2(dir.c_str(), MNT_DETACH); }
    void fill() const
    {
        int fd = ::open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        char block[4096] = {};
        while (::write(fd, block, sizeof block) > 0) {}
        while (::write(fd, block, 1) > 0) {}
        ::close(fd);
    }
};

#endif
