// Appends one line to a log file and makes it durable before returning.
#include <unistd.h>

#include <kest/err.h>
#include <kest/log.h>
#include <kest/raii.h>

extern "C" int KLIBCErrorLogSet(const char *path, const char *message)
{
    if (!path || !message) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    kest::unique_file f{std::fopen(path, "a+")};
    if (!f) {
        KERR(KERR_OPEN_FAILED);
        return -1;
    }
    if (std::fprintf(f.get(), "%s", message) < 0 || std::fputs("\n", f.get()) < 0) {
        KERR(KERR_WRITE_FAILED);
        return -1;
    }
    if (std::fflush(f.get()) != 0 || ::fsync(fileno(f.get())) != 0) {
        KERR(KERR_WRITE_FAILED);
        return -1;
    }
    if (std::fclose(f.release()) != 0) {
        KERR(KERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}
