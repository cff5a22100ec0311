/* The rich-text item: the toolkit's handle on one rich-text item of a note. This header
 * declares the members that the record store works with (the session, the registry link,
 * the bound note and item name, the private state with the container type, the record
 * conversion buffers, the text record template and the loaded and output bodies); the
 * bindings, chunks, properties and the other operations of the item join them in the
 * order given here. */
#ifndef ZV_TOOLKIT_API_RTITEM_H
#define ZV_TOOLKIT_API_RTITEM_H

#include "toolkit/session/session.h"
#include "zvp/types.h"

struct body_context;

/* Container types of a bound item. */
#define RTITEM_CONTAINER_RICHTEXT 0
#define RTITEM_CONTAINER_MIME 3

/* Size of each record conversion buffer. */
constexpr DWORD RTITEM_CONVERSION_BUFFER_SIZE = 65406;

/* The item's private state. */
class _internal_RTITEM {
public:
    WORD container_type;                 /* RTITEM_CONTAINER_*; set by the bindings */
    /* Record conversion buffers (pooled, allocated on first use, RTITEM_CONVERSION_BUFFER_SIZE
     * bytes each): the first receives each conversion's result, the second holds the
     * working copy of a native record on its way to canonical form. */
    tavix_allocation *conversion_block;
    BYTE *conversion_buffer;
    tavix_allocation *work_block;
    BYTE *work_buffer;
    body_context *current_body;          /* the loaded records; NULL while nothing is loaded */
    body_context *output_body;           /* the records a rewrite writes */
    /* Text record new text runs start from: 0xFF85, length 8, FONTID (face, attributes,
     * colour, size); its FONTID is the item's default text font. */
    BYTE text_record_template[8];

    _internal_RTITEM() { InitializeVariables(); }
    /* Every member zero or NULL. */
    void InitializeVariables();
};

class TavixRTItem {
public:
    ZADLsiSession *session;              /* owns the item's memory and registry; not owned */
    TavixRTItem *next_item;              /* link of the session's list of live items */
    char *item_name;                     /* bound item name (array new), or NULL */
    NOTEHANDLE Handle;                   /* the bound note, or 0 */
    _internal_RTITEM *priv;              /* owned */

    /* An unbound item, registered with the session (when there is one). */
    explicit TavixRTItem(ZADLsiSession *session);
    /* Frees the name, the conversion buffers and both bodies; unregisters. */
    ~TavixRTItem();
    TavixRTItem(const TavixRTItem &) = delete;
    TavixRTItem &operator=(const TavixRTItem &) = delete;

    /* Record conversion (toolkit/records/canonical.cpp). Fixed-part sizes of a signature
     * in native and canonical form; a signature the conversion does not know gives the
     * record length. */
    static WORD NonCanonicalLength(WORD signature, WORD length);
    static WORD CanonicalLength(WORD signature, WORD length);
    /* Converts one record and returns it in the first conversion buffer, valid until the
     * next conversion through this item; *length in: the record's length, out: the
     * converted length. NULL (length unchanged) when length is NULL or above 64,382, or
     * when a buffer cannot be allocated. */
    BYTE *ConvertToCanonicalData(const BYTE *record, WORD signature, DWORD *length);
    BYTE *ConvertFromCanonicalData(const BYTE *record, WORD signature, DWORD *length);
};

#endif
