// One partition's start, size and id, as the partition tool prints them.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <kest/list.h>
#include <kest/proc.h>
#include <kest/str.h>
#include <kest/volume.h>

extern "C" long long KLIBCDiskPartitionGet(int number, const char *disk, uint64_t *start, uint64_t *id)
{
    if (number < 1 || !disk || !start || !id) return -1;
    if (std::strncmp(disk, "/dev/", 5) == 0) disk += 5;
    char part[64], dev[64];
    std::snprintf(part, sizeof part, "-N%d", number);
    std::snprintf(dev, sizeof dev, "/dev/%s", disk);
    FILE *tool = KLIBCProcPopen("/sbin/sfdisk", "r", "-l", "-uS", part, dev, static_cast<char *>(nullptr));
    if (!tool) return -1;
    char line[256] = {};
    bool got = KLIBCProcFgets(line, sizeof line, tool) != nullptr;
    KLIBCProcPclose(tool);
    if (!got) return -1;
    SzList *fields = KLIBCSzListAlloc(0);
    if (!fields) return -1;
    long long size = -1;
    if (KLIBCStrTok(line, " \t\n", &fields) >= 5) {
        *start = std::strtoull(KLIBCSzListGet(fields, 1), nullptr, 10);
        *id = std::strtoull(KLIBCSzListGet(fields, 4), nullptr, 16);
        size = std::strtoll(KLIBCSzListGet(fields, 3), nullptr, 10);
    }
    KLIBCSzListFree(fields);
    return size;
}
