// Volume paths: the root and the number and type a path names.
#include <gtest/gtest.h>

#include <kest/sdk.h>

struct ParseCase {
    const char *path;
    int result;
    const char *root;
    int type;
};

class VolumePathParse : public ::testing::TestWithParam<ParseCase> {};
TEST_P(VolumePathParse, Root)
{
    VOLUME_PATH_INFO out{};
    EXPECT_EQ(KLIBCVolumePathParse(GetParam().path, &out), GetParam().result) << GetParam().path;
    if (GetParam().result == 0) {
        EXPECT_STREQ(out.root, GetParam().root);
        EXPECT_EQ(out.type, GetParam().type);
    }
}
INSTANTIATE_TEST_SUITE_P(Cases, VolumePathParse,
                         ::testing::Values(ParseCase{"/volume1/share/dir", 0, "/volume1", 1},
                                           ParseCase{"/volume3.snap_7/x", 0, "/volume3.snap_7", 1},
                                           ParseCase{"/volume1abc", 0, "/volume1", 1},
                                           ParseCase{"/volumeGluster2/b", 0, "/volumeGluster2", 0x40},
                                           ParseCase{"/volumeX4", 0, "/volumeX4", 2},
                                           ParseCase{"/volumeUSB2/usbshare1-2/a", 0, "/volumeUSB2/usbshare1-2", 4},
                                           ParseCase{"/volumeUSB2/usbshareX/a", 0, "/volumeUSB2/usbshareX", 4},
                                           ParseCase{"/volumeUSB2/other", -1, "", 0},
                                           ParseCase{"/volumeSATA1/satashare2-3/d", 0, "/volumeSATA1/satashare2-3", 8},
                                           ParseCase{"/volumeSATA1/satashare/d", 0, "/volumeSATA1/satashare", 8},
                                           ParseCase{"/volumeSATA/satashare1-1", 0, "/volumeSATA/satashare1-1", 8},
                                           ParseCase{"/volumeSATA/satashareZ", 0, "/volumeSATA/satashare", 8},
                                           ParseCase{"/home", -1, "", 0}, ParseCase{"/volume", -1, "", 0}));

TEST(VolumePathNum, NumbersAndTypes)
{
    struct {
        const char *path;
        int result, number, type;
    } cases[] = {{"/volume12/data", 1, 12, 1}, {"/volume1a/x", 0, 0, 0}, {"/volumeUSB3", 1, 3, 4},
                 {"/volumeX2/a", 1, 2, 2},     {"/volumeSATA", 1, 0, 8}, {"/home", 0, 0, 0}};
    for (const auto &c : cases) {
        VOLUME_PATH_NUM out{};
        EXPECT_EQ(KLIBCVolumePathNumGet(c.path, &out), c.result) << c.path;
        if (c.result == 1) {
            EXPECT_EQ(out.number, c.number) << c.path;
            EXPECT_EQ(out.type, c.type) << c.path;
        }
    }
    EXPECT_EQ(KLIBCVolumePathNumGet(nullptr, nullptr), -1);
}
