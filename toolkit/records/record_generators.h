/* Record generators: build the records of content that callers add (text runs, brackets,
 * colours, table labels, links, popups, hotspots, sections) in native form and hand each
 * to the record writer (CopyCDUpdated). Where a generator takes a chunk_context, the
 * records go to its embedded writer. Each returns the writer's status; generators that
 * write several records go on after a failing one and return the status of the last one
 * written, unless said otherwise. */
#ifndef ZV_TOOLKIT_RECORDS_RECORD_GENERATORS_H
#define ZV_TOOLKIT_RECORDS_RECORD_GENERATORS_H

#include "toolkit/records/record_writer.h"
#include "zvp/types.h"

struct chunk_context;

/* Construct signature that every hotspot end is written with, and the hotspot end record. */
#define GENERATE_HOTSPOT_CONSTRUCT 174

/* ---- Elementary records ---- */

/* Text records (0xFF85) with the 8-byte template header's font (NULL: face 1, plain, colour
 * 0, 10 points). A text longer than one record holds is split, at character boundaries,
 * over several records. 263 when a record buffer cannot be allocated. */
STATUS GenerateCDText(const char *text, DWORD length, const BYTE *templ, writer_context *writer);
/* BEGIN (0xDD) and END (0xDE) of a construct. */
STATUS GenerateCDBegin(WORD construct, WORD version, writer_context *writer);
STATUS GenerateCDEnd(WORD construct, WORD version, writer_context *writer);
/* The hotspot end (0xAE), then END(construct, 0). */
STATUS GenerateLinkEnd(chunk_context *context, WORD construct);
STATUS GenerateSectionEnd(chunk_context *context, WORD construct);
/* A colour record (0xD2 text, 0xD3 cell, 0x72 background) of colour 0x00BBGGRR; the RGB
 * flag is always added to flags. */
STATUS GenerateCDColorValue(BYTE signature, DWORD color, WORD flags, writer_context *writer);
/* A table tab label (0xFFE3) of at most 127 characters; value goes in its last word. */
STATUS GenerateTabLabel(WORD value, const char *label, WORD length, writer_context *writer);
/* A table-cell data flags record of the given signature with its two values. */
STATUS GenerateTableCellData(BYTE signature, DWORD value1, DWORD value2, writer_context *writer);
/* Replays the current text run's envelope (from context->envelope_start) with its text. */
STATUS GenerateTextEnvelope(chunk_context *context);
/* The same envelope around a new text (template as for GenerateCDText). */
STATUS GenerateTextEnvelopeData(const char *text, WORD length, const BYTE *templ, chunk_context *context);
/* Passthru HTML text: an HTML begin record first when the writer is not in passthru mode;
 * length 0 takes the text up to its NUL. The block is left open. */
STATUS GeneratePassthruText(const char *text, WORD length, chunk_context *context);

#endif
