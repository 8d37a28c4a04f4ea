#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <kest/sdk.h>
#include <kestsim/lists.h>
#include <kestsim/testkit.h>

using kestsim::exists;
using kestsim::read_file;
using kestsim::write_file;
using ::testing::ElementsAre;

namespace {

const std::string kBase = KLIBC_SERVICE_BASE_DIR;
const std::string kOverride = KLIBC_SERVICE_OVERRIDE_DIR;
const std::string kRuntime = KLIBC_SERVICE_RUNTIME_DIR;

const char *const kValid = R"({
  "service_name": "nfs",
  "auto_start": "yes",
  "required_resource": {"volume": ["volA", "volB"], "custom": ["c1"]},
  "init_job_map": {"upstart": ["nfs-server"], "sysv": ["nfs.sh"]},
  "required_kestservice": ["rpcbind"]
})";

}  // namespace

class ServiceCfg : public kestsim::ApplianceTest {
protected:
    void SetUp() override
    {
        ApplianceTest::SetUp();
        if (IsSkipped()) return;
        kestsim::make_dirs(kBase);
    }
    static void base(const std::string &name, const std::string &json)
    {
        write_file(kBase + "/" + name + ".cfg", json);
    }
};

struct SchemaCase {
    const char *name;
    const char *json;
    const char *log;  // nullptr: valid
};

class ServiceSchema : public ServiceCfg, public ::testing::WithParamInterface<SchemaCase> {};

TEST_P(ServiceSchema, Validate)
{
    const std::string path = kBase + "/x.cfg";
    write_file(path, GetParam().json);
    if (!GetParam().log) {
        EXPECT_EQ(KLIBCServiceCfgValidate(path.c_str()), 0);
        return;
    }
    EXPECT_EQ(KLIBCServiceCfgValidate(path.c_str()), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_FORMAT);
    EXPECT_TRUE(log().find(GetParam().log)) << ::testing::PrintToString(log().texts());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceSchema,
    ::testing::Values(
        SchemaCase{"Valid", kValid, nullptr},
        SchemaCase{"NoRequiredResource", R"({"auto_start":"no","init_job_map":{"upstart":["j"]}})", nullptr},
        SchemaCase{"NoAutoStart", R"({"init_job_map":{"upstart":["j"]}})", "required key [auto_start] not exist"},
        SchemaCase{"NoInitJobMap", R"({"auto_start":"yes"})", "required key [init_job_map] not exist"},
        SchemaCase{"EmptyUpstart", R"({"auto_start":"yes","init_job_map":{"upstart":[]}})",
                   "[upstart] json array is empty"},
        SchemaCase{"SysvString", R"({"auto_start":"yes","init_job_map":{"upstart":["j"],"sysv":"s"}})",
                   "[sysv] json type is not correct"},
        SchemaCase{"ParentNotObject",
                   R"({"auto_start":"yes","init_job_map":{"upstart":["j"]},"required_resource":[1]})",
                   "[required_resource] is not a json type object"},
        SchemaCase{"NotJson", "{auto_start: yes", "is not a json format file."},
        SchemaCase{"Array", "[1, 2]", "required key [auto_start] not exist"}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(ServiceCfg, ValidateArguments)
{
    EXPECT_EQ(KLIBCServiceCfgValidate(nullptr), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);
    EXPECT_EQ(KLIBCServiceCfgValidate("/none.cfg"), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_NO_SUCH_FILE);
    EXPECT_TRUE(log().find("CheckFromat") == std::nullopt);
}

TEST_F(ServiceCfg, EnumMovesBrokenFilesAside)
{
    base("a", kValid);
    base("b", "{ not json");
    write_file(kBase + "/c.txt", kValid);
    kestsim::OwnedList paths;
    ASSERT_EQ(KLIBCServiceCfgEnum(&paths.l), 0);
    EXPECT_THAT(paths.items(), ElementsAre(kBase + "/a.cfg"));
    EXPECT_FALSE(exists(kBase + "/b.cfg"));
    EXPECT_EQ(read_file(kBase + "/error/b.cfg"), "{ not json");
    EXPECT_TRUE(exists(kBase + "/c.txt"));

    base("nfs", kValid);
    kestsim::OwnedList names;
    ASSERT_EQ(KLIBCServiceEnum(&names.l), 0);
    EXPECT_THAT(names.items(), ::testing::UnorderedElementsAre("a", "nfs"));
}

TEST_F(ServiceCfg, LayersMergeShallowly)
{
    base("nfs", kValid);
    kestsim::make_dirs(kOverride);
    kestsim::make_dirs(kRuntime);
    write_file(kOverride + "/nfs.cfg", R"({"required_resource": {"volume": ["volB", "volC"]}, "auto_start": "no"})");
    kestsim::OwnedList vols;
    EXPECT_EQ(KLIBCServiceCfgConfigInfoGet("nfs", KLIBC_SERVICE_INFO_VOLUME, &vols.l), 2);
    EXPECT_THAT(vols.items(), ElementsAre("volB", "volC"));
    int key = 0;
    ASSERT_EQ(KLIBCServiceCfgServiceRunkeyGet("nfs", &key), 0);
    EXPECT_EQ(key, KLIBC_SERVICE_RUNKEY_MANUAL);
    EXPECT_FALSE(KLIBCServiceIsEnabled("nfs"));

    write_file(kOverride + "/nfs.cfg", "{}");
    write_file(kRuntime + "/nfs.cfg", R"({"pause": "YES"})");
    ASSERT_EQ(KLIBCServiceCfgServiceRunkeyGet("nfs", &key), 0);
    EXPECT_EQ(key, KLIBC_SERVICE_RUNKEY_PAUSED);
    EXPECT_TRUE(KLIBCServiceIsEnabled("nfs"));
    write_file(kRuntime + "/nfs.cfg", R"({"auto_start": "maybe"})");
    EXPECT_EQ(KLIBCServiceCfgServiceRunkeyGet("nfs", &key), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_FORMAT);
    EXPECT_FALSE(KLIBCServiceIsEnabled("nfs"));
    write_file(kRuntime + "/nfs.cfg", "{}");
    ASSERT_EQ(KLIBCServiceCfgServiceRunkeyGet("nfs", &key), 0);
    EXPECT_EQ(key, KLIBC_SERVICE_RUNKEY_AUTO);

    kestsim::OwnedList jobs;
    EXPECT_EQ(KLIBCServiceCfgConfigInfoGet("nfs", KLIBC_SERVICE_INFO_UPSTART | KLIBC_SERVICE_INFO_SYSV, &jobs.l), 2);
    EXPECT_THAT(jobs.items(), ElementsAre("nfs-server", "nfs.sh"));
}

TEST_F(ServiceCfg, BrokenLayersAreIgnoredOrRemoved)
{
    base("nfs", kValid);
    kestsim::make_dirs(kOverride);
    kestsim::make_dirs(kRuntime);
    write_file(kOverride + "/nfs.cfg", "{ broken");  // does not parse: ignored
    write_file(kRuntime + "/nfs.cfg", "[\"not an object\"]");  // not an object: removed
    char name[16];
    EXPECT_EQ(KLIBCServiceCfgStringValueGet("nfs", "service_name", name, sizeof name), 1);
    EXPECT_STREQ(name, "nfs");
    EXPECT_TRUE(exists(kOverride + "/nfs.cfg"));
    EXPECT_FALSE(exists(kRuntime + "/nfs.cfg"));
    EXPECT_TRUE(log().find("Incorrect object format on service [nfs] type [2] config, remove file"));

    base("bad", "{\"auto_start\": \"yes\"}");
    EXPECT_EQ(KLIBCServiceCfgRootObjectGet("bad"), nullptr);
    EXPECT_TRUE(log().find("Failed to validate service file [/usr/kest/etc/kestservice.d/bad.cfg]"));
    EXPECT_EQ(KLIBCServiceCfgRootObjectGet("missing"), nullptr);
    EXPECT_TRUE(log().find("Fail to get config for service [missing]"));
}

// An override or runtime file that does not parse is ignored while reading, but it is the
// administrator's text: before its level is written afresh it goes into the error directory.
TEST_F(ServiceCfg, BrokenLayersAreKeptInTheErrorDirectory)
{
    base("nfs", kValid);
    base("smb", kValid);
    kestsim::make_dirs(kOverride);
    kestsim::make_dirs(kRuntime);
    const std::string truncated = "{\"auto_start\": \"no\", \"required_kestservice\": [\"rpcbind\", \"lo";
    write_file(kOverride + "/nfs.cfg", truncated);
    SzList *values = KLIBCSzListAlloc(0);
    KLIBCSzListAppend(&values, "a");
    ASSERT_EQ(KLIBCServiceCfgConfigInfoSet("nfs", KLIBC_SERVICE_INFO_REQUIRED, values), 0);
    EXPECT_EQ(read_file(kBase + "/error/nfs.cfg"), truncated);
    EXPECT_EQ(read_file(kOverride + "/nfs.cfg"), "{\n  \"required_kestservice\":[\n    \"a\"\n  ]\n}");
    EXPECT_TRUE(log().find("Move broken file [" + kOverride + "/nfs.cfg] to [" + kBase + "/error/nfs.cfg]"))
        << ::testing::PrintToString(log().texts());

    // A second broken file of the same name does not replace the first one kept there.
    write_file(kRuntime + "/nfs.cfg", "{ broken runtime");
    ASSERT_EQ(KLIBCServiceCfgConfigInfoSet("nfs", KLIBC_SERVICE_INFO_CUSTOM, values), 0);
    EXPECT_EQ(read_file(kBase + "/error/nfs.cfg"), truncated);
    EXPECT_EQ(read_file(kBase + "/error/nfs.cfg.1"), "{ broken runtime");
    KLIBCSzListFree(values);

    // A layer that is not an object is taken out of use on reading, and kept too.
    write_file(kRuntime + "/smb.cfg", "[\"not an object\"]");
    char name[16];
    EXPECT_EQ(KLIBCServiceCfgStringValueGet("smb", "service_name", name, sizeof name), 1);
    EXPECT_FALSE(exists(kRuntime + "/smb.cfg"));
    EXPECT_EQ(read_file(kBase + "/error/smb.cfg"), "[\"not an object\"]");
}

TEST_F(ServiceCfg, StringValuesAndPackages)
{
    base("pkg", R"({"auto_start":"yes","init_job_map":{"upstart":["j"]},"is_package":"yes","n":1})");
    base("other", R"({"auto_start":"yes","init_job_map":{"upstart":["j"]},"is_package":"Yes"})");
    char buf[4];
    EXPECT_EQ(KLIBCServiceCfgStringValueGet("pkg", "is_package", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "yes");
    EXPECT_EQ(KLIBCServiceCfgStringValueGet("pkg", "auto_start", buf, 2), 1);  // cut to the buffer
    EXPECT_STREQ(buf, "y");
    EXPECT_EQ(KLIBCServiceCfgStringValueGet("pkg", "absent", buf, sizeof buf), 0);
    EXPECT_EQ(KLIBCServiceCfgStringValueGet("pkg", "n", buf, sizeof buf), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_FORMAT);
    EXPECT_TRUE(KLIBCServiceIsPackage("pkg"));
    EXPECT_FALSE(KLIBCServiceIsPackage("other"));
    EXPECT_FALSE(KLIBCServiceIsPackage(nullptr));
}

TEST_F(ServiceCfg, SetWritesTheOverrideOrRuntimeLayer)
{
    base("nfs", kValid);
    ASSERT_FALSE(exists(kOverride));
    SzList *values = KLIBCSzListAlloc(0);
    KLIBCSzListAppend(&values, "a");
    ASSERT_EQ(KLIBCServiceCfgConfigInfoSet("nfs", KLIBC_SERVICE_INFO_REQUIRED, values), 0);
    EXPECT_EQ(read_file(kOverride + "/nfs.cfg"), "{\n  \"required_kestservice\":[\n    \"a\"\n  ]\n}");
    struct stat st {};
    ASSERT_EQ(::stat((kOverride + "/nfs.cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    ASSERT_EQ(KLIBCServiceCfgConfigInfoSet("nfs", KLIBC_SERVICE_INFO_VOLUME, values), 0);
    kestsim::OwnedList vols;
    EXPECT_EQ(KLIBCServiceCfgConfigInfoGet("nfs", KLIBC_SERVICE_INFO_VOLUME, &vols.l), 1);
    KLIBCSzListClear(values);
    ASSERT_EQ(KLIBCServiceCfgConfigInfoSet("nfs", KLIBC_SERVICE_INFO_REQUIRED, values), 0);
    EXPECT_EQ(read_file(kOverride + "/nfs.cfg").value().find("required_kestservice"), std::string::npos);

    KLIBCSzListAppend(&values, "kxm-upgrade");
    ASSERT_EQ(KLIBCServiceCfgConfigInfoSet("nfs", KLIBC_SERVICE_INFO_CUSTOM, values), 0);
    EXPECT_EQ(read_file(kRuntime + "/nfs.cfg"), "{\n  \"custom\":[\n    \"kxm-upgrade\"\n  ]\n}");
    EXPECT_EQ(KLIBCServiceCfgConfigInfoSet("nfs", 0x200, values), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);
    KLIBCSzListFree(values);
    EXPECT_THAT(kestsim::list_dir(kOverride), ElementsAre("nfs.cfg"));  // no temporary file left
}

TEST_F(ServiceCfg, AFailedWriteKeepsThePreviousFile)
{
    base("nfs", kValid);
    kestsim::make_dirs(kOverride);
    write_file(kOverride + "/nfs.cfg", "{\"keep\": \"me\"}");
    // Root ignores modes: a read-only bind makes the directory really unwritable.
    ASSERT_EQ(kestsim::run("/bin/mount", {"--bind", "-o", "ro", kOverride, kOverride}).exit_code, 0);
    SzList *values = KLIBCSzListAlloc(0);
    KLIBCSzListAppend(&values, "a");
    EXPECT_EQ(KLIBCServiceCfgConfigInfoSet("nfs", KLIBC_SERVICE_INFO_REQUIRED, values), -1);
    KLIBCSzListFree(values);
    EXPECT_EQ(read_file(kOverride + "/nfs.cfg"), "{\"keep\": \"me\"}");
    kestsim::run("/bin/umount", {kOverride});
}

TEST_F(ServiceCfg, PathsAndArguments)
{
    char buf[128];
    ASSERT_EQ(KLIBCServiceCfgConfigPathGet(2, "nfs", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/run/kestservice/service/nfs.cfg");
    EXPECT_EQ(KLIBCServiceCfgConfigPathGet(3, "nfs", buf, sizeof buf), -1);
    EXPECT_EQ(KLIBCServiceCfgConfigPathGet(0, nullptr, buf, sizeof buf), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);
    kestsim::OwnedList l;
    EXPECT_EQ(KLIBCServiceCfgConfigInfoGet("nfs", 0x200, &l.l), -1);
    EXPECT_EQ(KLIBCServiceEnum(nullptr), -1);
}
