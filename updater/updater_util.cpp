// The version records of an installed system and of a patch.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <kest/file.h>
#include <kest/log.h>

#include "updater.h"

namespace {

// A value counts as present when the reader returns a positive length.
bool read_key(const char *path, const char *key, char *buf, int size)
{
    return KLIBCFileGetKeyValue(path, key, buf, size, 0) > 0;
}

// Leading decimal digits; anything else gives 0.  A sign or a blank is no digit, so "-5" is 0 and
// no record carries a negative number.
long long number(const char *text)
{
    return *text >= '0' && *text <= '9' ? std::strtoll(text, nullptr, 10) : 0;
}

int version_of(int major, int minor) { return major * 100 + minor % 100; }

}  // namespace

extern "C" int UPDTGetSystemInfo(const char *root, UPDT_SYSTEM_INFO *info, int *err)
{
    if (!root || !info || !err) {
        KLOGE("bad parameters");
        return -1;
    }
    char kestinfo[128], version[128];
    std::snprintf(kestinfo, sizeof kestinfo, "%s/%s", root, "/etc.defaults/kestinfo.conf");
    std::snprintf(version, sizeof version, "%s/%s", root, "/etc.defaults/VERSION");

    if (!read_key(kestinfo, "unique", info->unique, sizeof info->unique)) {
        KLOGE("fail to read company in %s", kestinfo);
        *err = 8;
        return -1;
    }
    if (!read_key(kestinfo, "os_name", info->osName, sizeof info->osName))
        std::snprintf(info->osName, sizeof info->osName, "%s", "KXM");

    char major[5] = {}, minor[5] = {}, phase[17] = {}, build[9] = {};
    if (!read_key(version, "majorversion", major, sizeof major)) {
        KLOGE("fail to read major version in %s", version);
        *err = 6;
        return -1;
    }
    if (!read_key(version, "minorversion", minor, sizeof minor)) {
        KLOGE("fail to read minor version in %s", version);
        *err = 6;
        return -1;
    }
    if (!read_key(version, "buildphase", phase, sizeof phase)) {
        KLOGE("fail to read buildphase in %s", version);
        *err = 6;
        return -1;
    }
    if (KLIBCFileGetKeyValue(version, "productversion", info->productVersion, sizeof info->productVersion, 0) < 0)
        KLOGE("fail to read porduct version in %s", version);
    if (!read_key(version, "buildnumber", build, sizeof build)) {
        KLOGE("fail to read buildnumber in %s", version);
        *err = 6;
        return -1;
    }
    info->major = static_cast<int>(number(major));
    info->minor = static_cast<int>(number(minor));
    info->version = version_of(info->major, info->minor);
    info->buildNumber = static_cast<int>(number(build));
    info->buildPhase = static_cast<int>(number(phase));
    if (info->buildNumber == 0 || info->version <= 99) {
        KLOGE("bad buildnumber or version of system in [%s]: %s, %s, %s", root, build, major, minor);
        *err = 6;
        return -1;
    }
    return 0;
}

extern "C" int UPDTGetPatchInfo(const char *patchDir, UPDT_PATCH_INFO *info, int *err)
{
    if (!patchDir || !info || !err) {
        KLOGE("bad parameters");
        return -1;
    }
    char path[512];
    std::snprintf(path, sizeof path, "%s/%s", patchDir, "VERSION");
    struct stat st {};
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IRUSR) || st.st_size == 0) {
        KLOGE("the file [%s]", path);
        *err = 7;
        return -1;
    }
    if (!read_key(path, "unique", info->unique, sizeof info->unique)) {
        *err = 9;
        return -1;
    }
    char major[5] = {}, minor[5] = {}, phase[17] = {}, build[9] = {};
    struct Required {
        const char *key;
        char *buf;
        int size;
        const char *complaint;
    };
    char sizes[4][128] = {};
    const Required first[] = {
        {"majorversion", major, sizeof major, "Fail to read new major version"},
        {"minorversion", minor, sizeof minor, "Fail to read new minor version"},
        {"buildphase", phase, sizeof phase, "Fail to read new build phase"},
    };
    const Required rest[] = {
        {"buildnumber", build, sizeof build, "Fail to read new build number"},
        {"extractsize", sizes[0], 128, "Fail to get patch size"},
        {"packageextractsize", sizes[1], 128, "Fail to get package size"},
        {"indexdbextractsize", sizes[2], 128, "Fail to get indexdb size"},
        {"kesthdpackimgextractsize", sizes[3], 128, "Fail to get kesthdpack size"},
    };
    for (const Required &r : first) {
        if (!read_key(path, r.key, r.buf, r.size)) {
            KLOGE("%s", r.complaint);
            *err = 7;
            return -1;
        }
    }
    if (KLIBCFileGetKeyValue(path, "productversion", info->productVersion, sizeof info->productVersion, 0) < 0)
        KLOGE("Fail to read new product version");
    for (const Required &r : rest) {
        if (!read_key(path, r.key, r.buf, r.size)) {
            KLOGE("%s", r.complaint);
            *err = 7;
            return -1;
        }
    }
    info->major = static_cast<int>(number(major));
    info->minor = static_cast<int>(number(minor));
    info->buildPhase = static_cast<int>(number(phase));
    info->buildNumber = static_cast<int>(number(build));
    info->version = version_of(info->major, info->minor);
    info->extractSize = number(sizes[0]);
    info->packageExtractSize = number(sizes[1]);
    info->indexdbExtractSize = number(sizes[2]);
    info->hdpackImgExtractSize = number(sizes[3]);
    if (info->buildNumber == 0 || info->version <= 99) {
        KLOGE("bad buildnumber or version of patch in [%s]: %s, %s, %s", path, build, major, minor);
        *err = 7;
        return -1;
    }
    return 0;
}

extern "C" int UPDTUniqueMatch(const char *systemUnique, const char *patchUnique)
{
    return std::strncmp(systemUnique, patchUnique, 128) == 0;
}
