/* Row duplication inside a chunk append (action 2355): the cell check for every copied
 * row, and in row mode (p3 = 0) the selection that keeps a row's structure and takes each
 * cell's content from the text given for its column. Internal to the chunk engine. */
#ifndef ZV_TOOLKIT_CHUNK_TABLE_ROWS_H
#define ZV_TOOLKIT_CHUNK_TABLE_ROWS_H

#include "toolkit/chunk/chunk_context.h"
#include "zvp/types.h"

/* What the row step decided for a record. */
enum row_append_outcome {
    ROW_RECORD_WRITE,   /* goes on to be written (the record may have been changed) */
    ROW_RECORD_DROP,    /* written already, or left out */
};

/* Resets the row-append state before a row-mode copy. */
void ResetRowAppend(chunk_context *context);
/* The row step for one record of the model row. record is a changeable copy of *length
 * bytes with room for its fixed part; *length may shrink (a cell's first text loses its
 * characters). 257 with detail code 20017 for a merged or multi-row cell. */
STATUS RowAppendRecord(chunk_context *context, BYTE *record, WORD signature, DWORD *length,
                       row_append_outcome *outcome);
/* After a paragraph reference written in row mode: the cell's empty text. */
STATUS RowAppendAfterReference(chunk_context *context);

#endif
