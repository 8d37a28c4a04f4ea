// A virtual instance of the operating system: the kernel publishes "VirtualKXM" as its hardware
// model.  Only a successful read is remembered.
#include <cstdio>
#include <cstring>

#include <kest/conf.h>
#include <kest/log.h>
#include <kest/raii.h>

namespace {
int done = 0;
int answer = 0;
}  // namespace

extern "C" int KLIBCConfIsVmmVkxm(void)
{
    if (done) return answer;
    kest::unique_file f{std::fopen(KLIBC_HW_VERSION_FILE, "re")};
    if (!f) {
        KLOGE("Failed to open file[%s].", KLIBC_HW_VERSION_FILE);
        return answer;
    }
    char word[64] = {};
    if (std::fscanf(f.get(), "%63s", word) != 1) {
        KLOGE("Failed to read file[%s].", KLIBC_HW_VERSION_FILE);
        return 0;
    }
    answer = std::strcmp(word, "VirtualKXM") == 0;
    done = 1;
    return answer;
}
