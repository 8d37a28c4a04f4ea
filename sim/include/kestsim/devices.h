// The appliance's emulated devices, as tests see them: the flash partitions /dev/mtd0 ...
// /dev/mtd7 with their names in the platform's MTD list, the hardware-control device
// /dev/kestbios, the second serial line /dev/ttyS1 (a pseudo-terminal whose other end the test
// holds), and the record of every request the programs sent.  The requests themselves are
// answered by the interposer library (sim/devices/interposer.cpp) that run_with_devices() puts
// into the test process and everything it starts.
#ifndef KESTSIM_DEVICES_H
#define KESTSIM_DEVICES_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestsim::devices {

// Called first in a test binary's main: inside the sandbox, runs the binary again with the
// interposer preloaded (sanitizer builds allowed), so that the devices answer.
void run_with_devices(int argc, char **argv);
// The interposer library's path, and LD_PRELOAD entries for a program that should also run
// under libfaketime with a speed-up (0: no faketime).
std::string interposer();
std::vector<std::string> preload_env(int faketime_speedup = 0);

// Flash partitions: /dev/mtd<N> of the given sizes, erased (0xFF), named in the MTD list
// (/sys/class/mtd/mtd<N>/name); `erase_size` is what MEMGETINFO reports.
struct Partition {
    std::string name;
    uint32_t size;
};
void make_flash(const std::vector<Partition> &partitions, uint32_t erase_size = 16384);
std::string device(int n);  // "/dev/mtd<N>"
// Contents of a partition, and a write into it at an offset.
std::string contents(int n);
void program(int n, const std::string &bytes, off_t offset = 0);

// The hardware-control device; the board clock reads `rtc` ("HH:MM:SS") when given.
void make_bios(const std::string &rtc = "");

// Faults, each used once: the next write to partition n at or past `offset` fails with EIO; the
// next request with this number fails with EIO.
void fail_write(int n, off_t offset);
void fail_request(unsigned long request);

// One request as the devices saw it: result, errno and the record's bytes after the call.
struct Request {
    std::string device;  // "mtd0", "kestbios"
    unsigned long request = 0;
    int result = 0;
    int error = 0;
    std::string bytes;
};
std::vector<Request> requests();
std::vector<Request> requests(unsigned long request);

// The second serial line: a pseudo-terminal bound at /dev/ttyS1.  Returns the other end (the
// board's side), non-blocking; the caller closes it.
int make_uart();

}  // namespace kestsim::devices

#endif
