/* Switching the process's user and group credentials.  Results are truth values (1, 0);
 * messages go to the system log with facility LOG_AUTH. */
#ifndef KEST_CRED_H
#define KEST_CRED_H

#include <pwd.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the effective group and user are gid and uid (set only where they differ), 0 when a change fails. */
int SetEffectiveIds(uid_t uid, gid_t gid);
/* 1 when the supplementary groups are those of user plus gid, 0 (logged) when initgroups fails. */
int InitGroups(const char *user, gid_t gid);
/* 1 when the process runs as user (only effectively when effectiveOnly), 0 on a NULL user or a failed step. */
int SwitchCredentials(int effectiveOnly, const struct passwd *user);
/* SwitchCredentials for the account name: 1, or 0 for a NULL or unknown name or a failed switch. */
int SwitchCredentialsByName(const char *name, int effectiveOnly);
/* SwitchCredentials for the owner of path (only effectively when its group is 1): 1, or 0 on any failure. */
int SwitchCredentialsByExecutable(const char *path, int followLinks);
/* Back to root, then SwitchCredentials: 1, or 0 when either fails. */
int ResetCredentials(int effectiveOnly, const struct passwd *user);
/* Back to root, then SwitchCredentialsByName: 1, or 0 when either fails. */
int ResetCredentialsByName(const char *name, int effectiveOnly);
/* Back to root, then SwitchCredentialsByExecutable: 1, or 0 when either fails. */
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
