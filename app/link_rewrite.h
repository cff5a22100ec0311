/* Rewriting the doclinks of a rich-text field straight from its stored items: records are
 * copied from the item values into new bounded item buffers, the records of a doclink are
 * held back ("parked") until the link is recognised, and each link is replaced by what
 * handle_link writes. Records are handled in their stored (canonical) form throughout. */
#ifndef ZV_APP_LINK_REWRITE_H
#define ZV_APP_LINK_REWRITE_H

#include "app/context.h"
#include "zvp/types.h"

#define ZV_BODY_ITEM_SIZE 65406      /* bytes of one rebuilt item value, type word included */
#define ZV_RECORD_MAX 65405          /* longest record a walk accepts */
#define ZV_RESERVE_BLOCK_SIZE 32767  /* bytes of whole records per parked block */
#define ZV_ANCHOR_SIZE 512
#define ZV_COMMENT_SIZE 512
#define ZV_LINK_SERVER_SIZE 80

/* Statuses of the rewrite. */
#define ZV_ERR_BAD_RICH_TEXT 257
#define ZV_ERR_NO_MEMORY 263
#define ZV_ERR_LINK_INDEX 970

/* Buffer states. */
#define ZV_BUFFER_ALLOCATED 1
#define ZV_BUFFER_LOCKED 2
#define ZV_BUFFER_STORED 3
#define ZV_BUFFER_HANDED_OVER 4  /* the note owns the memory */

/* One rebuilt item value: a platform memory block starting with the type word. */
struct body_item_buffer {
    BYTE *start;          /* locked memory while state is ZV_BUFFER_LOCKED */
    DWORD used;           /* bytes written, type word included */
    DWORD capacity;
    WORD state;
    DHANDLE handle;
    DWORD stored_length;
    body_item_buffer *next;
};

/* Records held back while a link is recognised. */
struct reserve_block {
    BYTE data[ZV_RESERVE_BLOCK_SIZE];
    DWORD used;
    reserve_block *next;
};

struct link_rewrite_context {
    WORD mode;                        /* ZUVODocLinkType */
    WORD link_count;                  /* links kept by the filters; numbers broken links */
    body_item_buffer *current_buffer;
    body_item_buffer *first_buffer;
    NOTEHANDLE note;
    int link_captured;                /* a link read while parking waits for its group's end */
    int parking;
    int links_found;                  /* set by the first pass for the explanatory text */
    int link_present;
    int first_pass_stop;
    int inside_file_hotspot;
    reserve_block *reserve;
    WORD group_signature;             /* named by the BEGIN that started parking; 0: a hotspot */
    WORD first_parked_signature;
    char anchor[ZV_ANCHOR_SIZE];
    char server[ZV_LINK_SERVER_SIZE];
    char comment[ZV_COMMENT_SIZE];
    NOTELINK link;
    JobContext *job;
};

ZVP_BEGIN_DECLS

/* Rewrites the doclinks of the field itemName of the note. 0 also when nothing needed
 * rewriting; any failure leaves the note's items as they were and is returned. */
STATUS ProcessRichTextFieldZV(JobContext *job, NOTEHANDLE note, const char *itemName);
/* First pass over one item value: counts links and notes content the driver needs. */
STATUS CheckOneRichTextItemZV(NOTEHANDLE note, BLOCKID item, BLOCKID value, DWORD length,
                              link_rewrite_context *context);
/* Second pass over one item value: copies, parks and replaces its records. */
STATUS ProcessOneRichTextItemZV(NOTEHANDLE note, BLOCKID item, BLOCKID value, DWORD length,
                                link_rewrite_context *context);
/* The per-record rules of the two passes (record: canonical bytes, length bytes long). */
STATUS CheckOneCDRecordZV(const BYTE *record, WORD signature, DWORD length, link_rewrite_context *context);
STATUS ProcessOneCDRecordZV(const BYTE *record, WORD signature, DWORD length, link_rewrite_context *context);

/* Generated records. Each returns the status of the last record written. */
/* A text run of text (LMBCS), then zeroBytes zero bytes (one is a line break); plain black
 * 10 point sans serif, underlined blue, or in the typewriter face. */
STATUS GenerateCDTextZV(const char *text, link_rewrite_context *context, WORD zeroBytes, int underlinedBlue,
                        int monospace);
/* A paragraph break (with withParagraph) and a reference to paragraph style `style`
 * (none for 0). */
STATUS GenerateCDPabRefZV(link_rewrite_context *context, WORD style, int withParagraph);
/* A URL hotspot around the visible text, or around the link kind's icon (kinds 1 to 3)
 * when the text is empty. */
STATUS GenerateURLHotspotZV(const char *visibleText, const char *url, link_rewrite_context *context, WORD kind);
/* The icon of link kind 1 to 3 with its alternate text; the first argument is not read. */
STATUS GenerateCDGraphicZV(const void *unused, link_rewrite_context *context, WORD imageType, const char *altText,
                           WORD kind);

/* Output buffers and the reserve of parked records. */
STATUS CreateBodyItemZV(link_rewrite_context *context);
STATUS StoreBodyItemZV(link_rewrite_context *context);
/* Appends one record (padded to even) to the output; a record never straddles two items. */
STATUS CopyCDUpdatedZV(const BYTE *bytes, DWORD length, link_rewrite_context *context);
/* Replaces the note's items of the name by the stored buffers: the new items are written
 * first and the old ones removed only when all are in; on failure the old ones stay. */
STATUS AppendBodyItemsZV(link_rewrite_context *context, const char *itemName);
void ReleaseBodyItemsZV(link_rewrite_context *context);
STATUS StoreCDInReserve(const BYTE *bytes, DWORD length, WORD signature, link_rewrite_context *context);
/* Writes the parked records to the output in order and frees them. */
STATUS RestoreCDFromReserve(link_rewrite_context *context);
/* Frees the parked records without writing them. */
void DropReserveZV(link_rewrite_context *context);

ZVP_END_DECLS

#endif
