// Small routines of the cluster library: bounded formatting, the node's host name, interface
// names, the resource-agent environment, a process's executable and popping a file's first line.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <kest/file.h>
#include <kest/ha.h>
#include <kest/lock.h>
#include <kest/log.h>
#include <kest/raii.h>

namespace {

constexpr size_t kEnvValueMax = 4095;

struct IfPrefix {
    const char *prefix;
    int kind;
};
// The first matching prefix decides.
constexpr IfPrefix kIfPrefixes[] = {
    {"eth", HA_IF_ETH},         {"ntb_eth", HA_IF_ETH},       {"bond", HA_IF_BOND},
    {"ovs_eth", HA_IF_OVS_ETH}, {"ovs_bond", HA_IF_OVS_BOND},
};

// The saved host-name file to read: the first that opens, the one in /tmp only when it is a
// regular file of root's (anyone can put a file at that name).
kest::unique_file open_saved_hostname()
{
    kest::unique_file f;
    if (kest::root_regular(HA_HOSTNAME_SAVED)) f.reset(std::fopen(HA_HOSTNAME_SAVED, "re"));
    if (!f) f.reset(std::fopen(HA_HOSTNAME_SAVED_PERSISTENT, "re"));
    return f;
}

// The first line of the saved host-name file, when it has more than a line end.
bool read_saved_hostname(char *buf)
{
    kest::unique_file f = open_saved_hostname();
    if (!f) return false;
    char line[HA_HOSTNAME_SIZE];
    if (!std::fgets(line, sizeof line, f.get()) || line[0] == '\0' || line[0] == '\n') return false;
    std::memcpy(buf, line, std::strlen(line) + 1);
    return true;
}

}  // namespace

extern "C" int HASnprintf(char *buf, size_t size, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, size, format, ap);
    va_end(ap);
    return n < 0 || static_cast<size_t>(n) >= size ? -1 : n;
}

extern "C" int HANetLnxGetHostname(char *buf)
{
    if (!buf) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    if (KLIBCFileLock(KLIBC_LOCK_HOST | LOCK_SH | LOCK_NB, 5) != 0) {
        KERR(KERR_LOCK_FAILED);
        return -1;
    }
    kest::scope_exit unlock{[] { KLIBCFileUnlock(KLIBC_LOCK_HOST); }};
    char name[HA_HOSTNAME_SIZE];
    if (::gethostname(name, sizeof name) != 0) {
        KERR(KERR_SYSTEM_FAILED);
        return -1;
    }
    name[sizeof name - 1] = '\0';
    if (char *dot = std::strchr(name, '.')) *dot = '\0';
    std::memcpy(buf, name, std::strlen(name) + 1);
    return name[0] ? 1 : 0;
}

extern "C" int HAGetLocalHostname(char *buf)
{
    if (!buf) {
        HA_ERR("Bad parameter.");
        return -1;
    }
    if (read_saved_hostname(buf)) return 1;
    int r = HANetLnxGetHostname(buf);
    if (r != 1) HA_ERR("Failed to get hostname." KERR_TRIPLE_FMT, KERR_TRIPLE_ARGS);
    return r;
}

std::string HAGetLocalHostnameString()
{
    char buf[HA_HOSTNAME_SIZE] = {};
    return HAGetLocalHostname(buf) == 1 ? std::string(buf) : std::string();
}

extern "C" int HAGetIfType(const char *ifname)
{
    if (!ifname) return HA_IF_OTHER;
    const std::string_view name{ifname};
    for (const IfPrefix &p : kIfPrefixes)
        if (name.starts_with(p.prefix)) return p.kind;
    return HA_IF_OTHER;
}

int HAGetIfIndex(const char *ifname, std::pair<int, int> &kindIndex)
{
    int kind = HAGetIfType(ifname);
    if (kind == HA_IF_OTHER) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    int index = -1;
    if (std::sscanf(ifname, "%*8[a-z_]%2d", &index) != 1) {
        HA_ERR("Failed to get index from %s", ifname);
        return -1;
    }
    kindIndex = {kind, index};
    return 0;
}

int HAGetEnv(const char *name, std::string &value)
{
    if (!name || !*name) {
        HA_ERR("Bad parameter");
        return -1;
    }
    value.clear();
    const char *v = std::getenv(name);
    if (!v) return 1;
    if (std::strlen(v) > kEnvValueMax) {
        HA_ERR("Failed to do HASnprintf");
        return -1;
    }
    value = v;
    return 0;
}

extern "C" int HASetupOcfEnv(void)
{
    std::string path;
    if (HAGetEnv("PATH", path) == -1) {
        HA_ERR("Failed to get env of PATH");
        return -1;
    }
    struct Part {
        const char *text;
        bool front;
    };
    static constexpr Part kParts[] = {
        {"/var/packages/ClusterPair/target/sbin:", true},
        {"/var/packages/ClusterPair/target/usr/bin:", true},
        {"/usr/bin:", true},
        {":/usr/local/bin", false},
    };
    for (const Part &p : kParts) {
        if (path.find(p.text) != std::string::npos) continue;
        path = p.front ? p.text + path : path + p.text;
    }
    if (::setenv("PATH", path.c_str(), 1) != 0 ||
        ::setenv("OCF_ROOT", "/var/packages/ClusterPair/target/lib/ocf/", 1) != 0) {
        HA_ERR("%s", std::strerror(errno));
        return -1;
    }
    return 0;
}

std::string HAGetExePath(pid_t pid)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(pid));
    char target[1024];
    ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n < 0) {
        HA_ERR("readlink() failed on %s: %m", link);
        return {};
    }
    return std::string(target, static_cast<size_t>(n));
}

extern "C" int HAPopFirstLine(char *buf, size_t size, const char *path)
{
    if (!buf || !path || size == 0) {
        HA_ERR_ERRNO(EINVAL);
        return -1;
    }
    kest::unique_file in{std::fopen(path, "re")};
    if (!in) {
        KERR(KERR_OPEN_FAILED);
        return -1;
    }
    struct stat st {};
    if (::fstat(fileno(in.get()), &st) != 0) {
        KERR(KERR_STAT_FAILED);
        return -1;
    }
    kest::file_rewrite rewrite;
    if (!rewrite.open(path)) {
        KERR(KERR_OPEN_FAILED);
        return -1;
    }
    FILE *out = rewrite.stream();

    // The whole first line goes, however long; the caller gets what fits.
    char *line = nullptr;
    size_t cap = 0;
    kest::scope_exit free_line{[&] { std::free(line); }};
    ssize_t n = ::getline(&line, &cap, in.get());
    buf[0] = '\0';
    if (n > 0) {
        size_t keep = std::min(static_cast<size_t>(n), size - 1);
        std::memcpy(buf, line, keep);
        buf[keep] = '\0';
    }
    char chunk[8192];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, in.get())) > 0) {
        if (std::fwrite(chunk, 1, got, out) != got) {
            KERR(KERR_WRITE_FAILED);
            return -1;
        }
    }
    if (std::ferror(in.get())) {
        KERR(KERR_READ_FAILED);
        return -1;
    }
    // The rest replaces the file whole, with the old owner and mode.
    if (int code = rewrite.commit(st.st_uid, st.st_gid, st.st_mode)) {
        KERR(code);
        return -1;
    }
    return 0;
}
