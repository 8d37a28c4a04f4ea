#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <kest/sdk.h>
#include <kestsim/testkit.h>

using kestsim::read_file;
using kestsim::write_file;
using ::testing::MatchesRegex;

namespace {
const std::string kFile = "/etc/test.conf";
}

struct ReadCase {
    const char *name;
    const char *content;
    const char *key;
    int flags;
    int result;  // value length + 1, or 0 when absent
    const char *value;  // expected value when found
};

class GetKeyValue : public kestsim::ApplianceTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(GetKeyValue, Reads)
{
    const ReadCase &c = GetParam();
    write_file(kFile, c.content);
    char buf[64];
    std::memset(buf, 'z', sizeof buf);
    buf[sizeof buf - 1] = '\0';
    EXPECT_EQ(KLIBCFileGetKeyValue(kFile.c_str(), c.key, buf, sizeof buf, c.flags), c.result);
    if (c.result > 0) {
        EXPECT_STREQ(buf, c.value);
        EXPECT_EQ(KLIBCFileGetKeyValue(kFile.c_str(), c.key, nullptr, 0, c.flags), c.result);  // size query
    } else {
        EXPECT_EQ(KLIBCErrGetCode(), KERR_KEY_NOT_FOUND);
        EXPECT_EQ(buf[0], 'z');
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GetKeyValue,
    ::testing::Values(ReadCase{"Plain", "key=value\n", "key", 0, 6, "value"},
                      ReadCase{"Quoted", "key=\"value\"\n", "key", 0, 6, "value"},
                      ReadCase{"BlanksAround", " key = \"value\" \n", "key", 0, 6, "value"},
                      ReadCase{"TrailingBlanks", "key=\"value\"   \n", "key", 0, 6, "value"},
                      ReadCase{"InnerBlanks", "key=\"a b\"\n", "key", 0, 4, "a b"},
                      ReadCase{"FurtherEquals", "key=a=b\n", "key", 0, 4, "a=b"},
                      ReadCase{"NoNewlineAtEnd", "a=1\nkey=last", "key", 0, 5, "last"},
                      ReadCase{"NothingAfterEquals", "key=\n", "key", 0, 0, nullptr},
                      ReadCase{"NothingAfterEqualsAtEnd", "key=", "key", 0, 0, nullptr},
                      ReadCase{"EmptyQuotes", "key=\"\"\n", "key", 0, 1, ""},
                      ReadCase{"BlanksOnly", "key=  \n", "key", 0, 1, ""},
                      ReadCase{"FirstWithoutValueHides", "key=\nkey=\"x\"\n", "key", 0, 0, nullptr},
                      ReadCase{"LastTakesTheLaterValue", "key=\nkey=\"x\"\n", "key", KLIBC_GET_KEY_LAST, 2, "x"},
                      ReadCase{"FirstOccurrence", "key=1\nkey=22\n", "key", 0, 2, "1"},
                      ReadCase{"LastOccurrence", "key=1\nkey=22\nkey=\n", "key", KLIBC_GET_KEY_LAST, 3, "22"},
                      ReadCase{"HashComment", "#key=\"x\"\n", "key", 0, 0, nullptr},
                      ReadCase{"SemicolonComment", ";key=\"x\"\n", "key", 0, 0, nullptr},
                      ReadCase{"IndentedCommentIsAnotherKey", "  #key=\"x\"\n", "key", 0, 0, nullptr},
                      ReadCase{"CaseSensitive", "Key=\"x\"\n", "key", 0, 0, nullptr},
                      ReadCase{"SectionsDoNotScope", "[a]\nx=1\n[b]\nkey=2\n", "key", 0, 2, "2"},
                      ReadCase{"KeyWithoutEquals", "key\n", "key", 0, 0, nullptr},
                      ReadCase{"QuotedKey", "\"key\"=v\n", "key", 0, 2, "v"},
                      ReadCase{"Utf8PassesThrough", "name=\"Zürich ß\"\n", "name", 0, 11, "Zürich ß"}),
    [](const auto &p) { return std::string(p.param.name); });

class KeyValue : public kestsim::ApplianceTest {};

TEST_F(KeyValue, BufferSizes)
{
    write_file(kFile, "key=\"abc\"\n");
    char buf[4] = "zz";
    EXPECT_EQ(KLIBCFileGetKeyValue(kFile.c_str(), "key", nullptr, 0, 0), 4);
    EXPECT_EQ(KLIBCFileGetKeyValue(kFile.c_str(), "key", buf, 3, 0), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_BUFFER_TOO_SMALL);
    EXPECT_STREQ(buf, "zz");
    EXPECT_EQ(KLIBCFileGetKeyValue(kFile.c_str(), "key", buf, 4, 0), 4);
    EXPECT_STREQ(buf, "abc");
}

TEST_F(KeyValue, LongLinesAreReadWhole)
{
    const std::string value(100000, 'v');
    write_file(kFile, "pad=" + std::string(50000, 'p') + "\nkey=\"" + value + "\"\n");
    std::string buf(value.size() + 1, '\0');
    EXPECT_EQ(KLIBCFileGetKeyValue(kFile.c_str(), "key", buf.data(), static_cast<int>(buf.size()), 0),
              static_cast<int>(value.size()) + 1);
    EXPECT_EQ(buf.c_str(), value);
}

TEST_F(KeyValue, LinesThatOnlyContainTheKeyAndOneAcrossTheReadBuffer)
{
    // Many lines hold the key's bytes without carrying it; the one that does straddles the
    // 64 KiB read buffer.
    std::string text;
    while (text.size() < 65536 - 20) text += "xkey=\"no\"\n#key=\"no\"\n";
    text += "  key  = \"found\"\n";
    for (int i = 0; i < 3000; ++i) text += "key_" + std::to_string(i) + "=\"no\"\n";
    write_file(kFile, text);
    char buf[16];
    EXPECT_EQ(KLIBCFileGetKeyValue(kFile.c_str(), "key", buf, sizeof buf, 0), 6);
    EXPECT_STREQ(buf, "found");
    EXPECT_EQ(KLIBCFileGetKeyValue(kFile.c_str(), "key", buf, sizeof buf, KLIBC_GET_KEY_LAST), 6);
    EXPECT_EQ(KLIBCFileGetKeyValue(kFile.c_str(), "key_2999", buf, sizeof buf, 0), 3);
    EXPECT_EQ(KLIBCFileGetKeyValue(kFile.c_str(), "ey", buf, sizeof buf, 0), 0);
}

TEST_F(KeyValue, BadArgumentsOfTheReaders)
{
    write_file(kFile, "key=v\n");
    char buf[8];
    struct {
        const char *path, *key;
        char *buf;
        int size, flags;
    } cases[] = {
        {nullptr, "key", buf, 8, 0},
        {kFile.c_str(), nullptr, buf, 8, 0},
        {kFile.c_str(), "key", nullptr, 8, 0},
        {kFile.c_str(), "key", buf, 8, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(KLIBCFileGetKeyValue(c.path, c.key, c.buf, c.size, c.flags), -1);
        EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);
    }
    EXPECT_EQ(KLIBCFileGetKeyValue("/etc/missing.conf", "key", buf, 8, 0), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_OPEN_FAILED);
    EXPECT_STREQ(KLIBCErrGetUnit(), "file_get_key_value");

    EXPECT_EQ(KLIBCFileCheckKeyValue(nullptr, "key", "v", 1), 0);
    EXPECT_EQ(KLIBCFileCheckKeyValue(kFile.c_str(), nullptr, "v", 1), 0);
    EXPECT_EQ(KLIBCFileCheckKeyValue(kFile.c_str(), "key", nullptr, 1), 0);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);
    EXPECT_STREQ(KLIBCErrGetUnit(), "file_check_key_value");
}

TEST_F(KeyValue, CheckKeyValue)
{
    write_file(kFile, "answer=\"YES\"\nlong=\"" + std::string(600, 'x') + "\"\n");
    EXPECT_EQ(KLIBCFileCheckKeyValue(kFile.c_str(), "answer", "yes", 7), 1);
    EXPECT_EQ(KLIBCFileCheckKeyValue(kFile.c_str(), "answer", "no", 7), 0);
    EXPECT_EQ(KLIBCFileCheckKeyValue(kFile.c_str(), "absent", "yes", 7), 7);
    EXPECT_EQ(KLIBCFileCheckKeyValue(kFile.c_str(), "long", "x", 7), 0);  // does not fit 512 bytes

    log().clear();
    EXPECT_EQ(KLIBCFileCheckKeyValue("/etc/missing.conf", "answer", "yes", 7), 0);
    auto line = log().find("KLIBCFileGetKeyValue(answer) failed");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->priority, LOG_DEBUG);
    EXPECT_THAT(line->text, MatchesRegex("file_check_key_value:[0-9]+ KLIBCFileGetKeyValue\\(answer\\) failed "
                                         "\\[0x0900 file_get_key_value:[0-9]+\\]"));
}

TEST_F(KeyValue, SetCreatesAMissingFile)
{
    ASSERT_EQ(KLIBCFileSetKeyValue(kFile.c_str(), "key", "v 1", KLIBC_KV_FORMAT), 1);
    EXPECT_EQ(read_file(kFile), "key=\"v 1\"\n");
    ASSERT_EQ(KLIBCFileSetKeyValue("/etc/plain.conf", "key", "v", nullptr), 1);
    EXPECT_EQ(read_file("/etc/plain.conf"), "key=v\n");
}

TEST_F(KeyValue, SetReplacesInPlaceKeepingEverythingElse)
{
    const std::string before = "# comment key=\"old\"\n"
                               "[section]\n"
                               "  key = \"old\"  \n"
                               "other=\"1\"\n"
                               "key=\"dup\"\n"
                               "\xff binary \x01 line\n"
                               "last=\"x\"";
    write_file(kFile, before, 0640);
    ASSERT_EQ(::chown(kFile.c_str(), 65534, 65534), 0);
    ASSERT_EQ(KLIBCFileSetKeyValue(kFile.c_str(), "key", "new", KLIBC_KV_FORMAT), 1);
    EXPECT_EQ(read_file(kFile), "# comment key=\"old\"\n"
                                "[section]\n"
                                "  key =\"new\"\n"
                                "other=\"1\"\n"
                                "\xff binary \x01 line\n"
                                "last=\"x\"");
    struct stat st {};
    ASSERT_EQ(::stat(kFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_THAT(kestsim::list_dir("/etc"), ::testing::Not(::testing::Contains(::testing::StartsWith("test.conf."))));
}

TEST_F(KeyValue, NulBytesEndALineForTheReaderAndAreCopiedByTheWriter)
{
    const std::string with_nul("bin=\"a\0b\"\nkey=1\n", 16);
    write_file(kFile, with_nul);
    char buf[16];
    EXPECT_EQ(KLIBCFileGetKeyValue(kFile.c_str(), "bin", buf, sizeof buf, 0), 3);
    EXPECT_STREQ(buf, "\"a");
    ASSERT_EQ(KLIBCFileSetKeyValue(kFile.c_str(), "key", "2", nullptr), 1);
    EXPECT_EQ(read_file(kFile), with_nul.substr(0, 10) + "key=2\n");
}

TEST_F(KeyValue, SetReplacesAKeyLineWithoutEquals)
{
    write_file(kFile, "a=1\n  key \nb=2\n");
    ASSERT_EQ(KLIBCFileSetKeyValue(kFile.c_str(), "key", "v", KLIBC_KV_FORMAT), 1);
    EXPECT_EQ(read_file(kFile), "a=1\n  key =\"v\"\nb=2\n");
}

TEST_F(KeyValue, SetAppendsANewKey)
{
    struct {
        const char *before, *after;
    } cases[] = {
        {"a=1\n", "a=1\nkey=\"v\"\n"},
        {"a=1", "a=1\nkey=\"v\"\n"},
        {"", "key=\"v\"\n"},
    };
    for (const auto &c : cases) {
        write_file(kFile, c.before);
        ASSERT_EQ(KLIBCFileSetKeyValue(kFile.c_str(), "key", "v", KLIBC_KV_FORMAT), 1);
        EXPECT_EQ(read_file(kFile), c.after) << c.before;
    }
}

TEST_F(KeyValue, SetBadArgumentsAndADirectoryChangeNothing)
{
    write_file(kFile, "key=\"old\"\n");
    EXPECT_EQ(KLIBCFileSetKeyValue(nullptr, "key", "v", nullptr), -1);
    EXPECT_EQ(KLIBCFileSetKeyValue(kFile.c_str(), nullptr, "v", nullptr), -1);
    EXPECT_EQ(KLIBCFileSetKeyValue(kFile.c_str(), "key", nullptr, nullptr), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);
    EXPECT_EQ(read_file(kFile), "key=\"old\"\n");

    kestsim::make_dirs("/etc/conf.d");
    EXPECT_EQ(KLIBCFileSetKeyValue("/etc/conf.d", "key", "v", nullptr), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_OPEN_FAILED);
    EXPECT_TRUE(kestsim::list_dir("/etc/conf.d").empty());
    EXPECT_THAT(kestsim::list_dir("/etc"), ::testing::Not(::testing::Contains(::testing::StartsWith("conf.d."))));

    EXPECT_EQ(KLIBCFileSetKeyValue("/no/such/dir/f.conf", "key", "v", nullptr), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_OPEN_FAILED);
}

// A value that holds a line end would end its line and let the rest become keys of their own:
// refused, on a missing file too, and nothing is written.
TEST_F(KeyValue, SetRefusesValuesWithLineEnds)
{
    write_file(kFile, "user=\"guest\"\n");
    for (const char *value : {"x\"\nadmin=\"yes", "x\radmin=yes", "\n", "a\r\n"}) {
        for (const char *format : {KLIBC_KV_FORMAT, static_cast<const char *>(nullptr)}) {
            KLIBCErrSet(0, "", 0);
            EXPECT_EQ(KLIBCFileSetKeyValue(kFile.c_str(), "user", value, format), -1);
            EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);
            EXPECT_EQ(KLIBCFileSetKeyValue("/etc/new.conf", "user", value, format), -1);
        }
    }
    EXPECT_EQ(read_file(kFile), "user=\"guest\"\n");
    EXPECT_FALSE(kestsim::exists("/etc/new.conf"));
    EXPECT_THAT(kestsim::list_dir("/etc"), ::testing::Not(::testing::Contains(::testing::StartsWith("test.conf."))));
    ASSERT_EQ(KLIBCFileSetKeyValue(kFile.c_str(), "user", "a\tb \"c\" =d", KLIBC_KV_FORMAT), 1);  // anything else goes
    EXPECT_EQ(read_file(kFile), "user=\"a\tb \"c\" =d\"\n");
}

// Failed rewrites on a small file system of the test's own: the old file stays byte for byte
// and no temporary file is left behind.
class KeyValueFailedWrite : public KeyValue {
protected:
    const std::string dir = "/volume1/small";
    const std::string file = dir + "/test.conf";
    const std::string before = "a=\"1\"\nkey=\"old\"\nz=\"2\"\n";

    void SetUp() override
    {
        KeyValue::SetUp();
        if (IsSkipped()) return;
        kestsim::make_dirs(dir);
        ASSERT_EQ(::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
        write_file(file, before, 0600);
    }
    void TearDown() override { ::umount(dir.c_str()); }
    void expect_untouched()
    {
        EXPECT_EQ(read_file(file), before);
        EXPECT_THAT(kestsim::list_dir(dir), ::testing::ElementsAre("test.conf"));
    }
};

TEST_F(KeyValueFailedWrite, FullFileSystem)
{
    write_file(dir + "/filler", std::string(size_t{52} * 1024, 'f'));
    const std::string huge(16384, 'v');
    EXPECT_EQ(KLIBCFileSetKeyValue(file.c_str(), "key", huge.c_str(), KLIBC_KV_FORMAT), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_WRITE_FAILED);
    ::unlink((dir + "/filler").c_str());
    expect_untouched();
}

TEST_F(KeyValueFailedWrite, ReadOnlyDirectory)
{
    ASSERT_EQ(::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    EXPECT_EQ(KLIBCFileSetKeyValue(file.c_str(), "key", "new", KLIBC_KV_FORMAT), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_OPEN_FAILED);
    expect_untouched();
    ASSERT_EQ(::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT, nullptr), 0);
}

TEST_F(KeyValueFailedWrite, RenameOverABusyTarget)
{
    write_file("/tmp/over", "mounted over\n");
    ASSERT_EQ(::mount("/tmp/over", file.c_str(), nullptr, MS_BIND, nullptr), 0);
    EXPECT_EQ(KLIBCFileSetKeyValue(file.c_str(), "key", "new", KLIBC_KV_FORMAT), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_RENAME_FAILED);
    ASSERT_EQ(::umount(file.c_str()), 0);
    expect_untouched();
}

TEST_F(KeyValueFailedWrite, NewFileOnAFullFileSystemLeavesNothing)
{
    write_file(dir + "/filler", std::string(size_t{56} * 1024, 'f'));
    const std::string huge(16384, 'v');
    EXPECT_EQ(KLIBCFileSetKeyValue((dir + "/new.conf").c_str(), "key", huge.c_str(), KLIBC_KV_FORMAT), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_WRITE_FAILED);
    EXPECT_FALSE(kestsim::exists(dir + "/new.conf"));
}

TEST_F(KeyValue, LineKeyMatchCutsTheLineAtTheKey)
{
    char line[] = "  key = \"v\"\n";
    EXPECT_EQ(KLIBCFileLineKeyMatch(line, "key"), 1);
    EXPECT_STREQ(line, "  key ");
    char no_equals[] = "key\n";
    EXPECT_EQ(KLIBCFileLineKeyMatch(no_equals, "key"), 1);
    EXPECT_STREQ(no_equals, "key\n");
    char comment[] = "#key=1";
    EXPECT_EQ(KLIBCFileLineKeyMatch(comment, "#key"), 0);
    char other[] = "keys=1";
    EXPECT_EQ(KLIBCFileLineKeyMatch(other, "key"), 0);
    char leading[] = "==key=1";
    EXPECT_EQ(KLIBCFileLineKeyMatch(leading, "key"), 1);
    EXPECT_EQ(KLIBCFileLineKeyMatch(nullptr, "key"), 0);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);
}
