// The reboot guard, the power-on schedule and the board commands, against the emulated
// hardware-control device and a pseudo-terminal standing in for the second serial line.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <kest/err.h>
#include <kestsim/devices.h>
#include <kestsim/testkit.h>

#include "reboot/reboot_guard.h"

namespace dev = kestsim::devices;
using kestsim::read_file;
using kestsim::write_file;

namespace {

const std::string kPatch = "/volume1/patch";
// The appliance's reboot program: records how it was called.
constexpr const char *kRebootProgram = "#!/bin/sh\necho \"${0##*/} $*\" >> /tmp/power.log\n";

std::string link_of(const char *path)
{
    char buf[256];
    ssize_t n = ::readlink(path, buf, sizeof buf);
    return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
}

bool is_link(const char *path)
{
    struct stat st {};
    return ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

POWER_ON_SCHEDULE schedule_sent(size_t index = 0)
{
    POWER_ON_SCHEDULE s{};
    auto sent = dev::requests(KEST_BIOS_SCHEDULE_SET);
    if (sent.size() > index && sent[index].bytes.size() == sizeof s)
        std::memcpy(&s, sent[index].bytes.data(), sizeof s);
    return s;
}

std::vector<int64_t> commands_sent()
{
    std::vector<int64_t> codes;
    for (const dev::Request &r : dev::requests(KEST_BIOS_HW_COMMAND)) {
        KEST_HW_COMMAND c{};
        std::memcpy(&c, r.bytes.data(), sizeof c);
        codes.push_back(c.command);
    }
    return codes;
}

void set_tz(const char *tz)
{
    ::setenv("TZ", tz, 1);
    ::tzset();
}

class Reboot : public kestsim::ApplianceTest {
protected:
    void SetUp() override
    {
        ApplianceTest::SetUp();
        if (IsSkipped()) return;
        // The host's /usr/sbin is read-only here: the appliance gets one of its own.
        ASSERT_EQ(::mount("sbin", "/usr/sbin", "tmpfs", 0, "mode=0755"), 0);
        write_file(UPDT_REBOOT, kRebootProgram, 0755);
        ASSERT_EQ(::symlink(UPDT_REBOOT, UPDT_POWEROFF), 0);
        ASSERT_EQ(::symlink(UPDT_REBOOT, UPDT_HALT), 0);
        kestsim::make_dirs(kPatch);
        ASSERT_EQ(kestsim::run("/bin/cp", {kestsim::bin_dir() + "/updater", kPatch + "/updater"}).exit_code, 0);
        ASSERT_EQ(::chdir(kPatch.c_str()), 0);
        set_tz("UTC");
    }

    bool logged(const std::string &text) { return log().find(text).has_value(); }

    // Runs the guard's /sbin/reboot the way the system would, with the devices and, when
    // `faketime` is given, libfaketime's FAKETIME setting.
    kestsim::RunResult run_reboot(const std::string &faketime = "")
    {
        std::vector<std::string> env = dev::preload_env(faketime.empty() ? 0 : 1);
        for (std::string &e : env)
            if (e.starts_with("FAKETIME=")) e = "FAKETIME=" + faketime;
        env.push_back("TZ=UTC");
        kestsim::RunOptions opts;
        opts.env = env;
        return kestsim::run(UPDT_REBOOT, {}, opts);
    }

    // A stand-in of the system-control daemon, not a child of the test (the sandbox's first
    // process reaps it): `program` runs in the background and its pid goes to the pid file.
    pid_t start_daemon(const std::string &program)
    {
        kestsim::run("/bin/sh", {"-c", program + " >/dev/null 2>&1 & echo $! > " UPDT_ZOROV_PID_FILE});
        return static_cast<pid_t>(std::atoi(read_file(UPDT_ZOROV_PID_FILE).value_or("0").c_str()));
    }

    // The guard's reboot with the daemon running: its pid.
    pid_t reboot_with_daemon(const std::string &program, const std::string &faketime)
    {
        dev::make_bios();
        EXPECT_EQ(UPDTRebootGuardInstall(), 0);
        pid_t daemon = start_daemon(program);
        EXPECT_GT(daemon, 0);
        kestsim::RunResult r = run_reboot(faketime);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return daemon;
    }
};

TEST_F(Reboot, InstallThenRemoveRestoresThePrograms)
{
    for (bool initrd : {true, false}) {
        SCOPED_TRACE(initrd);
        if (!initrd) {
            ASSERT_EQ(::rmdir(UPDT_INITRD), 0);
        }
        const std::string updater = read_file(kPatch + "/updater").value();
        ASSERT_EQ(UPDTRebootGuardInstall(), 0);
        EXPECT_EQ(read_file(UPDT_REBOOT), updater);
        EXPECT_EQ(read_file(UPDT_REBOOT ".bak"), kRebootProgram);
        // With an initial ramdisk poweroff and halt become copies of the real reboot program.
        EXPECT_EQ(is_link(UPDT_POWEROFF), !initrd);
        EXPECT_EQ(is_link(UPDT_HALT), !initrd);
        EXPECT_EQ(read_file(UPDT_POWEROFF), initrd ? kRebootProgram : updater);

        ASSERT_EQ(UPDTRebootGuardRemove(), 0);
        EXPECT_EQ(read_file(UPDT_REBOOT), kRebootProgram);
        EXPECT_FALSE(kestsim::exists(UPDT_REBOOT ".bak"));
        for (const char *p : {UPDT_POWEROFF, UPDT_HALT}) {
            EXPECT_TRUE(is_link(p)) << p;
            EXPECT_EQ(link_of(p), UPDT_REBOOT) << p;
        }
        struct stat st {};
        ASSERT_EQ(::stat(UPDT_REBOOT, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
    }
}

TEST_F(Reboot, GuardFailures)
{
    EXPECT_EQ(UPDTRebootGuardRemove(), -1);
    EXPECT_TRUE(logged("backup file does not exist."));
    EXPECT_EQ(read_file(UPDT_REBOOT), kRebootProgram);

    // No updater in the current directory: the copy's exit code.
    ASSERT_EQ(::unlink((kPatch + "/updater").c_str()), 0);
    EXPECT_EQ(UPDTRebootGuardInstall(), 1);
    EXPECT_TRUE(logged("failed to create new reboot."));
    EXPECT_EQ(read_file(UPDT_REBOOT ".bak"), kRebootProgram);

    // Nothing to back up any more.
    ASSERT_EQ(::unlink(UPDT_REBOOT ".bak"), 0);
    EXPECT_EQ(UPDTRebootGuardInstall(), -1);
    EXPECT_TRUE(logged("failed to backup reboot binary."));
}

TEST_F(Reboot, EntryRunsOnlyUnderTheNameReboot)
{
    EXPECT_EQ(UPDTRebootEntry(nullptr), -1);
    EXPECT_TRUE(logged("Invalid parameter."));
    for (const char *name : {"updater", "/volume1/patch/updater", "rebooter", "/sbin/reboot.bak", "reboot/"})
        EXPECT_EQ(UPDTRebootEntry(name), 1) << name;
    EXPECT_TRUE(dev::requests().empty());
    EXPECT_FALSE(kestsim::exists("/tmp/power.log"));
}

// 23:59:45 on the system clock with an initial ramdisk: 59 + 2 + 1 minutes wrap to 00:02.
TEST_F(Reboot, UpdaterStartedAsRebootPowersOffWithAPowerOnScheduled)
{
    dev::make_bios();
    ASSERT_EQ(UPDTRebootGuardInstall(), 0);
    kestsim::RunResult r = run_reboot("@2026-12-16 23:59:45");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    POWER_ON_SCHEDULE s = schedule_sent();
    EXPECT_EQ(s.count, 1);
    EXPECT_EQ(s.enabled, 1);
    EXPECT_EQ(s.entries[0].minute, 2);
    EXPECT_EQ(s.entries[0].hour, 0);
    EXPECT_EQ(s.entries[0].weekdays, 0x7F);
    EXPECT_THAT(commands_sent(), testing::ElementsAre(KEST_HW_AUTO_POWER_ON));
    EXPECT_EQ(read_file("/tmp/power.log"), "poweroff \n");
    EXPECT_FALSE(logged("Start of the updater"));
}

TEST_F(Reboot, DeviceClockWithoutInitialRamdisk)
{
    ASSERT_EQ(::rmdir(UPDT_INITRD), 0);
    const struct {
        const char *rtc;
        int minute, hour;
    } cases[] = {{"10:58:10", 59, 10}, {"10:58:40", 0, 11}, {"23:59:30", 1, 0}, {"23:58:29", 59, 23}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rtc);
        ::unlink("/run/kestsim-devices/requests");
        dev::make_bios(c.rtc);
        ASSERT_EQ(UPDTPowerOffPrepare(), 0);
        EXPECT_EQ(dev::requests(KEST_BIOS_RTC_READ).size(), 1u);
        POWER_ON_SCHEDULE s = schedule_sent();
        EXPECT_EQ(s.entries[0].minute, c.minute);
        EXPECT_EQ(s.entries[0].hour, c.hour);
        EXPECT_EQ(s.entries[0].weekdays, 0x7F);
    }
}

TEST_F(Reboot, NoPowerOffWithoutAPowerOn)
{
    ASSERT_EQ(::rmdir(UPDT_INITRD), 0);
    EXPECT_EQ(UPDTPowerOffPrepare(), -1);
    EXPECT_TRUE(logged("Failed to get device."));

    dev::make_bios("10:00:00");
    dev::fail_request(KEST_BIOS_RTC_READ);
    EXPECT_EQ(UPDTPowerOffPrepare(), -1);
    EXPECT_TRUE(logged("Failed to get current time."));

    dev::fail_request(KEST_BIOS_SCHEDULE_SET);
    EXPECT_EQ(UPDTRebootEntry("/sbin/reboot"), 0);
    EXPECT_TRUE(logged("Failed to set next power-on. please do it manually."));
    EXPECT_FALSE(kestsim::exists("/tmp/power.log"));
    EXPECT_TRUE(commands_sent().empty());
}

TEST_F(Reboot, DaemonThatStopsIsWaitedFor)
{
    // The five one-second waits take 2.5 s here; the daemon ends after 1 s.
    reboot_with_daemon("exec sleep 1", "+0 x2");
    EXPECT_TRUE(logged("Waiting for zorov terminatation --- 5"));
    EXPECT_FALSE(logged("Waiting for zorov terminatation --- 1"));
    EXPECT_FALSE(logged("Send SIGKILL to Zorov"));
    EXPECT_EQ(read_file("/tmp/power.log"), "poweroff \n");
}

TEST_F(Reboot, DaemonThatDoesNotStopIsKilled)
{
    pid_t daemon = reboot_with_daemon("trap '' TERM; exec sleep 1000", "+0 x50");
    for (int n = 5; n >= 1; --n) EXPECT_TRUE(logged("Waiting for zorov terminatation --- " + std::to_string(n))) << n;
    EXPECT_TRUE(logged("Send SIGKILL to Zorov"));
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = ::kill(daemon, 0) != 0;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone);
    EXPECT_EQ(read_file("/tmp/power.log"), "poweroff \n");
}

// Local times become the board's (UTC): the minute and hour offsets, the carry, the day shift.
TEST_F(Reboot, ScheduleMovesToTheBoardsTimeBase)
{
    dev::make_bios();
    const struct {
        const char *tz;
        POWER_ON_ENTRY local, board;
    } cases[] = {
        {"<+0130>-1:30", {30, 0, 0x05}, {0, 23, 0x42}},  // timezone -5400: previous day, bits one down
        {"<-0130>1:30", {30, 23, 0x41}, {0, 1, 0x03}},  // next day, bit 6 to bit 0
        {"<+0545>-5:45", {10, 6, 0x7F}, {25, 0, 0x7F}},
        {"UTC", {15, 8, 0x2A}, {15, 8, 0x2A}},
        {"<+01>-1<+02>,J1/0,J365/25", {30, 1, 0x01}, {30, 23, 0x40}},  // daylight-saving time all year
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tz);
        ::unlink("/run/kestsim-devices/requests");
        set_tz(c.tz);
        POWER_ON_SCHEDULE local{};
        local.count = 2;
        local.enabled = 1;
        local.entries[0] = c.local;
        local.entries[1] = c.local;
        local.entries[2] = {7, 7, 7};  // beyond the count: not sent
        ASSERT_EQ(external_auto_power_on_hw_set(&local), 0);
        POWER_ON_SCHEDULE board = schedule_sent();
        EXPECT_EQ(board.count, 2);
        EXPECT_EQ(board.enabled, 1);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(board.entries[i].minute, c.board.minute);
            EXPECT_EQ(board.entries[i].hour, c.board.hour);
            EXPECT_EQ(board.entries[i].weekdays, c.board.weekdays);
        }
        EXPECT_EQ(board.entries[2].minute + board.entries[2].hour + board.entries[2].weekdays, 0);
        EXPECT_THAT(commands_sent(), testing::ElementsAre(KEST_HW_AUTO_POWER_ON));
    }
}

TEST_F(Reboot, DisabledScheduleIsSentUnchanged)
{
    POWER_ON_SCHEDULE off{};
    EXPECT_EQ(external_auto_power_on_hw_set(&off), -1);  // no device
    dev::make_bios();
    off.count = 3;
    off.enabled = 0;
    off.entries[0] = {30, 0, 0x05};
    off.entries[99] = {1, 2, 3};
    set_tz("<+0130>-1:30");
    ASSERT_EQ(external_auto_power_on_hw_set(&off), 0);
    auto sent = dev::requests(KEST_BIOS_SCHEDULE_SET);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, std::string(reinterpret_cast<const char *>(&off), sizeof off));
    EXPECT_THAT(commands_sent(), testing::ElementsAre(KEST_HW_AUTO_POWER_ON_OFF));

    EXPECT_EQ(external_auto_power_on_hw_set(nullptr), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);
}

TEST_F(Reboot, HardwareCommandRecord)
{
    EXPECT_EQ(KESTHwCommand(0x5100, 0, nullptr), -1);  // no device
    dev::make_bios();
    EXPECT_EQ(KESTHwCommand(0x5100, 5, "hello"), 0);
    const std::string big(200, 'b');
    EXPECT_EQ(KESTHwCommand(0x4002, 200, big.data()), 0);
    EXPECT_EQ(KESTHwCommand(0x4002, -1, "x"), 0);  // nothing sent
    EXPECT_EQ(KESTHwCommand(0x4002, 3, nullptr), -1);
    auto sent = dev::requests(KEST_BIOS_HW_COMMAND);
    ASSERT_EQ(sent.size(), 2u);
    KEST_HW_COMMAND c{};
    std::memcpy(&c, sent[0].bytes.data(), sizeof c);
    EXPECT_EQ(c.command, 0x5100);
    EXPECT_EQ(c.length, 5);
    EXPECT_EQ(std::string(c.data, sizeof c.data), "hello" + std::string(123, '\0'));
    std::memcpy(&c, sent[1].bytes.data(), sizeof c);
    EXPECT_EQ(c.length, 200);
    EXPECT_EQ(std::string(c.data, sizeof c.data), std::string(127, 'b') + '\0');
}

class Uart : public Reboot {
protected:
    int board = -1;
    void SetUp() override
    {
        Reboot::SetUp();
        if (IsSkipped()) return;
        write_file("/etc.defaults/kestinfo.conf", "supportuart2=\"yes\"\n");
        board = dev::make_uart();
    }
    void TearDown() override
    {
        if (board >= 0) ::close(board);
    }
    std::string received()
    {
        std::string got;
        char buf[64];
        for (ssize_t n; (n = ::read(board, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
        return got;
    }
};

TEST_F(Uart, CommandsBecomeBytesOnTheLine)
{
    const struct {
        int64_t code;
        std::string bytes;
    } cases[] = {
        {0x4002, "4"},
        {0x5101, "@"},
        {0x5202, ";"},
        {0x5205, "LA1"},
        {0x5207, "LA3"},
        {0x5400, "1"},
        {0x5700, "s"},
        {0x5701, "r"},
        {0x5801, "t"},
        {0x0812, "8"},
        {0x1000, "8"},
        {0x0901, ";"},
        {0x11AB, ";"},
        {0x5900, std::string(1, '\0')},
        {0x0000, std::string(1, '\0')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        ASSERT_EQ(KESTHwCommand(c.code, 0, nullptr), 0);
        EXPECT_EQ(received(), c.bytes);
    }
    EXPECT_EQ(KESTHwCommand(0x4002, -5, "x"), 0);
    EXPECT_EQ(received(), "");
    EXPECT_TRUE(dev::requests().empty());  // nothing through the hardware-control device

    // 9600 baud, 8 data bits, no parity, one stop bit, no flow control, raw.
    int line = ::open(KEST_UART2_DEVICE, O_RDWR | O_NOCTTY);
    ASSERT_GE(line, 0);
    struct termios t {};
    ASSERT_EQ(::tcgetattr(line, &t), 0);
    ::close(line);
    EXPECT_EQ(::cfgetispeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(t.c_lflag, 0u);
}

TEST_F(Uart, TwoCommandsWaitBeforeTheirByte)
{
    for (auto [code, byte, pause] : {std::tuple{0x5301, "3", 1200}, std::tuple{0x5302, "2", 600}}) {
        SCOPED_TRACE(byte);
        auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(KESTHwCommand(code, 0, nullptr), 0);
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_GE(took.count(), pause);
        EXPECT_LT(took.count(), pause + 1000);
        EXPECT_EQ(received(), byte);
    }
}

TEST_F(Uart, LineThatCannotBeOpened)
{
    ASSERT_EQ(::umount(KEST_UART2_DEVICE), 0);
    ASSERT_EQ(::unlink(KEST_UART2_DEVICE), 0);
    EXPECT_EQ(KESTHwCommand(0x4002, 0, nullptr), -1);
    EXPECT_TRUE(logged("open uart2 error, error=(2)No such file or directory"));
}

}  // namespace
