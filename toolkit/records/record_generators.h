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


/* ---- Sections ---- */

/* Raises context->last_pab_id to the highest paragraph-definition id in the records the
 * operation's item has loaded (never lowers it). */
void SetLastPABID(chunk_context *context);
/* The opening records of a collapsible section with the title text (NULL: none): a new
 * paragraph definition (left justified, shifted 0.25 in to the left) with its paragraph and
 * reference, the section hotspot, the section bar whose border, expansion and colour come
 * from the session's section property text (else the call's option string), the bar's
 * colour record, and the title paragraph. font (may be NULL) is the title font and becomes
 * the item's default font; it receives the font written. color is the bar colour
 * (0x00BBGGRR) used when the properties give none. */
STATUS GenerateSectionBegin(chunk_context *context, const char *title, FONTID *font, DWORD color);

/* ---- Links, popups and hotspots ---- */

/* Link state left for the doclink rewrite: 'Y' at positions 0, 1, 2 for a replica id, view
 * UNID and note UNID written (3 to 5: comment, hint, anchor), and the texts used. */
extern char to_doclink[6];
extern const char *to_popup;
extern const char *to_hint;
extern const char *to_anchor;

/* An area of an image map (shape "default", "rect...", "circle", "poly..."; coordinates as
 * text) with a URL, else the session's compiled click formula, an optional element name and
 * target frame; added to the map at the operation's node (or the import's last record) or
 * to a new map, which closeMap closes. 1028 when there is no node to attach to. */
STATUS GenerateImageHotspot(const char *shape, const char *coords, const char *url, const char *name,
                            const char *target, DWORD continueMap, DWORD closeMap, const char *properties,
                            chunk_context *context);
/* A popup hotspot (Hotspot=Mouseover, Style=Highlight or None) around the link text in the
 * item's popup font; begin-only writes the opening records alone. */
STATUS GeneratePopupBeginFromReference(const char *linkText, const char *popupText, const char *properties,
                                       chunk_context *context, DWORD beginOnly);
STATUS GeneratePopupFromReference(const char *linkText, const char *popupText, const char *properties,
                                  chunk_context *context);
/* A URL hotspot around the link text (lengths 0: up to the NUL) in the item's URL font or
 * the import's link style. */
STATUS GenerateURLBeginFromReference(const char *linkText, WORD linkLength, const char *url, WORD urlLength,
                                     chunk_context *context, DWORD beginOnly);
STATUS GenerateURLFromReference(const char *linkText, WORD linkLength, const char *url, WORD urlLength,
                                chunk_context *context);
/* A note link from the chunk's link strings and link kind (1 link record only, 3 hotspot
 * around the link text, 4 URL); a target holding ':', '/' or '.' with link text is a URL.
 * 1028 without a target, 257 when a note link's target is not 16 characters. */
STATUS GenerateLinkBeginFromEventData(const char *linkText, WORD linkLength, chunk_context *context,
                                      DWORD beginOnly);
STATUS GenerateLinkFromEventData(const char *linkText, WORD linkLength, chunk_context *context);
/* A hypertext link to a note of the session's link database around the link text; with
 * properties (Anchor=, ID=, Class=, Style=, Title=, Other=, Name=) a full hotspot with its
 * element attributes. Stops at the first failing record. */
STATUS GenerateHyperlinksFromNoteID(const char *linkText, const char *title, NOTEID noteId, const char *properties,
                                    chunk_context *context);
/* The same link, around the key text, to every note that the selection and key yield in the
 * link database. */
STATUS GenerateHyperlinksFromReference(const char *selection, const char *key, const char *display,
                                       chunk_context *context);

#endif
