/* Platform capability queries: truth values from the appliance's settings and kernel files. */
#ifndef KEST_CONF_H
#define KEST_CONF_H

#ifdef __cplusplus
extern "C" {
#endif

#define KLIBC_FACTORY_SETTINGS "/etc.defaults/kestinfo.conf"
#define KLIBC_CURRENT_SETTINGS "/etc/kestinfo.conf"
#define KLIBC_HW_VERSION_FILE  "/proc/sys/kernel/kest_hw_version"

int KLIBCConfIsAliKxm(void);
int KLIBCConfIsZqKxm(void);
int KLIBCConfKeyIsYes(const char *key);
int KLIBCConfIsFlashbox(void);
int KLIBCConfSupportRaid(void);
int KLIBCConfSupportUart2(void);
int KLIBCConfIsVirtualPlatform(void);
int KLIBCConfIsVmmVkxm(void);
int KLIBCConfSupportDualHead(void);
int KLIBCConfSystemdrRunning(void);

#ifdef __cplusplus
}
#endif
#endif
