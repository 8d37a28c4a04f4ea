#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <kest/raii.h>
#include <kestsim/testkit.h>

#include "hook/hook.h"

using kestsim::exists;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

namespace {

int succeed() { return 0; }
int fail() { return -1; }
int seven() { return 7; }
// Actions that leave a trace: the child's memory is gone with it, a file is not.
int mark_first() { return kestsim::write_file("/tmp/ran-1", ""), 0; }
int mark_second() { return kestsim::write_file("/tmp/ran-2", ""), 0; }

}  // namespace

// Due rules, the log lines and the results, on the system log of the simulated appliance.
class HookRunner : public kestsim::ApplianceTest {};

TEST_F(HookRunner, DueRowsRunAndLogTheirVersion)
{
    struct Case {
        uint32_t build, installed;
        bool due;
    };
    // Unsigned: a row for a build above 2^31 is due for an ordinary installed build.
    for (auto c : {Case{0, 99999, true}, Case{23722, 23722, true}, Case{25000, 23722, true}, Case{23722, 25000, false},
                   Case{25000, 25001, false}, Case{25000, 0, true}, Case{0x80000000u, 25000, true},
                   Case{25000, 0xFFFFFFFFu, false}}) {
        log().clear();
        UPDT_HOOK_ENTRY row{c.build, fail, UPDT_HOOK_HARD};
        EXPECT_EQ(UPDTHookExecute(&row, c.installed), c.due ? 255 : 0) << c.build << " " << c.installed;
        auto texts = log().texts();
        if (!c.due) {
            EXPECT_TRUE(texts.empty()) << c.build;
            continue;
        }
        std::vector<std::string> expected;
        if (c.build)
            expected.push_back("execute hook action for version: " + std::to_string(static_cast<int>(c.build)));
        expected.push_back("failed to execute action: " + std::to_string(static_cast<int>(c.build)));
        ASSERT_EQ(texts.size(), expected.size());
        for (size_t i = 0; i < texts.size(); ++i)
            EXPECT_THAT(texts[i], MatchesRegex("updater_hook:[0-9]+ " + expected[i])) << c.build;
    }
    UPDT_HOOK_ENTRY ok{23722, succeed, UPDT_HOOK_SOFT};
    EXPECT_EQ(UPDTHookExecute(&ok, 100), 0);

    log().clear();
    EXPECT_EQ(UPDTHookExecute(nullptr, 0), -1);
    EXPECT_THAT(log().texts(), ElementsAre(MatchesRegex("updater_hook:[0-9]+ bad parameter")));
}

TEST_F(HookRunner, HardPreHookStopsTheWalkSoftOneDoesNot)
{
    const UPDT_HOOK_ENTRY table[] = {{0, mark_first, UPDT_HOOK_HARD},
                                     {23000, seven, UPDT_HOOK_SOFT},
                                     {0, fail, UPDT_HOOK_HARD},
                                     {0, mark_second, UPDT_HOOK_HARD},
                                     {0, nullptr, 0}};
    EXPECT_EQ(updt::hook_walk(table, true, 100), 255);
    EXPECT_TRUE(exists("/tmp/ran-1"));
    EXPECT_FALSE(exists("/tmp/ran-2"));
    EXPECT_TRUE(log().find("failed to execute action: 23000"));
    EXPECT_TRUE(log().find("upgrade flow is interruptted by hard type pre-hook, err=255"));
    EXPECT_FALSE(log().find("err=7"));

    // Post-hooks: every failure is logged with its row's build and the walk ends with 0.
    log().clear();
    ::unlink("/tmp/ran-1");
    EXPECT_EQ(updt::hook_walk(table, false, 100), 0);
    EXPECT_TRUE(exists("/tmp/ran-1"));
    EXPECT_TRUE(exists("/tmp/ran-2"));
    EXPECT_TRUE(log().find("post-hook of version 23000 failed, err=7"));
    EXPECT_TRUE(log().find("post-hook of version 0 failed, err=255"));
    EXPECT_FALSE(log().find("interruptted"));
}

// UPDTReadAll on a file of each size around its 1024-byte steps, and beyond 64 KiB.
TEST(HookReadAll, WholeStreamWhateverItsSize)
{
    for (size_t size : std::initializer_list<size_t>{0, 1, 1023, 1024, 1025, 2048, 3071, 3072, 70000}) {
        std::string text(size, 'x');
        for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
        kest::unique_file f{std::tmpfile()};
        ASSERT_TRUE(f);
        ASSERT_EQ(std::fwrite(text.data(), 1, size, f.get()), size);
        std::rewind(f.get());
        char *out = nullptr;
        EXPECT_EQ(UPDTReadAll(f.get(), &out), size + 1) << size;
        kest::malloc_ptr<char> owned{out};
        ASSERT_TRUE(out);
        EXPECT_EQ(std::string(out), text) << size;
    }
}

TEST_F(HookRunner, ReadAllRefusesBadParametersAndReadErrors)
{
    kest::unique_file f{std::tmpfile()};
    char *set = const_cast<char *>("already");
    char *out = nullptr;
    EXPECT_EQ(UPDTReadAll(nullptr, &out), 0u);
    EXPECT_EQ(UPDTReadAll(f.get(), nullptr), 0u);
    EXPECT_EQ(UPDTReadAll(f.get(), &set), 0u);
    auto texts = log().texts();
    ASSERT_EQ(texts.size(), 3u);
    for (const auto &t : texts) EXPECT_THAT(t, MatchesRegex("updater_hook_pre_lib:[0-9]+ Bad parameters"));

    log().clear();
    kest::unique_file writer{std::fopen("/dev/null", "w")};  // reading it fails
    EXPECT_EQ(UPDTReadAll(writer.get(), &out), 0u);
    EXPECT_EQ(out, nullptr);
    bool logged = false;  // the capture may lag behind on a busy machine
    for (int i = 0; i < 100 && !(logged = log().find("Can't read from pipe: Bad file descriptor").has_value()); ++i) {}
    EXPECT_TRUE(logged) << ::testing::PrintToString(log().texts());
}
