/* Records brought into a rewrite from other sources: another chunk, item, form, subform or
 * page body, an image resource, or rows of the item itself (AppendChunk). A file of CD
 * records comes in through AppendImportFile (item_copy.h). */
#ifndef ZV_TOOLKIT_CHUNK_CHUNK_APPEND_H
#define ZV_TOOLKIT_CHUNK_CHUNK_APPEND_H

#include "toolkit/chunk/chunk_context.h"
#include "zvp/types.h"

ZVP_BEGIN_DECLS

/* Appends at the output position the records of the source the context's action selects
 * (2355 and 2396 rows of the chunk's own item, 2356 the other chunk, 2357 and 2386 the
 * session's source item, 2358 a subform, 2424 an image resource, 2808 a form, 2809 a page
 * body), renumbering paragraph definitions above `base` (0: none). Font faces follow the
 * merged font table, doclinks by number become self-contained, OLE objects and attached
 * files follow to the target note and fields are written anew. May move context->node
 * and record_number; the caller restores them. 0 or the first failing status; 1028 for a
 * source that needs the chunk when there is none. */
STATUS AppendChunk(TavixRTChunk *chunk, chunk_context *context, WORD base);
/* Copies one native record of the source (context->node) into the output as the append
 * requires; 546 for a record past the record range. */
STATUS AppendChunk_OneCDRecord(const BYTE *data, WORD signature, DWORD length, chunk_context *context);

/* The FONTID a native record carries (0 for a signature without one), and its update. */
DWORD RecordWithFontID(WORD signature, const BYTE *record);
void UpdateRecordWithFontID(WORD signature, BYTE *record, DWORD fontId);

/* The writer's current paragraph definition becomes the default definition appended text
 * starts from (id 1, margins 1,440, first tab 720). */
void ResetAppendParagraphImage(chunk_context *context);

ZVP_END_DECLS

#endif
