/* Internal to the record generators: the item and font of a chunk operation, record images
 * built in a byte vector, and the records that several generators share. */
#ifndef ZV_TOOLKIT_RECORDS_GENERATOR_SUPPORT_H
#define ZV_TOOLKIT_RECORDS_GENERATOR_SUPPORT_H

#include <string>
#include <string_view>
#include <vector>

#include "toolkit/chunk/chunk_context.h"
#include "toolkit/records/record_generators.h"
#include "toolkit/records/writer_rules.h"

namespace zvgen {

using Record = std::vector<BYTE>;

/* Keeps the first failing status of a run of writes that goes on after a failure. */
struct FirstFailure {
    STATUS status = 0;
    STATUS operator()(STATUS s) {
        if (!status) status = s;
        return s;
    }
};

/* The item the operation works on (its chunk's, else its writer's). */
TavixRTItem *ContextItem(const chunk_context *context);
/* The item's 8-byte text record template, or NULL. */
const BYTE *ItemTemplate(const chunk_context *context);

/* A record image of `size` zero bytes with a word-form header (signature and length). */
Record WordRecord(WORD signature, size_t size);
/* Hands a record image to the writer under its own signature and length. */
STATUS Write(Record &record, WORD signature, writer_context *writer);
inline void Append(Record &record, std::string_view bytes) { record.insert(record.end(), bytes.begin(), bytes.end()); }

/* A hotspot begin (0xFFA9, 0xFFAD, 0xFF7E) of a type and flags with its data. */
STATUS WriteHotspotBegin(WORD signature, WORD type, DWORD flags, std::string_view data, WORD dataLength,
                         writer_context *writer);
/* The two-byte hotspot end record (0xAE). */
STATUS WriteHotspotEnd(writer_context *writer);
/* A resource reference (0xFFF6) to a URL. */
STATUS WriteUrlResource(std::string_view url, writer_context *writer);
/* A resource reference (0xFFF6) to a note link: hint, popup, the NOTELINK, anchor. */
STATUS WriteNoteLinkResource(const NOTELINK &link, std::string_view hint, std::string_view popup,
                             std::string_view anchor, writer_context *writer);
/* A CDLINKEXPORT2 (0xFF92): the NOTELINK, popup, hint and (when not empty) anchor. */
STATUS WriteLinkExport(const NOTELINK &link, std::string_view popup, std::string_view hint, std::string_view anchor,
                       writer_context *writer);

/* The item's template font changed by a font text (parsed into the context's font pair,
 * then applied to the FONTID), into templ. The override's RGB colour (0 for none) and its
 * colour flags are left in the session. 0 or the parser's status. */
STATUS FontFromText(chunk_context *context, const char *fontText, BYTE templ[8]);
/* The item's template font changed by the context's current font pair. */
void FontFromContext(chunk_context *context, BYTE templ[8]);
/* A text record in a font; with colour set the run is bracketed with its colour record. */
STATUS WriteTextRun(chunk_context *context, std::string_view text, const BYTE templ[8], bool colour);
/* Applies a font text to a font id through the context's font pair, clearing the session's
 * pending RGB colour first; a text that does not parse leaves the id. The override's RGB
 * colour (0 for none) goes to *rgb when given. 0 or the parser's status. */
STATUS ApplyFontText(chunk_context *context, const char *fontText, FONTID *font, DWORD *rgb = nullptr);

/* The note the operation writes into (the writer's, else its item's), or 0. */
NOTEHANDLE ContextNote(const chunk_context *context);
/* A hotspot begin image (16 fixed bytes and its data) of a type and flags. */
Record HotspotBeginRecord(WORD signature, WORD type, DWORD flags, std::string_view data, WORD dataLength);
/* Signs a hotspot begin's data (NSFHotSpotSign on the note's database): the 16-bit
 * signature length and the signature go behind the data, flag 0x10000 is set. A failing
 * signature leaves the record unsigned and is returned. */
STATUS SignHotspotBegin(chunk_context *context, Record &begin);

/* ---- Record images of any header form ---- */

/* A record image of `size` zero bytes with the header of the form its signature is
 * written in (native: the long form's 8 bytes). */
Record NewRecord(WORD signature, size_t size);
/* Pads the image to even length with a zero byte, sets its header's length and hands it
 * to the writer. 257 when the length does not fit the header form. */
STATUS WriteEven(Record &record, WORD signature, writer_context *writer);

/* An IDNAME-layout record (0xFF7A, 0xFF7B) filled from the prefixed HTML attribute keys
 * of the properties (ApplyPropertiesToIDNAMERecord), written when they gave something. */
STATUS WriteHtmlIdName(ZADLsiSession *session, WORD signature, const char *prefix, const char *properties,
                       writer_context *writer);

/* ---- Identities read from text ---- */

/* Up to 8 hexadecimal digits; reading stops at the first other character. */
DWORD Hex8(const char *text);
/* A 32-digit UNID text: its four 8-digit groups are the second, first, fourth and third
 * words. false (unid untouched) unless the text has exactly 32 characters. */
bool ReadUnid(const char *text, UNID *unid);
/* A 16-digit replica id: the first eight digits are its second word, the last eight its
 * first. false (id untouched) unless the text has exactly 16 characters. */
bool ReadReplicaId(const char *text, TIMEDATE *id);

/* ---- Paragraphs ---- */

/* An empty paragraph record (0x81). */
STATUS WriteParagraph(writer_context *writer);
/* A paragraph reference to id, which also becomes the writer's current reference. */
STATUS WriteReference(writer_context *writer, WORD id);
/* A reference to the writer's current reference id. */
STATUS WriteCurrentReference(writer_context *writer);
/* The highest paragraph-definition id the operation knows: the loaded records', the
 * context's last id and the writer's last id; context->last_pab_id is raised to it. */
WORD HighestPabId(chunk_context *context);
/* The writer's current definition as the start of a new one: signature set, length at
 * least `minimum` (72, 84 or 92). */
_CDPABDEFEXT CurrentDefinition(const chunk_context *context, WORD minimum);
STATUS WriteDefinition(const _CDPABDEFEXT &definition, writer_context *writer);
/* The compiled hide-when formula pending in the session for the records written next
 * (empty when none). */
std::string_view PendingHideFormula(const chunk_context *context);
/* The hide-when formula record (0xFFBB) of a definition; records the id in the context. */
STATUS WriteHideFormula(chunk_context *context, WORD id, std::string_view formula);

/* ---- Tables ---- */

/* A cell's borders: the 2-bit-per-side byte (top 0x30, bottom 0xC0, left 0x03, right
 * 0x0C) and the 4-bit-per-side word (top 0x0F00, bottom 0xF000, left 0x000F, right
 * 0x00F0). */
struct CellBorders {
    BYTE byte = 0x55;
    WORD word = 0x1111;
};
/* Applies a "CellBorder=" value to borders: up to four characters for top, bottom, left
 * and right; a digit is a width, S single (1), D double (2), N none (0), anything else
 * (and a missing first character) none; a missing later character repeats the one
 * before. A width above 2 keeps the byte's bits of that side. */
void ApplyCellBorder(const char *value, CellBorders *borders);
/* The left margin and width of a table from "TableMarginLeft=" (inches, default 1),
 * "TableMarginRight=" (inches from the page's left edge, default 8.5) and
 * "TableWidth=FIT_TO_WINDOW" (0.75 in and 8 in), in twips. */
void TableExtent(const char *properties, LONG *left, LONG *width);

/* ---- Sizes ---- */

/* Inches from a property value within [minimum, maximum] as twips (cut to a whole
 * number); a value outside posts the message of that limit. */
WORD InchesToTwipsWithin(const char *value, double minimum, double maximum, const char *belowMessage,
                         const char *aboveMessage);

}  // namespace zvgen

#endif
