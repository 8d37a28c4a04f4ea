/* Key-value configuration files (key="value" lines) and small file helpers. */
#ifndef KEST_FILE_H
#define KEST_FILE_H

#include <stdio.h>

#include <kest/list.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KLIBC_GET_KEY_LAST 0x001 /* KLIBCFileGetKeyValue: take the last occurrence */

#define KLIBC_MATCH_PREFIX 0x002
#define KLIBC_MATCH_SUFFIX 0x004
#define KLIBC_MATCH_DIR    0x040 /* KLIBCFileEnumDir: take directories */
#define KLIBC_MATCH_REG    0x080 /* KLIBCFileEnumDir: take regular files */
#define KLIBC_MATCH_ICASE  0x400

/* The line format every writer of the system uses. */
#define KLIBC_KV_FORMAT "%s=\"%s\"\n"

/* The value's length plus one (copied to buf when it fits), 0 when the key is absent, -1 on error or a short buf. */
int KLIBCFileGetKeyValue(const char *path, const char *key, char *buf, int size, int flags);
/* 1 when the key's value is expected (ASCII case ignored), 0 when not or on error, dflt when the key is absent. */
int KLIBCFileCheckKeyValue(const char *path, const char *key, const char *expected, int dflt);
/* 1 when the key is replaced or added (the file created when missing), -1 on error with the old file whole. */
int KLIBCFileSetKeyValue(const char *path, const char *key, const char *value, const char *format);
/* 1 when the line carries key (the line is cut at the '=' ending its key), 0 when not or on NULL arguments. */
int KLIBCFileLineKeyMatch(char *line, const char *key);
/* The list's item count after appending the file's "[name]" section names, -1 on error. */
int KLIBCFileEnumSection(const char *path, SzList **list);
/* 0 when every line of the file was appended to the list, -1 on error. */
int KLIBCFileReadLines(const char *path, SzList **list);
/* 1 when text (not a ';' or '#' comment) matches pattern as flags ask, 0 when not or on error. */
int KLIBCFileLineMatch(const char *text, const char *pattern, int flags);
/* The list's item count after appending the matching names in dir, -1 on error. */
int KLIBCFileEnumDir(const char *dir, const char *pattern, SzList **list, int flags);
/* 0 when path is a regular file (left untouched) or could be created, -1 on error. */
int KLIBCFileTouch(const char *path);
/* 0 with a unique name "<prefix><pid>-<n>" in buf (nothing created), -1 when it does not fit or on bad arguments. */
int KLIBCFileTmpName(const char *prefix, char *buf, int size);
/* 1 when path is (or links to) a regular file, else 0. */
int KLIBCFileIsRegular(const char *path);

/* Many keys in one read (wanted NULL or empty: every key; the first occurrence of a wanted key
 * wins), every key="value" pair, and many keys set and removed in one atomic rewrite.  The hashes
 * given to KLIBCFileSetKeys are consumed: afterwards the set hash holds only the keys appended at
 * the end, the remove hash only the keys the file did not contain. */
/* The hash's key count after adding the keys read, -1 on error. */
int KLIBCFileGetKeys(const char *path, const SzList *wanted, SzHash **hash, const char *separators);
/* The hash's key count after adding every key="value" pair of the file (a later line wins), -1 on error. */
int KLIBCFileGetPair(const char *path, SzHash **hash);
/* The number of keys rewritten, removed or appended, -1 on error with the old file whole. */
int KLIBCFileSetKeys(const char *path, SzHash *set, SzHash *remove, const char *format);
/* One line of the old file: 1 rewritten or dropped, 0 the caller copies it, -1 failure. */
int KLIBILineKeyMoveHash2File(const char *line, SzHash *set, SzHash *remove, FILE *out, const char *format);

#ifdef __cplusplus
}

#include <sys/types.h>

#include <string>

#include <kest/raii.h>

namespace kest {
/* A file's replacement, written to a temporary file beside it ("<path>.XXXXXX") and renamed over
 * it, so that readers see the whole old or the whole new file.  The temporary file is removed
 * unless it replaced the file.  Each step answers false with errno set; the caller records the
 * failure. */
class file_rewrite {
public:
    file_rewrite() = default;
    file_rewrite(const file_rewrite &) = delete;
    file_rewrite &operator=(const file_rewrite &) = delete;
    ~file_rewrite();
    bool open(const char *path);
    FILE *stream() const { return out_; }
    /* Flushed, synced, given the owner, group and mode (07777 bits), closed. */
    bool finish(uid_t uid, gid_t gid, mode_t mode);
    bool replace();
    /* finish() then replace(): 0, or the error code of the step that failed (KERR_WRITE_FAILED,
     * KERR_RENAME_FAILED) for the caller to record. */
    int commit(uid_t uid, gid_t gid, mode_t mode);

private:
    std::string target_, temp_;
    FILE *out_ = nullptr;
    bool replaced_ = false;
};

/* Names under a directory that any user can write (/tmp): whatever another user put there first
 * (a link, a FIFO, a file of their own) must decide nothing for root.  Each function logs the plant
 * it removes or refuses, naming its path. */
/* lstat (never through a link): a regular file owned by root. */
bool root_regular(const char *path);
/* lstat: a directory owned by root that neither group nor others can write. */
bool root_dir(const char *path);
/* Opens a name only root should write, never through a link and without blocking on a FIFO: an
 * existing regular file owned by root with one link is opened as it is (`flags` plus O_NOFOLLOW
 * and O_CLOEXEC); anything else standing there is removed and the name created exclusively with
 * `mode`.  An invalid descriptor with errno set when neither can be done. */
unique_fd open_root_file(const char *path, int flags, mode_t mode);
/* Removes whatever stands at `path` unless it is a regular file owned by root with one link;
 * true when the name is then free or root's. */
bool drop_unless_root_file(const char *path);
/* Makes room for a directory only root can write: a root_dir is kept, anything else standing at
 * `path` is removed (a directory of another owner moved aside beside it); true when the name is
 * then free or a root_dir. */
bool clear_for_root_dir(const char *path);
}  // namespace kest
#endif
#endif
