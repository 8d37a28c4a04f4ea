// The reboot guard: "/sbin/reboot" replaced by a copy of updater (and, with an initial ramdisk,
// poweroff and halt by copies of the real reboot program), the way back, and what the copy does
// when it is started as "reboot": stop the system-control daemon, schedule the power-on, power off.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include <kest/log.h>
#include <kest/proc.h>
#include <kest/raii.h>

#include "core/updater.h"
#include "reboot_guard.h"

using updt::exists;

namespace {

constexpr const char *kRebootBackup = UPDT_REBOOT ".bak";
constexpr int kDaemonWaits = 5;
constexpr unsigned kKillPause = 3;

// The programs that, with an initial ramdisk, stay the real reboot program while the guard is in.
struct Program {
    const char *path;
    const char *name;
};
constexpr Program kStopPrograms[] = {{UPDT_POWEROFF, "poweroff"}, {UPDT_HALT, "halt"}};

// Waits up to five seconds for the daemon to end, then kills it.
void stop_daemon()
{
    int pid = KLIBCProcReadPidFile(UPDT_ZOROV_PID_FILE);
    if (pid <= 0) return;
    for (int left = kDaemonWaits; left > 0; --left) {
        if (!KLIBCProcAlive(pid)) return;
        KLOGE("Waiting for zorov terminatation --- %d", left);
        ::sleep(1);
    }
    KLOGE("Send SIGKILL to Zorov");
    ::kill(pid, SIGKILL);
    ::sleep(kKillPause);
}

}  // namespace

extern "C" int UPDTRebootGuardInstall(void)
{
    if (::rename(UPDT_REBOOT, kRebootBackup) != 0) {
        KLOGE("failed to backup reboot binary.");
        return -1;
    }
    if (exists(UPDT_INITRD)) {
        for (const Program &p : kStopPrograms) {
            if (::unlink(p.path) != 0) {
                KLOGE("failed to remove original %s.", p.name);
                return -1;
            }
        }
        for (const Program &p : kStopPrograms) {
            if (int rc = kest::run({"/bin/cp", "-af", kRebootBackup, p.path, nullptr}); rc != 0) {
                KLOGE("failed to create new %s.", p.name);
                return rc;
            }
        }
    }
    if (int rc = kest::run({"/bin/cp", "-af", "updater", UPDT_REBOOT, nullptr}); rc != 0) {
        KLOGE("failed to create new reboot.");
        return rc;
    }
    return 0;
}

extern "C" int UPDTRebootGuardRemove(void)
{
    if (!exists(kRebootBackup)) {
        KLOGE("backup file does not exist.");
        return -1;
    }
    if (::unlink(UPDT_REBOOT) != 0) {
        KLOGE("failed to remove replaced reboot.");
        return -1;
    }
    if (::rename(kRebootBackup, UPDT_REBOOT) != 0) {
        KLOGE("failed to restore reboot binary.");
        return -1;
    }
    if (exists(UPDT_INITRD)) {
        for (const Program &p : kStopPrograms) {
            if (::unlink(p.path) != 0) {
                KLOGE("failed to remove replaced %s.", p.name);
                return -1;
            }
        }
        for (const Program &p : kStopPrograms) {
            if (int rc = kest::run({"/bin/ln", "-s", UPDT_REBOOT, p.path, nullptr}); rc != 0) {
                KLOGE("failed to restore %s.", p.name);
                return rc;
            }
        }
    }
    return 0;
}

extern "C" int UPDTRebootEntry(const char *argv0)
{
    if (!argv0) {
        KLOGE("Invalid parameter.");
        return -1;
    }
    std::string_view name{argv0};
    if (size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (name != "reboot") return 1;
    if (UPDTPowerOffPrepare() == 0) kest::run({UPDT_POWEROFF, nullptr});
    return 0;
}

extern "C" int UPDTPowerOffPrepare(void)
{
    stop_daemon();

    int seconds, minutes, hours, lead;
    if (!exists(UPDT_INITRD)) {
        kest::unique_fd bios{::open(KEST_BIOS_DEVICE, O_RDWR | O_CLOEXEC)};
        if (!bios) {
            KLOGE("Failed to get device.");
            return -1;
        }
        unsigned char rtc[KEST_RTC_LEN] = {};
        if (::ioctl(bios.get(), KEST_BIOS_RTC_READ, rtc) != 0) {
            KLOGE("Failed to get current time.");
            return -1;
        }
        seconds = rtc[0];
        minutes = rtc[1];
        hours = rtc[2];
        lead = 1;
    } else {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        seconds = local.tm_sec;
        minutes = local.tm_min;
        hours = local.tm_hour;
        lead = 2;
    }

    int minute = minutes + lead + (seconds > 29 ? 1 : 0);
    int hour = hours;
    if (minute > 59) {
        minute -= 60;
        ++hour;
    }
    if (hour > 23) hour -= 24;
    POWER_ON_SCHEDULE schedule{};
    schedule.count = 1;
    schedule.enabled = 1;
    schedule.entries[0] = {static_cast<uint8_t>(minute), static_cast<uint8_t>(hour), KEST_WEEKDAYS_ALL};
    if (external_auto_power_on_hw_set(&schedule) != 0) {
        KLOGE("Failed to set next power-on. please do it manually.");
        return -1;
    }
    return 0;
}
