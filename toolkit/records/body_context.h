/* Rich-text bodies in memory: a field loaded from its items (one item_segment per stored
 * item, one record_storage node per record), or a field being rewritten into output
 * buffers; and writing a body back as items of bounded size. */
#ifndef ZV_TOOLKIT_RECORDS_BODY_CONTEXT_H
#define ZV_TOOLKIT_RECORDS_BODY_CONTEXT_H

#include "toolkit/records/record_storage.h"
#include "zvp/types.h"

struct writer_context;

/* Capacity of an output buffer, and how close to it the writer starts a new one. */
constexpr DWORD BODY_OUTPUT_CAPACITY = 64382;
constexpr DWORD BODY_OUTPUT_RESERVE = 16384;
/* Largest record the conversion handles; longest stored header length before it is cut. */
constexpr DWORD BODY_MAX_RECORD = 64382;
constexpr DWORD BODY_TRACE_RECORD = 64894;
constexpr DWORD BODY_MAX_STORED_RECORD = 65405;
/* The save block and the fill level past which an item is closed (65,406 - 16,384). */
constexpr DWORD BODY_SAVE_BLOCK = 65406;
constexpr DWORD BODY_SAVE_THRESHOLD = 49022;

/* One stored item (on load: its value copy, type word included) or one output buffer. A
 * record item's copy may leave out the bodies of its large long-form records (picture and
 * file data, a few per item): those bytes are not set there, and only the records' nodes
 * hold them. Every other byte, and every record header, is the stored value's. */
struct item_segment {
    BYTE *buffer;
    BYTE *scan_start;          /* the same buffer */
    DWORD length;              /* value length; for output, the capacity, then the bytes used */
    WORD item_index;           /* 0, 1, 2 ... in load order */
    DWORD first_record;        /* sequence numbers of the first and last record it holds */
    DWORD last_record;
    item_segment *next;
};

/* One field loaded for editing, or one field being rewritten. Zero-filled from the
 * session pool; owns its segments (each its buffer) and its record list. */
struct body_context {
    NOTEHANDLE note;
    const char *item_name;     /* the caller's text: not copied, not freed */
    BLOCKID value_block;       /* current item's value and item, and the previous item */
    BLOCKID item_block;
    BLOCKID previous_item_block;
    DWORD value_length;        /* current item; output bodies: the capacity */
    WORD value_type;           /* of the first item found */
    BYTE *scan;                /* position in the current item copy (borrowed from its segment) */
    BYTE *buffer;              /* start of the current item copy or output buffer */
    DWORD record_length;       /* stored length and signature of the current record */
    WORD record_signature;
    DWORD bytes_left;          /* in the current item */
    DWORD output;              /* 1 for a body made by CreateBodyItem */
    record_storage *last_node; /* last node appended (output bodies) */
    void *html_document;       /* parsed HTML of a MIME body being rewritten, and the first */
    void *html_first_node;     /* node of its tree; set by the HTML importer */
    item_segment *first_segment;
    item_segment *current_segment;
    record_storage *head;      /* the record list */
    void *record_blocks;       /* pooled blocks holding the loaded nodes, their side data and
                                  the small native records that differ from their stored form,
                                  or the nodes and small records a rewrite wrote; freed with
                                  the records */
    void *record_data_blocks;  /* the same for the large records' data, kept apart so that
                                  the nodes lie close together */
    record_storage *current_record; /* read position of the HTML importer's input stream: the */
    const char *text_cursor;        /* record being read and the next byte of its text; cleared
                                       by whoever hands the body to an import */
    void *append_resume;       /* a pooled block, or NULL: where the chunk engine's last append
                                  at this body's end left its walk, so that the next one need
                                  not walk the body again (append_resume.h); it describes
                                  these records, and goes with them */
};

/* Rebuilds one text/html or text/xhtml MIME part of `segment` from the parsed tree kept in
 * the body and appends it as a new item of the body's field. Returns the append status;
 * sets *abort when the whole save must stop with the returned status. Holds the HTML
 * importer's RebuildMimeHtmlPart, which the importer registers when the program starts
 * (import/html/importer_registration.h); a test may put its own in. While it is NULL, or when the body holds no parsed tree, such parts are written back
 * as they were loaded. */
typedef STATUS (*MimeHtmlPartRebuilder)(body_context *body, TavixRTItem *item, const item_segment *segment,
                                        BOOL *abort);
extern MimeHtmlPartRebuilder gRebuildMimeHtmlPart;

/* Loads all items of the field into `body` (or into a new zero-filled one) and returns it;
 * with note 0 the item's own note and item name are used. NULL when the item is NULL, no
 * note or name is known, the name begins with '0', or the load fails (memory runs out, a
 * value cannot be read, the first item's first header is rejected): a failed load never
 * passes for a whole body. After a failure a given body is left empty, a new one freed.
 * Damaged records are logged and left out (the load goes on). `unused` has no effect. */
body_context *StoreItemsAndRecords(TavixRTItem *item, DWORD dropHighlight, DWORD unused, body_context *body,
                                   DWORD plainTextView, DWORD convertedTextView, NOTEHANDLE note,
                                   const char *itemName);

/* The node after `node`, the head when node is NULL; NULL at the end or without a body. */
record_storage *GetNextCDRecord(body_context *body, record_storage *node);
/* The node before `node`; NULL at the head, or when either argument is NULL. */
record_storage *GetPreviousCDRecord(body_context *body, record_storage *node);

/* Reads the header of a stored record: its whole length and its signature (0xFFxx for the
 * word form, the low byte for the byte and long forms). 546 when either is 0. A length
 * above 65,405 is logged and returned as 64,894. The caller guarantees 6 readable bytes. */
STATUS GetBodyRecord(const void *record, DWORD *length, WORD *signature);

/* Opens a new output buffer for the writer (creating the item's output body first when it
 * has none). 0, or 263 when memory runs out. */
STATUS CreateBodyItem(writer_context *writer);
/* Closes the writer's current output buffer: records its used bytes and last record. */
STATUS StoreBodyItem(writer_context *writer);
/* Frees the writer's listed memory handles from firstIndex on, empties the list, and
 * unlocks and frees the writer's own handle. Returns 0. */
STATUS CleanupBodyItems(writer_context *writer, WORD firstIndex);

/* Writes the body back into its note as the field's items. Rich text: records in canonical
 * form, items closed before they pass 49,022 bytes. MIME: the parts as items of their own
 * (a failure is also posted). The new items are written before the field's old ones are
 * removed: a failed save leaves the field as it was. Returns the first failing status;
 * 0 for a NULL body. */
STATUS SaveBodyItems(body_context *body, TavixRTItem *item);

/* Space for a loaded node or native record in the body's record blocks (8-byte aligned,
 * not zeroed); NULL when memory runs out. Freed only as a whole, by ReleaseItemsRecords. */
void *TakeFromRecordBlocks(ZADLsiSession *session, body_context *body, DWORD size);
/* Space for a loaded record's data: small records beside the nodes, large ones (pictures,
 * file data) in blocks of their own. Otherwise as TakeFromRecordBlocks. */
void *TakeRecordDataFromBlocks(ZADLsiSession *session, body_context *body, DWORD size);
/* Returns the body's record blocks (both kinds) to the pool. */
void ReleaseRecordBlocks(ZADLsiSession *session, body_context *body);

/* Frees every node and every segment with its buffer, and the append state kept with the
 * records; the body stays, empty and reusable. */
STATUS ReleaseItemsRecords(ZADLsiSession *session, body_context *body);
/* ReleaseItemsRecords, then frees a current buffer still held; 0 for a NULL body. The
 * caller returns the body itself to the pool. */
STATUS CleanupBodyContext(ZADLsiSession *session, body_context *body);

#endif
