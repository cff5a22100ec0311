/* The rich-text chunk: the part of a rich-text item that a chunk definition selects. This
 * header declares the members that the chunk engine works with (the session and item, the
 * status and detail words, the search options, the append flag, the link strings and the
 * private state with the definition chain and the sort entries); the construction, the
 * gateway and the other operations of the chunk join them in the order given here. */
#ifndef ZV_TOOLKIT_API_RTCHUNK_H
#define ZV_TOOLKIT_API_RTCHUNK_H

#include <stddef.h>

#include "toolkit/session/session.h"
#include "zvp/types.h"

struct chunkdef_info;
struct row_sort_entry;

/* Identifier of a chunk's private state. */
#define RTCHUNK_IDENTIFIER 2658

/* The chunk's private state. */
class _internal_RTCHUNK {
public:
    WORD identifier;              /* RTCHUNK_IDENTIFIER */
    DWORD link_matched;           /* set by keyword link matching */
    chunkdef_info *chain;         /* the definition's first clause (owned) */
    DWORD single_target;          /* every clause selects one occurrence (ParseDefinition) */
    WORD sort_count;              /* row entries left by a collecting action for a sort */
    row_sort_entry *sort_entries; /* pooled array; each entry's text pooled too */
};

class TavixRTChunk {
public:
    ZADLsiSession *session;
    TavixRTItem *item;            /* borrowed: the item outlives its chunks */
    TavixRTChunk *next_chunk;     /* link of the session's live-chunk list */
    char *definition;             /* canonical text of the chain (owned) */
    char *zoom_out_definition;    /* saved by the first ZoomIn, or NULL */
    WORD last_target_type;        /* target type of the chain's last clause */
    WORD status;                  /* of the last operation; 1298 = read-only action */
    WORD error_detail;            /* detail code of the last engine operation, or 0 */
    /* Search options: 0 off, anything else on. */
    WORD AccentSensitive;         /* 1 at construction */
    WORD CaseSensitive;
    WORD RegularExpression;       /* takes no part in text search */
    WORD SearchWordBoundaries;
    WORD SetImpliedProperties;
    WORD TextWildcards;
    DWORD append;                 /* 1: new content after the chunk, 0: before it */
    WORD link_kind;
    char *event_strings[6];       /* link and event strings 1 to 6 */
    _internal_RTCHUNK *priv;      /* owned */

    /* Writes the canonical definition text of a chain ("Everything" for none) into output,
     * which holds `size` bytes; a longer text is cut (always NUL-terminated). */
    static void CalculateDefinition(const chunkdef_info *chain, char *output, size_t size = ZV_SCRATCH_SIZE);
};

#endif
