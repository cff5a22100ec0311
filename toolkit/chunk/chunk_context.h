/* The state of one chunk operation: allocated zero-filled when ProcessChunk starts (a
 * render leaves out the writer's column definitions and the append and link work area,
 * which only writing actions use), freed before it returns. It carries the action and its arguments, the record writer of a
 * rewriting operation, the walk's position and nesting state, the working definition
 * chain, the paragraph-definition state, the parsed font and paragraph strings, and the
 * work words of the single actions. */
#ifndef ZV_TOOLKIT_CHUNK_CHUNK_CONTEXT_H
#define ZV_TOOLKIT_CHUNK_CHUNK_CONTEXT_H

#include "toolkit/chunk/chunk_definition.h"
#include "toolkit/records/font_strings.h"
#include "toolkit/chunk/paragraph_defs.h"
#include "toolkit/chunk/row_sort.h"
#include "toolkit/encode/md5.h"
#include "toolkit/records/record_storage.h"
#include "toolkit/records/writer_context.h"
#include "toolkit/session/session.h"
#include "zvp/cdrecords.h"
#include "zvp/types.h"

#define CHUNK_BEGIN_STACK 50      /* open BEGIN constructs the walk tracks */
#define CHUNK_TABLE_LEVELS 9      /* table levels 0 to 8 */
#define CHUNK_PAB_IMAGE 92        /* a paragraph definition with its whole extension */

/* Paragraph property strings parsed for the paragraph actions: the change string (index 0)
 * and the selection string (index 1). Filled by TavixRTItem::ParseParagraphString. */
struct pab_parse_fields {
    WORD flags_add;               /* flag-word bits to add and to remove, both strings */
    WORD flags_remove;
    WORD flags2_add;              /* second flag word */
    WORD flags2_remove;
    WORD flags3_add;              /* third flag word */
    WORD flags3_remove;
    DWORD styles[2];              /* list styles to apply (change) or require (selection) */
    DWORD styles_clear[2];        /* list styles to remove or exclude */
    LONG shift_left;              /* twips, from the change string */
    LONG shift_right;
    LONG shift_left_percent;
    LONG shift_right_percent;
    LONG given[2][PAB_GIVEN_COUNT];  /* was-given rows (PAB_GIVEN_*) */
};

struct chunk_action;
class ParagraphScan;

struct chunk_context {
    ZADLsiSession *session;
    writer_context writer;        /* output of a rewriting operation */

    /* The action and its arguments. */
    WORD action;
    DWORD p1;                     /* code or length */
    DWORD p2, p3, p4;             /* first, second and third number */
    const char *str1;             /* first string */

    /* Walk position. */
    DWORD record_number;          /* 1-based number of the record being walked */
    DWORD target_record_number;   /* record number a cell lookup works on */
    WORD prev_signature;          /* signature of the previous record; 0 at the first */

    /* Row sort. */
    WORD sort_count;
    WORD sort_state;
    WORD append_word;             /* work word of the chunk append */
    row_sort_entry *sort_entries;
    DWORD range_first;            /* record range to copy or to work on; first 0 = whole field */
    DWORD range_last;

    /* Nesting kept by the walk. */
    LONG hotspot_depth;
    LONG layer_depth;
    LONG begin_depth;
    LONG table_depth;
    WORD region_flag;
    DWORD row_counter;            /* table level of the current part (table actions) */
    WORD begin_stack[CHUNK_BEGIN_STACK];  /* construct signatures of the open BEGIN records */
    LONG table_starting;          /* 1 between a table's start and its first cell */

    DWORD found;                  /* an action found or did something */
    DWORD part_started;           /* 1 until the first per-record call of a part has finished */
    DWORD skip_through;           /* consumed-records mark: sequence number, 0 = none */
    const char *str2;             /* second string */
    DWORD inside;                 /* the walk is inside a selected part */
    DWORD copy_from;              /* first record passed over and not yet copied; 0 = none */
    record_storage *copy_from_node;  /* the node numbered copy_from, when the walk set it */
    DWORD merge_pending;          /* work word of action 2405 */

    /* Working definition chain. */
    chunkdef_info *def_head;
    chunkdef_info *def_done;      /* the clause found last */
    chunkdef_info *def_current;   /* the clause being looked for; NULL inside a part */

    /* Paragraph state. */
    BYTE paragraph_record[2];     /* an empty CDPARAGRAPH (0x81, length 2) */
    DWORD paragraph_record_set;   /* 1 once paragraph_record is filled */
    DWORD pabdef_pending;         /* the current definition / reference still to be written */
    DWORD pabref_pending;
    WORD paragraph_change_word;   /* scratch of action 2364 */
    WORD hide_formula_pab_id;
    DWORD hide_formula_written;
    WORD replaced_pab_id;         /* id a reference had before the hide-formula change */
    WORD last_pab_id;             /* highest paragraph-definition id in the output */
    WORD renumbered_pab_id;
    WORD pab_offset;              /* paragraph-definition offset of appended records */
    BYTE saved_pabdef[CHUNK_PAB_IMAGE];  /* RetrievePABDEF's definition; its id word is the id found */
    DWORD saved_pabdef_valid;
    void *resource_pointer;       /* used by the resource generator */
    WORD wanted_pab_id;           /* id RetrievePABDEF looks for; 4095 = any, keeping the highest */

    /* Copies of chunk settings and per-record switches. */
    DWORD wildcards;              /* TextWildcards; off when the search text has no '*' or '?' */
    DWORD chunk_option;           /* SetImpliedProperties */
    DWORD rewrite;                /* 1 when the operation builds a new body */
    DWORD pending_field;          /* work word of action 71 */
    DWORD record_done;
    DWORD record_cleared;         /* cleared for every record */
    DWORD matching_off;
    DWORD answered;               /* a read-only text action found its answer */

    /* Handles the attachment removal and the target-cell lookup write. */
    DBHANDLE item_db;
    NOTEHANDLE item_note;
    DBHANDLE source_db;           /* source of an append */
    NOTEHANDLE source_note;
    /* Chunk append: the source being copied (chunk_append.cpp), NULL outside an append. */
    const void *append_source;

    /* Fonts: pair 0 overrides (or filters), pair 1 is the font to match or the replacement
     * font; ParseFontString fills both pairs at once. */
    font_spec_mask font_mask[2];
    font_spec font[2];

    /* Reported flags of the property actions, one per name of the type's property list. */
    DWORD table_flags[29];
    DWORD section_flags[17];
    DWORD graphic_flags[17];
    DWORD hr_flags[12];
    DWORD layer_flags[17];
    DWORD map_flags[1];
    DWORD area_flags[8];
    DWORD link_idname_written;
    DWORD graphic_begin_written;

    /* Parsed paragraph strings of 2364, 2417 and 2442. */
    _CDPABDEFEXT pab_image[2];
    pab_parse_fields pab_fields;

    /* Table actions. */
    WORD min_left_margin;         /* 0 until set */
    WORD max_right_margin;
    DWORD fit_levels[CHUNK_TABLE_LEVELS];
    WORD fit_right_edges[CHUNK_TABLE_LEVELS];
    DWORD sort_level;             /* row collection: the table level of the sorted table, 0 until seen */
    DWORD sort_column;            /* row collection: column of the last cell at that level */
    DWORD row_append_pending[3];  /* row-append state: three pending flags, depth, column */
    DWORD row_append_depth;
    DWORD row_append_column;

    BYTE link_record[16];         /* record image of the section and link generators */
    BYTE append_area[4080];       /* work area of the chunk append */
    DWORD append_words[3];
    DWORD property_scratch;       /* action 2437 */
    char wiki_open[3];            /* wiki link delimiters: two characters and a NUL */
    char wiki_close[3];
    record_storage *envelope_start;  /* where the current text run's envelope begins */
    md5_context *md5;             /* digest state of actions 80 and 81 */
    DWORD append_dword;
    WORD append_id;
    void *match_source;           /* the session's link-matching table */
    WORD segments_left;           /* image segments still to add (action 73) */
    DWORD passthru_restart;       /* pass-through state carried over a part (action 48) */
    char *image_properties;       /* image property text of an inline resource */
    WORD last_begin_construct;    /* construct signature of the last BEGIN copied */

    record_storage *node;         /* the record being walked */
    record_storage *part_first;   /* first record of the current part (rendering) */
    ParagraphScan *paragraph_scan;  /* a render's scan for its first part (render_handoff.cpp) */
    /* A render with its own hooks reads no text template during its walk: the walk keeps the
     * last text record's data here and copies its header into the item's template only when
     * a frame may read it (ApplyTextTemplate), instead of reading every text record. */
    const BYTE *text_template_source;
    BYTE defer_text_template;
    BYTE index_in_walk;           /* a render's walk indexes each record it passes (render_handoff.cpp) */
    record_storage *index_next;   /* the record to index next */
    TavixRTChunk *chunk;
    TavixRTChunk *other_chunk;
    void *import_state;           /* the HTML import under way */
    const chunk_action *action_row;  /* catalogue row of the action last looked up (chunk_frames.cpp) */
    /* An append at the item's end (append_resume.h): the walk checks that the records it
     * copies come out unchanged; the state kept at its end until the operation succeeds. */
    BYTE resume_check;            /* this walk checks its copies */
    BYTE resume_unchanged;        /* every record walked so far came out unchanged */
    BYTE resume_text_walked;      /* a text record lies among them */
    BYTE resumed;                 /* the walk went on where the last append's walk stopped */
    void *resume_kept;            /* pooled, or NULL */
};

#endif
