/* The pre-check that tells the user, before anything changes, whether the update may go ahead,
 * and the host check of a virtual instance that it starts with. */
#ifndef KEST_UPDATER_PRE_CHECK_H
#define KEST_UPDATER_PRE_CHECK_H

#ifdef __cplusplus
extern "C" {
#endif

/* The decision and its explanation for the user interface: "can_continue", "reason" and
 * "leading_note" lines. */
#define UPDT_PRECHECK_RESULT_FILE "/tmp/customized_reason"

/* Results of VKXMUpgradePrepare. */
#define VKXM_PREPARE_OK               0
#define VKXM_PREPARE_HOST_TOO_OLD     1
#define VKXM_PREPARE_HOST_UNREACHABLE 2
#define VKXM_PREPARE_PACKAGE_TOO_OLD  3
#define VKXM_PREPARE_FAILED           (-1) /* the instance's own build number, or no memory */

/* Uses the run context (selfPath, language): the exit status of updater -p, 0 or one of the
 * pre-check codes of exit_codes.h (59, 60, 62, 63). */
int CheckPackageSizeFullVolume(void);
/* Asks the hosting appliance whether it can run the new version: one of the VKXM_PREPARE_* results. */
int VKXMUpgradePrepare(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
/* What the pre-check offers the others: the area's C++ interfaces. */
#include "answers_internal.h"
#endif

#endif
