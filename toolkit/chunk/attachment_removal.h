/* Removing the file attachments and OLE objects that rich text shows, so that they do not
 * stay behind in the note when the rich text goes: for a whole field, for the records of a
 * chunk, and every attachment whose name ends with a given text. */
#ifndef ZV_TOOLKIT_CHUNK_ATTACHMENT_REMOVAL_H
#define ZV_TOOLKIT_CHUNK_ATTACHMENT_REMOVAL_H

#include "toolkit/session/session.h"
#include "zvp/types.h"

struct chunk_context;

ZVP_BEGIN_DECLS

/* Detaches every attachment that a file hotspot of the item's field names and deletes
 * every OLE object it shows. Nothing happens for a field whose first item holds 120 bytes
 * or fewer. A hotspot or OLE record naming nothing the note holds is passed over. 0; 257
 * for a later item that is not rich text; 263 without memory; the status of a removal
 * that fails (the removal stops there). */
STATUS RemoveAttachmentsFromItem(TavixRTItem *item);
/* The same for the records the context's range (range_first to range_last, counted from 1
 * across the field's items; first 0: all) selects in the chunk's item. The chunk's error
 * detail is cleared first, and set to 20026 for a later item that is not rich text. */
STATUS RemoveAttachmentsFromChunk(TavixRTChunk *chunk, chunk_context *context);
/* Per-record callback of both (context: a chunk_context): counts the record and removes
 * what an OLE begin or hotspot begin inside the range names. */
STATUS RemoveAttachments_OneCDRecord(char *record, WORD signature, DWORD length, void *context);
/* Detaches every attachment whose name is longer than the ending and ends with it (case
 * ignored). 0; 1028 for an empty ending; the status of a detach that fails. */
STATUS RemoveAttachmentByLastPart(NOTEHANDLE note, const char *ending);

ZVP_END_DECLS

#endif
