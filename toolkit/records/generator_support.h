/* Internal to the record generators: the item and font of a chunk operation, record images
 * built in a byte vector, and the records that several generators share. */
#ifndef ZV_TOOLKIT_RECORDS_GENERATOR_SUPPORT_H
#define ZV_TOOLKIT_RECORDS_GENERATOR_SUPPORT_H

#include <string_view>
#include <vector>

#include "toolkit/chunk/chunk_context.h"
#include "toolkit/records/record_generators.h"
#include "toolkit/records/writer_rules.h"

namespace zvgen {

using Record = std::vector<BYTE>;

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

}  // namespace zvgen

#endif
