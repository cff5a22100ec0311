/* JSON escaping of text written inside JSON strings by the MIME writer and the exports:
 * CR becomes "\r", LF "\n" and '/' "\/"; every other byte, quotes and backslashes
 * included, passes unchanged. */
#ifndef ZV_TOOLKIT_ENCODE_JSON_TEXT_H
#define ZV_TOOLKIT_ENCODE_JSON_TEXT_H

#include <stdio.h>

#include "zvp/types.h"

ZVP_BEGIN_DECLS

/* Escapes a NUL-terminated text in place. The text's buffer must hold the escaped form
 * and its NUL (one encoded line or a short header value grows by little); no other
 * memory is written. An empty or missing text is left alone. */
void JSONifyBase64Buffer(char *text);
/* Writes the escaped form of a NUL-terminated text to the FILE in blocks; nothing for a
 * missing text or FILE. */
void JSONifyBufferOut(const char *text, FILE *file);
/* Escapes a NUL-terminated text in place within size bytes (its buffer's room, NUL
 * included): when the escaped form does not fit, it is cut before the first escape or
 * character that would pass that room. */
void JSONifyBuffer(char *text, DWORD size);

ZVP_END_DECLS

#endif
