/* Chunk definitions: the text that selects part of a rich-text item ("Everything",
 * "Table 2; Row 3", "Text 'Hello' 1", "Ends With Graphic 1-3"), its parsed form (a chain of
 * chunkdef_info clauses, each narrowing the one before) and the parsers. The canonical text
 * of a chain is printed by TavixRTChunk::CalculateDefinition (toolkit/api/rtchunk.h). */
#ifndef ZV_TOOLKIT_CHUNK_CHUNK_DEFINITION_H
#define ZV_TOOLKIT_CHUNK_CHUNK_DEFINITION_H

#include "toolkit/records/font_strings.h"
#include "toolkit/session/session.h"
#include "zvp/types.h"

/* chunkdef_info::position. */
#define CHUNKDEF_EVERYTHING 1
#define CHUNKDEF_CONTAINS 2   /* the target itself: no position word */
#define CHUNKDEF_INSIDE 3
#define CHUNKDEF_OUTSIDE 4
#define CHUNKDEF_BEFORE 5
#define CHUNKDEF_AFTER 6
#define CHUNKDEF_STARTS_WITH 7
#define CHUNKDEF_ENDS_WITH 8

/* chunkdef_info::qualifier_kind (5 is never produced). */
#define QUALIFIER_NONE 0
#define QUALIFIER_EXACT 1
#define QUALIFIER_STARTS 2
#define QUALIFIER_ENDS 3
#define QUALIFIER_SUBSTR 4
#define QUALIFIER_ID 6
#define QUALIFIER_NAME 7
#define QUALIFIER_FONT 8
#define QUALIFIER_NOTFONT 9

#define CHUNKDEF_MAX_INDEXES 100

/* One clause of a definition. The parsers fill position to the quoted-text flag and next;
 * the engine fills the font filter of Font/NotFont clauses at the start of each operation
 * and keeps its walk state in the fields after next. */
struct chunkdef_info {
    WORD position;                               /* CHUNKDEF_* */
    WORD target_type;                            /* target type id, 0 Everything to 46 RTField */
    DWORD index_count;                           /* used slots; 0 = every occurrence ("*") */
    DWORD index_start[CHUNKDEF_MAX_INDEXES];     /* occurrence numbers, 1 = first */
    DWORD index_end[CHUNKDEF_MAX_INDEXES];       /* range ends; not above the start = no range */
    char *qualifier_text;                        /* pooled, NUL-terminated; NULL for none */
    DWORD quoted;                                /* 1 when the qualifier text came from quotes */
    WORD qualifier_kind;                         /* QUALIFIER_* */
    font_spec font;                              /* font filter of a Font / NotFont clause */
    font_spec_mask font_mask;
    chunkdef_info *next;
    /* Walk state, reset by the engine for each operation. */
    DWORD match_count;                           /* occurrences counted, or the index read */
    DWORD finished;
    DWORD inside_mark;                           /* an Inside clause has entered its target */
    DWORD resume_at;                             /* record number at which the clause is passed */
    DWORD saved_hotspot_depth;                   /* the walk's depths when the clause was passed */
    DWORD saved_layer_depth;
    DWORD saved_table_depth;
    DWORD saved_region_flag;
    DWORD saved_begin_depth;
    BYTE saved_text_font[4];                     /* FONTID of the last stylized text run matched */
    chunkdef_info *work_next;                    /* the working chain of one operation */
    chunkdef_info *work_prev;
};

/* The target keywords of the grammar, in the order they are tried as prefixes of the
 * (upper-cased) target word; a longer keyword comes before a shorter one it begins with. */
typedef struct {
    const char *keyword;
    WORD target_type;
} chunkdef_keyword;
#define CHUNKDEF_KEYWORD_COUNT 48
extern const chunkdef_keyword chunkdef_keyword_table[CHUNKDEF_KEYWORD_COUNT];

ZVP_BEGIN_DECLS

/* Parses a definition into a new chain (clauses and qualifier texts from the session's
 * pool) and returns its first clause; NULL when the text does not parse, is longer than
 * the session's first scratch string, or a clause holds more than 100 indexes. `previous`
 * (may be NULL) is the clause the new chain will follow: only the Row and Column rules
 * consult it, and the chain is not linked to it. *singleTarget (when given) is 1 when every
 * clause selects one occurrence of its target itself. The text is worked on in the
 * session's first scratch string; `unused` is not read. */
chunkdef_info *ParseDefinition(ZADLsiSession *session, WORD unused, chunkdef_info *previous, const char *text,
                               DWORD *singleTarget);
/* The variant with brace texts and without qualifier words; nothing in the system calls it. */
chunkdef_info *ParseHTMLDefinition(ZADLsiSession *session, WORD unused, chunkdef_info *previous, const char *text,
                                   DWORD *singleTarget);
/* Frees every clause of a chain with its qualifier text; NULL is ignored. */
void FreeChunkDefinition(ZADLsiSession *session, chunkdef_info *chain);
/* The first clause of the chunk's chain; NULL when the chunk, its private state or its
 * chain is missing. */
chunkdef_info *GetChunkDefFromChunk(TavixRTChunk *chunk);

ZVP_END_DECLS

#endif
