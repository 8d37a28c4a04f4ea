// Commands for the board controller: as bytes on the second serial line where the platform has
// one, otherwise as a record through the hardware-control device.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include <kest/conf.h>
#include <kest/log.h>
#include <kest/raii.h>

#include "reboot_guard.h"

namespace {

struct UartCode {
    int64_t command;
    std::string_view bytes;
    useconds_t pause_us;  // before the bytes are sent
};

constexpr UartCode kUartCodes[] = {
    {0x4002, "4", 0},   {0x4003, "5", 0},   {0x5100, "B", 0},   {0x5101, "@", 0},       {0x5102, "A", 0},
    {0x5200, "8", 0},   {0x5201, ":", 0},   {0x5202, ";", 0},   {0x5203, "7", 0},       {0x5204, "9", 0},
    {0x5205, "LA1", 0}, {0x5206, "LA2", 0}, {0x5207, "LA3", 0}, {0x5301, "3", 1200000}, {0x5302, "2", 600000},
    {0x5400, "1", 0},   {0x5500, "q", 0},   {0x5600, "p", 0},   {0x5700, "s", 0},       {0x5701, "r", 0},
    {0x5800, "u", 0},   {0x5801, "t", 0},
};

UartCode uart_code(int64_t command)
{
    for (const UartCode &c : kUartCodes)
        if (c.command == command) return c;
    switch (command & 0xFF00) {
    case 0x0800:
    case 0x1000:
        return {command, "8", 0};
    case 0x0900:
    case 0x1100:
        return {command, ";", 0};
    default:
        return {command, std::string_view("\0", 1), 0};
    }
}

int send_uart(int64_t command)
{
    const UartCode code = uart_code(command);
    kest::unique_fd tty{::open(KEST_UART2_DEVICE, O_RDWR | O_NOCTTY | O_CLOEXEC)};
    if (!tty) {
        KLOGE("open uart2 error, error=(%d)%s", errno, std::strerror(errno));
        return -1;
    }
    struct termios line {};
    if (::tcgetattr(tty.get(), &line) != 0) line = termios{};
    ::cfsetispeed(&line, B9600);
    ::cfsetospeed(&line, B9600);
    line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    line.c_cflag |= CS8 | CREAD | CLOCAL;
    line.c_lflag = 0;
    ::tcsetattr(tty.get(), TCSANOW, &line);
    if (code.pause_us) ::usleep(code.pause_us);
    if (::write(tty.get(), code.bytes.data(), code.bytes.size()) <= 0) {
        KLOGE("write to uart2 error, error=(%d)%s", errno, std::strerror(errno));
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int KESTHwCommand(int64_t command, int64_t length, const void *data)
{
    if (length != 0 && !data) return -1;
    if (length < 0) return 0;
    if (KLIBCConfSupportUart2()) return send_uart(command);

    KEST_HW_COMMAND record{};
    record.command = command;
    record.length = length;
    const size_t copied =
        length < static_cast<int64_t>(sizeof record.data) ? static_cast<size_t>(length) : sizeof record.data - 1;
    if (copied) std::memcpy(record.data, data, copied);
    record.data[copied] = '\0';
    kest::unique_fd bios{::open(KEST_BIOS_DEVICE, O_RDWR | O_CLOEXEC)};
    if (!bios) return -1;
    return ::ioctl(bios.get(), KEST_BIOS_HW_COMMAND, &record);
}
