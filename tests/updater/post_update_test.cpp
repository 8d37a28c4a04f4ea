#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include <kest/sdk.h>
#include <kestsim/testkit.h>

#include "core/updater.h"

using kestsim::exists;
using kestsim::read_file;
using kestsim::write_file;
using ::testing::MatchesRegex;

namespace {

const char *const kScript = "/tmp/.@DDPGDUMP.sh";
const std::string kExpectedScript = "#!/bin/sh \n"
                                    "_PGDATA=/var/services/pgsql \n"
                                    "PGDATA=\"`/usr/bin/readlink ${_PGDATA}`\" \n"
                                    "if [ -f /usr/kest/etc.defaults/rc.sysv/S20pgsql.sh ]; then \n"
                                    "\tPGSQL_SCRIPT=\"/usr/kest/etc.defaults/rc.sysv/S20pgsql.sh\" \n"
                                    "else \n"
                                    "\tPGSQL_SCRIPT=\"/usr/kest/etc.defaults/rc.sysv/pgsql.sh\" \n"
                                    "fi \n"
                                    "${PGSQL_SCRIPT} start \n"
                                    "/usr/bin/pg_dumpall -U postgres --disable-triggers -f ${PGDATA}/pgsql-32bit.sql > "
                                    "${PGDATA}/pg_upgrade_dump.log 2>&1 \n"
                                    "${PGSQL_SCRIPT} stop \n";

}  // namespace

class PgsqlDump : public kestsim::ApplianceTest {
protected:
    void SetUp() override
    {
        ApplianceTest::SetUp();
        if (IsSkipped()) return;
        // The appliance's database start script: records its calls and keeps a copy of the dump
        // script as it was run; "stop" ends with the status in /tmp/stop-status.
        kestsim::make_dirs("/usr/kest/etc.defaults/rc.sysv");
        write_file("/usr/kest/etc.defaults/rc.sysv/pgsql.sh",
                   "#!/bin/sh\necho \"$1\" >> /tmp/pgsql.calls\n"
                   "[ \"$1\" = start ] && cp /tmp/.@DDPGDUMP.sh /tmp/script.copy\n"
                   "[ \"$1\" = stop ] && exit $(cat /tmp/stop-status 2>/dev/null || echo 0)\nexit 0\n",
                   0755);
        kestsim::make_dirs("/volume1/@database/pgsql");
        kestsim::make_dirs("/var/services");
        ASSERT_EQ(::symlink("/volume1/@database/pgsql", "/var/services/pgsql"), 0);
    }
    static void build(const std::string &n) { write_file("/etc.defaults/VERSION", "buildnumber=\"" + n + "\"\n"); }
};

TEST_F(PgsqlDump, OldSystemsAreDumpedWithTheExactScript)
{
    build("5873");
    UPDTDumpPgsqlDatabase();
    EXPECT_EQ(read_file("/tmp/script.copy"), kExpectedScript);
    EXPECT_EQ(kExpectedScript.size(), 431u);
    EXPECT_EQ(read_file("/tmp/pgsql.calls"), "start\nstop\n");
    EXPECT_TRUE(exists("/volume1/@database/pgsql/pg_upgrade_dump.log"));  // the dump tool's output
    EXPECT_FALSE(exists(kScript));
    EXPECT_FALSE(log().find("Failed to dump pgsql database."));
}

// Whatever is planted at the script's name beforehand decides nothing: a link is not followed and
// a file of someone else's is not reused; the script run is root's own, mode 0700.
TEST_F(PgsqlDump, APlantedLinkOrFileIsReplaced)
{
    build("5873");
    write_file("/usr/kest/etc.defaults/rc.sysv/pgsql.sh",
               "#!/bin/sh\n[ \"$1\" = start ] && stat -c '%u %a %F' /tmp/.@DDPGDUMP.sh >> /tmp/script.stat\nexit 0\n",
               0755);
    write_file("/tmp/victim", "precious\n", 0666);
    ASSERT_EQ(::symlink("/tmp/victim", kScript), 0);
    UPDTDumpPgsqlDatabase();
    EXPECT_EQ(read_file("/tmp/victim"), "precious\n");
    EXPECT_FALSE(exists(kScript));

    write_file(kScript, "#!/bin/sh\necho planted\n", 0666);
    ASSERT_EQ(::chown(kScript, 1000, 1000), 0);
    UPDTDumpPgsqlDatabase();
    EXPECT_EQ(read_file("/tmp/script.stat"), "0 700 regular file\n0 700 regular file\n");
    EXPECT_FALSE(log().find("Failed to dump pgsql database."));
}

TEST_F(PgsqlDump, NewerSystemsAreNotDumpedAndAnOldScriptGoes)
{
    build("5874");
    write_file(kScript, "left from an earlier run");
    UPDTDumpPgsqlDatabase();
    EXPECT_FALSE(exists(kScript));
    EXPECT_FALSE(exists("/tmp/pgsql.calls"));
    EXPECT_TRUE(log().texts().empty());
}

TEST_F(PgsqlDump, FailuresAreLoggedAndTheScriptRemoved)
{
    build("5000");
    write_file("/tmp/stop-status", "3");
    UPDTDumpPgsqlDatabase();
    EXPECT_FALSE(exists(kScript));
    ASSERT_TRUE(log().find("failed to dump database"));
    EXPECT_THAT(log().find("failed to dump database")->text,
                MatchesRegex("post_update:[0-9]+ failed to dump database\\[0x.*"));
    EXPECT_TRUE(log().find("Failed to dump pgsql database."));

    log().clear();
    write_file("/etc.defaults/VERSION", "majorversion=\"7\"\n");
    UPDTDumpPgsqlDatabase();
    EXPECT_TRUE(log().find("Failed to get build number"));
    EXPECT_TRUE(log().find("Failed to dump pgsql database."));
}

class UpgradeReason : public kestsim::ApplianceTest {
protected:
    void SetUp() override
    {
        ApplianceTest::SetUp();
        if (IsSkipped()) return;
        kestsim::make_dirs(KLIBC_SERVICE_BASE_DIR);
        kestsim::make_dirs(KLIBC_SERVICE_RUNTIME_DIR);
        const std::string pkg = R"({"auto_start":"yes","init_job_map":{"upstart":["j"]},"is_package":"yes"})";
        const std::string plain = R"({"auto_start":"yes","init_job_map":{"upstart":["j"]}})";
        write_file(KLIBC_SERVICE_BASE_DIR "/pkgA.cfg", pkg);
        write_file(KLIBC_SERVICE_BASE_DIR "/pkgB.cfg", pkg);
        write_file(KLIBC_SERVICE_BASE_DIR "/plain.cfg", plain);
        write_file(KLIBC_SERVICE_RUNTIME_DIR "/pkgA.cfg", R"({"custom": ["other", "kxm-upgrade"]})");
        write_file(KLIBC_SERVICE_RUNTIME_DIR "/pkgB.cfg", R"({"custom": ["x"]})");
        write_file(KLIBC_SERVICE_RUNTIME_DIR "/plain.cfg", R"({"custom": ["kxm-upgrade"]})");
    }
};

TEST_F(UpgradeReason, OnlyPackageServicesOfBuild7135LoseIt)
{
    write_file("/etc.defaults/VERSION", "buildnumber=\"7135\"\n");
    UPDTResetUpgradeReason();
    EXPECT_TRUE(log().find("Start reset reason for v.7135 "));
    EXPECT_EQ(read_file(KLIBC_SERVICE_RUNTIME_DIR "/pkgA.cfg"), "{\n  \"custom\":[\n    \"other\"\n  ]\n}");
    EXPECT_EQ(read_file(KLIBC_SERVICE_RUNTIME_DIR "/pkgB.cfg"), R"({"custom": ["x"]})");
    EXPECT_EQ(read_file(KLIBC_SERVICE_RUNTIME_DIR "/plain.cfg"), R"({"custom": ["kxm-upgrade"]})");
}

TEST_F(UpgradeReason, OtherBuildsOnlySaySo)
{
    for (const char *b : {"7134", "71350"}) {
        write_file("/etc.defaults/VERSION", std::string("buildnumber=\"") + b + "\"\n");
        UPDTResetUpgradeReason();
        EXPECT_TRUE(log().find(std::string("No need to reset reason for v.") + b + " "));
    }
    EXPECT_EQ(read_file(KLIBC_SERVICE_RUNTIME_DIR "/pkgA.cfg"), R"({"custom": ["other", "kxm-upgrade"]})");
    ::unlink("/etc.defaults/VERSION");
    UPDTResetUpgradeReason();
    EXPECT_TRUE(log().find("Failed to get build number [0x0900 file_get_key_value:"));
}
