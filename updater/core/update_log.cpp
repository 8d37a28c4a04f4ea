// Milestones of the update in "/var/log/kestupdate.log": local time, a tab, the message.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <kest/err.h>

#include "updater.h"

extern "C" void UPDTWriteUpdateLog(const char *message)
{
    if (!message) return;
    char stamp[64] = "";
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (now != static_cast<std::time_t>(-1) && ::localtime_r(&now, &local))
        (void)std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);  // the stamp always fits
    try {
        std::string line(std::strlen(message) + 24, '\0');
        int n = std::snprintf(line.data(), line.size(), "%s\t%s", stamp, message);
        line.resize(static_cast<size_t>(n) < line.size() ? static_cast<size_t>(n) : line.size() - 1);
        KLIBCErrorLogSet(UPDT_UPDATE_LOG, line.c_str());
    } catch (...) {
        // the log line is lost; the update goes on
    }
}
