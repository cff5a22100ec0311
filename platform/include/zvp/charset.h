/* Character sets: LMBCS (the platform's internal text form) and the sets it translates to.
 * LMBCS is implemented with ICU's "LMBCS-1" converter plus a small override table. */
#ifndef ZVP_CHARSET_H
#define ZVP_CHARSET_H

#include "zvp/types.h"

/* OSTranslate modes. */
#define OS_TRANSLATE_NATIVE_TO_LMBCS 0  /* native = UTF-8 on this platform */
#define OS_TRANSLATE_LMBCS_TO_NATIVE 1
#define OS_TRANSLATE_LOWER_TO_UPPER 3
#define OS_TRANSLATE_UPPER_TO_LOWER 4
#define OS_TRANSLATE_UNICODE_TO_LMBCS 23 /* Unicode = UTF-16LE */
#define OS_TRANSLATE_LMBCS_TO_UNICODE 24
#define OS_TRANSLATE_LATIN1_TO_LMBCS 25
#define OS_TRANSLATE_LMBCS_TO_LATIN1 26  /* '?' for what Latin-1 lacks */

/* NLS statuses. */
#define NLS_SUCCESS 0
#define NLS_BADPARM 1
#define NLS_BUFFER_TOO_SMALL 2
#define NLS_CHARSET_NOT_AVAILABLE 3
#define NLS_INVALID_DATA 4
#define NLS_NOTALPHA 5
#define NLS_NOTLEADBYTE 6

/* NLS_translate flags: with NLS_TRANSLATE_FROM_LMBCS set, LMBCS -> the loaded set;
 * without it, the loaded set -> LMBCS. */
#define NLS_TRANSLATE_FROM_LMBCS 0x0010

/* Character-set ids. */
#define NLS_CS_USASCII 31
#define NLS_CS_ISO88591 32
#define NLS_CS_UNICODE 160 /* UTF-16LE */
#define NLS_CS_UTF7 170
#define NLS_CS_UTF8 171
#define NLS_CS_LMBCS 256

ZVP_BEGIN_DECLS

/* Translates `in` by `mode` into `out` (outSize bytes); returns the length written
 * (0 for an unknown mode). Output is cut at a character boundary when it does not fit. */
ZVP_API WORD OSTranslate(WORD mode, const char *in, WORD inLen, char *out, WORD outSize);

/* The LMBCS information, loaded once per process. */
ZVP_API NLS_PINFO OSGetLMBCSCLS(void);
/* The information of a character-set id; ERR_NLS_CHARSET (and *ret NULL) for an id without
 * a converter (0, Base64, ...). Pointers stay valid for the process; unloading only checks. */
ZVP_API NLS_STATUS NLS_load_charset(WORD csid, NLS_PINFO *ret);
ZVP_API NLS_STATUS NLS_unload_charset(NLS_PINFO info);
/* *dstLen: room on entry, bytes written on return. Only whole characters are written; output
 * cut for room gives NLS_BUFFER_TOO_SMALL. No NUL is added. A foreign `info`: NLS_BADPARM. */
ZVP_API NLS_STATUS NLS_translate(const BYTE *src, WORD srcLen, BYTE *dst, WORD *dstLen, WORD flags,
                                 NLS_PINFO info);
/* Bytes of the first numChars characters (0xFFFF: up to and including the NUL). Reads no
 * further than those characters. A character is what one converter offset covers (an LMBCS
 * Unicode-group triple, a whole UTF-8 sequence). */
ZVP_API NLS_STATUS NLS_string_bytes(const BYTE *str, WORD numChars, WORD *retBytes, NLS_PINFO info);
/* Characters in numBytes bytes (0xFFFF: up to the NUL). */
ZVP_API NLS_STATUS NLS_string_chars(const BYTE *str, WORD numBytes, WORD *retChars, NLS_PINFO info);
/* NLS_SUCCESS when the character is a letter, NLS_NOTALPHA otherwise. */
ZVP_API NLS_STATUS NLS_isalpha(const BYTE *ch, NLS_PINFO info);
/* NLS_SUCCESS when ch starts a multi-byte character. */
ZVP_API NLS_STATUS NLS_isleadbyte(BYTE ch, NLS_PINFO info);

/* Compare flags. */
#define INTL_ACCENT_SENSITIVE 0x0001
#define INTL_CASE_SENSITIVE 0x0002
/* <0, 0, >0 for two LMBCS texts by the root collator: flags 0 primary strength, 1 secondary,
 * 2 primary with the case level, 3 tertiary. */
ZVP_API int IntlTextCompare(const BYTE *s1, WORD len1, const BYTE *s2, WORD len2, DWORD flags);

ZVP_END_DECLS

#endif
