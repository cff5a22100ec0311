/* Scanners that answer where things lie in a rich-text item, by record number: the cell
 * that covers a merged table cell, the kind of the next target after a record, and the
 * number of the first text run or named table, button or layer that matches. */
#ifndef ZV_TOOLKIT_CHUNK_TARGET_SCANNERS_H
#define ZV_TOOLKIT_CHUNK_TARGET_SCANNERS_H

#include "toolkit/chunk/chunk_context.h"
#include "toolkit/records/font_strings.h"
#include "zvp/types.h"

/* Status and detail of an item of the field that is not rich text. */
#define SCANNER_STATUS_NOT_RICHTEXT 257
#define SCANNER_DETAIL_NOT_RICHTEXT 20026

ZVP_BEGIN_DECLS

/* Reads the stored field again for the cell covering the table cell numbered recordNumber:
 * p1/p2 its row and column (1-based; 0 when no merged cell covers it), p3/p4 the target
 * cell's own. Overwrites the context's record counter. 0, 257 (detail 20026) for an item
 * that is not rich text, or a platform status. */
STATUS RetrieveTargetCell(DWORD recordNumber, chunk_context *context);
/* Per-record callback of RetrieveTargetCell (stored records; state: the chunk_context). */
STATUS RetrieveTargetCell_OneCDRecord(char *record, WORD signature, DWORD length, void *state);
/* The target type of the first target after record `first` and before `second` (second 0:
 * no limit), or with mode 0 after record `second`; 0 when none. Leaves the records
 * counted in the session's first statistic word. */
WORD FindNextTarget(TavixRTChunk *chunk, WORD mode, DWORD first, DWORD second);
/* Per-record callback of FindNextTarget. */
STATUS FindNextTarget_OneCDRecord(char *record, WORD signature, DWORD length, void *state);
/* The number of the first text run among the eligible records (mode not 0: first to last;
 * mode 0: after last) whose font passes filters[1]/masks[1] and whose text matches the
 * pattern by kind (1 whole, 2 starts, 3 ends, 4 contains; other kinds: no condition);
 * 0 when none, or when first or last is 0. */
DWORD FindTextChunkInternal(TavixRTChunk *chunk, WORD mode, DWORD first, DWORD last, const char *pattern,
                            WORD patternLength, WORD kind, const font_spec *filters, const font_spec_mask *masks);
/* The number of the first table, button or layer (by target type) whose name matches; 0
 * for the other types, when none matches, or when first or last is 0. */
DWORD FindNamedChunkInternal(TavixRTChunk *chunk, WORD mode, DWORD first, DWORD last, const char *name,
                             WORD nameLength, WORD kind, WORD targetType);

ZVP_END_DECLS

#endif
