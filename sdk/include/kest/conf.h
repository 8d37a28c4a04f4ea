/* Platform capability queries: truth values from the appliance's settings and kernel files. */
#ifndef KEST_CONF_H
#define KEST_CONF_H

#ifdef __cplusplus
extern "C" {
#endif

#define KLIBC_FACTORY_SETTINGS "/etc.defaults/kestinfo.conf"
#define KLIBC_CURRENT_SETTINGS "/etc/kestinfo.conf"
#define KLIBC_HW_VERSION_FILE  "/proc/sys/kernel/kest_hw_version"

/* 1 when the factory setting "ali_kxm" is exactly "yes", else 0; the first answer is kept. */
int KLIBCConfIsAliKxm(void);
/* 1 when the factory setting "zq_kxm" is exactly "yes", else 0; the first answer is kept. */
int KLIBCConfIsZqKxm(void);
/* 1 when the factory setting key is "yes" in any letter case, else 0 (also for a NULL key). */
int KLIBCConfKeyIsYes(const char *key);
/* KLIBCConfKeyIsYes("flashbox"), asked once per process. */
int KLIBCConfIsFlashbox(void);
/* KLIBCConfKeyIsYes("supportraid"), asked once per process. */
int KLIBCConfSupportRaid(void);
/* 1 when the factory setting "supportuart2" is exactly "yes", else 0; asked once per process. */
int KLIBCConfSupportUart2(void);
/* 1 when the factory setting "kestbios" names a virtual-machine platform, else 0; asked once. */
int KLIBCConfIsVirtualPlatform(void);
/* 1 when the kernel's hardware model is "VirtualKXM", else 0 (also, logged and not kept, when unreadable). */
int KLIBCConfIsVmmVkxm(void);
/* 1 or 0, from the markers "/tmp/.dualhead" and "/tmp/.not.dualhead", else "support_dual_head" (then marked). */
int KLIBCConfSupportDualHead(void);
/* 1 or 0, from the markers "/tmp/.systemdr[.not].running", else the current setting "runsystemdr" (then marked). */
int KLIBCConfSystemdrRunning(void);

#ifdef __cplusplus
}
#endif
#endif
