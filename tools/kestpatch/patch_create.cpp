// kestpatch create: the patch directory as the updater expects it.  Large files stream through a
// fixed buffer (the archive into xz, the checksums through the checksum code), so the memory used
// does not grow with the archive.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <kest/raii.h>

#include "checksum_list.h"
#include "cksum/cksum.h"
#include "core/updater.h"
#include "file_util.h"
#include "patch.h"
#include "signature.h"

namespace kestpatch {

namespace {

namespace fs = std::filesystem;

constexpr const char *kArchive = "hda1.tgz";
constexpr const char *kFirmwareTool = "sas_fw_upgrade_tool";
constexpr size_t kChunk = 1 << 20;

// Files the options provide or the build makes, not taken from the images directory.
bool from_options(const std::string &name, const CreateOptions &o)
{
    return name == "VERSION" || name == "updater" || name == KEST_CHECKSUM_LIST || name == kSignatureDir ||
           (name == kArchive && (!o.archive.empty() || !o.tar_dir.empty()));
}

bool is_xz(const std::string &path)
{
    static constexpr std::array<unsigned char, 6> magic{0xFD, '7', 'z', 'X', 'Z', 0x00};
    kest::unique_fd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (!fd) throw_errno("cannot read " + path);
    std::array<unsigned char, 6> head{};
    return ::read(fd.get(), head.data(), head.size()) == static_cast<ssize_t>(head.size()) && head == magic;
}

uint64_t tree_bytes(const std::string &dir)
{
    uint64_t total = 0;
    for (const auto &e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && !e.is_symlink()) total += e.file_size();
    return total;
}

// Writes all of `n` bytes to a pipe; false when the reader has gone.
bool feed(int fd, const char *p, size_t n)
{
    while (n) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Compresses what `source` reads (a file, or tar's output) with xz into `target`.
void compress(int source, uint64_t total, const std::string &what, const std::string &target, int level)
{
    kest::unique_fd out{::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (!out) throw_errno("cannot create " + target);
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) throw_errno("pipe");
    kest::unique_fd to_xz{p[1]};
    pid_t xz;
    {
        kest::unique_fd xz_in{p[0]};
        xz = spawn({"/usr/bin/xz", "-T0", "-c", "-" + std::to_string(level)}, xz_in.get(), out.get());
    }
    (void)::signal(SIGPIPE, SIG_IGN);  // xz failing shows as a write error, then by its status
    kest::page_buffer buf{kChunk};
    if (!buf) {
        errno = ENOMEM;
        throw_errno("cannot read " + what);
    }
    Bar bar("compressing " + what, total);
    uint64_t done = 0;
    bool fed = true;
    for (;;) {
        ssize_t n = ::read(source, buf.chars(), kChunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            to_xz.reset();
            wait_for(xz);
            errno = e;
            throw_errno("cannot read " + what);
        }
        if (n == 0 || !(fed = feed(to_xz.get(), buf.chars(), static_cast<size_t>(n)))) break;
        bar.update(done += static_cast<uint64_t>(n));
    }
    to_xz.reset();
    const int status = wait_for(xz);
    if (!fed || status != 0)
        throw std::runtime_error("xz failed on " + what + " (exit status " + std::to_string(status) + ")");
    if (::fsync(out.get()) != 0) throw_errno("cannot write " + target);
}

void make_archive(const CreateOptions &o, const std::string &target)
{
    if (!o.tar_dir.empty()) {
        if (!fs::is_directory(o.tar_dir)) throw std::runtime_error(o.tar_dir + " is not a directory");
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) throw_errno("pipe");
        kest::unique_fd from_tar{p[0]};
        pid_t tar;
        {
            kest::unique_fd tar_out{p[1]};
            tar = spawn({"/bin/tar", "-C", o.tar_dir, "-cf", "-", "."}, -1, tar_out.get());
        }
        try {
            compress(from_tar.get(), tree_bytes(o.tar_dir), o.tar_dir, target, o.level);
        } catch (...) {
            from_tar.reset();
            wait_for(tar);
            throw;
        }
        if (wait_for(tar) != 0) throw std::runtime_error("tar failed on " + o.tar_dir);
        return;
    }
    if (o.xz) {
        kest::unique_fd in{::open(o.archive.c_str(), O_RDONLY | O_CLOEXEC)};
        struct stat st {};
        if (!in || ::fstat(in.get(), &st) != 0) throw_errno("cannot read " + o.archive);
        compress(in.get(), static_cast<uint64_t>(st.st_size), o.archive, target, o.level);
        return;
    }
    if (!is_xz(o.archive))
        throw std::runtime_error(
            o.archive + " is not an xz stream (the updater unpacks hda1.tgz with xz): give --xz to compress it");
    fs::copy_file(o.archive, target);
}

// The files the checksum list names: the boot files and the updater's own files first, then the
// others in name order, and the firmware tool's files (the recovery patch keeps that directory).
std::vector<std::string> listed_files(const std::string &dir)
{
    static const std::vector<std::string> first = {"zImage", "rd.gz",     "grub_cksum.kest", "VERSION",
                                                   kArchive, "grub.conf", "GRUB_VER",        "updater"};
    std::vector<std::string> names, rest;
    for (const auto &n : first)
        if (fs::is_regular_file(fs::symlink_status(dir + "/" + n))) names.push_back(n);
    for (const auto &e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename();
        if (e.is_regular_file() && !e.is_symlink() && n != KEST_CHECKSUM_LIST &&
            std::find(first.begin(), first.end(), n) == first.end())
            rest.push_back(n);
    }
    const std::string tool = dir + "/" + kFirmwareTool;
    if (fs::is_directory(fs::symlink_status(tool)))
        for (const auto &e : fs::recursive_directory_iterator(tool))
            if (e.is_regular_file() && !e.is_symlink()) rest.push_back(fs::relative(e.path(), dir));
    std::sort(rest.begin(), rest.end());
    names.insert(names.end(), rest.begin(), rest.end());
    return names;
}

void write_list(const std::string &dir)
{
    std::vector<ListEntry> entries;
    std::string text;
    for (const auto &name : listed_files(dir)) {
        Bar bar("checksum " + name, fs::file_size(dir + "/" + name));
        entries.push_back(list_entry(dir, name, [&](uint64_t done) { bar.update(done); }));
        text += list_line(entries.back());
    }
    replace_file(dir + "/" + KEST_CHECKSUM_LIST, text + trailer_line(entries));
}

void check_inputs(const CreateOptions &o)
{
    if (o.from.empty() || o.version_file.empty() || o.updater.empty() || o.out.empty())
        throw std::runtime_error("create needs --from, --version-file, --updater and -o");
    if (!fs::is_directory(o.from)) throw std::runtime_error(o.from + " is not a directory");
    if (!fs::is_regular_file(o.version_file)) throw std::runtime_error(o.version_file + " is not a file");
    if (!fs::is_regular_file(o.updater)) throw std::runtime_error(o.updater + " is not a file");
    if (!o.archive.empty() && !o.tar_dir.empty()) throw std::runtime_error("give --archive or --tar, not both");
    if (o.xz && o.archive.empty()) throw std::runtime_error("--xz compresses the file given with --archive");
    if (!o.archive.empty() && !fs::is_regular_file(o.archive)) throw std::runtime_error(o.archive + " is not a file");
    if (o.level < 0 || o.level > 9) throw std::runtime_error("the xz level is 0 to 9");
    std::error_code ec;
    if (fs::exists(fs::symlink_status(o.out, ec)) && !(fs::is_directory(o.out) && fs::is_empty(o.out)))
        throw std::runtime_error(o.out + " exists and is not an empty directory");
}

std::string patch_info_problem(int err)
{
    switch (err) {
    case 9:
        return "VERSION has no \"unique\" (the model)";
    default:
        return "VERSION is incomplete or invalid (it needs unique, majorversion, minorversion, buildphase, "
               "buildnumber and the four extract sizes; the version must be 1.00 or later and the build not 0)";
    }
}

void lay_out(const CreateOptions &o, const std::string &dir, EVP_PKEY *key)
{
    for (const auto &e : fs::directory_iterator(o.from)) {
        const std::string name = e.path().filename();
        if (from_options(name, o)) continue;
        fs::copy(e.path(), dir + "/" + name, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    fs::copy_file(o.version_file, dir + "/VERSION");
    fs::permissions(dir + "/VERSION", fs::perms(0644));
    fs::copy_file(o.updater, dir + "/updater");
    fs::permissions(dir + "/updater", fs::perms(0755));
    if (!o.archive.empty() || !o.tar_dir.empty()) make_archive(o, dir + "/" + kArchive);

    for (const auto &name : kRequiredImages)
        if (!fs::is_regular_file(dir + "/" + name))
            throw std::runtime_error(o.from + " has no " + name +
                                     " (the updater needs zImage, rd.gz and grub_cksum.kest)");
    UPDT_PATCH_INFO info{};
    int err = 0;
    if (UPDTGetPatchInfo(dir.c_str(), &info, &err) != 0)
        throw std::runtime_error(o.version_file + ": " + patch_info_problem(err));
    write_list(dir);
    if (key) sign_patch(dir, key);
}

}  // namespace

void create(const CreateOptions &o)
{
    check_inputs(o);
    const Pkey key = o.sign.empty() ? nullptr : load_signing_key(o.sign);
    fs::path out = fs::absolute(o.out).lexically_normal();
    if (!out.has_filename()) out = out.parent_path();  // a trailing "/"
    const fs::path parent = out.parent_path();
    std::string work = (parent / ("." + out.filename().string() + ".XXXXXX")).string();
    if (!::mkdtemp(work.data())) throw_errno("cannot make a directory in " + parent.string());
    try {
        ::chmod(work.c_str(), 0755);
        lay_out(o, work, key.get());
        if (fs::exists(out)) fs::remove(out);  // empty, checked above
        fs::rename(work, out);
    } catch (...) {
        std::error_code ec;
        fs::remove_all(work, ec);
        throw;
    }
    if (!o.pack.empty()) {
        std::string tmp = o.pack + ".XXXXXX";
        kest::unique_fd fd{::mkostemp(tmp.data(), O_CLOEXEC)};
        if (!fd) throw_errno("cannot create a file beside " + o.pack);
        const int status = wait_for(spawn({"/bin/tar", "-C", out.string(), "-cf", "-", "."}, -1, fd.get()));
        if (status != 0 || ::fsync(fd.get()) != 0 || ::fchmod(fd.get(), 0644) != 0 ||
            ::rename(tmp.c_str(), o.pack.c_str()) != 0) {
            ::unlink(tmp.c_str());
            throw std::runtime_error("cannot pack the patch into " + o.pack);
        }
    }
}

}  // namespace kestpatch
