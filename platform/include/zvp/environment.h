/* NOTES.INI settings, the data directory and network paths.
 * NOTES.INI is found from the start-up argument "=PATH", else $NOTES_INI, else ./notes.ini.
 * Keys compare without regard to case; the first occurrence wins. */
#ifndef ZVP_ENVIRONMENT_H
#define ZVP_ENVIRONMENT_H

#include "zvp/types.h"

#define MAXENVVALUE 256
#define MAXPATH 256

ZVP_BEGIN_DECLS

/* TRUE when the key exists, also when its value is empty (then buf is "");
 * FALSE and "" when absent. Copies at most maxChars characters plus a NUL. */
ZVP_API BOOL OSGetEnvironmentString(const char *name, char *buf, WORD maxChars);
/* Decimal value of the key; 0 when absent or empty. */
ZVP_API LONG OSGetEnvironmentLong(const char *name);
/* Sets a key and rewrites the file atomically, keeping every other line as it was. */
ZVP_API void OSSetEnvironmentVariable(const char *name, const char *value);
/* The data directory (Directory=, else the folder of NOTES.INI), without a trailing '/';
 * returns its length. 0 and "" when it is unknown: the NOTES.INI file does not exist.
 * buf must hold MAXPATH bytes. */
ZVP_API WORD OSGetDataDirectory(char *buf);
/* "server!!file"; an empty or NULL server gives file unchanged. out holds >= 257 bytes. */
ZVP_API STATUS OSPathNetConstruct(const char *port, const char *server, const char *file, char *out);
/* Splits a path at "!!"; without "!!" the server is empty and the whole path is the file.
 * Each output may be NULL and holds >= 257 bytes. */
ZVP_API STATUS OSPathNetParse(const char *path, char *port, char *server, char *file);

/* Layer set-up (tools, the host program and tests): use this NOTES.INI file.
 * NULL returns to the default search. */
ZVP_API void ZVPSetIniPath(const char *path);
/* The NOTES.INI path in use (as found by the default search or set). */
ZVP_API const char *ZVPGetIniPath(void);
/* Layer start-up: why the settings cannot be used, or NULL when they can: there is no
 * NOTES.INI ("no NOTES.INI at /abs/path"), it exists but cannot be read ("... cannot be
 * read: Is a directory", "Permission denied"), or its data directory does not exist ("No
 * such directory"). What cannot be read is logged once when the file is read; a setting
 * whose value holds control characters is logged and read as absent. */
ZVP_API const char *ZVPSettingsProblem(void);

ZVP_END_DECLS

#endif
