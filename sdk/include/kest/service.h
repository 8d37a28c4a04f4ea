/* Service configuration: the JSON file of every system service, in three layers (base,
 * override, runtime), checked against a schema and merged. */
#ifndef KEST_SERVICE_H
#define KEST_SERVICE_H

#include <json-c/json.h>

#include <kest/list.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KLIBC_SERVICE_BASE_DIR     "/usr/kest/etc/kestservice.d"
#define KLIBC_SERVICE_OVERRIDE_DIR "/usr/kest/etc/kestservice.override"
#define KLIBC_SERVICE_RUNTIME_DIR  "/run/kestservice/service"

/* Layers. */
#define KLIBC_SERVICE_LEVEL_BASE     0
#define KLIBC_SERVICE_LEVEL_OVERRIDE 1
#define KLIBC_SERVICE_LEVEL_RUNTIME  2

/* Configuration-information types. */
#define KLIBC_SERVICE_INFO_VOLUME   1
#define KLIBC_SERVICE_INFO_SHARE    2
#define KLIBC_SERVICE_INFO_UPSTART  4
#define KLIBC_SERVICE_INFO_SYSV     8
#define KLIBC_SERVICE_INFO_REQUIRED 16
#define KLIBC_SERVICE_INFO_CONFLICT 32
#define KLIBC_SERVICE_INFO_FIREWALL 64
#define KLIBC_SERVICE_INFO_CUSTOM   128
#define KLIBC_SERVICE_INFO_REQUEST  256

/* Run keys. */
#define KLIBC_SERVICE_RUNKEY_AUTO   1
#define KLIBC_SERVICE_RUNKEY_MANUAL 2
#define KLIBC_SERVICE_RUNKEY_PAUSED 3

int KLIBCServiceCfgConfigPathGet(int level, const char *service, char *buf, int size);
int KLIBCServiceCfgValidate(const char *path);
int KLIBCServiceCfgEnum(SzList **list);
/* Takes the address of the list (it may move while growing, like every other list function). */
int KLIBCServiceEnum(SzList **list);
json_object *KLIBCServiceCfgRootObjectGet(const char *service);
int KLIBCServiceCfgStringValueGet(const char *service, const char *key, char *buf, int size);
int KLIBCServiceCfgServiceRunkeyGet(const char *service, int *runkey);
int KLIBCServiceIsEnabled(const char *service);
int KLIBCServiceIsPackage(const char *service);
int KLIBCServiceCfgConfigInfoGet(const char *service, int type, SzList **list);
int KLIBCServiceCfgConfigInfoSet(const char *service, int type, const SzList *values);

#ifdef __cplusplus
}
#endif
#endif
