/* Logging and error-recording helpers shared by every unit of the system.
 * KEST_UNIT is defined by the build for each source file: the file's name without extension. */
#ifndef KEST_LOG_H
#define KEST_LOG_H

#include <kest/err.h>
#include <syslog.h>

#ifndef KEST_UNIT
#error "KEST_UNIT must be defined by the build"
#endif

/* Record a failure of this unit at this line. */
#define KERR(code) KLIBCErrSet((code), KEST_UNIT, __LINE__)

/* "%s:%d " followed by the text, at the given priority. */
#define KLOG(prio, fmt, ...) syslog((prio), "%s:%d " fmt, KEST_UNIT, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define KLOGE(fmt, ...)      KLOG(LOG_ERR, fmt __VA_OPT__(, ) __VA_ARGS__)
#define KLOGD(fmt, ...)      KLOG(LOG_DEBUG, fmt __VA_OPT__(, ) __VA_ARGS__)

/* The boot-partition and flash operations: "%s(%d): " with the operation's name. */
#define KLOGOP(fmt, ...) syslog(LOG_ERR, "%s(%d): " fmt, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

#endif
