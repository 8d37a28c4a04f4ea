// The board's power-on schedule: times given in local time, kept by the board in its own time
// base (UTC), handed over through the hardware-control device.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <ctime>

#include <kest/log.h>
#include <kest/raii.h>

#include "reboot_guard.h"

namespace {

// Seconds west of UTC of the local time now, daylight-saving time included.
long board_offset()
{
    ::tzset();
    long offset = timezone;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    local.tm_isdst = 0;
    if (std::mktime(&local) - now != 0) offset -= 3600;
    return offset;
}

// The days of an entry moved by the day shift: 0 the previous day, 1 the same, 2 the next.
uint8_t shift_days(uint8_t days, int shift)
{
    days &= KEST_WEEKDAYS_ALL;
    if (shift == 0) return static_cast<uint8_t>((days >> 1) | ((days & 1) << 6));
    if (shift == 2) return static_cast<uint8_t>(((days << 1) & KEST_WEEKDAYS_ALL) | (days >> 6));
    return days;
}

}  // namespace

extern "C" int external_auto_power_on_hw_set(const POWER_ON_SCHEDULE *schedule)
{
    if (!schedule) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    kest::unique_fd bios{::open(KEST_BIOS_DEVICE, O_RDWR | O_CLOEXEC)};
    if (!bios) return -1;

    if (!schedule->enabled) {
        POWER_ON_SCHEDULE copy = *schedule;
        ::ioctl(bios.get(), KEST_BIOS_SCHEDULE_SET, &copy);
        KESTHwCommand(KEST_HW_AUTO_POWER_ON_OFF, 0, nullptr);
        return 0;
    }

    const long offset = board_offset();
    const int offset_hours = static_cast<int>(offset / 3600), offset_minutes = static_cast<int>(offset % 3600 / 60);
    POWER_ON_SCHEDULE board{};
    board.count = schedule->count;
    board.enabled = schedule->enabled;
    // The board keeps at most 100 entries: a larger count converts only those.
    const int entries = schedule->count < 0                       ? 0
                        : schedule->count > KEST_SCHEDULE_ENTRIES ? KEST_SCHEDULE_ENTRIES
                                                                  : schedule->count;
    for (int i = 0; i < entries; ++i) {
        const POWER_ON_ENTRY &in = schedule->entries[i];
        int minute = in.minute + offset_minutes;
        int carry = minute < 0 ? -1 : minute >= 60 ? 1 : 0;
        minute = ((minute % 60) + 60) % 60;
        int hour = in.hour + offset_hours + carry + 24;
        board.entries[i] = {static_cast<uint8_t>(minute), static_cast<uint8_t>(hour % 24),
                            shift_days(in.weekdays, hour / 24)};
    }
    if (::ioctl(bios.get(), KEST_BIOS_SCHEDULE_SET, &board) != 0) return -1;
    KESTHwCommand(KEST_HW_AUTO_POWER_ON, 0, nullptr);
    return 0;
}
