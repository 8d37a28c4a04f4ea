#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <kestsim/testkit.h>

#include "core/updater.h"

using kestsim::exists;
using kestsim::make_dirs;
using kestsim::read_file;
using kestsim::write_file;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

namespace {

const char *const kResult = "/tmp/customized_reason";
const std::string kPatch = "/var/@autoupdate";

// The patch's explanation texts: HTML, and the two templates with their one "%s".
const char *const kStrings = R"(not_enough_version="Please update to <b>%s</b> first."
full_volume_desc="<b>A volume is nearly full.</b>"
ldap_with_kha_desc="Stop the LDAP server of the pair."
not_supported_pkg_for_kha="Remove <i>%s</i> from the pair."
block_new_kxm_dr_desc="Disaster recovery is running."
incompatible_desc="Incompatible packages:"
never_support_desc="Packages no longer supported:"
update_to_deskora3="Deskora will be updated."
update_to_deskora3_and_replace_cloud="Deskora will be updated and Syncharbor replaced."
must_read_description_short="Read this before you go on."
)";

constexpr uint64_t k100MiB = 104857600;
constexpr int kReported = updt::code(updt::ExitCode::precheck_reported);  // blocked, a warning, or no check

std::string version_file(int major, int minor, int build)
{
    return "majorversion=\"" + std::to_string(major) + "\"\nminorversion=\"" + std::to_string(minor) +
           "\"\nbuildphase=\"0\"\nproductversion=\"" + std::to_string(major) + "." + std::to_string(minor) +
           "\"\nbuildnumber=\"" + std::to_string(build) + "\"\n";
}

uint64_t available(const char *path)
{
    struct statfs s {};
    if (::statfs(path, &s) != 0) return 0;
    return static_cast<uint64_t>(s.f_bavail) * static_cast<uint64_t>(s.f_bsize);
}

}  // namespace

// updater -p as the upgrade machinery runs it, on an installed 7.2 system with a patch whose
// texts are in English.
class PreCheck : public kestsim::ApplianceTest {
protected:
    void SetUp() override
    {
        ApplianceTest::SetUp();
        if (IsSkipped()) return;
        make_dirs(kPatch + "/texts/enu");
        std::filesystem::copy_file(kestsim::bin_dir() + "/updater", kPatch + "/updater");
        write_file(kPatch + "/texts/enu/strings", kStrings);
        write_file(kPatch + "/VERSION", "unique=\"kxm_x86_64_ds1821p\"\n" + version_file(7, 2, 72806) +
                                            "extractsize=\"1024\"\npackageextractsize=\"1024\"\n"
                                            "indexdbextractsize=\"1024\"\nkesthdpackimgextractsize=\"1024\"\n");
        system(7, 2, 69057);
        factory("");
        make_dirs("/usr/kest/bin");
        write_file("/usr/kest/bin/kestpkg", "#!/bin/sh\necho \"$@\" >> /tmp/kestpkg.calls\nexit 1\n", 0755);
    }
    void TearDown() override
    {
        for (const char *v : {"/volume1", "/volume2"}) ::umount2(v, MNT_DETACH);
    }
    static void system(int major, int minor, int build, const std::string &extra = "")
    {
        write_file("/etc.defaults/VERSION", version_file(major, minor, build) + extra);
    }
    // The factory settings besides the model.
    static void factory(const std::string &extra)
    {
        write_file("/etc.defaults/kestinfo.conf", "unique=\"kxm_x86_64_ds1821p\"\n" + extra);
    }
    static void enable(const std::string &package)
    {
        make_dirs("/var/packages/" + package);
        write_file("/var/packages/" + package + "/enabled", "");
    }

    kestsim::RunResult precheck(const std::vector<std::string> &extra = {})
    {
        kestsim::RunOptions opts;
        opts.argv0 = kPatch + "/updater";
        opts.cwd = kPatch;
        std::vector<std::string> args{"-p"};
        args.insert(args.end(), extra.begin(), extra.end());
        return kestsim::run(kPatch + "/updater", args, opts);
    }
    // The result file's keys; empty when there is none.
    static std::map<std::string, std::string> result()
    {
        std::map<std::string, std::string> keys;
        std::string text = read_file(kResult).value_or("");
        for (size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
            std::string line = text.substr(start, nl - start);
            size_t eq = line.find('=');
            if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return keys;
    }
    static std::map<std::string, std::string> blocked(const std::string &reason)
    {
        return {{"can_continue", "no"}, {"reason", reason}};
    }
    static std::map<std::string, std::string> warned(const std::string &reason)
    {
        return {{"can_continue", "yes"}, {"leading_note", "Read this before you go on."}, {"reason", reason}};
    }
    bool logged(const std::string &text) { return log().find(text).has_value(); }

    // A volume: a tmpfs at `path` listed in the storage manager's table.
    static void mount_volume(const std::string &path, const std::string &size)
    {
        make_dirs(path);
        ASSERT_EQ(::mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()), 0) << path;
        std::string table = read_file("/run/keststorage/volumetab").value_or("");
        make_dirs("/run/keststorage");
        write_file("/run/keststorage/volumetab",
                   table + "/dev/md" + path.substr(7) + " " + path + " normal none loc-internal cnr-internal\n");
    }
    // Grows or shrinks the tmpfs at `path` so that exactly `bytes` are available.
    static void set_available(const std::string &path, uint64_t bytes)
    {
        struct statfs s {};
        ASSERT_EQ(::statfs(path.c_str(), &s), 0);
        const uint64_t size =
            static_cast<uint64_t>(s.f_blocks) * static_cast<uint64_t>(s.f_bsize) + bytes - available(path.c_str());
        ASSERT_EQ(::mount("tmpfs", path.c_str(), "tmpfs", MS_REMOUNT, ("size=" + std::to_string(size)).c_str()), 0);
        ASSERT_EQ(available(path.c_str()), bytes);
    }
};

TEST_F(PreCheck, NothingToReportLeavesTheLeadingNote)
{
    write_file(kResult, "can_continue=no\nreason=from an earlier run\nother=x\n");
    auto r = precheck();
    EXPECT_EQ(r.exit_code, 0) << ::testing::PrintToString(log().texts());
    EXPECT_EQ(read_file(kResult), "leading_note=Read this before you go on.\ncan_continue=yes\nreason=\n");
    EXPECT_FALSE(logged("Inform user or block update flow"));
    EXPECT_TRUE(logged("updater_util:")) << "the unit of the pre-check's lines";
}

TEST_F(PreCheck, AMissingStringsFileEndsTheRunWithoutAResult)
{
    write_file(kResult, "can_continue=no\n");
    auto r = precheck({"-l", "ger"});
    EXPECT_EQ(r.exit_code, kReported);
    EXPECT_FALSE(exists(kResult));
    EXPECT_THAT(log().find("Failed to get strings!")->text,
                HasSubstr("Failed to get strings! " + kPatch + "/texts/ger/strings[0x0700 updater_util:"));
}

TEST_F(PreCheck, LanguagesThatLeaveTheTextsDirectoryAreRefused)
{
    // "../.." would read /var/strings, outside the patch.
    write_file("/var/strings", "must_read_description_short=\"outside\"\n");
    for (const char *language : {"../..", "..", "../../etc"}) {
        SCOPED_TRACE(language);
        log().clear();
        auto r = precheck({"-l", language});
        EXPECT_EQ(r.exit_code, kReported);
        EXPECT_FALSE(exists(kResult));
        EXPECT_TRUE(logged("Refuse language")) << ::testing::PrintToString(log().texts());
    }
}

TEST_F(PreCheck, OldSystemsAreToldTheirMinimumVersion)
{
    struct Case {
        int major, minor, build;
        const char *os_name;  // "" for none
        const char *text;
    };
    const Case cases[] = {
        {6, 0, 7320, "", "Please update to <b>KXM 6.0-7321</b> first."},
        {5, 2, 5564, "", "Please update to <b>KXM 5.2-5565</b> first."},
        {5, 2, 5565, "XOS", "Please update to <b>XOS 6.0-7321</b> first."},
        {4, 2, 4000, "", "Please update to <b>KXM 4.3</b> first."},
        {4, 3, 7000, "", "Please update to <b>KXM 5.0</b> first."},
        {2, 0, 1000, "", "Please update to <b>KXM 2.1</b> first."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        system(c.major, c.minor, c.build);
        factory(*c.os_name ? std::string("os_name=\"") + c.os_name + "\"\n" : "");
        auto r = precheck();
        EXPECT_EQ(r.exit_code, kReported);
        EXPECT_EQ(result(), blocked(c.text));
    }
    EXPECT_TRUE(logged("orgKXMVersion=200"));
    EXPECT_TRUE(logged("Version not enough"));

    system(6, 0, 7321);
    EXPECT_EQ(precheck().exit_code, 0);
    EXPECT_EQ(result(), warned(""));
}

TEST_F(PreCheck, TemplatesAreFilledAsPlainText)
{
    system(6, 0, 7320);
    const std::pair<const char *, const char *> cases[] = {
        {"%s %n %s %x", "KXM 6.0-7321 %n %s %x"},  // only the first %s is filled; nothing else is a format
        {"Update first.", "Update first."},  // no %s: used as it stands
        {"%d%%%s", "%d%%KXM 6.0-7321"},
    };
    for (auto [templ, text] : cases) {
        SCOPED_TRACE(templ);
        write_file(kPatch + "/texts/enu/strings", std::string("not_enough_version=\"") + templ + "\"\n");
        auto r = precheck();
        EXPECT_EQ(r.exit_code, kReported) << r.err;
        EXPECT_EQ(result(), blocked(text));
    }
}

TEST_F(PreCheck, MissingTextsLeaveTheDecisionsAsTheyAre)
{
    write_file(kPatch + "/texts/enu/strings", "unrelated=\"x\"\n");
    // The version text is empty: the run goes on to the soft checks, which say "yes".
    system(6, 0, 7320);
    EXPECT_EQ(precheck().exit_code, 0);
    EXPECT_EQ(result(),
              (std::map<std::string, std::string>{{"can_continue", "yes"}, {"leading_note", ""}, {"reason", ""}}));
    EXPECT_THAT(log().find("Failed to find key")->text,
                MatchesRegex("updater_util:[0-9]+ Failed to find key \\[0x2000 .*"));

    // A soft warning with an empty text is still a warning.
    system(7, 2, 69057);
    enable("Voxhold");
    EXPECT_EQ(precheck().exit_code, kReported);
    EXPECT_EQ(result()["reason"], "<li style=\"list-style-position: inside;\">Voxhold</li><br>");

    // A hard block with an empty text still blocks.
    write_file("/etc/kestinfo.conf", "runsystemdr=\"yes\"\n");
    ::unlink("/tmp/.systemdr.not.running");  // the answer the earlier runs left
    EXPECT_EQ(precheck().exit_code, kReported);
    EXPECT_EQ(result(), blocked("<br>"));
}

TEST_F(PreCheck, NearlyFullVolumesWithIscsiLunsBlock)
{
    mount_volume("/volume1", "120m");
    make_dirs("/volume1/@iSCSITrg");
    write_file("/volume1/@iSCSITrg/iscsi_lun.conf", "[lun-1]\nsize=1\n");
    set_available("/volume1", k100MiB);
    EXPECT_EQ(precheck().exit_code, kReported);
    EXPECT_EQ(result(), blocked("<b>A volume is nearly full.</b><br>[/volume1]"));
    EXPECT_TRUE(logged("Out of free space for iSCSI LUN updater. root path: /volume1"));
    EXPECT_TRUE(logged("Failed to pass free volume space hard check for iSCSI LUN updater."));

    // One block more than 100 MiB (the smallest step the file system shows) does not block.
    set_available("/volume1", k100MiB + 4096);
    EXPECT_EQ(precheck().exit_code, 0);
    EXPECT_EQ(result(), warned(""));
}

TEST_F(PreCheck, OnlyLunConfigurationsWithASectionCount)
{
    mount_volume("/volume1", "8m");
    mount_volume("/volume2", "8m");
    make_dirs("/volume1/@iSCSITrg");
    write_file("/volume1/@iSCSITrg/iscsi_lun.conf", "no sections here\n");
    EXPECT_EQ(precheck().exit_code, 0);

    make_dirs("/volume2/@iSCSI/LUN");
    write_file("/volume2/@iSCSI/LUN/iscsi_lun.conf", "[old-lun]\n");
    EXPECT_EQ(precheck().exit_code, kReported);
    EXPECT_EQ(result(), blocked("<b>A volume is nearly full.</b><br>[/volume2]"));
}

TEST_F(PreCheck, DisasterRecoveryBlocksUnlessSkipped)
{
    write_file("/etc/kestinfo.conf", "runsystemdr=\"yes\"\n");
    EXPECT_EQ(precheck().exit_code, kReported);
    EXPECT_EQ(result(), blocked("Disaster recovery is running.<br>"));
    EXPECT_TRUE(logged("Failed to upgrade due to some reason in ZQDR."));

    write_file("/tmp/.skip_dr_upgrade_check", "");
    EXPECT_EQ(precheck().exit_code, 0);
    EXPECT_EQ(result(), warned(""));
}

TEST_F(PreCheck, PackagesTheNewVersionDoesNotSupportAreListed)
{
    enable("Voxhold");
    EXPECT_EQ(precheck().exit_code, kReported);
    EXPECT_EQ(result(),
              warned("Packages no longer supported:<li style=\"list-style-position: inside;\">Voxhold</li><br>"));
    EXPECT_TRUE(logged("Inform user or block update flow"));

    enable("Farvault");
    enable("Nimbrel");
    make_dirs("/var/packages/Quillpod");  // installed but not enabled
    EXPECT_EQ(precheck().exit_code, kReported);
    EXPECT_EQ(result()["reason"], "Incompatible packages:<li style=\"list-style-position: inside;\">Nimbrel</li><br>"
                                  "Packages no longer supported:<li style=\"list-style-position: inside;\">Voxhold</li>"
                                  "<li style=\"list-style-position: inside;\">Far Vault</li><br>");
}

TEST_F(PreCheck, TheDocumentSuiteAndAFullVolumeWarn)
{
    make_dirs("/var/packages/Ledgerly");
    const std::pair<const char *, const char *> versions[] = {{"2.3.1", "Deskora will be updated.<br>"},
                                                              {"1", "Deskora will be updated.<br>"},
                                                              {"3.0", ""},
                                                              {"0.9", ""},
                                                              {"", ""}};
    for (auto [version, reason] : versions) {
        SCOPED_TRACE(version);
        write_file("/var/packages/Ledgerly/INFO", std::string("version=\"") + version + "\"\n");
        EXPECT_EQ(precheck().exit_code, *reason ? kReported : 0);
        EXPECT_EQ(result(), warned(reason));
    }
    make_dirs("/var/packages/Syncharbor");
    write_file("/var/packages/Syncharbor/INFO", "version=\"1.0\"\n");
    write_file("/var/packages/Ledgerly/INFO", "version=\"2.3.1\"\n");
    EXPECT_EQ(precheck().exit_code, kReported);
    EXPECT_EQ(result(), warned("Deskora will be updated and Syncharbor replaced.<br>"));

    // The packages need 2 x 1024 KB on an internal volume.
    mount_volume("/volume1", "1m");
    EXPECT_EQ(precheck().exit_code, kReported);
    EXPECT_EQ(result()["reason"],
              "<b>A volume is nearly full.</b><br>Deskora will be updated and Syncharbor replaced.<br>");
    EXPECT_TRUE(logged("[CheckPackageSizeFullVolume] Find [1] internal volume, external volume count= [0]"));
    EXPECT_TRUE(logged("CheckPackageSizeFullVolume, err=-1"));

    mount_volume("/volume2", "4m");
    log().clear();
    ::unlink("/var/packages/Ledgerly/INFO");
    EXPECT_EQ(precheck().exit_code, 0);
    EXPECT_TRUE(logged("CheckPackageSizeFullVolume, err=0"));
}

TEST_F(PreCheck, AnUnwritableResultFileIsLoggedAndChangesNothing)
{
    // /tmp read-only: the result file cannot be made.
    ASSERT_EQ(::mount("/tmp", "/tmp", nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(::mount(nullptr, "/tmp", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    enable("Voxhold");
    EXPECT_EQ(precheck().exit_code, kReported);
    ::umount("/tmp");
    EXPECT_FALSE(exists(kResult));
    EXPECT_THAT(log().find("Failed to set key value")->text,
                MatchesRegex("updater_util:[0-9]+ Failed to set key value \\[0x0900 .*"));
}

TEST_F(PreCheck, VirtualInstancesAskTheirHostFirst)
{
    factory("kestbios=\"skyvex\"\n");
    write_file("/usr/kest/bin/kestvkxmtool",
               "#!/bin/sh\n[ \"$1\" = --host-kxm-version-get ] && cat /tmp/host.answer\n"
               "[ \"$1\" = --host-virtualization-package-version-get ] && cat /tmp/package.answer\nexit 0\n",
               0755);
    const char *const fits = R"({"buildnumber":7300,"smallfixnumber":0})";
    struct Case {
        const char *host, *package;
        int code;
    };
    const Case cases[] = {{R"({"buildnumber":7000,"smallfixnumber":0})", "", updt::code(updt::ExitCode::host_too_old)},
                          {fits, R"({"version":"1.1.9-9999"})", updt::code(updt::ExitCode::host_package_too_old)},
                          {"not json", "", updt::code(updt::ExitCode::host_unreachable)},
                          {fits, R"({"version":"1.2.0-7405"})", updt::code(updt::ExitCode::ok)}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        write_file("/tmp/host.answer", c.host);
        write_file("/tmp/package.answer", c.package);
        EXPECT_EQ(precheck().exit_code, c.code);
        EXPECT_EQ(exists(kResult), c.code == 0);
    }
    EXPECT_TRUE(logged("vkxm related check fail."));
}

TEST_F(PreCheck, ThePassiveNodeOfAPairChecksNothing)
{
    write_file("/tmp/.ha.running", "");
    write_file("/etc/kestinfo.conf", "runsystemdr=\"yes\"\n");  // would block
    EXPECT_EQ(precheck().exit_code, 0);
    EXPECT_FALSE(exists(kResult));

    write_file("/tmp/ha_role_active", "");
    EXPECT_EQ(precheck().exit_code, kReported);
    EXPECT_EQ(result(), blocked("Disaster recovery is running.<br>"));
}

TEST_F(PreCheck, TheActiveNodeOfAPairChecksLdapAndConflictingPackages)
{
    make_dirs("/usr/kest/etc/kestservice.d");
    write_file("/usr/kest/etc/kestservice.d/ldap-server.cfg",
               R"({"auto_start":"yes","init_job_map":{"upstart":["j"]}})");
    system(7, 2, 15016);
    // Without a pair neither matters.
    EXPECT_EQ(precheck().exit_code, 0);
    EXPECT_FALSE(exists("/tmp/kestpkg.calls"));

    ::unlink("/tmp/.ha.not.running");
    write_file("/tmp/.ha.running", "");
    write_file("/tmp/ha_role_active", "");
    EXPECT_EQ(precheck().exit_code, kReported);
    EXPECT_EQ(result(), blocked("Stop the LDAP server of the pair.<br>"));
    EXPECT_TRUE(logged("Failed to check ldap server enable state."));

    system(7, 2, 15017);
    EXPECT_EQ(precheck().exit_code, 0);
    EXPECT_EQ(read_file("/tmp/kestpkg.calls"), "version Brimstore\n");

    write_file("/usr/kest/bin/kestpkg", "#!/bin/sh\nexit 0\n", 0755);  // installed
    EXPECT_EQ(precheck().exit_code, kReported);
    EXPECT_EQ(result(), blocked("Remove <i>Brimstore</i> from the pair."));
    EXPECT_TRUE(logged("Failed to check if any conflict pkg exists."));
}
