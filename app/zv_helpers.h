/* Small helpers both programs carry: the signal handler, file helpers, the process name,
 * and text and time helpers. */
#ifndef ZV_APP_ZV_HELPERS_H
#define ZV_APP_ZV_HELPERS_H

#include "zvp/types.h"

#define ZV_TIMEDATE_TEXT_SIZE 17      /* 16 hex digits and a NUL */
#define ZV_TIMEDATE_FULL_TEXT_SIZE 18 /* "XXXXXXXX:XXXXXXXX" and a NUL */

/* Statuses of the file helpers. */
#define ZV_ERR_FILE_CREATE 264
#define ZV_ERR_FILE_IO 270

ZVP_BEGIN_DECLS

/* The handler the programs install for SIGABRT, SIGFPE, SIGILL, SIGINT, SIGSEGV and
 * SIGTERM. It installs itself again; SIGTERM and SIGINT become the platform's termination
 * request, so the task stops at its next idle point; SIGSEGV, SIGFPE, SIGILL and SIGBUS are
 * logged and end the process; SIGABRT returns into the abort, which ends it. */
void ZVSignalHandler(int signal);

/* Descriptor -1; returns 0. */
STATUS ZVInitFileHandle(int *fd);
/* Opens path for reading and writing, created or truncated, mode 0600; 264 (logged) on
 * failure with the descriptor -1. */
STATUS ZVFileCreate(int *fd, const char *path);
/* Writes all of text; 270 on failure. */
STATUS ZVFileWrite(int fd, const char *text);
/* Closes the descriptor (0 at once for -1) and sets it to -1; 270 when close fails. */
STATUS ZVFileClose(int *fd);
/* Removes the file; 270 on failure. */
STATUS ZVFileDelete(const char *path);

/* The running executable's path into buffer (size bytes): 1, or 0 with an empty buffer. */
int ZVGetProcessName(char *buffer, WORD size);
/* The last component of a path: after the last '\', then after the last '/'. */
const char *ZVFindNameWithoutPath(const char *path);

/* 'a' to 'z' become 'A' to 'Z' in place; other bytes stay. */
void to_upper_case(char *text);
/* The two words of a TIMEDATE, second first, as 16 upper-case hex digits into text
 * (ZV_TIMEDATE_TEXT_SIZE bytes); returns text. */
char *get_timedate_text(const TIMEDATE *time, char *text);
/* The same as "XXXXXXXX:XXXXXXXX" (ZV_TIMEDATE_FULL_TEXT_SIZE bytes); returns text. */
char *get_timedate_text_full(const TIMEDATE *time, char *text);
/* Copies at most count - 1 characters and terminates at position count - 1 (0 for count
 * 0); returns a pointer to the terminator written. */
char *strdncpy(char *destination, const char *source, size_t count);

ZVP_END_DECLS

#endif
