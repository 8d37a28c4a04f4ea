// kestpatch verify: what the updater checks before it changes anything, each check reported on
// its own.  The checksum list is read with the updater checker's rules; the CRC is computed here
// with the checksum program's own code, so nothing is written and no program is run but xz -t.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include <kest/err.h>
#include <kest/proc.h>
#include <kest/raii.h>

#include "cksum/cksum.h"
#include "core/updater.h"
#include "crc_file.h"
#include "patch.h"
#include "signature.h"

namespace kestpatch {

namespace {

namespace fs = std::filesystem;
using updt::cksum::next_field;
using updt::cksum::number;

class Report {
public:
    void add(std::string name, bool ok, std::string detail)
    {
        checks_.push_back({std::move(name), ok, std::move(detail)});
    }
    std::vector<Check> take() { return std::move(checks_); }

private:
    std::vector<Check> checks_;
};

void check_files(const std::string &dir, Report &r)
{
    std::vector<std::string> names = kRequiredImages;
    names.insert(names.end(), {"VERSION", KEST_CHECKSUM_LIST, "updater"});
    for (const auto &name : names) {
        const std::string path = dir + "/" + name;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            r.add("file " + name, false, "missing");
        else if (name == "updater" && !(st.st_mode & S_IXUSR))
            r.add("file " + name, false, "not executable");
        else
            r.add("file " + name, true, std::to_string(st.st_size) + " bytes");
    }
}

bool check_version(const std::string &dir, UPDT_PATCH_INFO &info, Report &r)
{
    int err = 0;
    if (UPDTGetPatchInfo(dir.c_str(), &info, &err) != 0) {
        r.add("version", false,
              err == 9 ? "VERSION has no \"unique\""
                       : "VERSION is missing, incomplete or invalid (error " + std::to_string(err) + ")");
        return false;
    }
    r.add("version", true,
          std::string("KXM ") + info.productVersion + "-" + std::to_string(info.buildNumber) + " for " + info.unique);
    return true;
}

// The two words the checksum program gives for the file (or the fixed answer for files it must
// not read), as the checker compares them.
bool program_words(const std::string &full, const struct stat &st, std::string &crc, std::string &size)
{
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        crc = size = "0";
        return true;
    }
    if (S_ISLNK(st.st_mode)) {
        crc = "0";
        size = std::to_string(st.st_size);
        return true;
    }
    kest::unique_fd fd{::open(full.c_str(), O_RDONLY | O_CLOEXEC)};
    kest::crc::FileCrc c;
    if (!fd || !kest::crc::of_fd(fd.get(), c)) return false;
    crc = std::to_string(c.crc);
    size = std::to_string(c.size);
    return true;
}

// One file line: the reasons it fails (none when it passes); adds to the totals as the checker does.
std::vector<std::string> check_line(const std::string &dir, const char *line, std::string &name, updt::cksum::Totals &t)
{
    const char *p = line;
    char crc[16], size[16], file[256], code[16], sample[16];
    if (!next_field(p, crc, 15) || !next_field(p, size, 15) || !next_field(p, file, 255))
        return {"the line lacks fields"};
    name = file;
    const std::string full = dir + "/" + file;
    const int inside = updt::cksum::inside(dir.c_str(), full.c_str());
    if (inside < 0) return {"missing"};
    if (!inside) return {"lies outside the patch directory"};
    if (!next_field(p, code, 15) || !next_field(p, sample, 15)) return {"the line lacks its sample fields"};
    long long code_value = 0, size_value = 0, sample_value = 0;
    if (!number(code, code_value) || !number(size, size_value) || !number(sample, sample_value))
        return {"a size, position or sample field is not a whole decimal number"};
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) return {"missing"};

    std::vector<std::string> reasons;
    std::string real_crc, real_size;
    if (!program_words(full, st, real_crc, real_size)) {
        reasons.push_back("cannot be read");
    } else {
        if (real_size != size)
            reasons.push_back("size " + std::string(size) + " in the list, " + real_size + " on disk");
        if (real_crc != crc)
            reasons.push_back("CRC " + std::string(crc) + " in the list, " + real_crc + " of the file");
    }
    t.positions += code_value;
    int64_t position = code_value, sum = 0, recorded = 0;
    if (int rc = CksumSample(full.c_str(), &position, &sum, &recorded)) {
        char code_text[8];
        std::snprintf(code_text, sizeof code_text, "0x%04X", rc);
        reasons.push_back(rc == KERR_OUT_OF_RANGE ? "the sample position lies before the file's start"
                                                  : std::string("cannot be sampled (error ") + code_text + ")");
    } else {
        if (sample_value != sum)
            reasons.push_back("sample sum " + std::string(sample) + " in the list, " + std::to_string(sum) +
                              " in the file");
        if (size_value != recorded && real_size == size)
            reasons.push_back("recorded size " + std::to_string(recorded) + " differs");
    }
    // The totals add the list's own values: damage to one file is reported once, at its line.
    t.sums += sample_value;
    t.sizes += size_value;
    return reasons;
}

void check_list(const std::string &dir, Report &r)
{
    const std::string path = dir + "/" + KEST_CHECKSUM_LIST;
    kest::unique_file list{std::fopen(path.c_str(), "re")};
    if (!list) {
        r.add("checksum list", false, "cannot open " + path);
        return;
    }
    updt::cksum::Totals totals;
    std::set<std::string> listed;
    bool trailer = false;
    char line[512];
    for (int number = 1; std::fgets(line, sizeof line, list.get()); ++number) {
        const std::string where = "line " + std::to_string(number);
        if (line[0] == '\n' || line[0] == '\0') {
            r.add("checksum list", false, where + " is empty (the updater stops there)");
            break;
        }
        if (line[0] == '#') {
            updt::cksum::Totals read;
            trailer = true;
            if (!updt::cksum::read_trailer(line, read))
                r.add("trailer", false, where + " starts with \"#\" but is not the \"# Kestcksum\" trailer");
            else if (!(read == totals))
                r.add("trailer", false,
                      "totals " + std::to_string(read.sizes) + " " + std::to_string(read.positions) + " " +
                          std::to_string(read.sums) + ", the lines give " + std::to_string(totals.sizes) + " " +
                          std::to_string(totals.positions) + " " + std::to_string(totals.sums));
            else
                r.add("trailer", true, "totals match");
            break;
        }
        std::string name;
        auto reasons = check_line(dir, line, name, totals);
        listed.insert(name);
        std::string detail;
        for (const auto &reason : reasons) detail += (detail.empty() ? "" : "; ") + reason;
        r.add("checksum " + (name.empty() ? where : name), reasons.empty(),
              reasons.empty() ? "CRC, size and sample match" : detail);
    }
    if (listed.empty()) r.add("checksum list", false, "names no file");
    if (!trailer) r.add("trailer", true, "none (a list without one is accepted)");
    for (const auto &name : kRequiredImages)
        if (!listed.count(name))
            r.add("checksum " + name, false,
                  "not in the checksum list (the updater copies its line to the boot partition)");
}

void check_archive(const std::string &dir, Report &r)
{
    const std::string archive = dir + "/hda1.tgz";
    if (!fs::exists(archive)) return;
    const int rc = kest::run({"/usr/bin/xz", "-t", archive.c_str(), nullptr}, {nullptr, "/dev/null", false, true});
    r.add("archive hda1.tgz", rc == 0,
          rc == 0 ? "a whole xz stream" : "not a whole xz stream (xz -t exit status " + std::to_string(rc) + ")");
}

void check_installed(const VerifyOptions &o, const UPDT_PATCH_INFO *patch, Report &r)
{
    UPDT_SYSTEM_INFO sys{};
    int err = 0;
    const std::string kestinfo = o.kestinfo.empty() ? o.installed : o.kestinfo;
    if (updt::read_system_info(kestinfo.c_str(), o.installed.c_str(), o.installed.c_str(), &sys, &err) != 0) {
        r.add("installed system", false,
              err == 8 ? kestinfo + " has no \"unique\" (give the system's kestinfo.conf with --kestinfo)"
                       : o.installed + " is incomplete or invalid (error " + std::to_string(err) + ")");
        return;
    }
    r.add("installed system", true,
          std::string("KXM ") + sys.productVersion + "-" + std::to_string(sys.buildNumber) + " on " + sys.unique);
    if (!patch) return;
    const bool model = UPDTUniqueMatch(sys.unique, patch->unique);
    r.add("model", model,
          model ? std::string(sys.unique)
                : std::string("the system is ") + sys.unique + ", the patch is for " + patch->unique);
    const char *message = nullptr;
    switch (updt::upgrade_path_rule(sys, *patch, false, false, &message)) {
    case 0:
        r.add("upgrade path", true,
              "build " + std::to_string(sys.buildNumber) + " to " + std::to_string(patch->buildNumber));
        break;
    case 13:
        r.add("upgrade path", false, "a major version below 2 (error 13)");
        break;
    case 20:
        r.add("upgrade path", false, std::string("the system is too old (error 20): ") + message);
        break;
    default:
        r.add("upgrade path", false,
              "patch build " + std::to_string(patch->buildNumber) + " is not newer than the installed " +
                  std::to_string(sys.buildNumber) + " (error 10)");
    }
}

}  // namespace

std::vector<Check> verify(const VerifyOptions &o)
{
    Report r;
    if (!o.trust.empty()) {
        for (auto &c : check_signature(o.dir, load_trusted_keys(o.trust)))
            r.add(std::move(c.name), c.ok, std::move(c.detail));
    } else if (::access((o.dir + "/" + kSignatureName).c_str(), F_OK) == 0) {
        r.add("signature", true, "present, not checked (give --trust)");
    }
    check_files(o.dir, r);
    UPDT_PATCH_INFO info{};
    const bool version_ok = check_version(o.dir, info, r);
    check_list(o.dir, r);
    check_archive(o.dir, r);
    if (!o.installed.empty()) check_installed(o, version_ok ? &info : nullptr, r);
    return r.take();
}

}  // namespace kestpatch
