/* Switching the process's user and group credentials.  Results are truth values (1, 0);
 * messages go to the system log with facility LOG_AUTH. */
#ifndef KEST_CRED_H
#define KEST_CRED_H

#include <pwd.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

int SetEffectiveIds(uid_t uid, gid_t gid);
int InitGroups(const char *user, gid_t gid);
int SwitchCredentials(int effectiveOnly, const struct passwd *user);
int SwitchCredentialsByName(const char *name, int effectiveOnly);
int SwitchCredentialsByExecutable(const char *path, int followLinks);
int ResetCredentials(int effectiveOnly, const struct passwd *user);
int ResetCredentialsByName(const char *name, int effectiveOnly);
int ResetCredentialsByExecutable(const char *path, int followLinks);

#ifdef __cplusplus
}

#include <string>

inline int SwitchCredentialsByName(const std::string &name, int effectiveOnly)
{
    return SwitchCredentialsByName(name.c_str(), effectiveOnly);
}
inline int SwitchCredentialsByExecutable(const std::string &path, int followLinks)
{
    return SwitchCredentialsByExecutable(path.c_str(), followLinks);
}
inline int ResetCredentialsByName(const std::string &name, int effectiveOnly)
{
    return ResetCredentialsByName(name.c_str(), effectiveOnly);
}
inline int ResetCredentialsByExecutable(const std::string &path, int followLinks)
{
    return ResetCredentialsByExecutable(path.c_str(), followLinks);
}
#endif
#endif
