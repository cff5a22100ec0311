/* The record writer's state: appends records to a new body while a chunk operation or a
 * whole-item copy rewrites an item. Embedded in the chunk engine's operation context and
 * zeroed with it. Levels run from 0 (outside any table) to 8. */
#ifndef ZV_TOOLKIT_RECORDS_WRITER_CONTEXT_H
#define ZV_TOOLKIT_RECORDS_WRITER_CONTEXT_H

#include <cstring>

#include "toolkit/session/session.h"
#include "zvp/types.h"

struct html_import_context;

constexpr int WRITER_LEVELS = 9;
constexpr int WRITER_COLUMNS = 64;
constexpr int WRITER_BORDER_COLUMNS = 30;
constexpr int WRITER_HANDLES = 32;
constexpr int WRITER_PABDEF_IMAGE = 92;  /* a paragraph definition with its whole extension */
constexpr int WRITER_PABREF_IMAGE = 4;

/* Last text kind. */
#define WRITER_TEXT_OTHER 0
#define WRITER_TEXT_EMPTY 1
#define WRITER_TEXT 2
#define WRITER_TEXT_BRACKET_END 3

/* A platform memory handle the writer holds for an output item. */
struct writer_handle_entry {
    DHANDLE handle;
    DWORD length;
    DWORD spare;
};

struct writer_context {
    ZADLsiSession *session;
    BYTE *start;                           /* current output buffer: a MIME body's only, else NULL */
    DWORD used;                            /* bytes of records in the current output item */
    DWORD capacity;                        /* BODY_OUTPUT_CAPACITY */
    DWORD item_open;                       /* CreateBodyItem has opened an output item */
    DHANDLE handle;                        /* own locked work handle; freed by CleanupBodyItems */
    TavixRTItem *item;                     /* the item being rewritten */
    LONG table_level;
    WORD last_pabid;                       /* last paragraph-definition id */
    WORD forced_pabid;                     /* given to the next definition or reference; 0 none */
    WORD level_begin_pabid[WRITER_LEVELS]; /* definition id current when the table began */
    WORD level_column[WRITER_LEVELS];
    WORD level_row[WRITER_LEVELS];         /* renumbered */
    WORD pending_ref_pabid;                /* given to the next paragraph reference; 0 none */
    WORD hotspot_pabid;                    /* last definition id at certain hotspot begins */
    /* Per level and column: the definition met in that column of the first row. */
    BYTE level_columns[WRITER_LEVELS][WRITER_COLUMNS][WRITER_PABDEF_IMAGE];
    WORD level_intercell[WRITER_LEVELS];   /* horizontal inter-cell space */
    WORD level_cell_left[WRITER_LEVELS];
    WORD level_cell_right[WRITER_LEVELS];
    BYTE level_cell_hidden[WRITER_LEVELS]; /* covered by a span */
    BYTE level_cell_spans[WRITER_LEVELS];
    BYTE level_in_table[WRITER_LEVELS];
    BYTE level_no_cell_yet[WRITER_LEVELS];
    BYTE level_cell_open[WRITER_LEVELS];   /* no paragraph definition since the cell began */
    BYTE level_margins_forced[WRITER_LEVELS];
    BYTE level_pabdef_forced[WRITER_LEVELS]; /* a table begun at this level gets a paragraph
                                              * definition in front of it (table actions set it) */
    BYTE level_row_counter[WRITER_LEVELS];
    WORD level_cell_pabid[WRITER_LEVELS];  /* definition id referenced in the current cell */
    DWORD border_alignment;
    WORD bottom_borders[WRITER_BORDER_COLUMNS];
    DWORD hotspot_kind;                    /* hotspot state */
    DWORD in_link;
    DWORD file_hotspot_a9;
    DWORD file_hotspot_ad;
    DWORD in_popup;
    DWORD passthru_html;
    DWORD in_text_bracket;                 /* text state */
    DWORD skip_structure_checks;
    DWORD table_just_ended;
    BYTE last_text_kind;                   /* WRITER_TEXT_* */
    NOTEHANDLE note;                       /* used in messages */
    writer_handle_entry handles[WRITER_HANDLES];
    WORD handle_count;
    WORD detail_code;                      /* set on structural failures (20022, ...) */
    DWORD margin_mode;
    BYTE pabdef_image[WRITER_PABDEF_IMAGE];
    BYTE level_pabdef_images[WRITER_LEVELS][WRITER_PABDEF_IMAGE];
    DWORD mark_existing;
    BYTE pabref_image[WRITER_PABREF_IMAGE];
    BYTE level_pabref_images[WRITER_LEVELS][WRITER_PABREF_IMAGE];
    html_import_context *import;           /* NULL when no import is under way */
    /* Bindings and switches that the chunk engine and the scanners set. */
    const char *item_name;
    DWORD row_append;                      /* set for row appends */
    DWORD copy_pabdefs;                    /* consulted when paragraph definitions are copied */
    /* Per level: while set, the chunk walk does not take the paragraph definitions and
     * references it passes as the current ones (the table actions set it). */
    DWORD level_hold_paragraph[WRITER_LEVELS];
    BYTE records_written;                  /* 0 while no record has been written */
    /* Rows of level_columns below this level are cleared; the rows above are cleared as
     * a walk first enters their level (EnterWriterTableLevel), so a context need not clear
     * all nine (53 KB) when it is made. 0 in a zero-filled context. */
    LONG levels_cleared;
};

/* One table level deeper (the caller keeps table_level below WRITER_LEVELS - 1). The
 * level's column definitions are cleared the first time it is entered; a level entered
 * again keeps them, as the walk leaves them. */
inline void EnterWriterTableLevel(writer_context *w) {
    const LONG level = ++w->table_level;
    if (level < w->levels_cleared) return;
    std::memset(w->level_columns[level], 0, sizeof w->level_columns[0]);
    w->levels_cleared = level + 1;
}

#endif
