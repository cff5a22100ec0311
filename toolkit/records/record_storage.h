/* Record nodes: a rich-text field in memory is a doubly linked list of record_storage
 * nodes, each holding one CD record in native form with side data that later passes
 * need. The field loader (StoreBodyRecords) fills such a list from a note's items. */
#ifndef ZV_TOOLKIT_RECORDS_RECORD_STORAGE_H
#define ZV_TOOLKIT_RECORDS_RECORD_STORAGE_H

#include "toolkit/session/session.h"
#include "zvp/types.h"

struct body_context;

/* record_storage::flags. */
#define RECORD_FLAG_REMOVE 0x0001     /* removal mark of the removal actions */
#define RECORD_FLAG_OWNS_DATA 0x0002  /* data was allocated for this node (array new) */
#define RECORD_FLAG_MARK 0x0004       /* the chunk engine's mark */
#define RECORD_FLAG_OWNS_TEXT 0x0008  /* the text view's buffer was allocated for this node */
#define RECORD_FLAG_IN_BLOCK 0x0010   /* the node lies in its body's record blocks (a loaded
                                         body, or one a rewrite wrote): it lives until the
                                         body's records are released */
#define RECORD_FLAG_SIDE_IN_BLOCK 0x0020 /* the side data lies in the body's record blocks too:
                                            it goes with them, not with the node */
#define RECORD_FLAG_DATA_BEHIND 0x0040 /* data lies right behind the node, in a piece made
                                          by NewRecordNodeWithData: it goes with the node */

/* Deepest table nesting the loader tracks. */
#define RECORD_TABLE_LEVELS 9
/* Large records an item's copy may leave out (more are copied with the rest). */
#define RECORD_COPY_GAPS 8

/* One CD record in memory. Every field is zero after construction; the destructor does
 * nothing: whoever frees a node frees its side data and owned data first
 * (ReleaseRecordStorage). */
class record_storage {
public:
    WORD signature;        /* 0xFFxx for word-form records, 0x00xx for byte and long forms */
    DWORD length;          /* native length, header included; an odd length stays odd */
    DWORD sequence;        /* 1 for the first node of a list, then +1 per appended node */
    WORD flags;            /* RECORD_FLAG_* */
    BYTE *data;            /* the native record; one zero pad byte behind an odd length */
    void *side;            /* side data by signature (below), or NULL */
    record_storage *next;
    record_storage *prev;

    record_storage();
    ~record_storage() {}

    /* Links node right after / before this one; the list head and sequence numbers are
     * the caller's business. */
    void InsertRecordAfter(record_storage *node);
    void InsertRecordBefore(record_storage *node);

    /* Lays a record out right behind this node, for a node at the start of a caller's
     * scratch area: sets the signature and length, points data at the bytes behind the node
     * and zeroes `clear` of them. The caller makes sure the area holds the node and the
     * record; such a node is never linked into a list nor released. Returns the node. */
    record_storage *CreateRecordData(WORD signature, DWORD length, DWORD clear);
};

/* Side data of a text record (0xFF85): a view of its characters. */
struct text_view {
    char *text;            /* into data, or a buffer of its own (RECORD_FLAG_OWNS_TEXT) */
    WORD length;           /* bytes */
    void *extra;           /* NULL after loading */
};

/* Side data of a graphic (0x99) or bitmap header (0x95): where it lies in the stored field. */
struct image_position {
    DWORD offset;          /* byte offset in the stored item value, type word included */
    WORD item_index;       /* 0 for the field's first item */
};

/* Side data of a table begin (0xA3, 0xCF): the table's size as its cells were loaded. */
struct table_size {
    WORD rows;
    WORD columns;
};

/* Side data of a table cell (0xA4, 0xD0) inside a table. */
struct cell_links {
    record_storage *pretable;     /* pre-table node (0xFFFB) before the cell's table, or NULL */
    record_storage *table_begin;  /* the cell's table-begin node */
};

/* State of one field load. */
struct record_load_context {
    ZADLsiSession *session;
    TavixRTItem *item;
    DWORD record_counter;          /* every record handed to the per-record step */
    DWORD drop_highlight;          /* option 1: leave out text BEGIN/END and 0xD2 colour records */
    DWORD converted_text_view;     /* option 3: views with "&#n;" for multi-byte characters */
    DWORD plain_text_view;         /* option 2: views into the record data */
    body_context *body;
    record_storage *last_node;
    WORD table_depth;              /* open tables, 0 to RECORD_TABLE_LEVELS */
    record_storage *table_begins[RECORD_TABLE_LEVELS];
    record_storage *pretables[RECORD_TABLE_LEVELS];
    record_storage *pending_pretable;
    /* The current item's stored value while it is scanned, and the large records its copy
     * leaves out (offsets and stored lengths in the value): those are read from the value
     * itself and converted or copied once, straight into their blocks. */
    const BYTE *value;
    WORD copy_gap_count;
    WORD next_copy_gap;            /* the first gap not wholly behind the scan */
    DWORD copy_gaps[RECORD_COPY_GAPS][2];
};

/* Frees a node that is no longer linked anywhere: its side data unless it lies in the
 * record blocks (RECORD_FLAG_SIDE_IN_BLOCK) (and the text view's own buffer with
 * RECORD_FLAG_OWNS_TEXT in either case), its data with RECORD_FLAG_OWNS_DATA, then the node
 * itself (with its data with RECORD_FLAG_DATA_BEHIND) unless it lies in a body's record
 * blocks (RECORD_FLAG_IN_BLOCK), which go back to the pool with the body's records. A loaded
 * node must so not outlive its body. */
void ReleaseRecordStorage(record_storage *node);
/* A new, unlinked node with `length` zeroed bytes of data right behind it (flag
 * RECORD_FLAG_DATA_BEHIND), its length set; NULL when memory runs out. Such nodes are carved
 * from blocks shared by every node made so, each of which goes back to the heap once all
 * the nodes carved from it are released: for lists made and then released from their front
 * or as a whole, with no heap block per record.
 * The data is never replaced: it goes with the node. Not for use by several threads. */
record_storage *NewRecordNodeWithData(DWORD length);
/* How many nodes made by NewRecordNodeWithData are not released yet. Their shared blocks
 * stay reachable, so a leak checker cannot see a node that is never released: tests ask
 * this instead. */
size_t RecordNodesWithDataLive();

/* Loads every item of the body's field (note handle and item name set in the body) into
 * the body's segments and record list. Returns 0 (also when the field is missing), 263
 * when memory runs out or a value cannot be locked, 546 when a record header of the first
 * item is rejected, or a failing status of the platform's item walk. */
STATUS StoreBodyRecords(TavixRTItem *item, DWORD dropHighlight, DWORD plainTextView, DWORD convertedTextView,
                        body_context *body);
/* Appends one stored record (at the body's scan position) as a native node and moves the
 * scan position past it and its pad byte. 0, or 263 when memory runs out. */
STATUS StoreBodyRecords_OneCDRecord(const BYTE *record, WORD signature, DWORD storedLength,
                                    record_load_context *context);

#endif
