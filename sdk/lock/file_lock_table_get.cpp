// The per-thread table of named locks, in the order locks are taken, and its reset in a forked
// child (which must not keep the parent's lock files open).
#include <pthread.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include <kest/lock.h>
#include <kest/log.h>

namespace {

#define ROW(file, bit)                                                                                                 \
    FILE_LOCK_ENTRY { nullptr, KLIBC_LOCK_DIR "/" file, bit, 0, 0 }
constexpr std::array<FILE_LOCK_ENTRY, KLIBC_LOCK_COUNT + 1> kTemplate = {
    ROW("lock_kestinfo", KLIBC_LOCK_KESTINFO),
    ROW("lock_pw", KLIBC_LOCK_PW),
    ROW("lock_gr", KLIBC_LOCK_GR),
    ROW("lock_rc", KLIBC_LOCK_RC),
    ROW("lock_host", KLIBC_LOCK_HOST),
    ROW("lock_smb", KLIBC_LOCK_SMB),
    ROW("lock_exports", KLIBC_LOCK_EXPORTS),
    ROW("lock_nw", KLIBC_LOCK_NW),
    ROW("lock_apple", KLIBC_LOCK_APPLE),
    ROW("lock_snmp", KLIBC_LOCK_SNMP),
    ROW("lock_win", KLIBC_LOCK_WIN),
    ROW("lock_tapebkp", KLIBC_LOCK_TAPEBKP),
    ROW("lock_connect", KLIBC_LOCK_CONNECT),
    ROW("lock_usbidmap", KLIBC_LOCK_USBIDMAP),
    ROW("lock_duseruid", KLIBC_LOCK_DUSERUID),
    ROW("lock_dusergid", KLIBC_LOCK_DUSERGID),
    ROW("lock_fstab", KLIBC_LOCK_FSTAB),
    ROW("lock_hotswap", KLIBC_LOCK_HOTSWAP),
    ROW("lock_space", KLIBC_LOCK_SPACE),
    ROW("lock_ttys1", KLIBC_LOCK_TTYS1),
    ROW("lock_srvmgr", KLIBC_LOCK_SRVMGR),
    ROW("lock_kestmount", KLIBC_LOCK_KESTMOUNT),
    ROW("lock_lunbkptask", KLIBC_LOCK_LUNBKPTASK),
    ROW("lock_lunbkp_env", KLIBC_LOCK_LUNBKP_ENV),
    ROW("lock_pkg", KLIBC_LOCK_PKG),
    ROW("lock_ftp_currlog", KLIBC_LOCK_FTP_CURRLOG),
    ROW("lock_sshd_refernce", KLIBC_LOCK_SSHD_REFERNCE),
    ROW("lock_sftp_currlog", KLIBC_LOCK_SFTP_CURRLOG),
    FILE_LOCK_ENTRY{nullptr, nullptr, 0, 0, 0},
};
#undef ROW

thread_local std::array<FILE_LOCK_ENTRY, KLIBC_LOCK_COUNT + 1> table = kTemplate;

void forget_in_child()
{
    for (size_t i = 0; i < KLIBC_LOCK_COUNT; ++i) {
        if (table[i].stream) (void)std::fclose(table[i].stream);  // the parent's stream: the child only lets go
        table[i].stream = nullptr;
        table[i].count = 0;
        table[i].mode = 0;
    }
}

[[gnu::constructor]] void register_fork_handler()
{
    if (int rc = ::pthread_atfork(nullptr, nullptr, forget_in_child); rc != 0) {
        errno = rc;
        KLOGE("Failed to register fork handler (%m)");
    }
}

}  // namespace

extern "C" FILE_LOCK_ENTRY *KLIBCFileLockTableGet(void) { return table.data(); }

extern "C" int KLIBCFileLockCloseAll(void)
{
    int result = 0;
    for (FILE_LOCK_ENTRY *row = table.data(); row->id; ++row) {
        row->count = 0;
        if (row->stream && std::fclose(row->stream) != 0) result = -1;
        row->stream = nullptr;
    }
    return result;
}
