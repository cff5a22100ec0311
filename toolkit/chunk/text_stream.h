/* Text runs as one unit: a text record, with the text-effect record before it and the
 * BEGIN/END group with its colour record around it when the run has them. The font and
 * text actions (font change, highlight, search and replace, font tests and font reads)
 * take each run whole, write it back in pieces and let the walk skip its records. */
#ifndef ZV_TOOLKIT_CHUNK_TEXT_STREAM_H
#define ZV_TOOLKIT_CHUNK_TEXT_STREAM_H

#include "toolkit/chunk/chunk_context.h"
#include "zvp/types.h"

/* Status of a run that holds no text record. */
#define TEXT_STREAM_NO_TEXT 257

/* 1 when the record starts a text run: a text record (0xFF85), a text effect (0xFFC3) or
 * a BEGIN of a text run (construct 0xFF85). */
int StartsTextRun(const BYTE *data, WORD signature, DWORD length);

/* Runs the context's action (13, 2363, 2368, 2372, 2373, 2392, 2399) on the text run that
 * starts at context->node and sets the consumed-records mark to its last record: a run the
 * action changes is written in pieces; any other run is copied as it stands when the
 * operation rewrites. 0 without a current record, TEXT_STREAM_NO_TEXT (no mark set) when
 * the run holds no text record, else the status of the last record written. */
STATUS ProcessTextStream(const BYTE *data, WORD signature, DWORD length, chunk_context *context);

#endif
