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
class TavixRTChunk;

/* Construct signature that every hotspot end is written with, and the hotspot end record. */
#define GENERATE_HOTSPOT_CONSTRUCT 174

/* ---- Elementary records ---- */

/* Text records (0xFF85) with the 8-byte template header's font (NULL: face 1, plain, colour
 * 0, 10 points). A text longer than one record holds is split, at character boundaries,
 * over several records. 263 when a record buffer cannot be allocated. */
STATUS GenerateCDText(const char *text, DWORD length, const BYTE *templ, writer_context *writer);
/* Bytes of the whole LMBCS characters that fit in the first `limit` bytes of text (a limit
 * of at most 65,535), so that a cut there splits no character; `limit` when the text
 * cannot be read as LMBCS. */
DWORD WholeLMBCSCharacters(const BYTE *text, DWORD limit);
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

/* ---- Buttons, hotspots, file hotspots and storage links ---- */

/* Hotspot types and run flags the hotspot generator knows (the rest of the hotspot types
 * and flags are in zvp/cdrecords.h). */
#define HOTSPOT_RUNFLAG_COMPUTED_TEXT 0x00040000 /* with HOTSPOTREC_RUNFLAG_FORMULA */
/* Where the item interface leaves a hotspot's action data: this many bytes into the
 * session's text buffer, its length in the buffer's length word. */
#define HOTSPOT_ACTION_DATA_OFFSET 16

/* A hotspot of a type (1 popup or computed text, 2 action, 3 button, 14 subform, 19
 * embedded view, 22 mouse-over popup, 24 file upload, 28 embedded control, 34 embedded
 * element) and run flags (0x10 formula, 0x100 script, 0x200000 JavaScript, 0x40000
 * computed text), around the label (length 0: up to its NUL), with the action data the
 * item interface left in the session. Properties: Target=, HotspotHTML (anywhere), UNID=,
 * VIEWID=, REPID=, Sign=, ButtonWidth=, Width=, ButtonWrap=, ButtonFit=, TextFont=,
 * CommonJavaScript=, Height=, Scrollbars=, Sub1Font=, Sub2Font=, HideActionBar= and the
 * Hotspot HTML attribute keys. The unused value is kept for callers. Stops at a failing
 * embedded-view reference, target, embedded element, note-reference element or view
 * record; otherwise the status of the last record. */
STATUS GenerateHotspot(WORD type, DWORD runFlags, const char *label, WORD labelLength, const char *properties,
                       WORD unused, chunk_context *context);
/* A file hotspot: attaches the file at path to the writer's note as storedName (unless
 * AlreadyAttached=Yes) and writes the hotspot that opens it, shown by the built-in icon
 * with the caption " - name" (name: displayName, else the path's last part), or by the
 * graphic of UseGraphic= converted by an import filter; UseText= adds a text. Sign=Yes
 * signs the hotspot data. The status of attaching, of a failing graphic import (the
 * chunk's error detail then 20014), else of the closing END. */
STATUS GenerateFileHotspot(const char *path, const char *storedName, const char *displayName, DWORD unused,
                           const char *properties, chunk_context *context);
/* A picture held outside the body: kind 2 a URL, any other an attachment name. Properties:
 * WrapText=, LoadType=, ImageWidth=, ImageHeight=, AltText=, Caption=, CaptionPosition=,
 * CaptionFont=, the ImageHTML attribute keys and the border keys. The status of the
 * closing END. */
STATUS GenerateStorageLink(WORD kind, const char *reference, const char *properties, chunk_context *context);

/* ---- Resources and fields ---- */

/* An image by reference: a picture (background 0) or a cell or layer background
 * (background 1) naming a design element of a type and class (3 and 19: an image
 * resource, whose name is taken up to its last '?' or else its last '!'). width and
 * height (0: none), alt text, alignment ("left", "right", ...), hspace, vspace and border
 * width are the caller's (NULL: none). Properties: FilePath=, ReplicaID=,
 * BackgroundStorage=, Repeat=, MakeInLine=, ImageType=, ImageWidth=, GraphicWidth=,
 * ImageHeight=, GraphicHeight=, AltText=, WrapText=, Caption=, CaptionPosition=,
 * CaptionFont=, the border keys and the ImageHTML attribute keys. MakeInLine=Yes copies
 * the image's own records through gGeneratorHooks.append_chunk. 0, or the first failing
 * status (the records after it are still written). */
STATUS GenerateResource(WORD type, WORD resourceClass, const char *name, const char *properties, DWORD background,
                        chunk_context *context, WORD width, WORD height, const char *altText, const char *alignment,
                        const char *hspace, const char *vspace, const char *border);
/* The form field the field action prepared in the chunk's field record buffers, with its
 * event scripts (the chunk's event strings "LS:Entering:...",
 * "LS:Exiting:...", "JavaScript:<event>:..."). name (NULL: the record's own, at
 * most 63 characters); font (NULL: the record's; else the item's current font changed by
 * a non-empty font text); with frame the field goes between BEGIN and END records and an
 * empty text follows. Unless mode is "Modify" the name is made unique among the note's
 * items ("Raw" keeps it), listed in "$Fields" and given an empty placeholder item. 0,
 * 1028 without prepared field records, or the status of the first write that fails (the
 * generator stops there). */
STATUS GenerateField(const char *name, const char *font, DWORD frame, const char *mode, chunk_context *context);

/* ---- Layers and tables ---- */

/* A positioned layer with its text: z-index layerId; position text "top;left;width;height"
 * (each may be empty); properties Scheme= / position=, top=, left=, bottom=, right=,
 * width=, height=, the Layer HTML attribute keys, BackgroundImage= / background-image=,
 * BackgroundColor= / background-color=, BackgroundServer=, BackgroundFilePath=,
 * BackgroundReplica=, TempOption=, BackgroundRepeat=, Text=, TextFont=. The paragraph
 * string the action parsed into the context applies to the layer's paragraph; a pending
 * hide-when formula goes with it. 0, or the first failing status (the records after it are
 * still written). */
STATUS GenerateLayer(WORD layerId, chunk_context *context, const char *properties, const char *position);

/* Process-wide switches the item interface sets around a table append: the pending
 * hide-when formula applies to the table's paragraph definitions; column widths are also
 * given as fractions of the table width. */
extern DWORD global_hideformula_table;
extern DWORD global_adjustable_table;

/* Most columns a generated table has: the session's column table and the writer's column
 * cache hold this many. */
#define TABLE_MAX_COLUMNS 64
/* Status of a table with more columns. */
#define TABLE_STATUS_TOO_WIDE 1028

/* A table of columns x rows from the context's property string (str1) and the session's
 * column table (widths, cell property strings and fixed-width marks of the writer's
 * current level): margins, pre-table records, table begin, cells with their paragraph
 * definitions and contents, timer, end and the paragraph after it. 1028 for more than 64
 * columns (nothing written), 263 when the work block cannot be had, else the first
 * failing status (the table stops there) or the status of the last record. */
STATUS GenerateTable(WORD columns, WORD rows, chunk_context *context);

/* What the generators need of later subsystems. An entry left NULL: that step is left out. */
struct generator_hooks {
    /* Appends at the output position the records of the source the context's action
     * selects (the image resource of an in-line resource); base: the paragraph-definition
     * base (0: do not renumber). */
    STATUS (*append_chunk)(TavixRTChunk *chunk, chunk_context *context, WORD base);
};
extern generator_hooks gGeneratorHooks;

#endif
