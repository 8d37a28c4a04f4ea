// guestserial: prints the virtual instance's serial number; always exits 0 (the reasons of a
// failure are in the system log).
#include <cstdio>

#include "vmcomm.h"

int main()
{
    char serial[36] = {};
    if (vkxm_get_serial(serial, sizeof serial) == 0) std::puts(serial);
    return 0;
}
