#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <string>

#include <kestsim/testkit.h>

#include "core/updater.h"

using kestsim::read_file;
using kestsim::write_file;
using ::testing::MatchesRegex;

namespace {

const char *const kSystemVersion =
    "majorversion=\"7\"\nminorversion=\"2\"\nbuildphase=\"GM\"\nproductversion=\"7.2.1\"\nbuildnumber=\"69057\"\n";
const char *const kPatchVersion =
    "unique=\"kxm_x86_64_rs1221\"\nmajorversion=\"7\"\nminorversion=\"2\"\nbuildphase=\"3\"\n"
    "productversion=\"7.2.2\"\nbuildnumber=\"72806\"\nextractsize=\"1048576\"\npackageextractsize=\"2048\"\n"
    "indexdbextractsize=\"4096\"\nkesthdpackimgextractsize=\"512\"\n";

std::string without(std::string text, const std::string &key)
{
    size_t at = text.find(key + "=");
    text.erase(at, text.find('\n', at) - at + 1);
    return text;
}

}  // namespace

class VersionRecords : public kestsim::ApplianceTest {
protected:
    void system(const std::string &version, const std::string &kestinfo = "unique=\"kxm_x86_64_rs1221\"\n",
                const std::string &root = "")
    {
        kestsim::make_dirs(root + "/etc.defaults");
        write_file(root + "/etc.defaults/VERSION", version);
        write_file(root + "/etc.defaults/kestinfo.conf", kestinfo);
    }
    void patch(const std::string &version, mode_t mode = 0644)
    {
        kestsim::make_dirs("/volume1/patch");
        write_file("/volume1/patch/VERSION", version, mode);
    }
};

TEST_F(VersionRecords, ReadsAnInstalledSystem)
{
    system(kSystemVersion, "unique=\"kxm_x86_64_rs1221\"\nos_name=\"KXMx\"\n", "/tmpRoot");
    UPDT_SYSTEM_INFO info{};
    int err = 0;
    ASSERT_EQ(UPDTGetSystemInfo("/tmpRoot", &info, &err), 0);
    EXPECT_EQ(info.major, 7);
    EXPECT_EQ(info.minor, 2);
    EXPECT_EQ(info.version, 702);
    EXPECT_EQ(info.buildNumber, 69057);
    EXPECT_EQ(info.buildPhase, 0);  // "GM" is not a number
    EXPECT_STREQ(info.productVersion, "7.2.1");
    EXPECT_STREQ(info.unique, "kxm_x86_64_rs1221");
    EXPECT_STREQ(info.osName, "KXMx");

    UPDT_SYSTEM_INFO plain{};
    system("majorversion=\"6\"\nminorversion=\"102\"\nbuildphase=\"0\"\nbuildnumber=\"25556\"\n");
    ASSERT_EQ(UPDTGetSystemInfo("/", &plain, &err), 0);
    EXPECT_EQ(plain.version, 602);
    EXPECT_STREQ(plain.osName, "KXM");
    EXPECT_STREQ(plain.productVersion, "");
}

struct SystemFault {
    const char *name;
    std::string version, kestinfo;
    int err;
    const char *log;
};

class SystemInfoFaults : public VersionRecords, public ::testing::WithParamInterface<SystemFault> {};

TEST_P(SystemInfoFaults, GiveTheirCodeAndLine)
{
    system(GetParam().version, GetParam().kestinfo);
    UPDT_SYSTEM_INFO info{};
    int err = 0;
    EXPECT_EQ(UPDTGetSystemInfo("/", &info, &err), -1);
    EXPECT_EQ(err, GetParam().err);
    auto line = log().find(GetParam().log);
    ASSERT_TRUE(line) << ::testing::PrintToString(log().texts());
    EXPECT_THAT(line->text, MatchesRegex("updater_util:[0-9]+ .*"));
}

const std::string kUnique = "unique=\"kxm\"\n";
INSTANTIATE_TEST_SUITE_P(
    Cases, SystemInfoFaults,
    ::testing::Values(
        SystemFault{"NoUnique", kSystemVersion, "os_name=\"KXM\"\n", 8,
                    "fail to read company in ///etc.defaults/kestinfo.conf"},
        SystemFault{"NoMajor", without(kSystemVersion, "majorversion"), kUnique, 6,
                    "fail to read major version in ///etc.defaults/VERSION"},
        SystemFault{"NoMinor", without(kSystemVersion, "minorversion"), kUnique, 6,
                    "fail to read minor version in ///etc.defaults/VERSION"},
        SystemFault{"NoPhase", without(kSystemVersion, "buildphase"), kUnique, 6,
                    "fail to read buildphase in ///etc.defaults/VERSION"},
        SystemFault{"NoBuild", without(kSystemVersion, "buildnumber"), kUnique, 6,
                    "fail to read buildnumber in ///etc.defaults/VERSION"},
        SystemFault{"BuildZero", "majorversion=\"7\"\nminorversion=\"2\"\nbuildphase=\"0\"\nbuildnumber=\"x1\"\n",
                    kUnique, 6, "bad buildnumber or version of system in [/]: x1, 7, 2"},
        // A sign is no digit: signed numbers read as 0.
        SystemFault{"NegativeBuild", "majorversion=\"7\"\nminorversion=\"2\"\nbuildphase=\"0\"\nbuildnumber=\"-5\"\n",
                    kUnique, 6, "bad buildnumber or version of system in [/]: -5, 7, 2"},
        SystemFault{"SignedMajor", "majorversion=\"+7\"\nminorversion=\"2\"\nbuildphase=\"0\"\nbuildnumber=\"5\"\n",
                    kUnique, 6, "bad buildnumber or version of system in [/]: 5, +7, 2"},
        SystemFault{"VersionTooSmall", "majorversion=\"0\"\nminorversion=\"99\"\nbuildphase=\"0\"\nbuildnumber=\"5\"\n",
                    kUnique, 6, "bad buildnumber or version of system in [/]: 5, 0, 99"},
        SystemFault{"ProductVersionTooLongStillFailsLater",
                    "majorversion=\"7\"\nminorversion=\"2\"\nbuildphase=\"0\"\nproductversion=\"" +
                        std::string(40, '9') + "\"\n",
                    kUnique, 6, "fail to read porduct version in ///etc.defaults/VERSION"}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(VersionRecords, ReadsAPatch)
{
    patch(kPatchVersion);
    UPDT_PATCH_INFO info{};
    int err = 0;
    ASSERT_EQ(UPDTGetPatchInfo("/volume1/patch", &info, &err), 0);
    EXPECT_STREQ(info.unique, "kxm_x86_64_rs1221");
    EXPECT_STREQ(info.productVersion, "7.2.2");
    EXPECT_EQ(info.version, 702);
    EXPECT_EQ(info.buildPhase, 3);
    EXPECT_EQ(info.buildNumber, 72806);
    EXPECT_EQ(info.extractSize, 1048576);
    EXPECT_EQ(info.packageExtractSize, 2048);
    EXPECT_EQ(info.indexdbExtractSize, 4096);
    EXPECT_EQ(info.hdpackImgExtractSize, 512);

    // Sizes and numbers are leading decimal digits: a sign is no digit.
    std::string signed_sizes = without(without(kPatchVersion, "extractsize"), "buildphase");
    patch(signed_sizes + "extractsize=\"-1048576\"\nbuildphase=\"+3\"\n");
    info = {};
    ASSERT_EQ(UPDTGetPatchInfo("/volume1/patch", &info, &err), 0);
    EXPECT_EQ(info.extractSize, 0);
    EXPECT_EQ(info.buildPhase, 0);
}

struct PatchFault {
    const char *name;
    std::string version;
    mode_t mode;
    int err;
    const char *log;  // "" when the failure logs nothing
};

class PatchInfoFaults : public VersionRecords, public ::testing::WithParamInterface<PatchFault> {};

TEST_P(PatchInfoFaults, GiveTheirCodeAndLine)
{
    patch(GetParam().version, GetParam().mode);
    UPDT_PATCH_INFO info{};
    int err = 0;
    EXPECT_EQ(UPDTGetPatchInfo("/volume1/patch", &info, &err), -1);
    EXPECT_EQ(err, GetParam().err);
    if (*GetParam().log) {
        auto line = log().find(GetParam().log);
        ASSERT_TRUE(line) << ::testing::PrintToString(log().texts());
        EXPECT_THAT(line->text, MatchesRegex("updater_util:[0-9]+ .*"));
    } else {
        EXPECT_TRUE(log().texts().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PatchInfoFaults,
    ::testing::Values(
        PatchFault{"Empty", "", 0644, 7, "the file [/volume1/patch/VERSION]"},
        PatchFault{"WriteOnly", kPatchVersion, 0200, 7, "the file [/volume1/patch/VERSION]"},
        PatchFault{"NoUnique", without(kPatchVersion, "unique"), 0644, 9, ""},
        PatchFault{"NoMajor", without(kPatchVersion, "majorversion"), 0644, 7, "Fail to read new major version"},
        PatchFault{"NoMinor", without(kPatchVersion, "minorversion"), 0644, 7, "Fail to read new minor version"},
        PatchFault{"NoPhase", without(kPatchVersion, "buildphase"), 0644, 7, "Fail to read new build phase"},
        PatchFault{"NoBuild", without(kPatchVersion, "buildnumber"), 0644, 7, "Fail to read new build number"},
        PatchFault{"NoExtract", without(kPatchVersion, "extractsize"), 0644, 7, "Fail to get patch size"},
        PatchFault{"NoPackage", without(kPatchVersion, "packageextractsize"), 0644, 7, "Fail to get package size"},
        PatchFault{"NoIndexdb", without(kPatchVersion, "indexdbextractsize"), 0644, 7, "Fail to get indexdb size"},
        PatchFault{"NoHdpack", without(kPatchVersion, "kesthdpackimgextractsize"), 0644, 7,
                   "Fail to get kesthdpack size"},
        PatchFault{"NegativeBuild", without(kPatchVersion, "buildnumber") + "buildnumber=\"-5\"\n", 0644, 7,
                   "bad buildnumber or version of patch in [/volume1/patch/VERSION]: -5, 7, 2"},
        PatchFault{"BadBuild", without(kPatchVersion, "buildnumber") + "buildnumber=\"0\"\n", 0644, 7,
                   "bad buildnumber or version of patch in [/volume1/patch/VERSION]: 0, 7, 2"}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(VersionRecords, MissingPatchDirectoryAndBadParameters)
{
    UPDT_PATCH_INFO info{};
    UPDT_SYSTEM_INFO sys{};
    int err = 0;
    EXPECT_EQ(UPDTGetPatchInfo("/volume1/none", &info, &err), -1);
    EXPECT_EQ(err, 7);
    err = 0;
    EXPECT_EQ(UPDTGetPatchInfo("/volume1/none", nullptr, &err), -1);
    EXPECT_EQ(UPDTGetSystemInfo("/", &sys, nullptr), -1);
    EXPECT_EQ(UPDTCheckUpgradePath(&sys, nullptr, 0, 0, &err), -1);
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(log().find("bad parameters"));
}

// The upgrade-path rule, case by case.
struct PathCase {
    const char *name;
    int sys_major, sys_minor, sys_build, patch_major, patch_build;
    int network, same;
    int err;  // 0: allowed
    const char *message;  // the minimum-version message, when refused with 20
};

class UpgradePath : public kestsim::ApplianceTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(UpgradePath, Rule)
{
    const PathCase &c = GetParam();
    UPDT_SYSTEM_INFO sys{};
    sys.major = c.sys_major;
    sys.minor = c.sys_minor;
    sys.version = c.sys_major * 100 + c.sys_minor % 100;
    sys.buildNumber = c.sys_build;
    UPDT_PATCH_INFO patch{};
    patch.major = c.patch_major;
    patch.buildNumber = c.patch_build;
    std::snprintf(patch.productVersion, sizeof patch.productVersion, "7.2.2");
    int err = 0;
    EXPECT_EQ(UPDTCheckUpgradePath(&sys, &patch, c.network, c.same, &err), c.err ? -1 : 0);
    EXPECT_EQ(err, c.err);
    if (c.message) {
        EXPECT_EQ(read_file(UPDT_MESSAGE_FILE), std::string("extramsg=\"") + c.message + "\"\n");
        EXPECT_TRUE(log().find("orgKXMVersion=" + std::to_string(sys.version)));
    } else {
        EXPECT_FALSE(kestsim::exists(UPDT_MESSAGE_FILE));
    }
    if (c.err == 0 || c.err == 10) {
        auto line = log().find("orgBuildNumber = ");
        ASSERT_TRUE(line);
        EXPECT_THAT(line->text, MatchesRegex("updater:[0-9]+ orgBuildNumber = [0-9]+, newBuildNumber=[0-9]+"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpgradePath,
    ::testing::Values(PathCase{"Newer", 7, 2, 69057, 7, 72806, 0, 0, 0, nullptr},
                      PathCase{"SameBuildRefused", 7, 2, 72806, 7, 72806, 0, 0, 10, nullptr},
                      PathCase{"SameBuildInTheInstaller", 7, 2, 72806, 7, 72806, 1, 0, 0, nullptr},
                      PathCase{"SameBuildAllowed", 7, 2, 72806, 7, 72806, 0, 1, 0, nullptr},
                      PathCase{"OlderRefusedEvenInTheInstaller", 7, 2, 72806, 7, 72805, 1, 1, 10, nullptr},
                      PathCase{"Build7320", 6, 2, 7320, 7, 72806, 0, 0, 20, "Please upgrade to KXM 6.0-7321 first."},
                      PathCase{"Build7321", 6, 2, 7321, 7, 72806, 0, 0, 0, nullptr},
                      PathCase{"InstallerSkipsTheTable", 5, 2, 7000, 7, 72806, 1, 0, 0, nullptr},
                      PathCase{"Version200", 2, 0, 1000, 7, 72806, 0, 0, 20, "Please upgrade to KXM 2.1 first."},
                      PathCase{"Version402", 4, 2, 3000, 7, 72806, 0, 0, 20, "Please upgrade to KXM 4.3 first."},
                      PathCase{"Version403", 4, 3, 7000, 7, 72806, 0, 0, 20, "Please upgrade to KXM 5.0 first."},
                      PathCase{"Build5564", 5, 2, 5564, 7, 72806, 0, 0, 20, "Please upgrade to KXM 5.2-5565 first."},
                      PathCase{"Build5565", 5, 2, 5565, 7, 72806, 0, 0, 20, "Please upgrade to KXM 6.0-7321 first."},
                      PathCase{"SystemMajor1", 1, 9, 80000, 7, 90000, 0, 0, 13, nullptr},
                      PathCase{"PatchMajor1", 7, 2, 69057, 1, 90000, 1, 1, 13, nullptr}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(VersionRecords, AllowedUpgradeIsWrittenToTheUpdateLog)
{
    UPDT_SYSTEM_INFO sys{};
    sys.major = 7;
    sys.minor = 1;
    sys.version = 701;
    sys.buildPhase = 0;
    sys.buildNumber = 42962;
    UPDT_PATCH_INFO patch{};
    patch.major = 7;
    patch.buildNumber = 72806;
    std::snprintf(patch.productVersion, sizeof patch.productVersion, "7.2.2");
    int err = 0;
    ASSERT_EQ(UPDTCheckUpgradePath(&sys, &patch, 0, 0, &err), 0);
    std::snprintf(sys.productVersion, sizeof sys.productVersion, "7.1.1");
    ASSERT_EQ(UPDTCheckUpgradePath(&sys, &patch, 0, 0, &err), 0);
    auto text = read_file(UPDT_UPDATE_LOG);
    ASSERT_TRUE(text);
    EXPECT_THAT(
        *text,
        MatchesRegex("[0-9/]{10} [0-9:]{8}\tUpgrade from version 7\\.1\\.0\\.42962 to version 7\\.2\\.2\\.72806\n"
                     "[0-9/]{10} [0-9:]{8}\tUpgrade from version 7\\.1\\.1\\.42962 to version 7\\.2\\.2\\.72806\n"));
}

TEST_F(VersionRecords, AMessageThatCannotBeStoredIsLoggedAndTheCodeStands)
{
    // /tmp read-only: the message file cannot be made.
    ASSERT_EQ(::mount("/tmp", "/tmp", nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(::mount(nullptr, "/tmp", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    UPDT_SYSTEM_INFO sys{};
    sys.major = 6;
    sys.version = 602;
    sys.buildNumber = 7000;
    UPDT_PATCH_INFO patch{};
    patch.major = 7;
    patch.buildNumber = 72806;
    int err = 0;
    EXPECT_EQ(UPDTCheckUpgradePath(&sys, &patch, 0, 0, &err), -1);
    ::umount("/tmp");
    EXPECT_EQ(err, 20);
    auto line = log().find("Failed to KLIBCFileSetKeyValue");
    ASSERT_TRUE(line);
    EXPECT_THAT(line->text, MatchesRegex("updater:[0-9]+ Failed to KLIBCFileSetKeyValue\\[0x0900 [a-z_]+:[0-9]+\\]"));
}
