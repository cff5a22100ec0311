// Recipients resolved through the directory: a person's name becomes the person's Internet
// address, a group its members (nested groups too), a name the directory does not know
// stays as written. Entries are written into a caller's text in one of three forms:
//   header form  "To: value" (journal mode: one line per address, with ", Expanded: group");
//   list form    separator and value ("," once the list flag is set, else a blank);
//   common-name  "first, second" (LookupItemForMultipleUsersInField in common-name mode).
// Values are written in UTF-8. With a FILE, finished text goes to the FILE and the output
// is emptied; line ends are "\n" then, else "\r\n".
#pragma once

#include <stdio.h>

#include "toolkit/session/session.h"
#include "zvp/types.h"

// Statuses of LookupItemForUser (callers count 0 and 725 as success). A directory that
// cannot be opened or read gives the platform's status of that failure instead of 1028, so
// that a name outside the directory and a directory that cannot answer are told apart.
#define LOOKUP_DONE 0
#define LOOKUP_GROUP_EXPANDED 725
#define LOOKUP_NOT_RESOLVED 1028
#define LOOKUP_NO_ROOM 257

ZVP_BEGIN_DECLS

// Resolves one name into output (capacity bytes, emptied first). Without group expansion
// it looks in nameSpace of server's directory for the first Person or Group and writes its
// InternetAddress; with it, groups of the local "$Users" are expanded member by member
// (each group once, nesting bounded). `expandedFrom` decorates journal lines; `listFlag`
// (may be NULL) is set once an entry is written; `addressItem` and `reserved` are passed on
// to nested look-ups only. Returns one of the LOOKUP_* statuses, or the directory's failure.
STATUS LookupItemForUser(ZADLsiSession *session, const char *server, const char *nameSpace, const char *name,
                         const char *addressItem, char *output, WORD capacity, int groupExpansion,
                         int suppressSeparator, int commonNameMode, int journalMode, const char *headerName,
                         const char *expandedFrom, void *reserved, int *listFlag, FILE *file);

// Writes every entry of the note's text-list item, resolved by resolutionLevel (0 none, 1
// names with "=", 2 also dotted Internet addresses) and, with groupSwitch, plain names
// through group expansion. Stops when an entry does not fit. Returns the length of the
// text left in output (0 when all went to the FILE, or for a missing note or item, which
// leave output as it was).
WORD LookupItemForMultipleUsersInField(ZADLsiSession *session, const char *server, const char *nameSpace,
                                       NOTEHANDLE note, const char *itemName, const char *addressItem, char *output,
                                       WORD capacity, WORD resolutionLevel, int groupSwitch, int suppressSeparator,
                                       int commonNameMode, int journalMode, const char *headerName, FILE *file,
                                       int *listFlag);

ZVP_END_DECLS
