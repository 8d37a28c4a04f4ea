// The updater's start: start-up steps, option parsing and the choice of one mode.
#include <getopt.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <kest/conf.h>
#include <kest/log.h>
#include <kest/proc.h>

#include "core/updater.h"
#include "reboot/reboot_guard.h"

namespace {

constexpr const char *kDisableNcqScript = "/usr/kest/etc/rc.d/J30DisableNCQ.sh";

// The banner's fixed text is kept as one character per 32-bit word, shifted down by a constant,
// and shifted back while printing.
template <size_t N>
consteval std::array<int32_t, N - 1> hide(const char (&text)[N], int shift)
{
    std::array<int32_t, N - 1> words{};
    for (size_t i = 0; i + 1 < N; ++i) words[i] = static_cast<int32_t>(text[i]) - shift;
    return words;
}
constexpr auto kBannerHead = hide("KXM System Updater ", 1);
constexpr auto kBannerTail = hide(" - the appliance's operating system.", 3);
static_assert(kBannerHead.size() == 19 && kBannerTail.size() == 36);

// The build date in the form "Jun 23 2020".
constexpr char kBuildDate[16] = __DATE__;

void print_banner()
{
    const char *blank = std::strrchr(kBuildDate, ' ');
    if (!blank) return;
    for (int32_t w : kBannerHead) std::putchar(w + 1);
    (void)std::fputs(blank + 1, stdout);
    for (int32_t w : kBannerTail) std::putchar(w + 3);
    std::putchar('\n');
}

void print_usage()
{
    print_banner();
    std::puts("updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]");
    std::puts(" -g: for group update");
    std::puts(" -v: specify an avaible volume for upgrade task.");
    std::puts(" -x: decompress hda1.tgz to KestUpgrade.tar, default to mv hda1.tgz to KestUpgrade.tar.gz");
    std::puts(" -d: specify an vud@uzr path and check version of system on disk.");
    std::puts(" -a: check the recover patch is available or not.");
    std::puts(" -k: execute pre/post hook");
    std::puts(" -f: update factory partition.");
    std::puts(" -b: update bios.");
}

[[noreturn]] void option_error()
{
    updt::set_failed(updt::Stage::start, updt::ExitCode::bad_option);
    std::exit(-1);
}

void set_defaults(UpdaterContext &ctx, bool emmc)
{
    ctx = UpdaterContext{};
    std::snprintf(ctx.volume, sizeof ctx.volume, "%s", "/volume1");
    std::snprintf(ctx.language, sizeof ctx.language, "%s", "enu");
    ctx.finalStage = updt::letter(updt::Stage::done);
    ctx.emmcBoot = emmc;
}

// -b and -f act at once on the directory in the second word of the command line.
[[noreturn]] void directory_action(UpdaterContext &ctx, int opt, int argc, char **argv)
{
    // The second word is the option's own argument when the option comes first; a command line
    // with no second word ("-bDIR" alone) has only that argument.
    const char *dir = argc > 2 ? argv[2] : optarg;
    std::memset(ctx.patchDir, 0, sizeof ctx.patchDir);
    std::snprintf(ctx.patchDir, sizeof ctx.patchDir, "%s", dir);
    if (::chdir(ctx.patchDir) != 0) {
        int err = errno;
        KLOGE("fail to chdir, errno = %d, %s", err, std::strerror(err));
        std::exit(updt::code(updt::ExitCode::no_patch_dir));
    }
    if (opt == 'b') {
        KLOGE("Skip BIOS upgrade with this platform.");
        std::exit(0);
    }
    std::exit(UPDTFactoryPartitionUpdate(&ctx));
}

}  // namespace

int main(int argc, char **argv)
{
    // Installed as "/sbin/reboot" by the reboot guard: power off with a scheduled power-on instead.
    if (argc > 0 && UPDTRebootEntry(argv[0]) == 0) return 0;
    bool emmc = KLIBCConfKeyIsYes("support_emmc_boot");
    KLOGE("Start of the updater...");
    UPDTWriteUpdateLog("Start of the update...");

    UpdaterContext ctx;
    set_defaults(ctx, emmc);
    updt::register_run_context(&ctx);

    bool precheck = false, disk_check = false, recover_check = false;
    enum class Hook { none, pre, post } hook = Hook::none;
    int opt;
    while ((opt = ::getopt(argc, argv, "hgxspv:ir:d:a:f:b:k:l:")) != -1) {
        switch (opt) {
        case 'h':
            print_usage();
            return 0;
        case 'g':
            ctx.groupUpdate = 1;
            if (ctx.emmcBoot) std::snprintf(ctx.volume, sizeof ctx.volume, "%s", "/tmp");
            break;
        case 'x':
            ctx.decompressArchive = 1;
            break;
        case 's':
            ctx.finalStage = updt::letter(updt::Stage::done_s);
            break;
        case 'p':
            precheck = true;
            std::snprintf(ctx.selfPath, sizeof ctx.selfPath, "%s", argv[0]);
            break;
        case 'v':
            std::snprintf(ctx.volume, sizeof ctx.volume, "%s", optarg);
            break;
        case 'i':
            ctx.migrationBackup = 1;
            break;
        case 'r':
            std::snprintf(ctx.volume, sizeof ctx.volume, "%s", optarg);
            ctx.smallUpdate = 1;
            break;
        case 'd':
            std::snprintf(ctx.volume, sizeof ctx.volume, "%s", optarg);
            disk_check = true;
            break;
        case 'a':
            std::snprintf(ctx.rootMountPoint, sizeof ctx.rootMountPoint, "%s", optarg);
            recover_check = true;
            break;
        case 'f':
        case 'b':
            directory_action(ctx, opt, argc, argv);
        case 'k':
            if (std::string_view{optarg} == "pre") {
                hook = Hook::pre;
            } else if (std::string_view{optarg} == "post") {
                hook = Hook::post;
            } else {
                KLOGE("updater: invalid option for -k [pre/post]");
                option_error();
            }
            break;
        case 'l':
            if (*optarg) std::snprintf(ctx.language, sizeof ctx.language, "%s", optarg);
            break;
        default:
            KLOGE("updater: invalid option [%c]", opt);
            option_error();
        }
    }

    ctx.networkInstall = ::access("/initrd", F_OK) != 0;
    if (ctx.networkInstall && ::access(kDisableNcqScript, F_OK) == 0) {
        // Through the shell: the appliance's script need not be executable.
        kest::Redirect inherit;
        inherit.keep_input = true;
        int status = kest::run_status({"/bin/sh", "-c", kDisableNcqScript, nullptr}, inherit);
        if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) KLOGE("Disable NCQ done");
    }

    if (disk_check) return UPDTDiskVersionCheck(&ctx);
    if (recover_check) return UPDTRecoverPatchCheck(&ctx);
    if (ctx.networkInstall) return UPDTFullUpdate(&ctx, argv[0]);
    if (precheck) return UPDTPreCheck(&ctx);
    if (hook == Hook::pre) return UPDTHookRun(1);
    if (hook == Hook::post) return UPDTHookRun(0);
    return UPDTFullUpdate(&ctx, argv[0]);
}
