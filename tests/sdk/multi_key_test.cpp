#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <kest/sdk.h>
#include <kestsim/lists.h>
#include <kestsim/testkit.h>

using kestsim::OwnedHash;
using kestsim::OwnedList;
using kestsim::read_file;
using kestsim::write_file;
using Pairs = std::map<std::string, std::string>;

namespace {
const std::string kFile = "/etc/multi.conf";

ino_t inode_of(const std::string &path)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
}
}  // namespace

class GetKeys : public kestsim::ApplianceTest {};

TEST_F(GetKeys, FirstOccurrenceOfAWantedKeyAndLastOfEveryKey)
{
    write_file(kFile, "# a=0\na=\"1\"\nother=x\na=2\n");
    OwnedList wanted;
    KLIBCSzListAppend(&wanted.l, "a");
    KLIBCSzListAppend(&wanted.l, "b");
    OwnedHash first;
    EXPECT_EQ(KLIBCFileGetKeys(kFile.c_str(), wanted.l, &first.h, "="), 1);
    EXPECT_EQ(first.pairs(), (Pairs{{"a", "1"}}));
    OwnedHash all, empty_list;
    EXPECT_EQ(KLIBCFileGetKeys(kFile.c_str(), nullptr, &all.h, "="), 2);
    EXPECT_EQ(all.pairs(), (Pairs{{"a", "2"}, {"other", "x"}}));
    OwnedList none;
    EXPECT_EQ(KLIBCFileGetKeys(kFile.c_str(), none.l, &empty_list.h, "="), 2);
}

TEST_F(GetKeys, AKeyIsWantedOnceUnderItsListsComparison)
{
    write_file(kFile, "Name=1\nNAME=2\nname=3\n");
    const Pairs values{{"Name", "1"}, {"NAME", "2"}, {"name", "3"}};
    // Unsorted or in strcmp order, keys that differ in case are different keys.
    for (int mode : {KLIBC_LIST_SORT_NONE, KLIBC_LIST_SORT_STR}) {
        OwnedList exact;
        for (const char *k : {"name", "NAME", "name", "Name"}) KLIBCSzListAppend(&exact.l, k);
        if (mode != KLIBC_LIST_SORT_NONE) KLIBCSzListSort(exact.l, mode);
        OwnedHash h;
        EXPECT_EQ(KLIBCFileGetKeys(kFile.c_str(), exact.l, &h.h, "="), 3) << mode;
        EXPECT_EQ(h.pairs(), values) << mode;
    }
    // In the case-insensitive order they are one key: the list's first.
    OwnedList folded;
    for (const char *k : {"name", "NAME"}) KLIBCSzListAppend(&folded.l, k);
    KLIBCSzListSort(folded.l, KLIBC_LIST_SORT_CASE);
    OwnedHash one;
    EXPECT_EQ(KLIBCFileGetKeys(kFile.c_str(), folded.l, &one.h, "="), 1);
    const std::string first = KLIBCSzListGet(folded.l, 0);
    EXPECT_EQ(one.pairs(), (Pairs{{first, values.at(first)}}));
}

TEST_F(GetKeys, OtherSeparatorsAndKeysAlreadyHeld)
{
    write_file(kFile, "name: value one\nnocolon\n::port : 80 \n;skipped: 1\n");
    OwnedHash h{{"held", "yes"}};
    EXPECT_EQ(KLIBCFileGetKeys(kFile.c_str(), nullptr, &h.h, ":"), 3);
    EXPECT_EQ(h.pairs(), (Pairs{{"held", "yes"}, {"name", "value one"}, {"port", "80"}}));
}

TEST_F(GetKeys, SeveralSeparatorsAndNulBytesReadLineByLine)
{
    write_file(kFile, "a:1\nb=2\n=:c:=3\n");
    OwnedHash several;
    EXPECT_EQ(KLIBCFileGetKeys(kFile.c_str(), nullptr, &several.h, ":="), 3);
    EXPECT_EQ(several.pairs(), (Pairs{{"a", "1"}, {"b", "2"}, {"c", "=3"}}));
    write_file(kFile, std::string("x=1\0y=2\nz=3\n", 12));  // a line is read up to its NUL
    OwnedHash nul;
    OwnedList wanted;
    KLIBCSzListAppend(&wanted.l, "y");
    KLIBCSzListAppend(&wanted.l, "z");
    EXPECT_EQ(KLIBCFileGetKeys(kFile.c_str(), wanted.l, &nul.h, "="), 1);
    EXPECT_EQ(nul.pairs(), (Pairs{{"z", "3"}}));
}

// A NUL byte ends its line's text wherever it stands, whichever keys are wanted.
TEST_F(GetKeys, NulBytesCutTheirLine)
{
    const char text[] = "a=1\0tail\nbb\0=2\n\0c=3\ndd =4\0\ne=\"5\0\"\nf=6\n";
    write_file(kFile, std::string(text, sizeof text - 1));
    const Pairs found{{"a", "1"}, {"dd", "4"}, {"e", "\"5"}, {"f", "6"}};
    // Two key lengths, then more lengths than are tried one by one, then every key.
    for (const std::vector<const char *> &keys :
         {std::vector<const char *>{"a", "bb", "c", "dd", "e", "f"},
          std::vector<const char *>{"a", "bb", "c", "dd", "e", "f", "ggg", "hhhh", "iiiii"},
          std::vector<const char *>{}}) {
        OwnedList wanted;
        for (const char *k : keys) KLIBCSzListAppend(&wanted.l, k);
        OwnedHash h;
        EXPECT_EQ(KLIBCFileGetKeys(kFile.c_str(), wanted.l, &h.h, "="), 4) << keys.size();
        EXPECT_EQ(h.pairs(), found) << keys.size();
    }
}

// The fast paths answer as the line rules do: the empty key is a key like any other, and a
// separator "\n" ends the key at the line end, leaving an empty value.
TEST_F(GetKeys, LineRules)
{
    struct Case {
        const char *file;
        const char *separators;
        std::vector<const char *> wanted;  // empty: every key
        Pairs found;
    } cases[] = {
        {"\"\" = y\n  =x\nk=v\n", "=", {"", "k"}, {{"", "y"}, {"k", "v"}}},
        {"  =x\n\"\" = y\n", "=", {""}, {{"", "x"}}},
        {"\"\" = y\n  =x\nk=v\n", "=", {}, {{"", "x"}, {"k", "v"}}},
        {"a=1\n =2\n", "=", {"", "a", "bb", "ccc", "dddd", "eeeee"}, {{"", "2"}, {"a", "1"}}},
        {"abc\nk=v\n", "\n", {}, {{"abc", ""}, {"k=v", ""}}},
        {"abc\nk=v\n", "\n", {"k=v"}, {{"k=v", ""}}},
        {"\n\n x \nlast", "\n", {}, {{"x", ""}}},  // the last line has no line end to split at
    };
    for (const Case &c : cases) {
        write_file(kFile, c.file);
        OwnedList wanted;
        for (const char *k : c.wanted) KLIBCSzListAppend(&wanted.l, k);
        OwnedHash h;
        EXPECT_EQ(KLIBCFileGetKeys(kFile.c_str(), wanted.l, &h.h, c.separators), static_cast<int>(c.found.size()))
            << c.file;
        EXPECT_EQ(h.pairs(), c.found) << c.file;
    }
}

TEST_F(GetKeys, Failures)
{
    OwnedHash h;
    EXPECT_EQ(KLIBCFileGetKeys(nullptr, nullptr, &h.h, "="), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);
    EXPECT_EQ(KLIBCFileGetKeys(kFile.c_str(), nullptr, &h.h, nullptr), -1);
    EXPECT_EQ(KLIBCFileGetKeys(kFile.c_str(), nullptr, nullptr, "="), -1);
    EXPECT_EQ(KLIBCFileGetKeys("/etc/missing.conf", nullptr, &h.h, "="), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_OPEN_FAILED);
    EXPECT_STREQ(KLIBCErrGetUnit(), "file_get_keys");
}

TEST_F(GetKeys, PairsOfEveryLine)
{
    write_file(kFile, "#a=1\na=1\n b = \"x y\" \nnoequals\n=v\na=3\n");
    OwnedHash h;
    EXPECT_EQ(KLIBCFileGetPair(kFile.c_str(), &h.h), 2);
    EXPECT_EQ(h.pairs(), (Pairs{{"a", "3"}, {"b", "x y"}}));
    EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);  // left by the lines without a key
    EXPECT_EQ(KLIBCFileGetPair("/etc/missing.conf", &h.h), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_OPEN_FAILED);
    EXPECT_EQ(KLIBCFileGetPair(nullptr, &h.h), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);
}

class SetKeys : public kestsim::ApplianceTest {};

TEST_F(SetKeys, RewritesRemovesAppendsAndConsumesTheHashes)
{
    write_file(kFile, "a=1\nb=1\n# note\n", 0600);
    ::chown(kFile.c_str(), 65534, 65534);
    OwnedHash set{{"a", "2"}, {"c", "3"}}, remove{{"b", ""}, {"z", ""}};
    EXPECT_EQ(KLIBCFileSetKeys(kFile.c_str(), set.h, remove.h, nullptr), 3);
    EXPECT_EQ(read_file(kFile), "a=2\n# note\nc=3\n");
    EXPECT_EQ(set.pairs(), (Pairs{{"c", "3"}}));
    EXPECT_EQ(remove.pairs(), (Pairs{{"z", ""}}));
    struct stat st {};
    ASSERT_EQ(::stat(kFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
}

TEST_F(SetKeys, AValueWithALineEndIsRefusedAndTheFileIsUnchanged)
{
    for (const char *value : {"x\"\nadmin=\"yes", "x\rrest"}) {
        write_file(kFile, "a=1\n", 0644);
        OwnedHash set{{"a", "2"}, {"b", value}};
        EXPECT_EQ(KLIBCFileSetKeys(kFile.c_str(), set.h, nullptr, nullptr), -1) << value;
        EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);
        EXPECT_EQ(read_file(kFile), "a=1\n");
    }
}

TEST_F(SetKeys, LineRules)
{
    struct Case {
        const char *before;
        const char *after;
        int result;
        const char *key = "a";  // set to "2"
    } cases[] = {
        {"a=1\na=5\n", "a=\"2\"\na=5\n", 1},  // a second line of the key is copied
        {"  a = 1  \n", "a=\"2\"\n", 1},  // the trimmed key is written
        {"x=1", "x=1\na=\"2\"\n", 1},  // an unfinished last line keeps its own line
        {"a\n", "a=\"2\"\n", 1},  // a key without '='
        {";a=1\n#a=1\n\n", ";a=1\n#a=1\n\na=\"2\"\n", 1},  // comments and empty lines stay
        {"x=1", "x=1", 0, ""},  // the empty key is never appended, so nothing follows the last line
    };
    for (const Case &c : cases) {
        write_file(kFile, c.before);
        OwnedHash set{{c.key, "2"}};
        EXPECT_EQ(KLIBCFileSetKeys(kFile.c_str(), set.h, nullptr, KLIBC_KV_FORMAT), c.result) << c.before;
        EXPECT_EQ(read_file(kFile), std::string(c.after)) << c.before;
    }
}

TEST_F(SetKeys, NothingToDoStillRewritesTheSameBytes)
{
    const std::string content = "a=1\n  b = 2\n# c\nno newline";
    write_file(kFile, content);
    ino_t before = inode_of(kFile);
    OwnedHash set, remove{{"q", ""}};
    EXPECT_EQ(KLIBCFileSetKeys(kFile.c_str(), set.h, remove.h, nullptr), 0);
    EXPECT_EQ(read_file(kFile), content);
    EXPECT_NE(inode_of(kFile), before);
}

TEST_F(SetKeys, NewFileBelongsToTheRealIds)
{
    EXPECT_EQ(kestsim::in_child([] {
                  if (::setresgid(65534, 0, 0) != 0 || ::setresuid(65534, 0, 0) != 0) return false;
                  OwnedHash set{{"x", "1"}};
                  if (KLIBCFileSetKeys("/etc/new.conf", set.h, nullptr, KLIBC_KV_FORMAT) != 1) return false;
                  struct stat st {};
                  return ::stat("/etc/new.conf", &st) == 0 && (st.st_mode & 07777) == 0644 && st.st_uid == 65534 &&
                         st.st_gid == 65534;
              }),
              0);
    EXPECT_EQ(read_file("/etc/new.conf"), "x=\"1\"\n");
}

TEST_F(SetKeys, FailuresLeaveTheFileAlone)
{
    OwnedHash set{{"a", "2"}};
    EXPECT_EQ(KLIBCFileSetKeys(nullptr, set.h, nullptr, nullptr), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);
    EXPECT_EQ(KLIBCFileSetKeys(kFile.c_str(), nullptr, nullptr, nullptr), -1);
    kestsim::make_dirs("/etc/adir");
    EXPECT_EQ(KLIBCFileSetKeys("/etc/adir", set.h, nullptr, nullptr), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_OPEN_FAILED);
    EXPECT_EQ(KLIBCFileSetKeys("/etc/nodir/x.conf", set.h, nullptr, nullptr), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_OPEN_FAILED);
}

TEST_F(SetKeys, FullFileSystemLeavesTheOldFileAndNoTemporaryFile)
{
    const std::string dir = "/volume1/small";
    kestsim::make_dirs(dir);
    ASSERT_EQ(::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k"), 0);
    const std::string path = dir + "/big.conf";
    std::string content;
    for (int i = 0; i < 600; ++i) content += "key" + std::to_string(i) + "=\"value of some length\"\n";
    write_file(path, content);
    {
        FILE *f = std::fopen((dir + "/filler").c_str(), "w");
        std::string block(1024, 'f');
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {}
        (void)std::fclose(f);
    }
    OwnedHash set{{"key1", "changed"}};
    EXPECT_EQ(KLIBCFileSetKeys(path.c_str(), set.h, nullptr, KLIBC_KV_FORMAT), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_WRITE_FAILED);
    EXPECT_EQ(read_file(path), content);
    EXPECT_EQ(kestsim::list_dir(dir), std::vector<std::string>({"big.conf", "filler"}));
    ::umount2(dir.c_str(), MNT_DETACH);
}

TEST_F(SetKeys, OneLineAtATime)
{
    OwnedHash set{{"a", "2"}}, remove{{"b", ""}};
    FILE *out = std::tmpfile();
    EXPECT_EQ(KLIBILineKeyMoveHash2File("# a=1\n", set.h, remove.h, out, KLIBC_KV_FORMAT), 0);
    EXPECT_EQ(KLIBILineKeyMoveHash2File("   \n", set.h, remove.h, out, KLIBC_KV_FORMAT), 0);
    EXPECT_EQ(KLIBILineKeyMoveHash2File("c=1\n", set.h, remove.h, out, KLIBC_KV_FORMAT), 0);
    EXPECT_EQ(KLIBILineKeyMoveHash2File(" b =1\n", set.h, remove.h, out, KLIBC_KV_FORMAT), 1);
    EXPECT_EQ(KLIBILineKeyMoveHash2File("a= 1\n", set.h, remove.h, out, KLIBC_KV_FORMAT), 1);
    EXPECT_EQ(KLIBILineKeyMoveHash2File(nullptr, set.h, remove.h, out, KLIBC_KV_FORMAT), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);
    EXPECT_EQ(set.h->count, 0);
    EXPECT_EQ(remove.h->count, 0);
    std::rewind(out);
    char buf[64] = {};
    EXPECT_EQ(std::fread(buf, 1, sizeof buf - 1, out), 6u);
    EXPECT_STREQ(buf, "a=\"2\"\n");
    (void)std::fclose(out);
}
