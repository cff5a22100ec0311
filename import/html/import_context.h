/* The state of one HTML import, XPages scan or MIME body rewrite. A plain structure that
 * its creator allocates zero-filled (the item interface also keeps one in the session cache
 * segment "CONTEXT8"). While the body walk runs, the chunk's record writer holds a pointer
 * to it and every record the generators produce goes into its record list.
 *
 * Owned by the context: the texts behind its text pointers (session allocations), both
 * rule stores with their rules, and, until processing frees them, the lexer and the tree. */
#ifndef ZV_IMPORT_HTML_IMPORT_CONTEXT_H
#define ZV_IMPORT_HTML_IMPORT_CONTEXT_H

#include "import/html/parse_tree.h"
#include "zvp/types.h"

class ZADLsiSession;
class record_storage;
class _CSSSRuleHeader;

/* Table nesting levels of the import (1 to 9), and the grid of one level. */
#define IMPORT_TABLE_LEVELS 9
/* import_flags: the base path is the folder of the imported file, which links do not name
 * (it is the importing machine's) while image sources resolve against it. */
#define IMPORT_BASE_IS_FOLDER 2
#define IMPORT_GRID_ROWS 256
#define IMPORT_GRID_COLUMNS 64

/* cell_flags of the grid. */
#define GRID_SPAN_ORIGIN 0x0002    /* the origin cell of a span */
#define GRID_COVERED_COLUMN 0x0004 /* covered by a column span */
#define GRID_COVERED_ROW 0x0008    /* covered by a row span */

/* Span counts and flags of one table level, one entry per cell position. */
struct import_table_grid {
    BYTE column_spans[IMPORT_GRID_ROWS][IMPORT_GRID_COLUMNS];
    BYTE row_spans[IMPORT_GRID_ROWS][IMPORT_GRID_COLUMNS];
    WORD cell_flags[IMPORT_GRID_ROWS][IMPORT_GRID_COLUMNS];
};

/* Faces defined in the item's font table during the import, with their face ids. */
#define IMPORT_FACE_CACHE_SIZE 10
#define IMPORT_FACE_NAME_SIZE 33
struct import_face_cache {
    char names[IMPORT_FACE_CACHE_SIZE][IMPORT_FACE_NAME_SIZE];
    BYTE ids[IMPORT_FACE_CACHE_SIZE];
    WORD count;
};

struct html_import_context {
    ZADLsiSession *session;          /* allocator, scratch strings, general text buffer */
    Lexer *lexer;                    /* the parser's lexer: texts of the text nodes */
    Node *document;                  /* root of the parse tree */
    AttVal *scratch_attr;            /* attribute in use by the head walk and the font code */
    Node *scratch_node;              /* the link element whose hotspot is open, or an ancestor
                                        being examined */
    record_storage *insert_after;    /* insertion point of the record list; NULL: the tail */
    record_storage *record_tail;
    record_storage *record_head;
    record_storage *last_record;     /* the node most recently added */
    WORD csid;                       /* character-set id of the document (171 by default) */
    WORD import_flags;               /* 1: the HTML came from a web editor (file import);
                                        IMPORT_BASE_IS_FOLDER */
    DWORD in_preformatted;           /* monospace face and white space kept */
    DWORD resolve_local_resources;
    DWORD resolve_doclinks;
    DWORD in_passthru;               /* inside a passthru span; its end record is pending */
    DWORD auto_attach_files;
    DWORD suppress_black_background;
    LONG link_icon_state;            /* icon state of the link and image import */
    DWORD allow_zero_size;           /* zero-size images kept, bare non-positive lengths taken */
    DWORD right_to_left;             /* text goes into right-to-left text records */
    DWORD word2000;                  /* the document was written by Word 2000 */
    DWORD editor_mode;               /* the HTML comes from a web editor */
    DWORD retrieve_url_images;       /* http(s) images fetched rather than deferred */
    WORD cell_border_width;          /* applied to the current cell's borders */
    LONG table_level;                /* 0 outside tables, 1 to 9 */
    char *properties;                /* the import's copy of the caller's property string */
    FONTID heading_fonts[6];         /* h1 to h6 */
    char icon_font[64];              /* face name for icons */
    DWORD icon_point_size;           /* 8 to 72 */
    char *blank_alt_string;          /* text for images without alternative text */
    DWORD in_style;                  /* inside a style element: texts are style sheets */
    DWORD cell_border_sides;         /* some side of the cell being formatted got a width */
    WORD last_border_width;          /* the width last written into a side of any cell's
                                        borders in this import (0 at its start) */
    DWORD body_starts_with_block;    /* the first child of body is a block element */
    STATUS status;                   /* result of the last record operation */
    double paper_color_number;       /* palette index of the body's background colour */
    import_face_cache face_cache;
    BYTE table_rows;                 /* of the table being generated */
    BYTE table_columns;
    import_table_grid table_grid[IMPORT_TABLE_LEVELS];
    WORD table_grid_rows[IMPORT_TABLE_LEVELS]; /* rows of each level's grid that may hold marks
                                                  (the rest is zero) */
    DWORD level_has_caption_rows[IMPORT_TABLE_LEVELS + 1];
    DWORD level_has_tab_rows[IMPORT_TABLE_LEVELS + 1];
    WORD table_saved_pab_ids[IMPORT_TABLE_LEVELS + 1];
    record_storage *table_resume_records[IMPORT_TABLE_LEVELS + 1];
    /* Per level: the cell record the cell look-up found last, and its table's first record
     * (the look-up of the next cell of the same table starts there). */
    record_storage *table_last_cells[IMPORT_TABLE_LEVELS + 1];
    void *table_last_cells_table[IMPORT_TABLE_LEVELS + 1];
    /* Per level: the row the cell look-up placed last, and its row number. */
    Node *table_last_rows[IMPORT_TABLE_LEVELS + 1];
    int table_last_row_numbers[IMPORT_TABLE_LEVELS + 1];
    char base_path[512];             /* base path for relative sources, '/' separators */
    char image_view[136];            /* view name of image resource URLs */
    record_storage *list_definitions[50]; /* list paragraph definitions by list depth */
    /* The paragraphs tables and pres took their margins from, by paragraph id (slot id %
     * 1024): the reference record found and the definition of its id before it (NULL: none).
     * A later walk back stops at such a reference instead of passing the records before it
     * again. */
    record_storage *margin_references[1024];
    record_storage *margin_definitions[1024];
    WORD list_depth;
    /* Notes the HTML names. Every such note is opened as the process's user, so reader
     * fields hold. Options of the import's property string, each read only as a pair of
     * its own (a key inside another pair's value counts for nothing):
     *   ResolveOtherNotes=Yes (default No): a note other than the one being imported may be
     *     read: one named by UNID (a profile-image URL, or an exported image's URL naming
     *     another note) or found through the image view (an image, or the resource
     *     document of an attachment link); the note being imported always may, and so may
     *     the image view of a resource database the caller named (DBResource=).
     *   DeleteImageNotes=Yes (default No): the note whose attachment an image was just
     *     written from (its generator having succeeded) is deleted; a profile document only
     *     when it is that very note. Nothing else is ever deleted.
     *   PreserveImageNotes=Yes (default No): nothing is deleted, whatever DeleteImageNotes
     *     says. */
    DWORD preserve_image_notes;      /* PreserveImageNotes=Yes: no note is ever deleted */
    DWORD delete_image_notes;        /* DeleteImageNotes=Yes: a note whose image or attachment
                                        this import copied in may be deleted */
    DWORD resolve_other_notes;       /* ResolveOtherNotes=Yes: notes the HTML names other
                                        than the one being imported may be read */
    DWORD attachment_image;          /* the image being imported is the icon of an attachment
                                        link */
    DWORD skip_children;             /* do not descend into the node being visited */
    DWORD in_head;                   /* texts are ignored unless in_style */
    DWORD link_open;                 /* a hotspot (link or named anchor) is open */
    DWORD skip_next_image;           /* the link hotspot holds the next image already */
    DWORD fixed_font_active;         /* text runs take fixed_font */
    DWORD page_break_pending;        /* the next paragraph definition paginates before */
    FONTID fixed_font;               /* font recorded when a heading began */
    DWORD fixed_extended_color;
    WORD heading_saved_pab_id;
    DWORD fixed_rgb;
    DWORD suppress_text;             /* the link text was emitted already */
    DWORD link_closed;               /* the open link's generator wrote its own hotspot end (or
                                        none): the a element's end writes none */
    Node *link_text_node;            /* text node whose text the link generator shows */
    char default_view_unid[33];      /* UNID of the database's default view, empty until
                                        looked up once per import */
    DWORD list_paragraph_open;       /* a list paragraph has just been opened for the next li */
    WORD cell_side_width;            /* width of the cell side being worked out */
    char font_color_text[64];        /* colour of the innermost font element; the link text style */
    const char *open_font_colour;    /* colour of the nearest font element the walk is inside that
                                        has one (its attribute value), or NULL */
    char *resource_prefix;           /* marks local image resources in source URLs */
    char *resource_db_path;          /* DBResource= when its database was opened */
    char resource_replica[28];       /* "ReplicaID=%.8lx%.8lx" of resource_db, or empty */
    DBHANDLE resource_db;            /* database of image resources */
    DBHANDLE xsp_source_db;          /* XPages dependency scan: where dependencies come from, */
    DBHANDLE xsp_target_db;          /* where they are copied to (0: none), Overwrite=Yes, */
    DWORD xsp_overwrite;             /* the ids handed on to the note copy, and the Exclude= */
    TIMEDATE *xsp_source_replica;    /* text (a pointer into the property string) */
    TIMEDATE *xsp_target_db_id;
    TIMEDATE *xsp_target_replica;
    const char *xsp_exclude;
    _CSSSRuleHeader *css_rules;      /* rules of style elements, the chunk's style text and
                                        the UseStyleSheet= resource */
    _CSSSRuleHeader *css_rules_extra; /* second store handed to every style look-up */
    _CSSSRuleHeader *css_display_rules; /* rules of the sheets that declare display and that
                                           every screen applies (css_display_rules.h) */
    void *canonical_record;          /* canonical form of the page colour record */
    DWORD canonical_length;
    WORD base_pab_id;                /* paragraph definition a p element restores at its end */
    BYTE base_point_size;            /* 8 to 16 */
    BYTE html_font_sizes[7];         /* point sizes of HTML font sizes 1 to 7 */
    FONTID font_stack[10];           /* font per font-element level; slot 0 the starting font */
    WORD font_level;                 /* 0 to 9 */
    LONG paragraph_text_bytes;       /* text bytes in the current paragraph */
    struct InPageTargets *in_page_targets; /* ids the page's in-page links name, while the body
                                              walk runs (in_page_targets.h) */
    struct CollapseImageIndex *collapse_images; /* the collapse image below each node, found
                                        once per tree; NULL when not looked for since the tree
                                        was loaded or the walk began */
    struct QuoteIndents *quote_indents; /* the indent each blockquote gives the blocks inside
                                        it and the outermost quote it stands in, found once
                                        per blockquote; NULL as collapse_images */
    WORD heading_point_size;         /* forced on text runs inside a heading, 0 for none */
    float pixel_multiplier;          /* twips per CSS pixel: 15 */
    float em_multiplier;             /* inches per em: 0.15 */
    float cm_factor;                 /* inches per centimetre: 0.3937 */
    float mm_factor;                 /* inches per millimetre: 0.03937 */
    float pt_factor;                 /* inches per point: 1/72 */
    char link_id_text[56];           /* database or document id text of the link being imported */
    char *passthru_start;            /* PassthruHTMLStart= and PassthruHTMLEnd= while the */
    char *passthru_end;              /* passthru marking runs */
    char *doclink_text;              /* text shown for doclinks (in-memory import) */
    record_storage *cell_record;     /* table-cell record of the cell being formatted */
    record_storage *cell_pabdef;     /* paragraph definition inside that cell */
    record_storage *cell_saved_insert_after; /* insertion point saved while a spanned cell's
                                                colour record is written */
    record_storage *cell_color_record; /* the cell colour record being built */
    void *body_source;               /* second argument of the body-context entry */
    DWORD out_of_memory;             /* an emitter or the copy into the chunk's writer ran out
                                        of memory (263): records were lost, so the import
                                        fails whatever else it reports */
    STATUS walk_noted_status;        /* a failure the body walk's import must end with (263, or
                                        257 for an element importer this build lacks) */
    DWORD walk_unavailable;          /* element importers already reported as not available:
                                        1 links, 2 images, 4 tables, 8 inputs */
};

#endif
