#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include <json-c/json.h>

#include <kest/err.h>
#include <kestsim/bytes.h>
#include <kestsim/testkit.h>

#include "cksum/cksum.h"
#include "staging/staging.h"

using kestsim::bytes;
using kestsim::exists;
using kestsim::read_file;
using kestsim::run;
using kestsim::write_file;
using ::testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

const std::string kImages = "/tmp/images", kPatch = "/tmp/patch";

std::string version(int build = 72806, const std::string &unique = "kxm_x86_64_ds1821p")
{
    return "unique=\"" + unique +
           "\"\nmajorversion=\"7\"\nminorversion=\"2\"\nbuildphase=\"0\"\nproductversion=\"7.2.2\"\n"
           "buildnumber=\"" +
           std::to_string(build) +
           "\"\nextractsize=\"2048\"\npackageextractsize=\"0\"\n"
           "indexdbextractsize=\"0\"\nkesthdpackimgextractsize=\"0\"\n";
}

// One changed bit at `offset` of the file, in place.
void flip_bit(const std::string &path, size_t offset)
{
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(static_cast<std::streamoff>(offset));
    const char c = static_cast<char>(f.get() ^ 0x10);
    f.seekp(static_cast<std::streamoff>(offset));
    f.put(c);
}

struct Verdict {
    int exit_code = -1;
    std::map<std::string, std::pair<bool, std::string>> checks;  // name -> ok, detail
};
}  // namespace

class Kestpatch : public kestsim::ApplianceTest {
protected:
    const std::string prog = kestsim::bin_dir() + "/kestpatch";

    void SetUp() override
    {
        ApplianceTest::SetUp();
        if (!IsSkipped()) lay_out_inputs();
    }

    // The build's output: images, a firmware tool, a VERSION and an uncompressed system archive.
    void lay_out_inputs()
    {
        fs::remove_all(kImages);
        kestsim::make_dirs(kImages + "/sas_fw_upgrade_tool");
        write_file(kImages + "/zImage", bytes(70000, 1));
        write_file(kImages + "/rd.gz", bytes(150000, 2));
        write_file(kImages + "/grub_cksum.kest", "grub checksums\n");
        write_file(kImages + "/grub.conf", "grub configuration\n");
        write_file(kImages + "/GRUB_VER", "GRUB_VERSION=\"3\"\n");
        write_file(kImages + "/sas_fw_upgrade_tool/flash", "firmware tool\n", 0755);
        write_file("/tmp/VERSION", version());
        write_file("/tmp/system.tar", bytes(2 << 20, 3));
    }

    std::vector<std::string> create_args(const std::vector<std::string> &extra) const
    {
        std::vector<std::string> a = {"create",
                                      "--from",
                                      kImages,
                                      "--version-file",
                                      "/tmp/VERSION",
                                      "--updater",
                                      kestsim::bin_dir() + "/updater",
                                      "--level",
                                      "0",
                                      "-o",
                                      kPatch};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    kestsim::RunResult create(const std::vector<std::string> &extra = {"--archive", "/tmp/system.tar", "--xz"})
    {
        return run(prog, create_args(extra));
    }

    Verdict verify(const std::vector<std::string> &extra = {})
    {
        std::vector<std::string> args = {"verify", kPatch, "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto r = run(prog, args);
        Verdict v;
        v.exit_code = r.exit_code;
        json_object *root = json_tokener_parse(r.out.c_str());
        EXPECT_TRUE(root) << r.out << r.err;
        if (!root) return v;
        json_object *checks = nullptr;
        json_object_object_get_ex(root, "checks", &checks);
        for (size_t i = 0; i < json_object_array_length(checks); ++i) {
            json_object *c = json_object_array_get_idx(checks, i), *name, *ok, *detail;
            json_object_object_get_ex(c, "check", &name);
            json_object_object_get_ex(c, "ok", &ok);
            json_object_object_get_ex(c, "detail", &detail);
            v.checks[json_object_get_string(name)] = {json_object_get_boolean(ok), json_object_get_string(detail)};
        }
        json_object *all = nullptr;
        json_object_object_get_ex(root, "ok", &all);
        EXPECT_EQ(json_object_get_boolean(all), v.exit_code == 0);
        json_object_put(root);
        return v;
    }

    // The checks that fail.
    std::map<std::string, std::string> failures(const Verdict &v)
    {
        std::map<std::string, std::string> f;
        for (const auto &[name, result] : v.checks)
            if (!result.first) f[name] = result.second;
        return f;
    }
};

TEST_F(Kestpatch, CreateLaysOutAPatchTheUpdatersCheckerAccepts)
{
    auto r = create({"--archive", "/tmp/system.tar", "--xz", "--pack", "/tmp/patch.tar"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const char *name : {"zImage", "rd.gz", "grub_cksum.kest", "grub.conf", "GRUB_VER", "VERSION", "hda1.tgz",
                             "updater", "checksum.kest", "sas_fw_upgrade_tool/flash"})
        EXPECT_TRUE(exists(kPatch + "/" + name)) << name;
    struct stat st {};
    ASSERT_EQ(::stat((kPatch + "/updater").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(read_file(kPatch + "/VERSION"), version());

    // The list: every file with the checksum program's own line, then the trailer; the updater's
    // checker (running /usr/bin/cksum) accepts it.
    const std::string list = *read_file(kPatch + "/checksum.kest");
    kestsim::RunOptions in_patch;
    in_patch.cwd = kPatch;
    const std::string zimage = run("/usr/bin/cksum", {"-o", "3", "zImage"}, in_patch).out;
    EXPECT_EQ(list.substr(0, zimage.size() - 1), zimage.substr(0, zimage.size() - 1));
    EXPECT_THAT(list, ::testing::MatchesRegex(
                          "([0-9]+ [0-9]+ [a-zA-Z0-9_./]+ [0-9]+ [0-9]+\n){9}# Kestcksum [0-9]+ [0-9]+ [0-9]+\n"));
    EXPECT_THAT(list, HasSubstr(" sas_fw_upgrade_tool/flash "));
    EXPECT_EQ(CksumCheckDir(kPatch.c_str()), 0);

    // The archive is the real xz's, and unpacks to the input.
    EXPECT_EQ(run("/usr/bin/xz", {"-dc", kPatch + "/hda1.tgz"}).out, *read_file("/tmp/system.tar"));
    const auto packed = run("/bin/tar", {"-tf", "/tmp/patch.tar"}).out;
    EXPECT_THAT(packed, HasSubstr("./hda1.tgz\n"));
    EXPECT_THAT(packed, HasSubstr("./checksum.kest\n"));

    auto text = run(prog, {"verify", kPatch});
    EXPECT_EQ(text.exit_code, 0) << text.out;
    EXPECT_THAT(text.out, HasSubstr("all 18 checks pass"));
}

TEST_F(Kestpatch, ATreeIsPackedWithTarAndAReadyArchiveCopied)
{
    kestsim::make_dirs("/tmp/root/etc");
    write_file("/tmp/root/etc/os-release", "KXM\n");
    ASSERT_EQ(create({"--tar", "/tmp/root"}).exit_code, 0);
    EXPECT_THAT(run("/bin/sh", {"-c", "xz -dc " + kPatch + "/hda1.tgz | tar -tf -"}).out,
                HasSubstr("./etc/os-release"));
    EXPECT_EQ(verify().exit_code, 0);

    // An archive already compressed is copied as it is; the images directory's own hda1.tgz too.
    fs::remove_all(kPatch);
    run("/usr/bin/xz", {"-0", "-k", "/tmp/system.tar"});
    ASSERT_EQ(create({"--archive", "/tmp/system.tar.xz"}).exit_code, 0);
    EXPECT_EQ(read_file(kPatch + "/hda1.tgz"), read_file("/tmp/system.tar.xz"));
    fs::remove_all(kPatch);
    fs::copy_file("/tmp/system.tar.xz", kImages + "/hda1.tgz");
    ASSERT_EQ(create({}).exit_code, 0);
    EXPECT_EQ(read_file(kPatch + "/hda1.tgz"), read_file("/tmp/system.tar.xz"));
}

TEST_F(Kestpatch, CreateRefusesBadInputAndLeavesNothingBehind)
{
    struct Case {
        const char *what;
        std::function<void()> prepare;
        std::vector<std::string> extra;
        const char *message;
    } cases[] = {
        {"no zImage", [] { fs::remove(kImages + "/zImage"); }, {}, "has no zImage"},
        {"archive not compressed", [] {}, {"--archive", "/tmp/system.tar"}, "is not an xz stream"},
        {"two archives", [] {}, {"--archive", "/tmp/system.tar", "--tar", "/tmp"}, "not both"},
        {"VERSION without a build",
         [] { write_file("/tmp/VERSION", "unique=\"x\"\nmajorversion=\"7\"\n"); },
         {},
         "VERSION is incomplete"},
        {"VERSION without a model",
         [] { write_file("/tmp/VERSION", "majorversion=\"7\"\n"); },
         {},
         "has no \"unique\""},
        {"patch directory in use",
         [] {
             kestsim::make_dirs(kPatch);
             write_file(kPatch + "/old", "x");
         },
         {},
         "exists and is not an empty directory"},
        {"archive not a file", [] {}, {"--archive", "/tmp", "--xz"}, "/tmp is not a file"},
    };
    for (const auto &c : cases) {
        lay_out_inputs();
        c.prepare();
        auto r = create(c.extra);
        EXPECT_EQ(r.exit_code, 1) << c.what;
        EXPECT_THAT(r.err, HasSubstr(c.message)) << c.what;
        const bool kept = exists(kPatch + "/old");
        for (const auto &name : kestsim::list_dir("/tmp"))
            EXPECT_NE(name.rfind(".patch.", 0), 0u) << c.what << ": " << name;
        EXPECT_EQ(exists(kPatch), kept) << c.what;
        fs::remove_all(kPatch);
    }
    EXPECT_EQ(run(prog, {"create", "--from", kImages}).exit_code, 2);
    EXPECT_EQ(run(prog, {"frobnicate"}).exit_code, 2);
}

TEST_F(Kestpatch, VerifyReportsEachDamage)
{
    ASSERT_EQ(create().exit_code, 0);
    const std::string pristine = "/tmp/pristine";
    fs::copy(kPatch, pristine, fs::copy_options::recursive);
    auto fresh = [&] {
        fs::remove_all(kPatch);
        fs::copy(pristine, kPatch, fs::copy_options::recursive);
    };
    // A flipped bit in every file of the patch fails that file's checksum, and nothing else.
    for (const char *name : {"zImage", "rd.gz", "grub_cksum.kest", "grub.conf", "GRUB_VER", "updater", "hda1.tgz"}) {
        fresh();
        flip_bit(kPatch + "/" + name, 1);
        const auto v = verify();
        EXPECT_EQ(v.exit_code, 1) << name;
        auto f = failures(v);
        f.erase("archive hda1.tgz");  // a changed archive also fails xz's own test
        ASSERT_EQ(f.size(), 1u) << name << ::testing::PrintToString(f);
        EXPECT_THAT(f["checksum " + std::string(name)], HasSubstr("CRC")) << name;
    }
    // A truncated archive: its size, and xz's test.
    fresh();
    fs::resize_file(kPatch + "/hda1.tgz", fs::file_size(kPatch + "/hda1.tgz") - 100);
    auto f = failures(verify());
    EXPECT_THAT(f["checksum hda1.tgz"], HasSubstr("size"));
    EXPECT_THAT(f["archive hda1.tgz"], HasSubstr("not a whole xz stream"));

    // A wrong total in the trailer.
    fresh();
    std::string list = *read_file(kPatch + "/checksum.kest");
    const auto trailer = list.rfind("# Kestcksum ");
    write_file(kPatch + "/checksum.kest", list.substr(0, trailer) + "# Kestcksum 1 2 3\n");
    f = failures(verify());
    ASSERT_EQ(f.size(), 1u) << ::testing::PrintToString(f);
    EXPECT_THAT(f["trailer"], HasSubstr("totals 1 2 3, the lines give"));
    EXPECT_EQ(CksumCheckDir(kPatch.c_str()), KERR_CHECKSUM_MISMATCH);  // the updater agrees

    // A missing boot image and a list that does not name it.
    fresh();
    write_file(kPatch + "/checksum.kest", list.substr(list.find('\n') + 1));
    fs::remove(kPatch + "/zImage");
    f = failures(verify());
    EXPECT_EQ(f["file zImage"], "missing");
    EXPECT_THAT(f["checksum zImage"], HasSubstr("not in the checksum list"));
    EXPECT_THAT(f["trailer"], HasSubstr("totals"));
}

TEST_F(Kestpatch, VerifyAppliesTheModelAndUpgradePathRules)
{
    ASSERT_EQ(create().exit_code, 0);
    auto installed = [&](int build, const std::string &unique) {
        write_file("/tmp/installed",
                   "majorversion=\"7\"\nminorversion=\"1\"\nbuildphase=\"0\"\nproductversion=\"7.1\"\n"
                   "buildnumber=\"" +
                       std::to_string(build) + "\"\n");
        write_file("/tmp/kestinfo.conf", "unique=\"" + unique + "\"\n");
        return verify({"--installed", "/tmp/installed", "--kestinfo", "/tmp/kestinfo.conf"});
    };
    auto v = installed(69057, "kxm_x86_64_ds1821p");
    EXPECT_EQ(v.exit_code, 0) << ::testing::PrintToString(failures(v));
    EXPECT_EQ(v.checks["upgrade path"].second, "build 69057 to 72806");

    auto f = failures(installed(69057, "kxm_x86_64_ds920p"));
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f["model"], "the system is kxm_x86_64_ds920p, the patch is for kxm_x86_64_ds1821p");
    f = failures(installed(72806, "kxm_x86_64_ds1821p"));
    EXPECT_THAT(f["upgrade path"], HasSubstr("not newer than the installed 72806 (error 10)"));
    f = failures(installed(5565, "kxm_x86_64_ds1821p"));
    EXPECT_EQ(f["upgrade path"], "the system is too old (error 20): Please upgrade to KXM 6.0-7321 first.");
    EXPECT_FALSE(exists("/tmp/update.message"));  // the rule only judges: nothing is written

    // The model may come from the VERSION file itself; without it the installed system is unknown.
    installed(69057, "kxm_x86_64_ds1821p");
    write_file("/tmp/installed", *read_file("/tmp/installed") + "unique=\"kxm_x86_64_ds1821p\"\n");
    EXPECT_EQ(verify({"--installed", "/tmp/installed"}).exit_code, 0);
    write_file("/tmp/installed", "majorversion=\"7\"\n");
    EXPECT_THAT(failures(verify({"--installed", "/tmp/installed"}))["installed system"], HasSubstr("--kestinfo"));
}

TEST_F(Kestpatch, VerifyOnlyReadsAndRunsAsAnyUser)
{
    ASSERT_EQ(create().exit_code, 0);
    ::chmod("/tmp", 0755);
    const auto before = run("/bin/sh", {"-c", "ls -l --time-style=full-iso /tmp/patch; ls /tmp"}).out;
    auto r =
        run("/usr/bin/setpriv", {"--reuid", "65534", "--regid", "65534", "--clear-groups", prog, "verify", kPatch});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(run("/bin/sh", {"-c", "ls -l --time-style=full-iso /tmp/patch; ls /tmp"}).out, before);
    ::chmod("/tmp", 01777);
}

// Signed patches: keys made at test time with stock openssl.
class SignedKestpatch : public Kestpatch {
protected:
    const std::string keys = "/tmp/keys";

    // KEYS/NAME.key (private, 0600) and KEYS/NAME.pem (its public half).
    std::string make_key(const std::string &name, const std::vector<std::string> &algorithm = {"ed25519"})
    {
        kestsim::make_dirs(keys);
        std::string key = keys + "/" + name + ".key";
        std::vector<std::string> args = {"genpkey", "-algorithm"};
        args.insert(args.end(), algorithm.begin(), algorithm.end());
        args.insert(args.end(), {"-out", key});
        auto r = run("/usr/bin/openssl", args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        ::chmod(key.c_str(), 0600);
        r = run("/usr/bin/openssl", {"pkey", "-in", key, "-pubout", "-out", keys + "/" + name + ".pem"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return key;
    }
    static std::string pub(const std::string &key) { return key.substr(0, key.size() - 4) + ".pem"; }

    kestsim::RunResult create_signed(const std::string &key)
    {
        return create({"--archive", "/tmp/system.tar", "--xz", "--sign", key});
    }
    Verdict verify_trusting(const std::string &trust) { return verify({"--trust", trust}); }

    // The stock-tool check of the manual page's examples, with its key path replaced: each
    // command in the patch directory, through the shell as a reader would type it.
    std::vector<kestsim::RunResult> manual_stock_check(const std::string &public_key)
    {
        const std::string page = *read_file(std::string(KEST_SOURCE_DIR) + "/man/kestpatch.1.md");
        const std::string example_key = "/etc/kestpatch/trusted/release-2027.pem";
        std::vector<kestsim::RunResult> results;
        for (const char *start : {"    openssl pkeyutl -verify", "    sed -n", "    openssl pkey -pubin"}) {
            const auto at = page.find(start);
            EXPECT_NE(at, std::string::npos) << start;
            if (at == std::string::npos) return results;
            std::string command = page.substr(at + 4, page.find('\n', at) - at - 4);
            for (size_t k; (k = command.find(example_key)) != std::string::npos;)
                command.replace(k, example_key.size(), public_key);
            kestsim::RunOptions in_patch;
            in_patch.cwd = kPatch;
            results.push_back(run("/bin/sh", {"-c", command}, in_patch));
        }
        return results;
    }
};

TEST_F(SignedKestpatch, ASignedPatchVerifiesAndTheManualsStockCommandsAgree)
{
    const std::string key = make_key("release");
    kestsim::make_dirs(kImages + "/signature");  // an old patch's signature among the images is not taken
    write_file(kImages + "/signature/manifest", "stale\n");
    auto r = create_signed(key);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("signed patch written to " + kPatch));

    const auto v = verify_trusting(pub(key));
    EXPECT_EQ(v.exit_code, 0) << ::testing::PrintToString(failures(v));
    EXPECT_THAT(v.checks.at("signature").second, HasSubstr("made with the trusted key " + pub(key)));
    EXPECT_EQ(v.checks.at("manifest").second, "10 files");
    const std::vector<std::string> files = {"GRUB_VER",        "VERSION",  "checksum.kest", "grub.conf",
                                            "grub_cksum.kest", "hda1.tgz", "rd.gz",         "sas_fw_upgrade_tool/flash",
                                            "updater",         "zImage"};
    for (const auto &name : files) EXPECT_TRUE(v.checks.at("signed " + name).first) << name;

    // The manifest: its header, then every file in name order with its size and SHA-256.
    const std::string manifest = *read_file(kPatch + "/signature/manifest");
    std::string expected = "kestpatch manifest 1\n";
    kestsim::RunOptions in_patch;
    in_patch.cwd = kPatch;
    const std::string der =
        run("/bin/sh", {"-c", "openssl pkey -pubin -in " + pub(key) + " -outform DER | sha256sum"}).out;
    expected += "key sha256:" + der.substr(0, 64) + "\n";
    for (const auto &name : files)
        expected += run("/usr/bin/sha256sum", {name}, in_patch).out.substr(0, 64) + " " +
                    std::to_string(fs::file_size(kPatch + "/" + name)) + " " + name + "\n";
    EXPECT_EQ(manifest, expected);
    EXPECT_EQ(fs::file_size(kPatch + "/signature/manifest.sig"), 64u);

    // The stock tools of the manual: the signature, every file, the key's fingerprint.
    auto stock = manual_stock_check(pub(key));
    ASSERT_EQ(stock.size(), 3u);
    EXPECT_EQ(stock[0].exit_code, 0) << stock[0].out << stock[0].err;
    EXPECT_THAT(stock[0].out, HasSubstr("Signature Verified Successfully"));
    EXPECT_EQ(stock[1].exit_code, 0) << stock[1].out << stock[1].err;
    EXPECT_EQ(stock[2].out.substr(0, 64), der.substr(0, 64));
    // ... and they fail as kestpatch does: a changed file, then a changed manifest.
    flip_bit(kPatch + "/zImage", 5);
    EXPECT_NE(manual_stock_check(pub(key))[1].exit_code, 0);
    write_file(kPatch + "/signature/manifest", manifest + "\n");
    EXPECT_NE(manual_stock_check(pub(key))[0].exit_code, 0);

    // Without --trust the signature is only noted; the updater's recovery copy never takes it.
    write_file(kPatch + "/signature/manifest", manifest);
    flip_bit(kPatch + "/zImage", 5);
    EXPECT_EQ(verify().checks.at("signature"),
              std::make_pair(true, std::string("present, not checked (give --trust)")));
    char slots[32][256];
    int count = 0;
    ASSERT_EQ(UPDTGetSystemPatchFileNames(kPatch.c_str(), slots, sizeof slots, &count), 0);
    for (int i = 0; i < count; ++i) EXPECT_EQ(std::string(slots[i]).find("manifest"), std::string::npos) << slots[i];
}

TEST_F(SignedKestpatch, EachTamperingIsCaughtWithItsReason)
{
    const std::string key = make_key("release"), other = make_key("other");
    // Another patch of the same images, a newer build, signed with another key.
    write_file("/tmp/VERSION", version(72807));
    ASSERT_EQ(create_signed(other).exit_code, 0);
    fs::rename(kPatch, "/tmp/other");
    write_file("/tmp/VERSION", version());
    ASSERT_EQ(create_signed(key).exit_code, 0);
    const std::string pristine = "/tmp/pristine";
    fs::copy(kPatch, pristine, fs::copy_options::recursive);
    const std::string manifest = *read_file(kPatch + "/signature/manifest");

    using Reasons = std::vector<std::pair<std::string, std::string>>;  // failing check, its reason
    struct Case {
        const char *what;
        std::function<void()> tamper;
        Reasons reasons;
    } cases[] = {
        {"one byte of zImage", [] { flip_bit(kPatch + "/zImage", 1000); }, {{"signed zImage", "SHA-256 "}}},
        {"a file added",
         [] { write_file(kPatch + "/extra.bin", "x"); },
         {{"signed extra.bin", "not in the manifest: added after signing"}}},
        {"a file added in a subdirectory",
         [] { write_file(kPatch + "/sas_fw_upgrade_tool/flash2", "x", 0755); },
         {{"signed sas_fw_upgrade_tool/flash2", "not in the manifest"}}},
        {"a file added beside the signature",
         [] { write_file(kPatch + "/signature/notes", "x"); },
         {{"signed signature/notes", "not in the manifest"}}},
        {"a file removed", [] { fs::remove(kPatch + "/grub.conf"); }, {{"signed grub.conf", "missing"}}},
        {"a file renamed",
         [] { fs::rename(kPatch + "/GRUB_VER", kPatch + "/GRUB_VER.old"); },
         {{"signed GRUB_VER", "missing"}, {"signed GRUB_VER.old", "not in the manifest"}}},
        {"VERSION replaced by another patch's, with its checksum list",
         [] {
             fs::copy_file("/tmp/other/VERSION", kPatch + "/VERSION", fs::copy_options::overwrite_existing);
             fs::copy_file("/tmp/other/checksum.kest", kPatch + "/checksum.kest", fs::copy_options::overwrite_existing);
         },
         {{"signed VERSION", "SHA-256 "}, {"signed checksum.kest", ""}}},
        {"a file replaced by a link to the same bytes",
         [] {
             fs::remove(kPatch + "/rd.gz");
             fs::create_symlink(kImages + "/rd.gz", kPatch + "/rd.gz");
         },
         {{"signed rd.gz", "a symbolic link, not a regular file"}}},
        {"the manifest edited",
         [&] {
             std::string edited = manifest;
             edited.replace(edited.find(" 70000 zImage"), 13, " 70001 zImage");
             write_file(kPatch + "/signature/manifest", edited);
         },
         {{"signature", "the manifest or the signature was changed"},
          {"manifest", "not checked: its signature does not verify"}}},
        {"the signature from another key",
         [] {
             fs::copy("/tmp/other/signature", kPatch + "/signature",
                      fs::copy_options::overwrite_existing | fs::copy_options::recursive);
         },
         {{"signature", "which is not trusted"}, {"manifest", "not checked"}}},
        {"a truncated signature",
         [] { fs::resize_file(kPatch + "/signature/manifest.sig", 40); },
         {{"signature", "manifest.sig is 40 bytes; an Ed25519 signature is 64"}, {"manifest", "not checked"}}},
        {"no signature",
         [] { fs::remove_all(kPatch + "/signature"); },
         {{"signature", "missing: the patch is not signed"}}},
    };
    for (const auto &c : cases) {
        fs::remove_all(kPatch);
        fs::copy(pristine, kPatch, fs::copy_options::recursive);
        c.tamper();
        const auto v = verify_trusting(pub(key));
        EXPECT_EQ(v.exit_code, 1) << c.what;
        auto f = failures(v);
        for (const auto &[check, reason] : c.reasons) {
            ASSERT_TRUE(f.count(check)) << c.what << ": " << check << " passes; " << ::testing::PrintToString(f);
            EXPECT_THAT(f[check], HasSubstr(reason)) << c.what;
            f.erase(check);
        }
        // Whatever else fails is the unsigned checks' own finding about the same damage.
        for (const auto &[check, reason] : f)
            EXPECT_TRUE(check.starts_with("file ") || check.starts_with("checksum ") || check == "trailer")
                << c.what << ": " << check << ": " << reason;
    }
    // Another patch's VERSION with its checksum list fools the CRC checks; only the signature sees it.
    fs::remove_all(kPatch);
    fs::copy(pristine, kPatch, fs::copy_options::recursive);
    fs::copy_file("/tmp/other/VERSION", kPatch + "/VERSION", fs::copy_options::overwrite_existing);
    fs::copy_file("/tmp/other/checksum.kest", kPatch + "/checksum.kest", fs::copy_options::overwrite_existing);
    EXPECT_EQ(verify().exit_code, 0);
}

TEST_F(SignedKestpatch, KeysRotateThroughTheTrustedDirectory)
{
    const std::string old_key = make_key("old"), new_key = make_key("new");
    const std::string trusted = "/tmp/trusted";
    kestsim::make_dirs(trusted);
    fs::copy_file(pub(old_key), trusted + "/old.pem");
    fs::copy_file(pub(new_key), trusted + "/new.pem");
    write_file(trusted + "/README", "not a key, not read\n");
    ASSERT_EQ(create_signed(old_key).exit_code, 0);
    fs::rename(kPatch, "/tmp/old-patch");
    ASSERT_EQ(create_signed(new_key).exit_code, 0);

    auto v = verify_trusting(trusted);
    EXPECT_EQ(v.exit_code, 0) << ::testing::PrintToString(failures(v));
    EXPECT_THAT(v.checks.at("signature").second, HasSubstr(trusted + "/new.pem"));
    auto old_patch = run(prog, {"verify", "/tmp/old-patch", "--trust", trusted});
    EXPECT_EQ(old_patch.exit_code, 0) << old_patch.out;
    EXPECT_THAT(old_patch.out, HasSubstr("made with the trusted key " + trusted + "/old.pem"));

    // The old key retired: its patches no longer verify.
    fs::remove(trusted + "/old.pem");
    old_patch = run(prog, {"verify", "/tmp/old-patch", "--trust", trusted});
    EXPECT_EQ(old_patch.exit_code, 1);
    EXPECT_THAT(old_patch.out, HasSubstr("does not verify with any of the 1 trusted keys"));
    EXPECT_EQ(verify_trusting(trusted).exit_code, 0);

    // Trusted keys that cannot be used stop before any check, with exit status 3.
    make_key("p256", {"EC", "-pkeyopt", "ec_paramgen_curve:P-256"});
    kestsim::make_dirs("/tmp/empty");
    write_file("/tmp/junk.pem", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
    const std::pair<std::string, std::string> unusable[] = {
        {"/tmp/empty", "/tmp/empty holds no trusted key (no *.pem file)"},
        {new_key, "is a private key: trust its public half"},
        {"/tmp/junk.pem", "the trusted key /tmp/junk.pem holds no PEM public key"},
        {keys + "/p256.pem", "is an EC key; a patch is signed with an Ed25519 key"},
        {"/tmp/none.pem", "cannot read the trusted key /tmp/none.pem: No such file or directory"},
    };
    for (const auto &[trust, message] : unusable) {
        auto r = run(prog, {"verify", kPatch, "--trust", trust, "--json"});
        EXPECT_EQ(r.exit_code, 3) << trust;
        EXPECT_THAT(r.err, HasSubstr(message)) << trust;
        EXPECT_EQ(r.out, "") << trust;
    }
}

TEST_F(SignedKestpatch, CreateRefusesAKeyItShouldNotUseAndLeavesNothingBehind)
{
    const std::string key = make_key("release");
    make_key("p256", {"EC", "-pkeyopt", "ec_paramgen_curve:P-256"});
    ASSERT_EQ(run("/usr/bin/openssl",
                  {"pkey", "-in", key, "-aes256", "-passout", "pass:secret", "-out", keys + "/locked.key"})
                  .exit_code,
              0);
    ::chmod((keys + "/locked.key").c_str(), 0600);
    struct Case {
        const char *what;
        std::function<void()> prepare;
        std::string key, message;
    } cases[] = {
        {"a key all may read", [&] { ::chmod(key.c_str(), 0644); }, key,
         "the signing key " + key +
             " is readable by others than its owner (mode 0644): a private key must be "
             "readable by its owner alone (chmod 600 " +
             key + ")"},
        {"a key its group may read", [&] { ::chmod(key.c_str(), 0640); }, key, "(mode 0640)"},
        {"a public key", [&] { ::chmod(pub(key).c_str(), 0600); }, pub(key), "holds no PEM private key"},
        {"a key of another type", [] {}, keys + "/p256.key", "is an EC key; kestpatch signs with Ed25519 keys"},
        {"a key with a passphrase", [] {}, keys + "/locked.key", "is protected by a passphrase"},
        {"no key", [] {}, "/tmp/none.key", "cannot read the signing key /tmp/none.key: No such file"},
        {"a link among the images", [] { fs::create_symlink("zImage", kImages + "/zImage.link"); }, key,
         "cannot sign the patch: zImage.link is a symbolic link"},
    };
    for (const auto &c : cases) {
        lay_out_inputs();
        ::chmod(key.c_str(), 0600);
        c.prepare();
        auto r = create_signed(c.key);
        EXPECT_EQ(r.exit_code, 1) << c.what;
        EXPECT_THAT(r.err, HasSubstr(c.message)) << c.what;
        EXPECT_FALSE(exists(kPatch)) << c.what;
        for (const auto &name : kestsim::list_dir("/tmp"))
            EXPECT_NE(name.rfind(".patch.", 0), 0u) << c.what << ": " << name;
    }
    fs::remove(kImages + "/zImage.link");
    ::chmod(key.c_str(), 0400);  // owner-only read is enough
    EXPECT_EQ(create_signed(key).exit_code, 0);
}
