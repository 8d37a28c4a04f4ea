// Staging: the system archive moved or decompressed to the update volume with its checksum file,
// the optional archives and the firmware tool beside it; their removal after a failure; and the
// recovery patch on the root partition.  Programs run with argument vectors and redirections done
// in code: names from the patch directory and the volume path never pass a shell.
#include <dirent.h>
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <kest/err.h>
#include <kest/log.h>
#include <kest/proc.h>
#include <kest/raii.h>

#include "boot/boot.h"
#include "cksum/cksum.h"
#include "core/updater.h"
#include "staging.h"

using updt::exists;

namespace {

std::string in_patch(const UpdaterContext &ctx, const char *name) { return std::string(ctx.patchDir) + "/" + name; }
std::string on_volume(const UpdaterContext &ctx, const char *name) { return std::string(ctx.volume) + "/" + name; }

kest::Command move(const std::string &src, const std::string &dst) { return {"/bin/mv", "-f", src, dst}; }

// The decompression child and its progress: (C, 0.7 x percent of the extract size).
bool decompress(const std::string &source, const std::string &target, long long extract_kb)
{
    pid_t pid = KLIBCProcFork(KFORK_NULL_STDIO);
    if (pid < 0) {
        KLOGE("KLIBCProcFork fail" KERR_TRIPLE_FMT, KERR_TRIPLE_ARGS);
        return false;
    }
    if (pid == 0) {
        const kest::Command xz = kest::Command{"/usr/bin/xz", "-cd", source}.output(target);
        if (xz.run() != 0) {
            KLOGE("UPDTExecute(%s) fail.", xz.text().c_str());
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return false;
        struct stat st {};
        long long kb = 0;
        if (::stat(target.c_str(), &st) == 0)
            kb = st.st_size / 1024;
        else if (errno != ENOENT)
            KLOGE("failed to stat %s, err=%m", target.c_str());
        // Without an extract size the share of the work done is unknown: show the start.
        // NOLINTNEXTLINE(bugprone-integer-division): a whole percentage of the extract, then its share
        int p = extract_kb > 0 ? static_cast<int>(0.7 * static_cast<double>(kb * 100 / extract_kb)) : 0;
        UPDTSetProgress('C', p);
        ::sleep(1);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Removes a staged file or directory when it is there.
void remove_tree(const std::string &path)
{
    if (!exists(path)) return;
    if (kest::run({"/bin/rm", "-rf", path.c_str(), nullptr}) != 0) KLOGE("remove %s fail [%m]", path.c_str());
}

// What the staging moves out of the patch directory, and under which name it is staged.
struct Moved {
    const char *source, *staged;
};
constexpr Moved kMoved[] = {{"hda1.tgz", "KestUpgrade.tar.gz"},
                            {"packages", "KestUpgradePackages"},
                            {"indexdb.txz", "KestUpgradeIndexdb.txz"},
                            {"kesthdpack_img.txz", "KestUpgradeKesthdpackImg.txz"},
                            {"sas_fw_upgrade_tool", "sas_fw_upgrade_tool"}};

// Before a move, a mark in the patch directory ("<patch>/.moved/<name>", synced) says that this
// patch's own file is about to go to the volume: what the list cannot prove (a directory, a file
// without a line) is then known to be this patch's.  The directory stays out of the recovery patch.
std::string moved_mark(const UpdaterContext &ctx, const char *source) { return in_patch(ctx, ".moved/") + source; }

using updt::sync_path;

bool mark_moved(const UpdaterContext &ctx, const char *source)
{
    const std::string dir = in_patch(ctx, ".moved");
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
    kest::unique_fd mark{::open(moved_mark(ctx, source).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644)};
    return mark && ::fsync(mark.get()) == 0 && sync_path(dir) && sync_path(ctx.patchDir);
}

// Moves a file or directory of the patch to the volume (the same file system: a rename), marked
// first and synced after.  False when the move failed (the caller logs it).
bool move_out(const UpdaterContext &ctx, const char *source, const std::string &staged)
{
    if (!mark_moved(ctx, source)) KLOGE("failed to mark %s as moved [%m]", source);
    if (move(in_patch(ctx, source), staged).run() != 0) return false;
    sync_path(ctx.volume);
    sync_path(ctx.patchDir);
    return true;
}

// A moved file may be the only copy of it: when the patch directory no longer has it, it goes
// back there (a rename) instead of being removed, so that a later run stages it again.  Only what
// is this patch's goes back: it matches its line in the patch's list, or the list has no line for
// it and the patch's mark says it was moved from there.  True when it went back.
bool move_back(const UpdaterContext &ctx, const char *staged)
{
    const Moved *m = nullptr;
    for (const Moved &c : kMoved)
        if (std::strcmp(c.staged, staged) == 0) m = &c;
    if (!m) return false;
    const std::string from = on_volume(ctx, staged), to = in_patch(ctx, m->source);
    if (exists(to)) return false;
    const int rc = CksumCheckEntry(ctx.patchDir, m->source, from.c_str());
    if (rc != 0 && !(rc == KERR_KEY_NOT_FOUND && exists(moved_mark(ctx, m->source)))) return false;
    if (::rename(from.c_str(), to.c_str()) != 0) {
        KLOGE("failed to move %s back to %s [%m]", from.c_str(), to.c_str());
        return false;
    }
    sync_path(ctx.patchDir);
    sync_path(ctx.volume);
    ::unlink(moved_mark(ctx, m->source).c_str());
    KLOGE("%s moved back to %s", from.c_str(), to.c_str());
    return true;
}

// An earlier run that was interrupted after moving the system archive left it on the volume, maybe
// without its checksum file: when it is this patch's archive, it comes back to be staged again.
void reclaim_archive(const UpdaterContext &ctx, const std::string &archive)
{
    const std::string staged = on_volume(ctx, "KestUpgrade.tar.gz");
    if (exists(archive) || !exists(staged)) return;
    if (CksumCheckEntry(ctx.patchDir, "hda1.tgz", staged.c_str()) != 0) return;
    if (::rename(staged.c_str(), archive.c_str()) == 0) {
        sync_path(ctx.patchDir);
        sync_path(ctx.volume);
        KLOGE("%s of an interrupted run is staged again", staged.c_str());
    } else {
        KLOGE("failed to move %s back to %s [%m]", staged.c_str(), archive.c_str());
    }
}

void firmware_tool(const UpdaterContext &ctx, bool copy)
{
    const std::string src = in_patch(ctx, "sas_fw_upgrade_tool"), dst = on_volume(ctx, "sas_fw_upgrade_tool");
    if (::access(src.c_str(), X_OK) != 0) return;
    remove_tree(dst);
    if (!copy) {
        if (!move_out(ctx, "sas_fw_upgrade_tool", dst)) KLOGE("%s fail.", move(src, dst).text().c_str());
        return;
    }
    const kest::Command put{"/bin/cp", "-rf", src, dst};
    if (put.run() != 0) KLOGE("%s fail.", put.text().c_str());
}

}  // namespace

extern "C" int UPDTWriteChecksumFile(const char *archive)
{
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) {
        KLOGE("Failed to getcwd [%m]");
        return 0;
    }
    char dir_copy[256], base_copy[256];
    std::snprintf(dir_copy, sizeof dir_copy, "%s", archive);
    std::snprintf(base_copy, sizeof base_copy, "%s", archive);
    const std::string dir = ::dirname(dir_copy), base = ::basename(base_copy);
    if (::chdir(dir.c_str()) != 0) {
        KLOGE("Failed to chdir [%m]");
        return 0;
    }
    kest::scope_exit back{[&] {
        if (::chdir(cwd) != 0) KLOGE("Failed to chdir back to %s [%m]", cwd);
    }};
    if (!exists(base)) {
        KLOGE("%s not exists!", base.c_str());
        return 0;
    }
    FILE *cksum = KLIBCProcPopen(KEST_CKSUM_PROGRAM, "r", "-o", "3", base.c_str(), static_cast<char *>(nullptr));
    if (!cksum) {
        KLOGE("cksum popen failed!");
        return 0;
    }
    char line[512], last[512] = "";
    while (KLIBCProcFgets(line, sizeof line, cksum)) std::snprintf(last, sizeof last, "%s", line);
    int status = KLIBCProcPclose(cksum);
    last[std::strcspn(last, "\n")] = '\0';
    if (status != 0 || !*last) {  // a checksum program that failed gives no usable line
        KLOGE("cksum popen failed!");
        return 0;
    }
    int64_t position = -1, sum = 0, size = 0;
    if (CksumSample(base.c_str(), &position, &sum, &size) != 0) {
        KLOGE("Failed to calculate checksum of %s", base.c_str());
        return 0;
    }
    // Written beside the old list, synced and renamed over it: after a power cut the list is the
    // old one or the new one, whole, and never names an archive that is not on the disk.
    const std::string fresh = std::string(KEST_CHECKSUM_LIST) + ".new";
    kest::unique_file out{std::fopen(fresh.c_str(), "we")};
    if (!out) {
        KLOGE("Failed to open file %s", (dir + "/" + KEST_CHECKSUM_LIST).c_str());
        return 0;
    }
    char entry[256];
    int n = std::snprintf(entry, sizeof entry, "%s %ld %ld\n", last, static_cast<long>(size + position),
                          static_cast<long>(sum));
    if (std::fputs(entry, out.get()) < 0 || n >= static_cast<int>(sizeof entry)) KLOGE("writing unequal bytes to file");
    const bool synced = std::fflush(out.get()) == 0 && ::fsync(fileno(out.get())) == 0;
    out.reset();
    if (!synced || ::rename(fresh.c_str(), KEST_CHECKSUM_LIST) != 0 || !sync_path(".")) {
        KLOGE("Failed to open file %s", (dir + "/" + KEST_CHECKSUM_LIST).c_str());
        ::unlink(fresh.c_str());
        return 0;
    }
    back.dismiss();
    if (::chdir(cwd) != 0) {
        KLOGE("Failed to chdir back to %s [%m]", cwd);
        return 0;
    }
    KLOGE("checksum of %s is written", base.c_str());
    return 1;
}

extern "C" int UPDTStagePatchFiles(const UPDT_PATCH_INFO *patch)
{
    return updt::stage_patch_files(*updt::run_context(), *patch);
}

int updt::stage_patch_files(const UpdaterContext &ctx, const UPDT_PATCH_INFO &patch)
{
    const std::string archive = in_patch(ctx, "hda1.tgz");
    reclaim_archive(ctx, archive);
    if (exists(archive)) {
        // A damaged archive is never staged: it must match its line in the patch's list.
        int rc = CksumCheckEntry(ctx.patchDir, "hda1.tgz", archive.c_str());
        if (rc != 0 && rc != KERR_KEY_NOT_FOUND) {
            KLOGE("%s does not match its line in %s [0x%04X]", archive.c_str(), KEST_CHECKSUM_LIST, rc);
            return -1;
        }
        bool unpack = ctx.decompressArchive;
        if (!unpack) {
            long long sum =
                patch.extractSize + patch.packageExtractSize + patch.indexdbExtractSize + patch.hdpackImgExtractSize;
            struct statfs st {};
            if (sum < 1) {
                KLOGE("Bad parameters %lld", sum);
            } else if (::statfs(ctx.volume, &st) != 0) {
                KLOGE("Failed to statfs %s [%m]", ctx.volume);
            } else {
                unsigned long long free_kb =
                    static_cast<unsigned long long>(st.f_bavail) * static_cast<unsigned long long>(st.f_bsize) / 1024;
                if (free_kb > static_cast<unsigned long long>(sum) + 10239)
                    unpack = true;
                else
                    KLOGE("Require %llu KB > free space %llu KB", static_cast<unsigned long long>(sum) + 10240,
                          free_kb);
            }
        }
        std::string staged;
        if (unpack) {
            KLOGE("Decompress hda1.tgz to KestUpgrade.tar");
            staged = on_volume(ctx, "KestUpgrade.tar");
            ::unlink(on_volume(ctx, "KestUpgrade.tar.gz").c_str());  // another update's, never this one's
            if (!decompress(archive, staged, patch.extractSize) || !sync_path(staged)) return -1;
            sync_path(ctx.volume);
        } else {
            KLOGE("Move hda1.tgz to %s", "KestUpgrade.tar.gz");
            staged = on_volume(ctx, "KestUpgrade.tar.gz");
            ::unlink(on_volume(ctx, "KestUpgrade.tar").c_str());  // what a cut decompression left
            if (!move_out(ctx, "hda1.tgz", staged)) {
                KLOGE("UPDTExecute(%s) fail.", move(archive, staged).text().c_str());
                return -1;
            }
        }
        if (!UPDTWriteChecksumFile(staged.c_str())) {
            KLOGE("Failed to write checksum of %s under %s", staged.c_str(), ctx.volume);
            return -1;
        }
    }
    UPDTSetProgress('C', 70);
    for (const Moved &o : {kMoved[1], kMoved[2], kMoved[3]}) {
        if (!exists(in_patch(ctx, o.source))) continue;
        if (!move_out(ctx, o.source, on_volume(ctx, o.staged)))
            KLOGE("mv %s to %s/%s fail.", o.source, ctx.volume, o.staged);
    }
    firmware_tool(ctx, false);
    return 0;
}

extern "C" void UPDTSmallUpdateCopy(void) { updt::small_update_copy(*updt::run_context()); }
void updt::small_update_copy(const UpdaterContext &ctx) { firmware_tool(ctx, true); }

extern "C" void UPDTRemoveStagedFiles(void) { updt::remove_staged_files(*updt::run_context()); }

void updt::remove_staged_files(const UpdaterContext &ctx)
{
    for (const char *name : {"KestUpgrade.tar", "KestUpgrade.tar.gz", "KestUpgradePackages", "KestUpgradeIndexdb.txz",
                             "KestUpgradeKesthdpackImg.txz", "sas_fw_upgrade_tool"}) {
        const std::string path = on_volume(ctx, name);
        if (!exists(path) || move_back(ctx, name)) continue;
        std::string_view n{name};
        if (n == "KestUpgradePackages" || n == "sas_fw_upgrade_tool") {
            remove_tree(path);
        } else if (::unlink(path.c_str()) != 0) {
            KLOGE("unlink %s fail [%m]", path.c_str());
        }
    }
}

extern "C" int UPDTGetSystemPatchFileNames(const char *dir, char (*slots)[256], int size, int *count)
{
    if (!dir || !slots || !count || size == 0) {
        KLOGE("parameter cannot be NULL");
        return -1;
    }
    kest::unique_dir d{::opendir(dir)};
    if (!d) {
        KLOGE("failed to open %s directory", dir);
        return -5;
    }
    static constexpr std::string_view kLeftOut[] = {"hda1.tgz",      "indexdb.txz", "kesthdpack_img.txz",
                                                    "checksum.kest", "Talvern.sig", "RedBoot.msys"};
    *count = 0;
    while (const dirent *e = ::readdir(d.get())) {
        std::string_view name{e->d_name};
        bool wanted = false;
        if (e->d_type == DT_REG) {
            wanted = true;
            for (auto left : kLeftOut) wanted = wanted && name != left;
        } else if (e->d_type == DT_DIR) {
            wanted = name == "sas_fw_upgrade_tool";
        }
        if (!wanted) continue;
        if (static_cast<long>(*count) * 256 >= size) {
            KLOGE("not enough space for rgszPathInfo[][]");
            return -7;
        }
        std::snprintf(slots[*count], 256, "%.255s", e->d_name);
        ++*count;
    }
    return 0;
}

namespace {

// Puts the complete directory `build` in the place of `dir` (synced first), the old one aside
// and then removed.  False (logged) when the swap did not happen.
bool swap_in(const std::string &build, const char *dir, const std::string &old)
{
    kest::unique_fd fs{::open(build.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (!fs || ::syncfs(fs.get()) != 0) {
        KLOGE("failed to sync %s [%m]", build.c_str());
        return false;
    }
    if (exists(dir) && ::rename(dir, old.c_str()) != 0) {
        KLOGE("failed to move %s aside [%m]", dir);
        return false;
    }
    if (::rename(build.c_str(), dir) != 0) {
        KLOGE("failed to move %s to %s [%m]", build.c_str(), dir);
        if (exists(old) && ::rename(old.c_str(), dir) != 0) KLOGE("failed to restore %s [%m]", dir);
        return false;
    }
    if (kest::run({"/bin/rm", "-rf", old.c_str(), nullptr}) != 0) KLOGE("remove %s fail [%m]", old.c_str());
    return true;
}

}  // namespace

extern "C" int UPDTBackupRecoverPatch(void) { return updt::backup_recover_patch(*updt::run_context()); }

int updt::backup_recover_patch(const UpdaterContext &ctx)
{
    char dir[1024];
    std::snprintf(dir, sizeof dir, "%s%s", KEST_ROOT_MOUNT, "/.kest/patch");
    const std::string tmp_list = std::string("/tmp/") + KEST_CHECKSUM_LIST + ".recover";
    char names[32][256];
    int count = 0;
    if (UPDTGetSystemPatchFileNames(".", names, sizeof names, &count) != 0) {
        KLOGE("fail to get system patch file names");
        return -1;
    }
    char device[32];
    if (KESTSysDevicePathGet(device, sizeof device) != 0 || KESTRootPartitionMount(device) != 0) {
        KLOGE("fail to mount root partition at %s", KEST_ROOT_MOUNT);
        umount(KEST_ROOT_MOUNT, ctx.networkInstall);
        return -1;
    }
    kest::scope_exit unmount{[&] { umount(KEST_ROOT_MOUNT, ctx.networkInstall); }};
    struct statfs sf {};
    if (::statfs(KEST_ROOT_MOUNT, &sf) != 0) {
        KLOGE("failed to statfs %s", KEST_ROOT_MOUNT);
        KLOGE("not enough space for backup kest image.");
        return -1;
    }
    long long room = static_cast<long long>(sf.f_bavail) * sf.f_bsize;
    for (int i = 0; i < count; ++i) {
        struct stat st {};
        if (::stat(names[i], &st) != 0) {
            KLOGE("can't stat file %s", names[i]);
            break;
        }
        room -= static_cast<long long>(st.st_blocks) * 512;
    }
    if (room < 0) KLOGE("not enough space.");
    // The new recovery patch is built beside the old one and swapped in once complete: a failed
    // build leaves the old one whole.  A run killed between the two renames of the swap left the
    // old one aside; it comes back first.
    const std::string build = std::string(dir) + ".new", old = std::string(dir) + ".old";
    if (!exists(dir) && exists(old) && ::rename(old.c_str(), dir) != 0) KLOGE("failed to restore %s [%m]", dir);
    int rc = kest::run({"/bin/rm", "-rf", build.c_str(), old.c_str(), nullptr});
    if (rc != 0) KLOGE("fail to clear kest boot folder (%s). WEXITSTATUS()=%d", build.c_str(), rc);
    rc = kest::run({"/bin/mkdir", "-p", "-m", "0755", build.c_str(), nullptr});
    if (rc != 0 && errno != EEXIST) {
        KLOGE("fail to create kest boot folder (%s). WEXITSTATUS()=%d", build.c_str(), rc);
        KLOGE("fail to make kest boot folder (%s).", build.c_str());
        return -1;
    }
    bool ok = static_cast<bool>(updt::create_private(tmp_list.c_str()));
    if (!ok) KLOGE("failed to create %s [%m]", tmp_list.c_str());
    for (int i = 0; i < count && ok; ++i) {
        if (KLIBCProcExecl("/bin/cp", 0xAB, "-rf", "--", names[i], build.c_str(), static_cast<char *>(nullptr)) != 0) {
            KLOGE("fail to backup image files. file(%s), to path(%s)", names[i], build.c_str());
            ok = false;
            break;
        }
        rc = kest::run({"/bin/grep", "-i", "--", names[i], KEST_CHECKSUM_LIST, nullptr},
                       {nullptr, tmp_list.c_str(), true, false});
        if (rc != 0) {
            KLOGE("failed to get checksum, file(%s), Error[%d]", names[i], rc);
            ok = false;
        }
    }
    if (ok) {
        const std::string target = build + "/" + KEST_CHECKSUM_LIST;
        if (KLIBCProcExecl("/bin/cp", 0xAB, "-af", tmp_list.c_str(), target.c_str(), static_cast<char *>(nullptr)) !=
            0) {
            KLOGE("failed to update recover patch checksum");
            ok = false;
        }
    }
    if (ok) ok = swap_in(build, dir, old);
    if (!ok) {
        kest::run({"/bin/rm", "-rf", build.c_str(), nullptr});
        KLOGE("fail to back up image to %s", dir);
        return -1;
    }
    KLOGE("successfully backup image for System Migration in path (%s).", dir);
    return 0;
}
