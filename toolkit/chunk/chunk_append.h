/* Records brought into a rewrite from other sources: another chunk, item, form, subform or
 * page body (AppendChunk). A file of CD records comes in through AppendImportFile
 * (item_copy.h). */
#ifndef ZV_TOOLKIT_CHUNK_CHUNK_APPEND_H
#define ZV_TOOLKIT_CHUNK_CHUNK_APPEND_H

#include "toolkit/chunk/chunk_context.h"
#include "zvp/types.h"

ZVP_BEGIN_DECLS

/* Appends at the output position the records of the source the context's action selects
 * (2356 the other chunk, 2357 an item, 2358 a subform, 2808 a form, 2809 a page body),
 * renumbering paragraph definitions above `base`. May move context->node and
 * record_number; the caller restores them. A status. */
STATUS AppendChunk(TavixRTChunk *chunk, chunk_context *context, WORD base);

ZVP_END_DECLS

#endif
