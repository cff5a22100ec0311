/* Design look-ups: design notes (forms, views, folders, resources, shared fields, ...) by
 * name, class and "$Flags" pattern. A note's names are its "$TITLE" (a text with aliases
 * after '|', or a text list), compared with each alias without regard to case and with
 * surrounding blanks removed; a name asked for may carry '|' aliases too. The lowest note
 * id wins; private design notes ("$Flags" containing 'V') are found only by
 * NIFFindPrivateDesignNote.
 *
 * Pattern: a leading '(' is ignored; the rest is cut into runs, each starting at '+', '-'
 * or '*'. A '+' run holds when "$Flags" contains one of its characters (an empty one
 * always holds), a '-' run when it contains none, a '*' run when it contains all. Every
 * run must hold; "*" alone matches every note. */
#ifndef ZVP_DESIGN_H
#define ZVP_DESIGN_H

#include "zvp/types.h"

#define DESIGN_FLAGS_ITEM "$Flags"
#define DESIGN_TITLE_ITEM "$TITLE"
#define DESIGN_FLAG_PRIVATE 'V'
#define DESIGN_FLAG_FOLDER 'F'

ZVP_BEGIN_DECLS

/* The first note of `noteClass` named `name` whose "$Flags" satisfies `pattern`
 * (NULL: any). None: ERR_NOT_FOUND. */
ZVP_API STATUS NIFFindDesignNoteExt(DBHANDLE hDb, const char *name, WORD noteClass, const char *pattern,
                                    NOTEID *retId, DWORD options);
ZVP_API STATUS NIFFindDesignNote(DBHANDLE hDb, const char *name, WORD noteClass, NOTEID *retId);
/* Private design notes only. */
ZVP_API STATUS NIFFindPrivateDesignNote(DBHANDLE hDb, const char *name, WORD noteClass, NOTEID *retId);

/* Layer helper: TRUE when `flags` satisfies `pattern`. */
ZVP_API BOOL ZVPDesignFlagsMatch(const char *flags, const char *pattern);

ZVP_END_DECLS

#endif
