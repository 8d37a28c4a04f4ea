/* String splitting, trimming, and Unicode upper-casing and comparison. */
#ifndef KEST_STR_H
#define KEST_STR_H

#include <unicode/umachine.h>

#include <kest/list.h>

#ifdef __cplusplus
extern "C" {
#endif

/* strsep passing over empty fields: the next non-empty field, NULL when none is left. */
char *KLIBCStrSepSkipEmpty(char **cursor, const char *delim);
/* The number of non-empty fields of str appended to the list, -1 on error. */
int KLIBCStrTok(const char *str, const char *delim, SzList **list);
/* The number of fields of str (empty ones kept) appended to the list, -1 on error. */
int KLIBCStrSep(const char *str, const char *delim, SzList **list);
/* 0 with the trimmed key and value of "key=value" appended, -1 when there is no '=' or key, or on error. */
int KLIBCStrSepPair(const char *str, SzList **list);
/* The length of src without blanks at both ends, then one pair of enclosing quotes (into dst or src), -1 on error. */
int KLIBCStrTrimSpace(char *src, char *dst);
/* The length of src without the set's characters (blanks when NULL) at both ends (into dst or src), -1 on error. */
int KLIBCStrTrim(char *src, char *dst, const char *set);

/* The upper-cased text's length (copied to dst when it fits in size, else dst is ""), -1 on error. */
int KLIBCUnicodeUTF8StrUpper(const char *src, char *dst, int size);
/* The upper-cased text's length in *buf (reallocated when too small), -1 on error. */
int KLIBCUnicodeUTF16StrUpper(const UChar *src, UChar **buf, int capacity);
/* -1, 0 or 1 as a sorts before, with or after b ignoring case, -2 on error. */
int KLIBCUnicodeUTF8StrCaseCmp(const char *a, const char *b);

#ifdef __cplusplus
}
#endif
#endif
