/* The toolkit session: one per process, reached through gSession_.
 * It registers every live rich-text item, chunk and collection, owns the memory pool
 * (pool.h) and the named segment cache (segment_cache.h), holds the product name, the
 * version texts and the temporary directory, and keeps the large work areas that the
 * record store, chunk engine, item interface, renderers, importer and exports share.
 *
 * A caller makes it once, after the platform's start-up (ZVPInitialize), and hands it to
 * every item, chunk and collection:
 *     ZADLsiSession *session = new ZADLsiSession();
 *     gSession_ = session;
 *     session->InitializeProduct();    // ready for work
 *     ...
 *     delete session;                  // deletes what is still registered, frees the pool
 * Of its members a caller reads text_buffer and text_length (the answers of chunk
 * queries, valid until the next toolkit call) and frees pooled copies a call returned
 * with TavixDeallocPtr; the rest is the toolkit's working state.
 *
 * The session is not safe for overlapping use: callers on several threads serialise it
 * with one process-wide lock. All of its state lives in the object and its private block,
 * so that lock is all it needs. */
#ifndef ZV_TOOLKIT_SESSION_SESSION_H
#define ZV_TOOLKIT_SESSION_SESSION_H

#include <stddef.h>

#include <string>
#include <unordered_map>

#include "zvp/types.h"

class ZADLsiSession;
class _internal_SESS;
class tavix_allocation;
struct tavix_pool_index;
class cachedstuff_info;
/* Objects of later subsystems that the session registers or owns. */
class TavixRTItem;
class TavixRTChunk;
class TavixCollection;
class xml_properties;
class zipstorage;
namespace zvfiles {
class OutputNames;
}
class link_matching_info;
class _CSSSRuleHeader;

/* Sizes of the session's fixed areas. */
constexpr DWORD ZV_SEGMENT_SIZE = 65406;     /* largest value segment; the big work areas */
constexpr size_t ZV_TEXT_BUFFER_SIZE = 65406; /* session text buffer behind its length word */
constexpr size_t ZV_MESSAGE_SIZE = 512;
constexpr size_t ZV_SCRATCH_SIZE = 4096;
constexpr size_t ZV_PRODUCT_NAME_SIZE = 32;
constexpr size_t ZV_NAME_LIST_SIZE = 3300;   /* recipient name list lent by the caller */
constexpr size_t ZV_BCC_LIST_SIZE = 4096;    /* Bcc list right behind it */
constexpr size_t ZV_INTERNET_DOMAIN_SIZE = 262;
constexpr int ZV_TABLE_LEVELS = 9;
constexpr int ZV_TABLE_COLUMNS = 64;
constexpr int ZV_REPEAT_PABDEFS = 1000;
constexpr int ZV_ROW_TEXTS = 20;
constexpr size_t ZV_HIDE_FORMULA_SIZE = 65392; /* a hide-when formula whose record (14 bytes more)
                                               * fits one item segment */

/* A compiled hide-when formula waiting for the paragraph definitions written next. */
struct pending_hide_formula_info {
    WORD length;                        /* 0: none pending */
    BYTE bytes[ZV_HIDE_FORMULA_SIZE];
};

/* The session's private block: scratch buffers and engine work areas. Zero after
 * InitializeVariables except where noted. Each area belongs to one operation at a time. */
class _internal_SESS {
public:
    /* Character sets. */
    NLS_PINFO lmbcs_cls;      /* LMBCS information for every NLS call (OSGetLMBCSCLS) */
    NLS_PINFO output_charset; /* loaded target set of a translation; whoever loads it unloads it */

    /* Link matching. */
    link_matching_info *link_matching; /* keyword-list cache; freed by the destructor */
    HCOLLECTION view_collection;       /* view collection kept open by ViewSelection */
    HCOLLECTION view_collection_kept;  /* the handle ViewSelection stored there last, */
    DBHANDLE view_collection_db;       /* with the database and the view note it shows */
    NOTEID view_collection_view;
    char lm_server[256];               /* the five name strings of the link-matching cache */
    char lm_database[256];
    char lm_view[256];
    char lm_key_field[64];
    char lm_result_formula_text[64];
    WORD match_counter;
    ORIGINATORID match_ids;            /* 28 bytes: the view note's originator id */
    uint64_t match_state;              /* also the chunk engine's start/stop checks */

    xml_properties *cached_render_options; /* kept between renders with CacheContext=Yes */
    /* What the cached block was parsed from (render/html render_state): a pooled record of
     * every input of its parse, freed with the block. A render reuses the block only when
     * its own inputs are the same, so that the cache changes no output. */
    BYTE *cached_render_inputs;
    DWORD cached_render_inputs_length;
    /* The namer of the running export's output folder (toolkit/output_files/output_names.h):
     * an export that writes several documents' files into one folder sets it for its
     * length, so that every writer of the run, the renders among them, names its files
     * through it. NULL otherwise: each render names its files through a namer of its own.
     * Owned by the export. */
    zvfiles::OutputNames *output_names;

    BYTE record_scratch[ZV_SEGMENT_SIZE]; /* record rewriting; generators build one record here */
    BYTE one_seg_buffer[ZV_SEGMENT_SIZE]; /* lent out by GetOneSegBuffer */

    WORD font_override_color; /* colour of generated hotspot, link and table text */
    WORD face_map_marker;     /* face_id_map: 1 + index of the last changed face, 0 none */
    BYTE face_map_from[255];
    BYTE face_map_to[255];    /* target 255 = not mapped */

    /* Values handed between the item interface and the chunk engine. */
    WORD append_subcode;
    WORD hotspot_type;        /* 1 popup/computed text, 2 action, 3 button, 14, 22, 24 */
    WORD hotspot_kind;
    WORD chunk_work_word;
    DWORD hotspot_code_kind;  /* code kind or run flags of the hotspot being set */
    char *hotspot_text;       /* pooled text of the hotspot being set */
    void *export_work[3];     /* EPUB export and chunk engine work pointers */
    DWORD font_override_face;

    /* Table generation work area: widths in twips per nesting level and column. */
    WORD table_total_width;
    WORD table_column_widths[ZV_TABLE_LEVELS][ZV_TABLE_COLUMNS];
    WORD table_column_marks[ZV_TABLE_LEVELS][ZV_TABLE_COLUMNS]; /* fixed-width marks */
    char *table_column_props[ZV_TABLE_COLUMNS];                 /* pooled cell property texts */

    TIMEDATE wildcard_time;   /* the zero time */

    /* The database and note an append or link generation works on. */
    DBHANDLE append_db;
    GLOBALINSTANCEID append_note_id; /* 20 bytes of note identity */
    NOTEHANDLE append_note;

    WORD current_color;       /* last colour parsed: palette index ... */
    DWORD current_color_rgb;  /* ... and 0x00BBGGRR value */

    BYTE html_spill[ZV_SEGMENT_SIZE]; /* output block of the HTML output flush */

    /* Chunk navigation. */
    WORD nav_count;
    void *nav_target;
    BYTE nav_state[24];
    WORD nav_word;
    DWORD nav_dword;

    DWORD old_memory_model;   /* 1: pool blocks come from OSMemAlloc */
    DWORD keep_locked;        /* 1 (default): released pool blocks stay locked */

    /* Record identities and link data of the chunk engine's record actions. */
    DWORD event_count;
    TIMEDATE to_replica_id;
    UNID to_view_unid;
    UNID to_note_unid;
    TIMEDATE from_replica_id;
    UNID from_view_unid;
    UNID from_note_unid;
    ORIGINATORID event_oid;
    UNID event_unid;

    tavix_allocation *constant_block; /* the pool's shared one-byte block */
    void *output_object;              /* text output of item-level HTML conversion */
    cachedstuff_info *cache_list;     /* the named segment cache */
    zipstorage *html_package;         /* archive of an HTML package; deleted by the destructor */
    tavix_allocation *pool_list;      /* the memory pool, largest block first */
    tavix_pool_index *pool_index;     /* the pool's look-ups: blocks by size and by data */

    /* MIME name space. */
    char *name_list;          /* ZV_NAME_LIST_SIZE bytes lent by the caller */
    WORD name_count;
    char internet_domain[ZV_INTERNET_DOMAIN_SIZE]; /* "xxx": not looked up yet */
    char *bcc_list;           /* ZV_BCC_LIST_SIZE bytes right behind the name list */

    BYTE overflow_buffer[ZV_SEGMENT_SIZE]; /* text a collection export could not place yet */
    BYTE *overflow_position;

    /* Further work and result areas of the record store, chunk engine, item interface,
     * renderers, importer and collection exports. */
    BYTE field_text[ZV_SEGMENT_SIZE];      /* text of a non-composite field */
    BYTE export_scratch[ZV_SEGMENT_SIZE];  /* escaped values and inline-rendered text of exports */
    char *captured_text;                   /* rendered text captured in export_scratch */
    char subject_text[100];
    BYTE translated_char[10];              /* one translated character */
    BYTE color_record[8];
    const char *call_options;              /* property string of the current chunk call */
    const char *section_properties;        /* render-property text read by section generation */
    DWORD stat_first;                      /* first / last record number of the last query */
    DWORD stat_second;
    DWORD result_count;                    /* counts; graphic defect count */
    DWORD graphic_report_number;
    WORD record_type_value;
    WORD inside_hotspot_count;
    WORD pabid_result;                     /* paragraph-definition id returned by PABID */
    WORD pabid_base;                       /* id base for appended records; default 50 */
    DWORD repeat_pabdef_count;
    DWORD repeat_pabdef_capacity;
    void **repeat_pabdefs;                 /* pooled 92-byte definition copies to repeat (a pooled
                                            * array that grows: AddRepeatDefinition) */
    DWORD mark_switch;                     /* while set, written nodes get flag bit 4 */
    DWORD pending_text_color;              /* 0x00BBGGRR */
    WORD pending_text_color_flags;
    DWORD run_extended_color;              /* extended colour of the current text run */
    DWORD pending_font_table_id;
    WORD table_level_widths[ZV_TABLE_LEVELS];
    /* The hide-when formula that the item's paragraph and table appends leave for the
     * paragraph, layer and table records written next. A field of its own, set and cleared
     * by the operation that owns it, so that no text another call leaves in the session can
     * become a hide-when formula. */
    pending_hide_formula_info pending_hide_formula;
    WORD cell_margin_left;
    WORD cell_margin_right;
    FORMULAHANDLE lm_result_formula;       /* compiled result and per-match option formulas */
    FORMULAHANDLE lm_option_formula;
    DBHANDLE lm_keyword_db;
    NOTEHANDLE lm_keyword_note;
    DBHANDLE lm_link_db;
    DBREPLICAINFO lm_link_replica;
    UNID lm_link_view_unid;
    TIMEDATE lm_build_time;
    char *lm_options_text;
    char *link_attributes;                 /* pending link attribute text, NULL for none */
    DWORD pending_script;
    DWORD template_row_first;
    DWORD template_row_last;
    char *row_texts[ZV_ROW_TEXTS];
    DBHANDLE render_db;                    /* document rendered by the render action */
    NOTEHANDLE render_note;
    TIMEDATE action_datetime;
    DBHANDLE copy_db;                      /* source slots of a copy */
    NOTEHANDLE copy_note;
    const char *copy_item;
    TavixRTChunk *conversion_target;
    DWORD improved_count;
    DWORD much_improved_count;

    /* Zeroes every field, then sets the defaults (keep_locked 1, pabid_base 50). */
    void InitializeVariables();
};

class ZADLsiSession {
public:
    LONG ready;               /* 1 once InitializeProduct has run */
    WORD reserved_;           /* keeps text_buffer 8-byte aligned right behind text_length */
    WORD text_length;         /* length of the text in text_buffer */
    /* Text results, compiled formulas handed to the engine (hotspot formulas and action
     * data), and scratch text of operations that must not allocate. */
    char text_buffer[ZV_TEXT_BUFFER_SIZE];
    char message_buffer[ZV_MESSAGE_SIZE];
    char scratch1[ZV_SCRATCH_SIZE];        /* first scratch string */
    char scratch2[ZV_SCRATCH_SIZE];
    char scratch3[ZV_SCRATCH_SIZE];
    char product_name[ZV_PRODUCT_NAME_SIZE]; /* prefix of every toolkit message */
    TavixRTItem *item_list;
    TavixRTChunk *chunk_list;
    TavixCollection *collection_list;
    _internal_SESS *priv;

    /* Creates the private block and runs InitializeGlobalVariables. */
    ZADLsiSession();
    /* Deletes live items, chunks, collections, the HTML package and the link-matching
     * data, then frees the cache and the pool (one log line per block still in use). */
    ~ZADLsiSession();
    ZADLsiSession(const ZADLsiSession &) = delete;
    ZADLsiSession &operator=(const ZADLsiSession &) = delete;

    /* Resets the working state and warms the pool; pool, cache and name space stay. */
    void InitializeGlobalVariables();
    /* Product name, version texts, temporary directory; sets ready. */
    void InitializeProduct();

    /* Registries: push onto the front, unlink (an object not listed leaves the list alone). */
    void AddToRTITEMList(TavixRTItem *item);
    void RemoveFromRTITEMList(TavixRTItem *item);
    void AddToRTCHUNKList(TavixRTChunk *chunk);
    void RemoveFromRTCHUNKList(TavixRTChunk *chunk);
    void AddToCOLLList(TavixCollection *collection);
    void RemoveFromCOLLList(TavixCollection *collection);

    /* MIME name space: buffer (or NULL to keep the current one) holds the name list
     * and, 3,300 bytes on, the Bcc list. Resets the count and the domain to "xxx". */
    void SetZVNameSpace(char *buffer);
    void ClearZVNameSpace();
    void UnsetZVNameSpace();

    /* Creates (or with the properties' overwrite rule replaces) the design element `name`
     * of `kind` ("Form", "Image Resource", "Page", "Shared Field", "Subform", "File
     * Resource") and returns an item bound to its content, or NULL on any failure. name
     * is rewritten in place with URLEncode=Yes. Defined by the item interface. */
    TavixRTItem *CreateDesignElement(const char *kind, const char *server, const char *database, char *name,
                                     const char *properties);

    /* Pool forwarders (TavixAllocatePtr / TavixDeallocatePtr). */
    BYTE *TavixAllocPtr(int line, const char *file, DWORD size, int zero);
    void TavixDeallocPtr(BYTE *data);

    /* Named segment cache (segment_cache.h). */
    cachedstuff_info *CreateCachedStuff(DWORD capacity, const char *name);
    DWORD CopyToCachedStuff(DWORD length, const char *name, const void *source, WORD kind);
    DWORD CopyFromCachedStuff(DWORD maximum, const char *name, void *target);
    cachedstuff_info *GetCacheBuffer(DWORD room, const char *name);
    cachedstuff_info *GetNextCache(const char *name, cachedstuff_info *segment);
    DWORD LengthOfCachedStuff(const char *name);
    int CachedStuffExists(const char *name);
    void CleanUpCachedStuff(const char *name);
    void CleanUpPartialCachedStuff(cachedstuff_info *segment);
    DWORD CopyFromCachedStuffToField(const char *name, NOTEHANDLE note, const char *itemName);
    DWORD TranslateFromCachedStuff(DWORD maximum, const char *name, void *target, WORD charset);
    int MultibyteCharactersInCachedStuff(const char *name, int includeSealed);
    BYTE *GetOneSegBuffer();
    int CopyFromOneSegBuffer(WORD length, void *target);

    /* Render-options block (render_options.h). Parses the output-format name and the
     * property string into block's option area; reserved and length are not read.
     * mimeMode: the render makes a MIME body part; toFile: it writes to a file the caller
     * opened, whose path (may be NULL) names it. Nothing for a NULL block. */
    void PreprocessXMLProperties(xml_properties *block, int reserved, int mimeMode, const char *format,
                                 const char *properties, WORD length, int toFile, const char *path);
    /* Frees the renderer's allocations in the per-render area and zeroes that area. */
    void ResetXMLProperties(xml_properties *block);
    /* Resets block and frees everything its option area owns; block NULL means the cached
     * block. The cached block is then freed too and the session forgets it. */
    void CleanupXMLProperties(xml_properties *block);
};

/* What the destructor and the registries need of objects defined by later subsystems.
 * Those subsystems fill the entries they own; an unset entry is skipped (a registry
 * without its link accessor stays empty). */
struct ZADLsiSessionHooks {
    TavixRTItem **(*item_link)(TavixRTItem *item);       /* the item's next-in-session field */
    void (*delete_item)(TavixRTItem *item);             /* deletes; the item unlinks itself */
    TavixRTChunk **(*chunk_link)(TavixRTChunk *chunk);
    void (*delete_chunk)(TavixRTChunk *chunk);
    TavixCollection **(*collection_link)(TavixCollection *collection);
    void (*delete_collection)(TavixCollection *collection);
    void (*delete_html_package)(zipstorage *archive);   /* stops the archive and deletes it */
    void (*delete_link_matching)(link_matching_info *info); /* frees its handles, deletes it */
    void (*delete_css_rules)(_CSSSRuleHeader *rules);   /* deletes every rule and the store */
    void (*session_closing)(ZADLsiSession *session);    /* first thing as a session ends: the
                                                           MIME writer gives back what it kept
                                                           for the session's conversions */
};
extern ZADLsiSessionHooks gSessionHooks;

ZVP_BEGIN_DECLS

/* Process-wide data defined with the session. */
extern ZADLsiSession *gSession_;
extern char version_string_brief[256]; /* "ZuvoLinks Kalvex 4.30" */
extern char version_string_long[256];  /* "ZuvoLinks Kalvex Ver. 4.30" */
extern char temp_directory[257];       /* always ending in '/' */
extern WORD temp_directory_len;
extern WORD GlobalSuppressMessages;    /* non-zero: optional toolkit log lines are skipped */
extern WORD debug_level;               /* process-wide debug level (CheckDebugLevel) */
extern DWORD global_client_preference; /* 0 web, 1 the desktop client */
extern WORD (*ControlBreak)(void);     /* set by an embedding program; non-zero: interrupt */

/* The toolkit's status-message sink: discards the text. */
void TavixPostMessage(const char *text);

ZVP_END_DECLS

#endif
