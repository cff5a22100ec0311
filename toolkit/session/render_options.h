/* The render-options block: the context of one rendering of rich text to HTML, XHTML,
 * plain text or MIME, and the options parsed into it from an output-format name and a
 * property string (ZADLsiSession::PreprocessXMLProperties).
 *
 * A render entry allocates the block zero-filled from the session pool (or takes the
 * session's cached block, kept when a property string says CacheContext=Yes), presets it,
 * has it parsed, renders, then resets it (ResetXMLProperties) and, unless it is the cached
 * block, cleans it up (CleanupXMLProperties) and frees it.
 *
 * Two areas. The per-render area comes first: the renderer's working state, zeroed by
 * ResetXMLProperties. The option area follows, from `properties` on: what the parser
 * derives, kept until CleanupXMLProperties. Every pooled text is a session-pool copy owned
 * by the block; a null pointer means "not set". All texts are NUL-terminated LMBCS. */
#ifndef ZV_TOOLKIT_SESSION_RENDER_OPTIONS_H
#define ZV_TOOLKIT_SESSION_RENDER_OPTIONS_H

#include <stddef.h>
#include <stdio.h>

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "toolkit/session/session.h"
#include "zvp/charset.h"

class record_storage;
struct body_context;
struct item_segment;
/* The CSS rule store of the HTML importer and one of its rules: opaque here. A store is
 * released through gSessionHooks.delete_css_rules, which the importer sets. */
class _CSSSRuleHeader;
class _CSSRules;
struct _Image_Offset_Info;
class EPubResourceEntries;
struct paragraph_styles;

/* A paragraph definition found walking back from a paragraph reference
 * (render/html/nearest_definition), remembered by id. */
struct found_definition {
    const record_storage *reference;   /* the reference walked back from */
    const record_storage *definition;  /* what the walk found, NULL none */
};
typedef std::unordered_map<DWORD, found_definition> found_definitions;

/* generation_kind */
constexpr WORD XKIND_TEXT = 0;  /* plain text or pass-through */
constexpr WORD XKIND_HTML = 2;
constexpr WORD XKIND_XHTML = 4;

/* image_mode and attachment_mode */
constexpr WORD XMODE_IGNORE = 0;
constexpr WORD XMODE_DEFAULT = 1;
constexpr WORD XMODE_DISK = 2;
constexpr WORD XMODE_RESOURCE = 4; /* images */
constexpr WORD XMODE_NAME = 4;     /* attachments */
constexpr WORD XMODE_REF = 8;      /* attachments */

/* generation_flags */
constexpr DWORD XGEN_FORCE_PARAGRAPHS = 0x0001;
constexpr DWORD XGEN_FRAGMENT = 0x0002;        /* no document frame */
constexpr DWORD XGEN_NO_IMAGE_DB = 0x0004;     /* image resources from the document's database */
constexpr DWORD XGEN_STANDARD_FONT_TAGS = 0x0008;
constexpr DWORD XGEN_LINK_EVENT_DOC = 0x0010;
constexpr DWORD XGEN_LINK_EVENT_URL = 0x0020;
constexpr DWORD XGEN_PRESERVE_SPACES = 0x0040;
constexpr DWORD XGEN_WAI_COMPLIANT = 0x0200;
constexpr DWORD XGEN_NEWLINES_CRLF = 0x0400;
constexpr DWORD XGEN_NEWLINES_LF = 0x0800;
constexpr DWORD XGEN_TRANSLATION = 0x1000;     /* convert the output from LMBCS to charset_id */
constexpr DWORD XGEN_OUTPUT_TO_EVENT = 0x2000;
constexpr DWORD XGEN_CSS_BORDERS = 0x4000;
constexpr DWORD XGEN_URL_HOTSPOTS = 0x8000;

/* html_flags */
constexpr DWORD XHTML_STYLES_INLINE = 0x0001;
constexpr DWORD XHTML_ENCAPSULATE_TABLE = 0x0002;
constexpr DWORD XHTML_IMAGE_RELATIVE = 0x0004;
constexpr DWORD XHTML_HIDE_FULL_PERCENT = 0x0008;
constexpr DWORD XHTML_TABBED_TABLES_CSS = 0x0100;
constexpr DWORD XHTML_SECTIONS_CSS = 0x0200;
constexpr DWORD XHTML_PLAIN_SPECIALS = 0x0400; /* ExtendedSpecialCharacters=No */
constexpr DWORD XHTML_HIDDEN_FORMULAS = 0x2000;
constexpr DWORD XHTML_DOCLINKS_RELATIVE = 0x4000;
constexpr DWORD XHTML_URL_ENCODE_NAMES = 0x8000;

/* content_flags */
constexpr DWORD XCONTENT_ALL_TO_EVENT = 0x0001;
constexpr DWORD XCONTENT_QUOTE_PARAMS = 0x0002;
constexpr DWORD XCONTENT_PASSTHRU_MARKERS = 0x0004;
constexpr DWORD XCONTENT_FILL_EMPTY_CELLS = 0x0008;
constexpr DWORD XCONTENT_NO_IMAGES = 0x0010;
constexpr DWORD XCONTENT_NO_ATTACHMENTS = 0x0020;
constexpr DWORD XCONTENT_NO_LINKS = 0x0040;
constexpr DWORD XCONTENT_PREVIEW = 0x0100;
constexpr DWORD XCONTENT_WEB = 0x0200;
constexpr DWORD XCONTENT_XML_ENTITIES = 0x0800;
constexpr DWORD XCONTENT_NO_FONT_FACE = 0x1000;
constexpr DWORD XCONTENT_NO_FONT_SIZE = 0x2000;
constexpr DWORD XCONTENT_NO_FONT_ATTR = 0x4000;
constexpr DWORD XCONTENT_NO_FONT_COLOR = 0x8000;

/* structure_flags */
constexpr DWORD XSTRUCT_SPARSE_TABLE = 0x0001;
constexpr DWORD XSTRUCT_TAG_TABLES = 0x0002;
constexpr DWORD XSTRUCT_TAG_ROWS = 0x0004;
constexpr DWORD XSTRUCT_TAG_CELLS = 0x0008;
constexpr DWORD XSTRUCT_CLASS_TABLES = 0x0010;
constexpr DWORD XSTRUCT_CLASS_ROWS = 0x0020;
constexpr DWORD XSTRUCT_CLASS_COLUMNS = 0x0040;
constexpr DWORD XSTRUCT_CLASS_SECTIONS = 0x0080;
constexpr DWORD XSTRUCT_P_TAGS = 0x0100;
constexpr DWORD XSTRUCT_EMPTY_DIVS = 0x0200;
constexpr DWORD XSTRUCT_NO_DIV_INFO = 0x0400;
constexpr DWORD XSTRUCT_RELATIVE_INDENTS = 0x0800;
constexpr DWORD XSTRUCT_HYBRID_FONT_TAGS = 0x1000;
constexpr DWORD XSTRUCT_SPARSE_BY_WIDTH = 0x2000;
constexpr DWORD XSTRUCT_CHECK_PARA_IDS = 0x4000;
constexpr DWORD XSTRUCT_LOG_IMPROVEMENTS = 0x8000;

/* feature_flags */
constexpr DWORD XFEATURE_CAPTION_TABLES_CSS = 0x0001;
constexpr DWORD XFEATURE_SUPPORT_OUTLOOK = 0x0002;
constexpr DWORD XFEATURE_SCRIPTING = 0x0004;   /* script functions after "<body>"; no option sets it */
constexpr DWORD XFEATURE_OPEN_FORM_DATA = 0x0010;
constexpr DWORD XFEATURE_SECTIONS = 0x0020;
constexpr DWORD XFEATURE_TABS = 0x0040;
constexpr DWORD XFEATURE_MAIL = 0x0080;        /* mail rendering; set by every parse */
constexpr DWORD XFEATURE_XPAGE = 0x0100;
constexpr DWORD XFEATURE_PACKAGE = 0x0200;     /* XHTML pages of an archive; set by the package entry */
constexpr DWORD XFEATURE_RELATIVE_PT = 0x0400;
constexpr DWORD XFEATURE_RESTORE_CSS_REFS = 0x0800;
constexpr DWORD XFEATURE_PERCENT_PT = 0x1000;  /* relative sizes in percent, else em */
constexpr DWORD XFEATURE_ATTACHMENT_LINKS = 0x2000;
constexpr DWORD XFEATURE_PARSED = 0x4000;      /* set by every parse */
constexpr DWORD XFEATURE_WEB_PROCESS = 0x8000;

/* element_flags */
constexpr DWORD XELEMENT_NO_SECTION_LINES = 0x0002;
constexpr DWORD XELEMENT_IMAGE_MD5 = 0x0004;
constexpr DWORD XELEMENT_ATTACHMENT_MD5 = 0x0008;
constexpr DWORD XELEMENT_RENDER_BEGIN = 0x0010;
constexpr DWORD XELEMENT_FILE_REFERENCE = 0x0040;
constexpr DWORD XELEMENT_IMAGE_RESOURCE_REF = 0x0080;
constexpr DWORD XELEMENT_CONSOLIDATE_PABIDS = 0x0100;
constexpr DWORD XELEMENT_ATTACH_CAPTION = 0x0200;
constexpr DWORD XELEMENT_CAPTION_FIGURE = 0x0400;
constexpr DWORD XELEMENT_PSEUDO_SCRIPT = 0x0800;
constexpr DWORD XELEMENT_EXPAND_ALL = 0x1000;
constexpr DWORD XELEMENT_REPLACE_WINGDINGS = 0x2000;
constexpr DWORD XELEMENT_WRAP_MAIL_FIELDS = 0x4000;
constexpr DWORD XELEMENT_TEXT_BUTTONS = 0x8000;

/* file_flags */
constexpr DWORD XFILE_IMAGE_UNID_FOLDER = 0x0001;
constexpr DWORD XFILE_IMAGE_USE_NAME = 0x0002;
constexpr DWORD XFILE_IMAGE_KEEP = 0x0004;     /* ImageOverwrite=No */
constexpr DWORD XFILE_RESOURCE_TO_DISK = 0x0008;
constexpr DWORD XFILE_IMAGE_UNID_PREFIX = 0x0100;
constexpr DWORD XFILE_NAMES_EVENT_IMAGES = 0x0200;
constexpr DWORD XFILE_NAMES_EVENT_FILES = 0x0400;
constexpr DWORD XFILE_ATTACHMENT_UNID_FOLDER = 0x0800;
constexpr DWORD XFILE_ATTACHMENT_UNID_PREFIX = 0x1000;

/* encoding_flags */
constexpr DWORD XENC_QUOTED_PRINTABLE = 0x0001;
constexpr DWORD XENC_JSON = 0x0008;
constexpr DWORD XENC_BASE64 = 0x0010;
constexpr DWORD XENC_CSV = 0x0020;
constexpr DWORD XENC_CSV_LIMIT = 0x0040;
constexpr DWORD XENC_ATTACHED_NL = 0x0080;
constexpr DWORD XENC_ICS = 0x0200;
constexpr DWORD XENC_ICS_NO_IMAGES = 0x0800;
constexpr DWORD XENC_FORMULA = 0x1000;

/* formula_true */
constexpr DWORD XTRUE_REVISED = 0x0001;
constexpr DWORD XTRUE_NEW = 0x0002;
constexpr DWORD XTRUE_LOADED = 0x0004;
constexpr DWORD XTRUE_RECALCULATED = 0x0008;
constexpr DWORD XTRUE_MAILED = 0x0010;
constexpr DWORD XTRUE_SAVED = 0x0020;
constexpr DWORD XTRUE_EDITED = 0x0030;
constexpr DWORD XTRUE_THIS = 0x0080;           /* @ThisName and @ThisValue replaced */

constexpr DWORD XDATA_IMAGES_NO_LIMIT = 0xFFFFFFFFu;

constexpr size_t XP_EXTENSION_SIZE = 64;
constexpr size_t XP_FACE_SIZE = 32;
constexpr size_t XP_FAMILY_SIZE = 64;
constexpr size_t XP_SPAN_DECLARATIONS_SIZE = 240;
constexpr size_t XP_BASE_PATH_SIZE = 256;
constexpr size_t XP_STYLE_BUFFER_SIZE = 4096;
constexpr size_t XP_PART_NAME_SIZE = 256;
constexpr int XP_STANDARD_FACES = 5;
constexpr int XP_FONT_SIZES = 6;
constexpr int XP_LINK_SLOTS = 4;
constexpr size_t XP_CLOSING_TAG_SIZE = 20;

/* One open element whose closing tag is still owed (render/html/markup.h works the stacks).
 * Entries come from the session pool; a popped entry waits in the render's free list for
 * the next push, and ResetXMLProperties frees those still stacked and those waiting. */
struct xml_stack_entry {
    char closing_tag[XP_CLOSING_TAG_SIZE]; /* such as "</div>"; longer tags are cut */
    WORD id;                               /* section or element number, 0 for none */
    BYTE length;                           /* of closing_tag, so that compares need not measure it */
    xml_stack_entry *next;                 /* the entry below */
};

/* The CSS declarations of a text run's span in the document's direction, with what they
 * were built from (render/html/font_styling.cpp): the font, the document's default font
 * and the switches that shape them. */
struct span_declarations {
    struct Key {
        FONTID font, base;
        const TavixRTItem *item;     /* whose font table names the face */
        DWORD content_flags, structure_flags, feature_flags, element_flags;
        LONG force_font_size, force_font_face, force_font_color, anchor_open;
        WORD css3_features;
        bool forced_size, no_decoration;
        bool operator==(const Key &) const = default;
    } key;
    WORD symbol_font_kind;           /* as the face left it */
    WORD improvements;               /* improvements counted while they were built */
    WORD length;                     /* the text's length + 1; 0: none kept */
    char text[XP_SPAN_DECLARATIONS_SIZE];
};

class xml_properties {
public:
    /* ---------- Per-render area (zeroed by ResetXMLProperties) ---------- */
    ZADLsiSession *session;          /* owning session; stored first by every parse and render */
    record_storage *current_record;  /* record being rendered */
    record_storage *end_record;      /* record that ends the walk */
    zipstorage *zip_archive;         /* archive receiving the output as one entry, else NULL */
    const char *zip_entry_name;
    LONG zip_entry_start;            /* 1 until the first block went to the entry */
    void *pabdef_table;              /* pooled paragraph definition table of the render */
    char part_file_name[XP_PART_NAME_SIZE]; /* temporary MIME part file */
    char part_file_path[XP_PART_NAME_SIZE];
    ORIGINATORID note_oid;           /* the rendered note's originator id, when given */
    DWORD buffer_size;               /* capacity of the output buffer; then the output length */
    DWORD output_byte_count;         /* bytes in the output buffer as the flush leaves them */
    char attribute_buffer[XP_STYLE_BUFFER_SIZE]; /* attributes of the element being built */
    char *attribute_cursor;
    char style_buffer[XP_STYLE_BUFFER_SIZE];     /* CSS rules collected for the style block */
    char *style_cursor;
    LONG caption_tables_present;
    LONG tabbed_tables_present;
    LONG collapsible_sections_present;
    FONTID current_font;             /* the open font span */
    char *write_cursor;              /* at the output text's NUL between renderer steps */
    WORD part_file_counter;
    FILE *part_file;
    FILE *output_file;               /* the caller's file, else NULL */
    xml_stack_entry *tag_stack;      /* open-tag stacks */
    xml_stack_entry *other_tag_stack;
    xml_stack_entry *free_stack_entries; /* popped entries kept for the render's next pushes */
    TavixRTChunk *chunk;
    TavixRTItem *item;
    TavixCollection *collection;
    LONG rtl_seen;                   /* right-to-left text seen; preset from force_direction */
    void *table_list;                /* pooled list block of the table renderer */
    char *link_text;                 /* pooled text of the link renderer */
    WORD *pabid_old;                 /* paragraph-style consolidation map: pooled arrays, */
    WORD *pabid_new;                 /* ascending by old id */
    WORD pabid_count;
    /* Text translation and escaping. */
    WORD symbol_font_kind;           /* of the open font: 0 none, 1-3 Wingdings 1-3, 4 Webdings, 5 Symbol */
    /* The intermediate flush that copies of long texts call when the output runs full: it
     * closes a pending automatic link, translates, encodes and delivers the output buffer
     * and leaves the write cursor at the end of what stayed in it (its start when the text
     * went out); 0 or a failure status. NULL: no flushing. */
    WORD (*flush_output)(xml_properties *block);
    /* Output flush (render/html/output_flush.h). */
    char part_file_dir[XP_PART_NAME_SIZE]; /* private folder holding the part file */
    DWORD output_kept;               /* bytes at the start of the output buffer already flushed
                                        and kept there for the caller */
    WORD output_failure;             /* first failure of a sink; the render's body is incomplete */
    WORD base64_carry_count;         /* input bytes held back so that blocks encode whole groups */
    BYTE base64_carry[3];
    BYTE qp_after_cr;                /* the last quoted-printable block ended in a CR, so a LF
                                        that begins the next one ends the same line */
    DWORD csv_field_length;          /* encoded bytes of the CSV value so far */
    /* Markup helpers (render/html/markup.h). */
    LONG clear_pending;              /* the next line break clears floating elements */
    LONG output_overflow;            /* a helper found no room in the output buffer */
    LONG page_body_open;             /* the memo header wrote the page's head and "<body>" */
    /* Filled by the chunk engine's render action (toolkit/chunk/render_handoff.h). */
    DWORD continued_render;          /* parts rendered as they end, then a final pass */
    WORD chunk_target_type;          /* target type of a plain or Starts With last clause */
    WORD pabdef_index_count;         /* definitions in pabdef_table (slots 1 to 2047) */
    WORD style_name_count;           /* entries of style_names (slots 1 to 256) */
    record_storage *style_names[257];
    record_storage **pabdef_nodes;   /* the referenced definitions, in item order (pooled) */
    WORD pabdef_count;
    DWORD *pabdef_by_id;             /* (mapped id << 16 | index) of pabdef_nodes 1 to
                                        pabdef_count - 1, ascending (pooled); NULL when the
                                        definitions' sequence numbers do not ascend */
    WORD hide_formula_count;
    WORD hide_formula_ids[512];      /* ids whose definitions carry a hide-when formula */
    DWORD hide_formula_flags[512];   /* the renderer's state per entry */
    DBREPLICAINFO replica_info;      /* of the rendered item's database: read through
                                        RenderReplicaInfo, which asks replica_db for it
                                        once a part */
    DBHANDLE replica_db;             /* the database replica_info is asked of, NULLHANDLE none */
    LONG replica_info_read;          /* replica_info was asked of replica_db in this part */
    /* Stream driver (render/html/stream_driver.cpp) and the renderers it hands records to.
     * Per-level arrays are indexed by table level, 0 outside any table. */
    LONG paragraph_break_pending;    /* a CDPARAGRAPH was met: the next text, paragraph or table breaks first */
    WORD large_paragraph;            /* inside a CDLARGEPARAGRAPH: paragraph records start nothing new */
    LONG encapsulated_table;         /* a table opened for a part that starts inside it is still open */
    LONG encapsulated_row;           /* ... and so is its row */
    char *autolink_start;            /* URL text of an automatic link whose start tag is still open */
    FONTID default_font;             /* the document's default text font */
    record_storage *current_pabdef;  /* definition of the paragraph being rendered, NULL none */
    LONG paragraph_rtl;              /* that paragraph runs right to left */
    WORD list_level;                 /* lists opened and not closed yet (at most 49) */
    record_storage *list_slots[50];  /* definition of the list open at levels 1 to 49 */
    WORD list_numbers[50];           /* numbered items written in the list open at each level */
    /* Numbered lists a plain paragraph within their items' indent closed: the next list of the
     * same definition goes on counting, until a paragraph further out ends it (render/html
     * lists). */
    struct list_resume {
        WORD id;           /* mapped id of the list's definition, 0 for an empty entry */
        WORD numbers;      /* items it had numbered */
        WORD margin;       /* its left margin (twips) */
        WORD table_level;  /* the table level it stood at */
    } list_resumes[50];
    WORD section_counter;
    WORD table_level;                /* tables open around the record being rendered (0 to 9) */
    WORD table_counter;
    WORD table_number[ZV_TABLE_LEVELS + 1];
    BYTE table_tabbed[ZV_TABLE_LEVELS + 1];
    BYTE table_caption[ZV_TABLE_LEVELS + 1];
    BYTE table_fit[ZV_TABLE_LEVELS + 1];
    BYTE table_wrapper_div[ZV_TABLE_LEVELS + 1]; /* the table sits in a "div" of its own */
    BYTE resume_armed[ZV_TABLE_LEVELS + 1];
    record_storage *resume_record[ZV_TABLE_LEVELS + 1]; /* where the walk of a spanned row resumes */
    LONG pending_cell_break[ZV_TABLE_LEVELS + 1];
    record_storage *last_pretable;   /* the CDPRETABLEBEGIN of the table being begun, or NULL */
    record_storage *tab_label_font;  /* its tab label font record (0xFF5C), or NULL */
    record_storage *table_begin;     /* the table begin record of the table being begun */
    DWORD skipped_records;           /* records met whose renderer this build does not hold */
    /* A combined document's part (render/html/text_records): the tables and lists open when
     * the part began, its opening marker's record, and whether the walks of constructs the
     * part left open are unwinding. */
    record_storage *part_record;
    WORD part_table_level;
    WORD part_list_level;
    BYTE part_unwinding;
    /* Tables (render/html/tables, table_rows, tabbed_tables): the layout of the table open at
     * each level, indexed like the arrays above. */
    BYTE table_fixed_layout[ZV_TABLE_LEVELS + 1]; /* "table-layout:fixed;" applies */
    BYTE table_no_cell_borders[ZV_TABLE_LEVELS + 1]; /* no cell of the table has a border */
    SWORD cell_border_mode[ZV_TABLE_LEVELS + 1]; /* -1 borders per cell, 0 none, 1 uniform 1 pixel */
    WORD table_width[ZV_TABLE_LEVELS + 1];       /* twips, at most 28,800; 0 unknown */
    WORD cell_padding_twips[ZV_TABLE_LEVELS + 1][2]; /* horizontal, vertical */
    char cell_colour[ZV_TABLE_LEVELS + 1][20];   /* bgcolor value of the open cell, or empty */
    WORD tab_count[ZV_TABLE_LEVELS + 1];         /* labels of a tabbed or caption table */
    WORD tab_index[ZV_TABLE_LEVELS + 1];         /* running label number of the tab list */
    record_storage *position_cell;   /* cell record at the grid position being rendered */
    /* Hidden-table test (render/html/table_navigation): the paragraph reference in force
     * up to a record, so that the next test walks back no further than that record. */
    record_storage *reference_known_at;  /* the record; NULL: nothing known yet */
    record_storage *reference_in_force;  /* the last paragraph reference at or before it, NULL none */
    /* The definitions in force found for paragraph references, by id (render/html
     * nearest_definition): the next walk for an id stops at the last reference asked about.
     * Made on first use, emptied at each stream pass, freed with the render state. */
    found_definitions *definitions_found;
    /* Paragraph structure: style block, paragraphs, lists and sections (render/html
     * style_block, paragraphs, lists, sections). */
    paragraph_styles *style_tables;  /* pooled tables of the style pre-pass, NULL outside a walk */
    WORD pabdef_index;               /* position in pabdef_nodes of the current paragraph's definition */
    WORD previous_pabdef_index;
    WORD previous_pabid;             /* mapped id of the last paragraph opened */
    LONG small_line_height;          /* an element got a tiny-font line height */
    LONG list_image_used;            /* a list style named a bullet image */
    WORD layer_depth;                /* layers open around the record (style pre-pass) */
    WORD hotspot_depth;              /* hotspots open around the record (at most 49) */
    record_storage *section_bars[50]; /* the bar of the section open at each hotspot depth */
    LONG section_title_split;        /* a post-reply section title had three parts */
    _CSSSRuleHeader *named_style_rules; /* named paragraph styles ("RestoreCSSRefs="), one rule
                                        each in its list of other rules; freed at the walk's end */
    const _CSSRules *current_named_style; /* the named-style rule of the current paragraph, or NULL */
    /* Font styling, text runs and text records (render/html/font_styling.h, text_runs.h). */
    LONG anchor_open;                /* a hotspot anchor is open: runs state their decoration */
    span_declarations last_span;     /* the last run's declarations: the next runs of the same
                                        font and switches take them as they are */
    LONG computed_text;              /* the run's text is the session's text buffer */
    char pending_script_note[132];   /* written after the next run's text, then cleared */
    DBHANDLE marker_db;              /* database named by the last database marker */
    LONG navigation_image_written;   /* the navigation picture file of this render exists */
    LONG image_directory_made;       /* the image directory was made for this render */
    /* Images and layers (render/html images, image_*, layers). */
    WORD layer_start_level;          /* level + 1 at which the outermost open layer began, 0 none */
    const char *attachment_display_name; /* the open file hotspot's display name, or NULL */
    /* Where the last picture's segment search ended: the next picture at or after that
     * record resumes there instead of at the body's first segment. Cleared when a
     * top-level render starts, since the body's segments may change between renders. */
    const body_context *image_place_body;     /* the body searched */
    const item_segment *image_place_first;    /* its first segment then */
    const item_segment *image_place_segment;  /* the segment found (NULL: none held the record) */
    DWORD image_place_sequence;      /* the record searched for */
    /* Hotspots, doclinks and attachments (render/html hotspots, doclinks, attachments_html). */
    LONG attachment_hotspot;         /* a file hotspot of a rendering attachment mode is open */
    WORD attachment_icon_counter;    /* numbers the attachment icons ATTIMG_<n> */
    LONG attachment_directory_made;  /* the attachment directory exists for this render */
    /* File hotspots of the evaluation note met so far per stored name (exactly): the n-th
     * hotspot of a name stands for the note's n-th attachment of it. Made at the first,
     * with those of the note's part of the body before it (the chunks before a chunk's);
     * counted anew when a collection marker names another note; freed with the render. */
    std::unordered_map<std::string, unsigned> *attachment_hotspots_seen;
    /* The namer of the files the disk mode writes in this render, while no export runs
     * (the session's output_names): a combined document joins several notes. Made at the
     * first, freed with the render. */
    zvfiles::OutputNames *render_names;
    LONG icons_directory_ready;      /* the link icons folder beside the images: 1 exists, -1 could
                                        not be made (icons go into the image directory), 0 not tried */
    LONG broken_link_icon_written;   /* the broken-link icon file was written */
    char attachment_names[4][256];   /* stored name (platform, output), display name (platform, output) */
    /* The names (UTF-8) of the anchors an EPUB page's records hold, which its links may lead
     * to (render/html epub_links). Made at the first link into the page, freed with the
     * render. */
    std::unordered_set<std::string> *epub_anchors;
    /* The ids an EPUB page has written for its anchors: each once (render/html). */
    std::unordered_set<std::string> *epub_ids_written;
    /* Set while an EPUB page writes a link its reader cannot follow as text: the text takes
     * no link colour and no underline (render/html). */
    LONG epub_link_text;

    /* ---------- Option area (kept by ResetXMLProperties) ---------- */
    char *properties;                /* the render's copy of the property string (set by the entry) */
    /* Parsed per-render switches and the blank entity: options, so that a reused cached
     * block renders with them as first parsed. */
    LONG newline_on_paragraph;       /* line end at each paragraph break */
    LONG force_direction;            /* ForceDirection=: write left-to-right explicitly */
    const char *blank_entity;        /* "&nbsp;" or "&#160;" (constant) */
    char *indent_blanks;             /* 1,023 blanks and a NUL while pretty_print is on */
    WORD max_line_length;            /* 0: no wrapping */
    DWORD event_block_size;          /* blocks handed to ActOnText or flushed; 0 none */
    LONG force_font_size;
    LONG force_font_face;
    LONG force_font_color;
    LONG pretty_print;               /* set by the collection export before parsing */
    WORD charset_id;                 /* output character set; 32 is ISO-8859-1 */
    WORD tab_mode;                   /* 0 no tabs, 3 default, 1-80 from PreserveTabs= */
    WORD generation_kind;            /* XKIND_* */
    LONG mime_mode;                  /* the render produces a MIME body part */
    WORD capsule_level;              /* 0, 1 or 2 */
    WORD image_mode;                 /* XMODE_IGNORE, DEFAULT, DISK, RESOURCE */
    WORD attachment_mode;            /* XMODE_IGNORE, DEFAULT, DISK, NAME, REF */
    char *image_url_directory;
    char *attachment_url_directory;
    char *inplace_image_url_directory;      /* empty for "*NONE*" */
    char *inplace_attachment_url_directory;
    char *image_directory;
    char *attachment_directory;
    char *default_subdirectory;
    char *db_resource;               /* forward slashes */
    char *attachment_graphic;
    char extension[XP_EXTENSION_SIZE]; /* of generated pages, at most 63 characters */
    LONG attachment_text_in_link;
    LONG attachment_link_without_image;
    char *link_url_directory;        /* "notes://" in MIME renders without an output file */
    char *renderer_texts[2];         /* pooled texts of the renderer */
    char *passthru_html_start;
    char *passthru_html_end;
    char *bullet_graphic;
    char *circle_bullet_graphic;
    char *square_bullet_graphic;
    char *check_bullet_graphic;
    char *open_database_string;      /* URL templates */
    char *open_view_string;
    char *open_document_string;
    char *open_image_resource_string;
    char *open_element_string;
    const char *curly_open;          /* "{" or "" (constants) */
    const char *curly_close;
    char *caption_no_sel_background; /* CSS colours, only while TabbedTablesInCSS is on */
    char *caption_sel_background;
    char *tab_no_sel_background;
    char *tab_no_sel_text;
    char *tab_sel_background;
    char *tab_sel_text;
    char *export_stylesheet;
    char *css_links[XP_LINK_SLOTS];
    char *script_links[XP_LINK_SLOTS];
    char *onload;
    char *blank_alt_string;
    char *file_names_field;
    char *see_attached_msg;
    char *collection_prefix;
    WORD font_sizes[XP_FONT_SIZES];  /* points of HTML sizes 1-6 */
    DBHANDLE image_db;               /* ImageFilePath= database, closed by the render entry */
    DWORD generation_flags;          /* XGEN_* */
    DWORD html_flags;                /* XHTML_* */
    DWORD content_flags;             /* XCONTENT_* */
    DWORD structure_flags;           /* XSTRUCT_* */
    DWORD feature_flags;             /* XFEATURE_* */
    DWORD element_flags;             /* XELEMENT_* */
    DWORD file_flags;                /* XFILE_* */
    WORD css3_features;              /* 1 rgba, 2 text, 4 box, 8 radius, 16 further; 31 all */
    DWORD encoding_flags;            /* XENC_* */
    DWORD formula_true;              /* XTRUE_* */
    LONG special_output;             /* formula text, CSV, JSON or iCalendar */
    DWORD data_image_limit;          /* bytes; 0 none, XDATA_IMAGES_NO_LIMIT */
    char initial_fonts[XP_STANDARD_FACES][XP_FACE_SIZE];
    char substitute_fonts[XP_STANDARD_FACES][XP_FAMILY_SIZE];
    char symbol_font[XP_FAMILY_SIZE];
    BYTE substitute_font_lengths[XP_STANDARD_FACES]; /* of substitute_fonts, set with them */
    BYTE symbol_font_length;                         /* of symbol_font, set with it */
    LONG local_symbols;              /* platform icons by paths relative to the output */
    LONG include_toc;
    LONG table_header_mode;          /* working switch of the table renderer */
    char base_pathname[XP_BASE_PATH_SIZE]; /* folder of the output file */
    char icon_font[XP_FAMILY_SIZE];
    DWORD icon_point_size;           /* 8 to 72 */
    _CSSSRuleHeader *css_rules;      /* CSS rules of the render */

    /* Set by the render entries, not by the parser. */
    WORD improvement_count;          /* improvements made while LogImprovements is on */
    char *output_buffer;             /* the caller's buffer or the render's own */
    LONG own_output_buffer;          /* output_buffer is the render's own: only the NUL after
                                        its text is kept, not zeros up to its end */
    NLS_PINFO output_charset;        /* loaded set for Translation */
    WORD keeps_ascii_charset;        /* the charset_id that keeps_ascii was found for */
    BYTE keeps_ascii;                /* translation into that set leaves plain ASCII as it is:
                                        0 not asked yet, 1 it does, 2 it does not */
    LONG originator_id_present;
    WORD mime_part_number;
    LONG link_icons[4];              /* doclink, view, database, anchor icon in use */
    LONG caller_value;               /* handed through for the MIME and EPUB callers */
    LONG mime_entry;                 /* the MIME entry started the render */
    WORD database_slot;              /* collection database slot from 1; 0 none */
    EPubResourceEntries *resource_entries; /* the running book's entry names of its image
                                        resources (the caller's), or NULL */
    _Image_Offset_Info *image_offsets;
    LONG note_opened;                /* a note opened during the render waits to be closed */
};

/* Generation kind of an output-format name (case ignored): NULL, "", "HTML" and names
 * beginning "HTML 4.01" give HTML; "XHTML" and names beginning "XHTML 1.0" XHTML;
 * "Plain Text" and "Passthrough" plain text; anything else HTML. */
WORD GenerationKindFromFormat(const char *format);

/* The inline image limit of a "DataImages=" value: "Yes" 8,192 bytes, a value beginning
 * "Max" no limit (XDATA_IMAGES_NO_LIMIT), a number that number but at least 256, anything
 * else ("No", empty) 0. */
DWORD ParseDataImagesLimit(const char *value);

/* The replica information of the rendered item's database. The render hand-off names the
 * database as each part begins (replica_db) and leaves replica_info as it was; it is read
 * from the database when a part first asks for it, so that a part without database links
 * or image maps reads no database information at all. A failed read leaves it as it was. */
const DBREPLICAINFO &RenderReplicaInfo(xml_properties *block);

/* Zero-fills a newly allocated block except the attribute and style buffers past their
 * first byte (they are only read as NUL-terminated text from their start or from their
 * write cursor, which stands on text written since, or at the start while it is NULL) and
 * the hide-formula entries (read only below hide_formula_count, which starts at 0). */
void ClearNewRenderOptions(xml_properties *block);

/* Frees the CSS rules a render's style sheet ("UseStyleSheet=") loaded into the block. */
void DropStyleSheetRules(xml_properties *block);

/* Frees what the block holds and then the block itself: CleanupXMLProperties and a free,
 * without clearing a block that is about to be freed. The session's cached block is
 * cleaned up by CleanupXMLProperties, which frees it. */
void FreeRenderOptions(ZADLsiSession *session, xml_properties *block);

#endif
