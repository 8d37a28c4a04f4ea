/* The reboot guard: a reboot during an update becomes a power-off with an automatic power-on one
 * to two minutes later, scheduled through the board's hardware-control device. */
#ifndef KEST_REBOOT_GUARD_H
#define KEST_REBOOT_GUARD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UPDT_REBOOT         "/sbin/reboot"
#define UPDT_POWEROFF       "/sbin/poweroff"
#define UPDT_HALT           "/sbin/halt"
#define UPDT_INITRD         "/initrd"
#define UPDT_ZOROV_PID_FILE "/var/run/zorov.pid"
#define KEST_BIOS_DEVICE    "/dev/kestbios"
#define KEST_UART2_DEVICE   "/dev/ttyS1"

/* The requests of the hardware-control device. */
#define KEST_BIOS_RTC_READ     0xC0074B05UL
#define KEST_BIOS_SCHEDULE_SET 0xC1344B13UL
#define KEST_BIOS_HW_COMMAND   0xC0904B01UL

#define KEST_RTC_LEN          7
#define KEST_SCHEDULE_ENTRIES 100
#define KEST_WEEKDAYS_ALL     0x7F

/* One power-on time: minute, hour and the days (bit 0 to bit 6, 0x7F every day). */
typedef struct POWER_ON_ENTRY {
    uint8_t minute;
    uint8_t hour;
    uint8_t weekdays;
} POWER_ON_ENTRY;

/* The power-on schedule the board keeps (308 bytes). */
typedef struct POWER_ON_SCHEDULE {
    int32_t count;
    int32_t enabled; /* 0 switches automatic power-on off */
    POWER_ON_ENTRY entries[KEST_SCHEDULE_ENTRIES];
} POWER_ON_SCHEDULE;

/* A command for the board controller (144 bytes). */
typedef struct KEST_HW_COMMAND {
    int64_t command;
    int64_t length;
    char data[128];
} KEST_HW_COMMAND;

#define KEST_HW_AUTO_POWER_ON     0x5700
#define KEST_HW_AUTO_POWER_ON_OFF 0x5701

/* 0 when the updater stands in for the reboot program (the original kept aside), -1 or a copy's exit status. */
int UPDTRebootGuardInstall(void);
/* 0 when the original reboot program is back, -1 (also without the kept original) or a link's exit status. */
int UPDTRebootGuardRemove(void);
/* 1 when argv0 does not name "reboot"; 0 once power-off with automatic power-on is started; -1 for NULL. */
int UPDTRebootEntry(const char *argv0);
/* 0 when automatic power-on is scheduled one to two minutes ahead, -1 on error (logged). */
int UPDTPowerOffPrepare(void);
/* 0 when the schedule (in local time) is given to the board, -1 when the device fails or schedule is NULL. */
int external_auto_power_on_hw_set(const POWER_ON_SCHEDULE *schedule);
/* 0 when the command is sent (board device or second serial line), -1 when it cannot be or data is missing. */
int KESTHwCommand(int64_t command, int64_t length, const void *data);

#ifdef __cplusplus
}
#endif
#endif
