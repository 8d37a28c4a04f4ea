/* String splitting, trimming, and Unicode upper-casing and comparison. */
#ifndef KEST_STR_H
#define KEST_STR_H

#include <unicode/umachine.h>

#include <kest/list.h>

#ifdef __cplusplus
extern "C" {
#endif

char *KLIBCStrSepSkipEmpty(char **cursor, const char *delim);
int KLIBCStrTok(const char *str, const char *delim, SzList **list);
int KLIBCStrSep(const char *str, const char *delim, SzList **list);
int KLIBCStrSepPair(const char *str, SzList **list);
int KLIBCStrTrimSpace(char *src, char *dst);
int KLIBCStrTrim(char *src, char *dst, const char *set);

int KLIBCUnicodeUTF8StrUpper(const char *src, char *dst, int size);
int KLIBCUnicodeUTF16StrUpper(const UChar *src, UChar **buf, int capacity);
int KLIBCUnicodeUTF8StrCaseCmp(const char *a, const char *b);

#ifdef __cplusplus
}
#endif
#endif
