// Actions after the update that depend on the build being replaced: dumping the databases of
// old systems for the new one, and clearing the upgrade stop reason of package services after a
// failed update on build 7135.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <kest/file.h>
#include <kest/list.h>
#include <kest/log.h>
#include <kest/proc.h>
#include <kest/raii.h>
#include <kest/service.h>

#include "core/updater.h"

namespace {

constexpr const char *kVersionFile = "/etc.defaults/VERSION";
constexpr const char *kDumpScript = "/tmp/.@DDPGDUMP.sh";
constexpr int kFirstBuildWithoutDump = 5874;

// The database directory is the target of /var/services/pgsql; the dump goes there.
constexpr std::string_view kDumpScriptText =
    "#!/bin/sh \n"
    "_PGDATA=/var/services/pgsql \n"
    "PGDATA=\"`/usr/bin/readlink ${_PGDATA}`\" \n"
    "if [ -f /usr/kest/etc.defaults/rc.sysv/S20pgsql.sh ]; then \n"
    "\tPGSQL_SCRIPT=\"/usr/kest/etc.defaults/rc.sysv/S20pgsql.sh\" \n"
    "else \n"
    "\tPGSQL_SCRIPT=\"/usr/kest/etc.defaults/rc.sysv/pgsql.sh\" \n"
    "fi \n"
    "${PGSQL_SCRIPT} start \n"
    "/usr/bin/pg_dumpall -U postgres --disable-triggers -f ${PGDATA}/pgsql-32bit.sql > "
    "${PGDATA}/pg_upgrade_dump.log 2>&1 \n"
    "${PGSQL_SCRIPT} stop \n";
static_assert(kDumpScriptText.size() == 431);

// Writes the script; false when it cannot be created.
bool write_dump_script()
{
    kest::unique_file f = updt::open_private(kDumpScript, 0700);
    if (!f) return false;
    // A script cut short by a failed write is not run.
    return std::fwrite(kDumpScriptText.data(), 1, kDumpScriptText.size(), f.get()) == kDumpScriptText.size() &&
           std::fflush(f.get()) == 0;
}

}  // namespace

extern "C" void UPDTDumpPgsqlDatabase(void)
{
    char build[256] = {};
    if (KLIBCFileGetKeyValue(kVersionFile, "buildnumber", build, sizeof build, 0) <= 0) {
        KLOGE("Failed to get build number");
    } else if (std::strtol(build, nullptr, 10) >= kFirstBuildWithoutDump) {
        ::unlink(kDumpScript);
        return;
    } else if (!write_dump_script()) {
        KLOGE("failed to create script for upgrading PostgreSQL [%m]");
    } else {
        int status = KLIBCFileIsRegular(kDumpScript)
                         ? KLIBCProcExecl("/bin/sh", 0, kDumpScript, static_cast<char *>(nullptr))
                         : -1;
        if (status == 0) {
            ::unlink(kDumpScript);
            return;
        }
        KLOGE("failed to dump database" KERR_TRIPLE_FMT, KERR_TRIPLE_ARGS);
    }
    ::unlink(kDumpScript);
    KLOGE("Failed to dump pgsql database.");
}

extern "C" void UPDTResetUpgradeReason(void)
{
    char build[16] = {};
    if (KLIBCFileGetKeyValue(kVersionFile, "buildnumber", build, sizeof build, 0) <= 0) {
        KLOGE("Failed to get build number " KERR_TRIPLE_FMT, KERR_TRIPLE_ARGS);
        return;
    }
    if (std::strcmp(build, "7135") != 0) {
        KLOGE("No need to reset reason for v.%s ", build);
        return;
    }
    KLOGE("Start reset reason for v.%s ", build);
    updt::List services(1024), reasons(1024);
    if (!services.p || !reasons.p) {
        KLOGE("Failed to alloc list " KERR_TRIPLE_FMT, KERR_TRIPLE_ARGS);
        return;
    }
    if (KLIBCServiceEnum(&services.p) != 0) {
        KLOGE("Failed to enum service " KERR_TRIPLE_FMT, KERR_TRIPLE_ARGS);
        return;
    }
    for (int i = 0; i < services.p->count; ++i) {
        const char *service = KLIBCSzListGet(services.p, i);
        if (!*service || !KLIBCServiceIsPackage(service)) continue;
        KLIBCSzListClear(reasons.p);
        if (KLIBCServiceCfgConfigInfoGet(service, KLIBC_SERVICE_INFO_CUSTOM, &reasons.p) < 0) {
            KLOGE("Failed to get info of %s " KERR_TRIPLE_FMT, service, KERR_TRIPLE_ARGS);
            continue;
        }
        int at = KLIBCSzListFind(reasons.p, "kxm-upgrade");
        if (at < 0) continue;
        if (!KLIBCSzListRemove(reasons.p, at) ||
            KLIBCServiceCfgConfigInfoSet(service, KLIBC_SERVICE_INFO_CUSTOM, reasons.p) != 0)
            KLOGE("Failed to reset %s " KERR_TRIPLE_FMT, service, KERR_TRIPLE_ARGS);
    }
}
