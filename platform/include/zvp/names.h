/* Names and addresses: distinguished-name forms and the parts of a mail address.
 * Outputs are NUL-terminated and never longer than their size. */
#ifndef ZVP_NAMES_H
#define ZVP_NAMES_H

#include "zvp/types.h"

ZVP_BEGIN_DECLS

/* "CN=Alice Smith/OU=Sales/O=Acme/C=US" -> "Alice Smith/Sales/Acme/US"; a name without '='
 * comes back unchanged. `flags` and `templateName` are accepted and ignored. A result cut to
 * outSize-1 characters gives ERR_BUFFER_TOO_SMALL. *retLen (may be NULL) excludes the NUL. */
ZVP_API STATUS DNAbbreviate(DWORD flags, const char *templateName, const char *name, char *out, WORD outSize,
                            WORD *retLen);

/* "Alice Smith/Acme" -> "CN=Alice Smith/O=Acme"; with three or more parts CN, OU..., O.
 * A single part, and parts that already carry CN=, OU=, O= or C=, stay as they are. */
ZVP_API STATUS DNCanonicalize(DWORD flags, const char *templateName, const char *name, char *out, WORD outSize,
                              WORD *retLen);

/* Splits a mail address at its LAST '@': the local part before it, the domain after it as
 * written (brackets, quotes and blanks included). Without '@' the domain is empty. At most
 * `len` bytes are read (stopping at a NUL); each output is cut to its size less one.
 * Either output may be NULL. Status 0 unless an argument is missing. */
ZVP_API STATUS MailParseMailAddress(const char *address, WORD len, char *local, WORD localSize, char *domain,
                                    WORD domainSize);

/* Directory look-up: Person, Group and Server documents of names.nsf in the data
 * directory, found by name in a name space and returned with the items asked for.
 *
 * Name spaces (computed by the look-up, no view notes needed):
 *   "$Users"           persons by FullName (as stored, abbreviated or common name),
 *                      ShortName or InternetAddress; groups by ListName; servers by
 *                      ServerName (as stored, abbreviated or common name);
 *   "($ServersLookup)" servers only.
 * Keys compare without regard to case. */
/* Looks up nNames names (packed NUL-terminated one after another) in the first of the
 * nNameSpaces name spaces (packed alike) where each has a match, and returns in *retBuffer
 * (lock with OSLockObject, free with OSMemFree) per name its matches in note-id order, and
 * per match the nItems items (packed alike) in request order with all their values.
 * The server is ignored (the emulation has one directory); flags are ignored.
 * An unknown name space: ERR_BAD_VALUE; a missing directory: the open failure (259).
 * No match is not an error. */
ZVP_API STATUS NAMELookup2(const char *server, DWORD flags, WORD nNameSpaces, const char *nameSpaces,
                           WORD nNames, const char *names, WORD nItems, const char *items, DHANDLE *retBuffer);

/* The first name entry of a locked look-up buffer (prevName NULL) or the one after
 * prevName, with its number of matches; NULL after the last. */
ZVP_API void *NAMELocateNextName2(void *lookup, void *prevName, WORD *retMatches);

/* The first match of a name entry (prevMatch NULL) or the one after prevMatch; NULL at the end. */
ZVP_API void *NAMELocateNextMatch2(void *lookup, void *name, void *prevMatch);

/* Item `itemIndex` (request order, from 0) of a match: its value starting with the type
 * word, with the type and the value length (type word included). NULL when the document
 * has no such item. */
ZVP_API void *NAMELocateItem2(void *match, WORD itemIndex, WORD *retType, WORD *retSize);

/* Value `valueIndex` (from 0) of a text or text-list item of a match, at most bufSize - 1
 * characters plus a NUL. ERR_NOT_FOUND (1028) for a missing item, a value index past the
 * end or an item that is not text. */
ZVP_API STATUS NAMEGetTextItem2(void *match, WORD itemIndex, WORD valueIndex, char *buf, WORD bufSize);

/* A names list: the names a user is known by, for opening databases with reader access
 * (NSFDbOpenExtended). In a memory block (lock with OSLockObject, free with OSMemFree):
 * this header, then NumNames NUL-terminated names one after another. */
typedef struct {
    WORD NumNames;
    WORD Reserved;
} NAMES_LIST;

/* Builds the names list of `userName`: its canonical form, its abbreviated form and its
 * common name, each once (a flat name like "Bob" gives one entry). `flags` is accepted and
 * ignored. An empty name: ERR_BAD_ARGUMENT; a name longer than MAXUSERNAME - 1: ERR_BUFFER_TOO_SMALL. */
ZVP_API STATUS NSFBuildNamesList(const char *userName, DWORD flags, DHANDLE *retNamesList);

ZVP_END_DECLS

#endif
