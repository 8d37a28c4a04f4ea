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

/* 0 with the service's file of layer level in buf, -1 on a bad level or argument or a short buf. */
int KLIBCServiceCfgConfigPathGet(int level, const char *service, char *buf, int size);
/* 0 when the file is a service configuration that passes the schema, -1 when not or unreadable. */
int KLIBCServiceCfgValidate(const char *path);
/* 0 with the paths of the valid base files appended (broken ones moved to the error directory), -1 on error. */
int KLIBCServiceCfgEnum(SzList **list);
/* Takes the address of the list (it may move while growing, like every other list function). */
/* 0 with the names of the services with a valid base file appended, -1 on error. */
int KLIBCServiceEnum(SzList **list);
/* The merged configuration (the caller puts it), NULL when the base file is missing or invalid. */
json_object *KLIBCServiceCfgRootObjectGet(const char *service);
/* 1 with the string value of key in buf (cut to fit), 0 when the key is absent, -1 on error or a non-string. */
int KLIBCServiceCfgStringValueGet(const char *service, const char *key, char *buf, int size);
/* 0 with *runkey KLIBC_SERVICE_RUNKEY_*, -1 when auto_start is missing or unknown or on error. */
int KLIBCServiceCfgServiceRunkeyGet(const char *service, int *runkey);
/* 1 when the service starts automatically (also when paused), else 0 (also on error). */
int KLIBCServiceIsEnabled(const char *service);
/* 1 when the service's "is_package" is "yes", else 0 (also on error). */
int KLIBCServiceIsPackage(const char *service);
/* The list's item count after appending the type's entries of the merged configuration, -1 on error. */
int KLIBCServiceCfgConfigInfoGet(const char *service, int type, SzList **list);
/* 0 when the type's lists are replaced by values (removed when empty) in their layer's file, -1 on error. */
int KLIBCServiceCfgConfigInfoSet(const char *service, int type, const SzList *values);

#ifdef __cplusplus
}
#endif
#endif
