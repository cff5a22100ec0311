/* Graphics kept out of the body: a run of record nodes stored in a file attached to the
 * note ("Graphic", "Graphic0" ... "Graphic999"), the body keeping only its graphic and
 * BEGIN records, a storage link naming the file, a bitmap header giving the size and its
 * END record; and the way back, the file read into nodes, linked into the list and
 * detached. The file's format is described in cd_storage_reader.h. */
#ifndef ZV_TOOLKIT_RECORDS_CD_STORAGE_H
#define ZV_TOOLKIT_RECORDS_CD_STORAGE_H

#include "toolkit/records/record_output.h"
#include "toolkit/session/session.h"

/* An item of the file is closed before a record would take it to this length or more. */
#define CD_STORAGE_ITEM_LIMIT 63359u
#define CD_STORAGE_NAME "Graphic"

/* State of one restore, zero-filled, header_pending set. */
struct cdstorage_context {
    BYTE *carry_buffer;        /* bytes of a unit not complete yet */
    DWORD carry_length;
    WORD saved_item_bytes;     /* item bytes left when the carry was filled */
    DWORD next_item;           /* 1: the next bytes are an item's type word */
    DWORD header_pending;      /* 1 until the item count and lengths are read */
    WORD item_count;
    WORD item_bytes_left;      /* of the current item, after its type word */
    WORD item_index;
    WORD *item_table;          /* item lengths from the header */
    record_storage *chain_tail; /* last node restored, NULL before the first */
};

ZVP_BEGIN_DECLS

/* Stores the run from first up to and including last (or to the end of the list) in a new
 * attached file of the note and writes the short replacement to out. The nodes are not
 * touched. The "$FILE" item is appended once the object holds the file, and nothing is
 * written to out before that. 263 for a missing argument, 257 when every name is taken,
 * the platform's failing status (& 0x3FFF for the object, value and item steps), or the
 * first failing write to out. */
STATUS ConvertCDRecordsToCDStorage(ZADLsiSession *session, NOTEHANDLE note, record_storage *first,
                                   record_storage *last, record_output *out);
/* Reads the attached file of that name (case ignored, equal length) into new nodes,
 * detaches it and links the nodes before node (with before set and a node before it) or
 * after it. 0; 1028 no such file or a record with a zero length or signature; 257 a bad
 * or truncated file; 263 a missing argument or no memory; or the platform's failing
 * status. On failure the list and the note are left as they were. */
STATUS ConvertCDStorageToCDRecords(NOTEHANDLE note, const char *name, record_storage *node, DWORD before);
/* Extraction callback of the restore (context: the cdstorage_context). */
STATUS ConvertCDStorageToCDRecords_Fragment(const BYTE *data, DWORD length, void *context);
/* Takes one whole record at *position (at most *bytesLeft bytes there) into the chain and
 * advances both. 257 when the bytes do not hold it (*bytesLeft then says how many it
 * needs; nothing is taken), 546 for a zero length or signature, 263 without memory. */
STATUS GetRecordFromCDData(cdstorage_context *context, const BYTE **position, DWORD *bytesLeft);
/* Appends a copy of the record (buffer rounded up to even, zero pad) as a new node after
 * the context's chain tail, which it becomes. 0, or 263 (logged) without memory. */
STATUS CopyCDUpdatedToRec2(const BYTE *record, WORD signature, DWORD length, cdstorage_context *context);

ZVP_END_DECLS

#endif
