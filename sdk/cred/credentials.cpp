// Credential switching: supplementary groups first, then groups, then users, because a process
// that has given up root can no longer change its groups.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <kest/cred.h>
#include <kest/log.h>
#include <kest/raii.h>

#define CRED_LOG(fmt, ...) KLOG(LOG_AUTH | LOG_ERR, fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

struct ErrText {
    char buf[8192];
    const char *operator()(int err) { return strerror_r(err, buf, sizeof buf); }
};

// An account entry with the storage its strings live in.
struct Account {
    passwd pw{};
    kest::malloc_ptr<char> storage;
};

long lookup_size()
{
    long n = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    return n == -1 ? 16384 : n;
}

// Looks an account up with one of the getpw*_r functions; `report` logs a failure with the
// lookup's error text, or null when the account simply does not exist.
template <typename Lookup, typename Report>
bool lookup(Account &a, Lookup get, Report report)
{
    ErrText err;
    long size = lookup_size();
    a.storage.reset(static_cast<char *>(std::malloc(static_cast<size_t>(size))));
    if (!a.storage) {
        CRED_LOG("ERROR: malloc(%ld) [%s]", size, err(errno));
        return false;
    }
    passwd *found = nullptr;
    int rc = get(&a.pw, a.storage.get(), static_cast<size_t>(size), &found);
    if (!found) report(rc ? err(rc) : nullptr);
    return found != nullptr;
}

bool by_name(const char *name, Account &a)
{
    return lookup(
        a, [&](passwd *pw, char *buf, size_t n, passwd **r) { return ::getpwnam_r(name, pw, buf, n, r); },
        [&](const char *why) { CRED_LOG("ERROR: getpwnam(%s) [%s]", name, why ? why : "Name not found"); });
}

bool by_uid(uid_t uid, Account &a)
{
    return lookup(
        a, [&](passwd *pw, char *buf, size_t n, passwd **r) { return ::getpwuid_r(uid, pw, buf, n, r); },
        [&](const char *why) {
            CRED_LOG("ERROR: getpwuid(%d) [%s]", static_cast<int>(uid), why ? why : "UID not found");
        });
}

bool switch_by_executable(const char *path, int follow)
{
    if (!path) {
        CRED_LOG("ERROR: path shall NOT be NULL");
        return false;
    }
    struct stat st {};
    if ((follow ? ::stat(path, &st) : ::lstat(path, &st)) != 0) {
        ErrText err;
        CRED_LOG("ERROR: stat(%s) [%s]", path, err(errno));
        return false;
    }
    Account a;
    // A program of group 1 runs with its owner's ids only effectively, so it can switch back.
    return by_uid(st.st_uid, a) && SwitchCredentials(st.st_gid == 1, &a.pw);
}

}  // namespace

extern "C" int SetEffectiveIds(uid_t uid, gid_t gid)
{
    if (::getegid() != gid && ::setresgid(static_cast<gid_t>(-1), gid, static_cast<gid_t>(-1)) != 0) return 0;
    if (::geteuid() != uid && ::setresuid(static_cast<uid_t>(-1), uid, static_cast<uid_t>(-1)) != 0) return 0;
    return 1;
}

extern "C" int InitGroups(const char *user, gid_t gid)
{
    if (::initgroups(user, gid) != 0) {
        ErrText err;
        CRED_LOG("ERROR: initgroups(%s, %d) [%s]", user, static_cast<int>(gid), err(errno));
        return 0;
    }
    return 1;
}

extern "C" int SwitchCredentials(int effectiveOnly, const struct passwd *user)
{
    if (!user || !InitGroups(user->pw_name, user->pw_gid)) return 0;
    if (effectiveOnly) return SetEffectiveIds(user->pw_uid, user->pw_gid);
    if (::setresgid(user->pw_gid, user->pw_gid, user->pw_gid) != 0) return 0;
    if (::setresuid(user->pw_uid, user->pw_uid, user->pw_uid) != 0) return 0;
    return 1;
}

extern "C" int SwitchCredentialsByName(const char *name, int effectiveOnly)
{
    Account a;
    return name && by_name(name, a) && SwitchCredentials(effectiveOnly, &a.pw) ? 1 : 0;
}

extern "C" int SwitchCredentialsByExecutable(const char *path, int followLinks)
{
    return switch_by_executable(path, followLinks) ? 1 : 0;
}

extern "C" int ResetCredentials(int effectiveOnly, const struct passwd *user)
{
    if (!SetEffectiveIds(0, 0)) {
        CRED_LOG("ERROR: You shall not pass by ResetCredentials!");
        return 0;
    }
    return SwitchCredentials(effectiveOnly, user);
}

extern "C" int ResetCredentialsByName(const char *name, int effectiveOnly)
{
    if (!SetEffectiveIds(0, 0)) {
        CRED_LOG("ERROR: You shall not pass by ResetCredentialsByName!");
        return 0;
    }
    return SwitchCredentialsByName(name, effectiveOnly);
}

extern "C" int ResetCredentialsByExecutable(const char *path, int followLinks)
{
    if (!SetEffectiveIds(0, 0)) {
        CRED_LOG("ERROR: You shall not pass by ResetCredentialsByExecutable!");
        return 0;
    }
    return SwitchCredentialsByExecutable(path, followLinks);
}
