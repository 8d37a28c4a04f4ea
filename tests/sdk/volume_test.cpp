#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <kest/sdk.h>
#include <kestsim/testkit.h>

using kestsim::write_file;
using ::testing::ElementsAre;

namespace {

std::vector<std::string> mount_points(const VOLUME_INFO *v)
{
    std::vector<std::string> out;
    for (; v; v = v->next) out.emplace_back(v->mountPoint);
    return out;
}

std::vector<std::string> devices(const VOLTAB_ROW *r)
{
    std::vector<std::string> out;
    for (; r; r = r->next) out.emplace_back(r->device);
    return out;
}

}  // namespace

class Volumes : public kestsim::ApplianceTest {
protected:
    void SetUp() override
    {
        ApplianceTest::SetUp();
        if (IsSkipped()) return;
        kestsim::make_dirs("/run/keststorage");
    }
    void TearDown() override
    {
        for (const auto &m : mounted_) ::umount(m.c_str());
    }
    void mount_tmpfs(const std::string &dir, const char *opts = "size=8m")
    {
        kestsim::make_dirs(dir);
        ASSERT_EQ(::mount("tmpfs", dir.c_str(), "tmpfs", 0, opts), 0) << dir;
        mounted_.push_back(dir);
    }
    static void table(const std::string &text) { write_file(KLIBC_VOLUME_TABLE, text); }

private:
    std::vector<std::string> mounted_;
};

TEST_F(Volumes, TableRowsAreCheckedAndComeInReverseOrder)
{
    table("/dev/md2 /volume1 normal none loc-internal cnr-internal\n"
          "/dev/md3 /volume2 crashed building loc-eunit cnr-other\n"
          "/dev/md4 /volume3 normal none loc-internal\n"
          "/dev/md5 /volume4 normal none loc-internal cnr-internal extra\n"
          "/dev/md6 /volume6 normal none loc-foo cnr-internal\n"
          "\t/dev/sdq1   /volumeUSB1/usbshare1-1 normal none loc-usb cnr-cross  \n");
    VOLTAB_ROW *rows = nullptr;
    ASSERT_EQ(KLIBCVolumeTableEnum(&rows, nullptr), 0);
    EXPECT_THAT(devices(rows), ElementsAre("/dev/sdq1", "/dev/md3", "/dev/md2"));
    const VOLTAB_ROW *md3 = rows->next;
    EXPECT_STREQ(md3->mountPoint, "/volume2");
    EXPECT_EQ(md3->status, VOLTAB_STATUS_CRASHED);
    EXPECT_EQ(md3->task, VOLTAB_TASK_BUILDING);
    EXPECT_EQ(md3->location, VOLTAB_LOC_EUNIT);
    EXPECT_EQ(md3->container, VOLTAB_CNR_OTHER);
    EXPECT_EQ(rows->container, VOLTAB_CNR_CROSS);
    KLIBCVolumeTableFree(rows);
    auto bad = log().find("Invalid location [loc-foo] in volumetab column");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->priority, LOG_DEBUG);
    EXPECT_TRUE(log().find("Wrong volume table row format [/dev/md4 /volume3 normal none loc-internal\n]"));
}

TEST_F(Volumes, TableFilterAndMissingTable)
{
    VOLTAB_ROW *rows = reinterpret_cast<VOLTAB_ROW *>(1);
    EXPECT_EQ(KLIBCVolumeTableEnum(&rows, nullptr), 0);  // no table: no volumes
    EXPECT_EQ(rows, nullptr);
    EXPECT_EQ(KLIBCVolumeTableEnum(nullptr, nullptr), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);

    table(
        "/dev/a /volume1 n n loc-internal c\n/dev/b /volume2 n n loc-internal c\n/dev/c /volume3 n n loc-internal c\n");
    struct Verdicts {
        std::vector<int> answers;
        size_t next = 0;
    } v{{VOLTAB_FILTER_DROP, VOLTAB_FILTER_KEEP_STOP}};
    VOLTAB_FILTER filter{[](const VOLTAB_ROW *, void *arg) {
                             auto *s = static_cast<Verdicts *>(arg);
                             return s->answers[s->next++];
                         },
                         &v};
    ASSERT_EQ(KLIBCVolumeTableEnum(&rows, &filter), 0);
    EXPECT_THAT(devices(rows), ElementsAre("/dev/b"));
    KLIBCVolumeTableFree(rows);
    Verdicts fail{{VOLTAB_FILTER_KEEP, VOLTAB_FILTER_FAIL}};
    filter.argument = &fail;
    EXPECT_EQ(KLIBCVolumeTableEnum(&rows, &filter), -1);
}

TEST_F(Volumes, ListingsSortInternalVolumesAndPutExternalOnesLast)
{
    mount_tmpfs("/volume1");
    mount_tmpfs("/volume2");
    kestsim::make_dirs("/volumeUSB1/usbshare1-1");
    table("/dev/md3 /volume2 normal none loc-internal cnr-internal\n"
          "/dev/md2 /volume1 normal none loc-internal cnr-internal\n"
          "/dev/sdq1 /volumeUSB1/usbshare1-1 normal none loc-usb cnr-cross\n");
    KLIBCErrSet(KERR_NO_MEMORY, "before", 1);
    VOLUME_INFO *internal = KLIBCVolumeMountVolInfoEnum(0, 0);
    EXPECT_THAT(mount_points(internal), ElementsAre("/volume1", "/volume2"));
    EXPECT_EQ(KLIBCErrGetCode(), 0);  // recorded on success
    ASSERT_TRUE(internal);
    EXPECT_EQ(internal->number, 1);
    EXPECT_EQ(internal->type, VOLUME_TYPE_INTERNAL);
    EXPECT_EQ(internal->mounted, 1);
    EXPECT_EQ(internal->writable, 1);
    EXPECT_EQ(internal->fsType, 1);  // tmpfs
    EXPECT_EQ(internal->total, 8u << 20);
    KLIBCVolumeInfoListFree(internal);

    VOLUME_INFO *all = KLIBCVolumeMountVolAllEnum(0, 0xF, 0);
    EXPECT_THAT(mount_points(all), ElementsAre("/volume1", "/volume2", "/volumeUSB1/usbshare1-1"));
    KLIBCVolumeInfoListFree(all);
    VOLUME_INFO *usb = KLIBCVolumeMountVolAllEnum(0, VOLTAB_LOC_USB, 0);
    EXPECT_THAT(mount_points(usb), ElementsAre("/volumeUSB1/usbshare1-1"));
    EXPECT_EQ(usb->mounted, 0);
    EXPECT_EQ(usb->fsType, -1);
    EXPECT_EQ(usb->type, VOLUME_TYPE_USB);
    KLIBCVolumeInfoListFree(usb);
    VOLUME_INFO *one = KLIBCVolumeMountVolInfoEnum(1, 0);
    EXPECT_EQ(mount_points(one).size(), 1u);
    KLIBCVolumeInfoListFree(one);
}

TEST_F(Volumes, CrashedOrReadOnlyVolumesAreNotWritable)
{
    mount_tmpfs("/volume1");
    mount_tmpfs("/volume2", "size=4m");
    ASSERT_EQ(::mount(nullptr, "/volume2", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    kestsim::make_dirs("/volume3");
    table("/dev/md2 /volume1 crashed none loc-internal cnr-internal\n"
          "/dev/md3 /volume2 normal none loc-internal cnr-internal\n"
          "/dev/md4 /volume3 normal none loc-internal cnr-internal\n");
    VOLUME_INFO *list = KLIBCVolumeMountVolInfoEnum(0, 0);
    ASSERT_THAT(mount_points(list), ElementsAre("/volume1", "/volume2", "/volume3"));
    EXPECT_EQ(list->mounted, 1);
    EXPECT_EQ(list->writable, 0);
    EXPECT_EQ(list->next->writable, 0);
    EXPECT_EQ(list->next->next->mounted, 0);
    EXPECT_EQ(list->next->next->fsType, -1);
    EXPECT_EQ(list->next->next->total, 0u);
    KLIBCVolumeInfoListFree(list);
}

TEST_F(Volumes, AttributeWordAndGlusterBricksFilterInternalVolumes)
{
    mount_tmpfs("/volume1");
    mount_tmpfs("/volume2");
    mount_tmpfs("/volume3");
    ASSERT_EQ(::setxattr("/volume2", "user.kest.vol.attr", "2\n", 2, 0), 0);
    kestsim::make_dirs("/volume3/@brick1");
    write_file("/etc/kestinfo.conf", "join_kxm_cms=\"yes\"\n");
    kestsim::make_dirs("/var/packages/GridVolMgr/etc");
    write_file("/var/packages/GridVolMgr/etc/kestgluster.conf", "gluster_id=\"g1\"\nrole=\"1\"\n");
    table("/dev/md2 /volume1 normal none loc-internal cnr-internal\n"
          "/dev/md3 /volume2 normal none loc-internal cnr-internal\n"
          "/dev/md4 /volume3 normal none loc-internal cnr-internal\n");

    int attr = -1;
    EXPECT_EQ(KLIBCVolumeAttributeGet("/volume2/share", &attr), 0);
    EXPECT_EQ(attr, 2);
    EXPECT_EQ(KLIBCVolumeAttributeGet("/volume1", &attr), 0);
    EXPECT_EQ(attr, 1);
    EXPECT_EQ(KESTGlusterIsStorageNode(), 1);
    EXPECT_EQ(KLIBCVolumeIsUsedByGlusterfs("/volume3/x"), 1);
    EXPECT_EQ(KLIBCVolumeIsUsedByGlusterfs("/volume1"), 0);

    VOLUME_INFO *plain = KLIBCVolumeMountVolInfoEnum(0, 0);
    EXPECT_THAT(mount_points(plain), ElementsAre("/volume1"));
    KLIBCVolumeInfoListFree(plain);
    VOLUME_INFO *kept = KLIBCVolumeMountVolInfoEnum(0, VOLUME_KEEP_GLUSTER_BRICKS | VOLUME_KEEP_ATTRIBUTE_2);
    EXPECT_THAT(mount_points(kept), ElementsAre("/volume1", "/volume2", "/volume3"));
    KLIBCVolumeInfoListFree(kept);

    write_file("/var/packages/GridVolMgr/etc/kestgluster.conf", "gluster_id=\"\"\nrole=\"1\"\n");
    EXPECT_EQ(KESTGlusterIsStorageNode(), 0);
}

TEST_F(Volumes, AttributeErrors)
{
    kestsim::make_dirs("/volume4");
    int attr = -1;
    EXPECT_EQ(KLIBCVolumeAttributeGet("/volume4", &attr), 0);  // not mounted
    EXPECT_EQ(attr, 0);
    mount_tmpfs("/volume5");
    ASSERT_EQ(::setxattr("/volume5", "user.kest.vol.attr", "x\n", 2, 0), 0);
    EXPECT_EQ(KLIBCVolumeAttributeGet("/volume5", &attr), -1);
    EXPECT_TRUE(log().find("Failed to read formatted data from string"));
    EXPECT_EQ(KLIBCVolumeAttributeGet("/home", &attr), -1);
    EXPECT_EQ(KLIBCVolumeAttributeGet(nullptr, &attr), -1);
}

TEST_F(Volumes, FileSystemInformation)
{
    mount_tmpfs("/volume1", "size=4m");
    mount_tmpfs("/volume2", "size=4m");
    ASSERT_EQ(::mount(nullptr, "/volume2", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    SzList *points = KLIBCSzListAlloc(0);
    for (const char *p : {"/volume2", "/nonexistent", "/volume1"}) KLIBCSzListAppend(&points, p);
    FS_INFO **slots = nullptr;
    EXPECT_EQ(FSInfoGetAll(points, &slots), 2);
    ASSERT_NE(slots, nullptr);
    ASSERT_NE(slots[0], nullptr);
    EXPECT_EQ(slots[1], nullptr);
    ASSERT_NE(slots[2], nullptr);
    EXPECT_EQ(slots[0]->state, FS_STATE_RO);
    EXPECT_EQ(slots[2]->state, FS_STATE_RW);
    EXPECT_STREQ(slots[2]->device, "tmpfs");
    EXPECT_EQ(slots[2]->total, 4u << 20);
    EXPECT_GT(slots[2]->totalInodes, 0u);
    for (int i = 0; i < 3; ++i) FSInfoFree(slots[i]);
    std::free(slots);
    KLIBCSzListFree(points);

    FS_INFO *info = nullptr;
    EXPECT_EQ(FSInfoGet("/volume1", &info), 1);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->fsType, 1);
    FSInfoFree(info);
    EXPECT_EQ(FSInfoGet("/volume9", &info), 0);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(FSInfoGet(nullptr, &info), -1);
    EXPECT_GT(FSGetFSAvailSize("/volume1/"), 0u);
    EXPECT_EQ(FSGetFSAvailSize("/no/such/place"), 0u);

    SzList *all = KLIBCSzListAlloc(0);
    FS_PATH_FILTER ro{"/volume", 2};
    ASSERT_EQ(FSPathEnum(&ro, &all), 0);
    ASSERT_EQ(all->count, 1);
    EXPECT_STREQ(KLIBCSzListGet(all, 0), "/volume2");
    FS_PATH_FILTER both{"/volume", 3};
    ASSERT_EQ(FSPathEnum(&both, &all), 0);
    EXPECT_EQ(all->count, 3);
    KLIBCSzListFree(all);
}

TEST_F(Volumes, MkdirP)
{
    write_file("/tmp/a", "");
    kestsim::make_dirs("/tmp/d/b0");
    write_file("/tmp/d/b", "file");
    const char *path = "/tmp/d/b/c";
    char *at = nullptr;
    EXPECT_EQ(KESTFSMkdirP(path, &at, 0, static_cast<uid_t>(-1), static_cast<gid_t>(-1), -1), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_NOT_DIRECTORY);
    EXPECT_STREQ(at, "b/c");
    EXPECT_EQ(KESTFSMkdirP("/tmp/d/b", &at, 0, static_cast<uid_t>(-1), static_cast<gid_t>(-1), -1), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_EXISTS);
    EXPECT_EQ(KESTFSMkdirP(path, &at, 1, static_cast<uid_t>(-1), static_cast<gid_t>(-1), -1), 0);
    struct stat st {};
    ASSERT_EQ(::stat("/tmp/d/b/c", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    ::umask(022);
    EXPECT_EQ(KESTFSMkdirP("/tmp/m/n/", nullptr, 0, 1000, static_cast<gid_t>(-1), 0777), 0);
    ASSERT_EQ(::stat("/tmp/m/n", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0777u);  // exactly, the umask is set aside
    EXPECT_EQ(st.st_uid, 1000u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(::umask(022), 022u);
    EXPECT_EQ(KESTFSMkdirP("/tmp/u", nullptr, 0, static_cast<uid_t>(-1), static_cast<gid_t>(-1), -1), 0);
    ASSERT_EQ(::stat("/tmp/u", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(KESTFSMkdirP("", nullptr, 0, static_cast<uid_t>(-1), static_cast<gid_t>(-1), -1), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);
    EXPECT_TRUE(log().find("Invaild Argument"));
}

TEST_F(Volumes, PartitionFromThePartitionTool)
{
    // The appliance's partition tool prints one line for one partition; a stand-in records how
    // it was called.
    write_file("/tmp/sfdisk", "#!/bin/sh\necho \"$@\" > /tmp/sfdisk.args\ncat /tmp/sfdisk.out\n", 0755);
    ASSERT_EQ(::mount("/tmp/sfdisk", "/usr/sbin/sfdisk", nullptr, MS_BIND, nullptr), 0);
    write_file("/tmp/sfdisk.out", "/dev/sda5   4982528   9176831   4194304  fd\n");
    uint64_t start = 0, id = 0;
    EXPECT_EQ(KLIBCDiskPartitionGet(5, "/dev/sda", &start, &id), 4194304);
    EXPECT_EQ(start, 4982528u);
    EXPECT_EQ(id, 0xfdu);
    EXPECT_EQ(kestsim::read_file("/tmp/sfdisk.args"), "-l -uS -N5 /dev/sda\n");
    write_file("/tmp/sfdisk.out", "/dev/sda5 1 2 3\n");
    EXPECT_EQ(KLIBCDiskPartitionGet(5, "sda", &start, &id), -1);
    EXPECT_EQ(KLIBCDiskPartitionGet(0, "sda", &start, &id), -1);
    EXPECT_EQ(KLIBCDiskPartitionGet(1, nullptr, &start, &id), -1);
    ::umount("/usr/sbin/sfdisk");
}
