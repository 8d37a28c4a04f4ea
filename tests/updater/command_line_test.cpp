#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <kestsim/testkit.h>

#include "core/updater.h"

using kestsim::read_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

namespace {

const char *const kUsage[] = {
    "updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]",
    " -g: for group update",
    " -v: specify an avaible volume for upgrade task.",
    " -x: decompress hda1.tgz to KestUpgrade.tar, default to mv hda1.tgz to KestUpgrade.tar.gz",
    " -d: specify an vud@uzr path and check version of system on disk.",
    " -a: check the recover patch is available or not.",
    " -k: execute pre/post hook",
    " -f: update factory partition.",
    " -b: update bios.",
};

std::vector<std::string> split_lines(const std::string &s)
{
    std::vector<std::string> v;
    size_t start = 0;
    for (size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1)
        v.push_back(s.substr(start, nl - start));
    if (start < s.size()) v.push_back(s.substr(start));
    return v;
}

}  // namespace

// The updater as the upgrade machinery starts it: argument zero is the copy inside the patch
// directory and the working directory is that directory.
class CommandLine : public kestsim::ApplianceTest {
protected:
    const std::string patch = "/volume1/@autoupdate";
    void SetUp() override
    {
        ApplianceTest::SetUp();
        if (IsSkipped()) return;
        kestsim::make_dirs(patch);
        std::filesystem::copy_file(kestsim::bin_dir() + "/updater", patch + "/updater");
    }
    kestsim::RunResult updater(const std::vector<std::string> &args)
    {
        kestsim::RunOptions opts;
        opts.argv0 = patch + "/updater";
        opts.cwd = patch;
        return kestsim::run(patch + "/updater", args, opts);
    }
    void installer() { ASSERT_EQ(::rmdir("/initrd"), 0); }
};

TEST_F(CommandLine, HelpPrintsTheBannerAndTheUsage)
{
    for (const auto &args : {std::vector<std::string>{"-h"}, {"-x", "-h"}, {"-h", "-x"}, {"-h", "-k", "middle"}}) {
        auto r = updater(args);
        EXPECT_EQ(r.exit_code, 0);
        auto lines = split_lines(r.out);
        ASSERT_EQ(lines.size(), 10u) << r.out;
        EXPECT_THAT(lines[0], MatchesRegex(".{19}[0-9]{4}.{36}"));
        EXPECT_EQ(lines[0].substr(19, 4), std::string(__DATE__).substr(7));
        EXPECT_THAT(std::vector<std::string>(lines.begin() + 1, lines.end()), ::testing::ElementsAreArray(kUsage));
    }
    EXPECT_FALSE(kestsim::exists("/tmp/update.progress"));
}

TEST_F(CommandLine, EveryRunLogsItsStart)
{
    updater({"-h"});
    auto line = log().find("Start of the updater...");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->priority, LOG_ERR);
    EXPECT_THAT(line->text, MatchesRegex("command_line:[0-9]+ Start of the updater\\.\\.\\."));
    EXPECT_THAT(*read_file("/var/log/kestupdate.log"),
                MatchesRegex("[0-9/]{10} [0-9:]{8}\tStart of the update\\.\\.\\.\n"));
}

struct BadOptions {
    std::vector<std::string> args;
    const char *log;
    const char *getopt_says;  // what getopt prints on standard error, if anything
};

class OptionErrors : public CommandLine, public ::testing::WithParamInterface<BadOptions> {};

TEST_P(OptionErrors, ExitWith255AndProgressAMinus21)
{
    auto r = updater(GetParam().args);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(read_file("/tmp/update.progress"), updt::letter(updt::Stage::start) +
                                                     (":-" + std::to_string(updt::code(updt::ExitCode::bad_option))) +
                                                     ":      ");
    auto line = log().find(GetParam().log);
    ASSERT_TRUE(line) << GetParam().log;
    EXPECT_THAT(line->text, MatchesRegex("command_line:[0-9]+ .*"));
    if (*GetParam().getopt_says) {
        EXPECT_THAT(r.err, HasSubstr(GetParam().getopt_says));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionErrors,
    ::testing::Values(BadOptions{{"-k", "middle"}, "updater: invalid option for -k [pre/post]", ""},
                      BadOptions{{"-k", "Pre"}, "updater: invalid option for -k [pre/post]", ""},
                      BadOptions{{"-z"}, "updater: invalid option [?]", "invalid option -- 'z'"},
                      BadOptions{{"-x", "-v"}, "updater: invalid option [?]", "option requires an argument -- 'v'"},
                      BadOptions{{"-g", "-k", "pre", "-q"}, "updater: invalid option [?]", "invalid option -- 'q'"}));

TEST_F(CommandLine, BiosRequestEntersTheDirectoryAndSkips)
{
    kestsim::make_dirs("/volume1/bios");
    auto r = updater({"-b", "/volume1/bios", "-z"});  // nothing after -b is looked at
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(log().find("Skip BIOS upgrade with this platform."));
    EXPECT_FALSE(log().find("invalid option"));

    r = updater({"-b/volume1/bios"});  // the option's own argument when there is no second word
    EXPECT_EQ(r.exit_code, 0);
}

TEST_F(CommandLine, DirectoryThatCannotBeEnteredExitsWith3)
{
    for (const char *opt : {"-b", "-f"}) {
        log().clear();
        auto r = updater({opt, "/volume1/missing"});
        EXPECT_EQ(r.exit_code, updt::code(updt::ExitCode::no_patch_dir)) << opt;
        auto line = log().find("fail to chdir");
        ASSERT_TRUE(line);
        EXPECT_THAT(line->text,
                    MatchesRegex("command_line:[0-9]+ fail to chdir, errno = 2, No such file or directory"));
    }
}

TEST_F(CommandLine, DirectoryIsTheSecondWordOfTheCommandLine)
{
    kestsim::make_dirs("/volume1/second");
    auto r = updater({"-x", "-b", "/volume1/missing"});  // word 2 is "-b", not a directory
    EXPECT_EQ(r.exit_code, updt::code(updt::ExitCode::no_patch_dir));
}

// Which mode runs, told by the line each mode of this build logs.
struct ModeCase {
    const char *name;
    std::vector<std::string> args;
    bool installer;
    const char *mode;
};

class ModeChoice : public CommandLine, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeChoice, FirstMatchWins)
{
    if (GetParam().installer) installer();
    updater(GetParam().args);
    EXPECT_TRUE(log().find(GetParam().mode)) << ::testing::PrintToString(log().texts());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModeChoice,
    ::testing::Values(
        ModeCase{"NoOptions", {}, false, "fail to analyze, error = 7"},
        ModeCase{"PreCheck", {"-p"}, false, "Failed to get strings! /volume1/@autoupdate/texts/enu/strings"},
        ModeCase{"PreCheckInTheInstallerUpdates", {"-p"}, true, "fail to analyze, error = 7"},
        ModeCase{"HookPre", {"-k", "pre"}, false, "execute hook action for version: 23722"},
        ModeCase{"HookPost", {"-k", "post"}, false, "Failed to get buildnum from /etc.defaults/VERSION"},
        ModeCase{"HookInTheInstallerUpdates", {"-k", "post"}, true, "fail to analyze, error = 7"},
        ModeCase{"PreCheckBeforeHook",
                 {"-k", "pre", "-p"},
                 false,
                 "Failed to get strings! /volume1/@autoupdate/texts/enu/strings"},
        ModeCase{"DiskCheckFirst",
                 {"-p", "-a", "/mnt", "-d", "/volume1/p"},
                 true,
                 "fail to mount root partition at /tmpRoot"},
        ModeCase{"RecoverPatchCheck", {"-p", "-a", "/mnt"}, false, "fail to verify recover patch at /mnt/.kest/patch"},
        ModeCase{
            "FactoryActsAtOnce", {"-f", "/volume1", "-g"}, false, "GRUB upgrade needed file grub.conf does not exist"}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(CommandLine, DisableNcqScriptRunsOnlyInTheInstaller)
{
    kestsim::make_dirs("/usr/kest/etc/rc.d");
    const std::string script = "/usr/kest/etc/rc.d/J30DisableNCQ.sh";
    kestsim::write_file(script, "#!/bin/sh\necho ran >> /tmp/ncq\nexit 0\n", 0755);

    updater({"-k", "pre"});
    EXPECT_FALSE(kestsim::exists("/tmp/ncq"));

    installer();
    updater({});
    EXPECT_EQ(read_file("/tmp/ncq"), "ran\n");
    EXPECT_TRUE(log().find("Disable NCQ done"));

    log().clear();
    kestsim::write_file(script, "#!/bin/sh\nexit 1\n", 0755);
    updater({});
    EXPECT_FALSE(log().find("Disable NCQ done"));
}
