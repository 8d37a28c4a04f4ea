#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <kest/sdk.h>
#include <kestsim/lists.h>
#include <kestsim/testkit.h>

using kestsim::write_file;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using ::testing::UnorderedElementsAre;

namespace {}  // namespace

class FileHelpers : public kestsim::ApplianceTest {};

TEST_F(FileHelpers, EnumSection)
{
    write_file("/etc/s.conf", "[net]  \nkey=1\n[a]b]\n [lead]\nx[y]\n[tab]\t\n[]\n[open\n");
    kestsim::OwnedList s;
    EXPECT_EQ(KLIBCFileEnumSection("/etc/s.conf", &s.l), 4);
    EXPECT_THAT(s.items(), ElementsAre("net", "a]b", "tab", ""));

    write_file("/etc/long.conf", "[ok]\n[" + std::string(1021, 'x') + "]\n");
    kestsim::OwnedList l;
    EXPECT_EQ(KLIBCFileEnumSection("/etc/long.conf", &l.l), -1);
    EXPECT_THAT(l.items(), ElementsAre("ok"));
    write_file("/etc/edge.conf", "[" + std::string(1020, 'x') + "]\n");
    kestsim::OwnedList e;
    EXPECT_EQ(KLIBCFileEnumSection("/etc/edge.conf", &e.l), 1);

    EXPECT_EQ(KLIBCFileEnumSection("/etc/missing", &s.l), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_OPEN_FAILED);
    EXPECT_EQ(KLIBCFileEnumSection(nullptr, &s.l), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);
}

TEST_F(FileHelpers, ReadLinesKeepsNewlinesAndSplitsLongLines)
{
    write_file("/etc/lines", "one\n" + std::string(1500, 'x') + "\nlast");
    kestsim::OwnedList l;
    EXPECT_EQ(KLIBCFileReadLines("/etc/lines", &l.l), 0);
    EXPECT_THAT(l.items(), ElementsAre("one\n", std::string(1023, 'x'), std::string(477, 'x') + "\n", "last"));
    EXPECT_EQ(KLIBCFileReadLines("/etc/missing", &l.l), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_OPEN_FAILED);
    SzList *none = nullptr;
    EXPECT_EQ(KLIBCFileReadLines("/etc/lines", &none), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);
}

TEST_F(FileHelpers, EnumDirTakesDirectoriesAndRegularFilesOnly)
{
    const std::string d = "/volume1/enum";
    kestsim::make_dirs(d + "/sub.cfg");
    write_file(d + "/a.cfg", "");
    write_file(d + "/b.txt", "");
    ASSERT_EQ(::symlink("a.cfg", (d + "/link.cfg").c_str()), 0);
    ASSERT_EQ(::symlink("missing", (d + "/dangling.cfg").c_str()), 0);
    ASSERT_EQ(::mkfifo((d + "/fifo.cfg").c_str(), 0600), 0);
    ASSERT_EQ(::mknod((d + "/null.cfg").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/sock.cfg", d.c_str());
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);

    kestsim::OwnedList all, cfg, dirs, files;
    EXPECT_EQ(KLIBCFileEnumDir(d.c_str(), nullptr, &all.l, 0), 4);
    EXPECT_THAT(all.items(), UnorderedElementsAre("sub.cfg", "a.cfg", "b.txt", "link.cfg"));
    EXPECT_EQ(KLIBCFileEnumDir(d.c_str(), ".cfg", &cfg.l, KLIBC_MATCH_SUFFIX | KLIBC_MATCH_REG), 2);
    EXPECT_THAT(cfg.items(), UnorderedElementsAre("a.cfg", "link.cfg"));
    EXPECT_EQ(KLIBCFileEnumDir(d.c_str(), "SUB", &dirs.l, KLIBC_MATCH_DIR | KLIBC_MATCH_ICASE), 1);
    EXPECT_EQ(KLIBCFileEnumDir(d.c_str(), "b", &files.l, KLIBC_MATCH_PREFIX), 1);
    ::close(s);

    EXPECT_EQ(KLIBCFileEnumDir("/volume1/missing", nullptr, &all.l, 0), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_OPEN_FAILED);
    EXPECT_EQ(KLIBCFileEnumDir(d.c_str(), nullptr, &all.l, -1), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);
}

TEST_F(FileHelpers, Touch)
{
    write_file("/tmp/existing", "content");
    struct stat before {
    }, after{};
    ASSERT_EQ(::stat("/tmp/existing", &before), 0);
    ::usleep(20000);
    EXPECT_EQ(KLIBCFileTouch("/tmp/existing"), 0);
    ASSERT_EQ(::stat("/tmp/existing", &after), 0);
    EXPECT_EQ(kestsim::read_file("/tmp/existing"), "content");
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

    EXPECT_EQ(KLIBCFileTouch("/tmp/new"), 0);
    EXPECT_TRUE(KLIBCFileIsRegular("/tmp/new"));

    kestsim::make_dirs("/tmp/dir");
    EXPECT_EQ(KLIBCFileTouch("/tmp/dir"), -1);
    EXPECT_TRUE(log().find("file exist: /tmp/dir, errno=Is a directory"));
    EXPECT_THAT(log().find("file exist")->text, MatchesRegex("file_touch:[0-9]+ file exist: .*"));

    EXPECT_EQ(KLIBCFileTouch(nullptr), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);
    EXPECT_TRUE(log().find("Bad parameters"));
}

TEST_F(FileHelpers, TouchDoesNotHangOnAFifo)
{
    ASSERT_EQ(::mkfifo("/tmp/fifo", 0600), 0);
    EXPECT_EQ(KLIBCFileTouch("/tmp/fifo"), -1);
}

TEST_F(FileHelpers, IsRegular)
{
    write_file("/tmp/f", "");
    ASSERT_EQ(::symlink("/tmp/f", "/tmp/l"), 0);
    EXPECT_EQ(KLIBCFileIsRegular("/tmp/f"), 1);
    EXPECT_EQ(KLIBCFileIsRegular("/tmp/l"), 1);
    EXPECT_EQ(KLIBCFileIsRegular("/tmp"), 0);
    EXPECT_EQ(KLIBCFileIsRegular("/tmp/none"), 0);
    EXPECT_EQ(KLIBCFileIsRegular(nullptr), 0);
}
