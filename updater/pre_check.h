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

/* Results of the pre-check (the exit status of updater -p). */
#define UPDT_PRECHECK_OK                   0
#define UPDT_PRECHECK_HOST_TOO_OLD         59
#define UPDT_PRECHECK_HOST_UNREACHABLE     60
#define UPDT_PRECHECK_REPORTED             62 /* blocked, a warning to read, or the check could not run */
#define UPDT_PRECHECK_HOST_PACKAGE_TOO_OLD 63

/* Results of VKXMUpgradePrepare. */
#define VKXM_PREPARE_OK               0
#define VKXM_PREPARE_HOST_TOO_OLD     1
#define VKXM_PREPARE_HOST_UNREACHABLE 2
#define VKXM_PREPARE_PACKAGE_TOO_OLD  3
#define VKXM_PREPARE_FAILED           (-1) /* the instance's own build number, or no memory */

/* Uses the run context (selfPath, language); one of the results above. */
int CheckPackageSizeFullVolume(void);
/* Asks the hosting appliance whether it can run the new version: one of the VKXM_PREPARE_* results. */
int VKXMUpgradePrepare(void);

#ifdef __cplusplus
}
#endif
#endif
