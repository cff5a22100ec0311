// The text part of a MIME body decoded for the HTML import: the first body part of the
// wanted content type among the note's MIME part items, transfer-decoded
// (quoted-printable, Base64, binary, 7/8-bit), plain text given HTML line breaks, UTF-8
// kept whole, stray high bytes written as HTML entities, other character sets translated
// into UTF-8 (through ICU for a charset the platform's table does not name, else by the
// platform). The part's charset travels to the import in replacementproperties.
#pragma once

#include <string>
#include <string_view>

#include "zvp/types.h"

// Size of replacementproperties, NUL included.
#define REPLACEMENT_PROPERTIES_SIZE 132

ZVP_BEGIN_DECLS

// Import properties of the last decoded part: "Charset='name'" when the part named its
// charset ("Charset='utf-8'" when its text was translated into UTF-8 here), else empty.
// One per process: decoding and the import that reads it run one at a time.
extern char replacementproperties[REPLACEMENT_PROPERTIES_SIZE];

// Decodes the first body part of contentType among the items named itemName ("text/html"
// falls back to "text/plain"). *text receives a new[] block (release with delete[]),
// NUL-terminated, that may hold NUL bytes standing for dropped line ends; *length its
// length without the NUL. Returns 0 (also with nothing written when the note has no such
// item), 1028 when the first item is no MIME part or no part of the type exists, 546 when
// every part failed otherwise, or the status of stepping through the items. `unused` is
// not read.
STATUS ExtractMimePart(NOTEHANDLE note, const char *itemName, const char *contentType, char **text, DWORD *length,
                       void *unused);

// The first text/plain body part among the items named itemName as rich text takes plain
// text: transfer-decoded, a leading byte-order mark dropped, each line end (CR LF, CR or
// LF) a NUL (a line break of rich text), tabs kept, no markup, and its text translated
// from the part's character set (UTF-8 when it names none, or ASCII) into LMBCS. *text
// and *length and the statuses as ExtractMimePart; 257 when the character set cannot be
// loaded.
STATUS ExtractMimeTextPart(NOTEHANDLE note, const char *itemName, char **text, DWORD *length);

// Decodes one part item (value: type word first). 0 with *text set; 1028 when it is no
// body part of contentType (NULL or empty: any); 263 out of memory; 257 when its charset
// cannot be loaded. A body kept in an attachment is read from it, and the attachment stays.
STATUS ExtractMIMEPart_OneItem(NOTEHANDLE note, BLOCKID item, BLOCKID value, DWORD valueLength,
                               const char *contentType, char **text, DWORD *length);

// Whether a part's text holds nothing but blanks, line ends and NUL bytes: such an HTML
// part gives way to the plain-text part, in the conversion to rich text and in the HTML
// export alike.
BOOL MimeTextIsBlank(const char *text, DWORD length);

ZVP_END_DECLS

// The set an HTML part whose headers name none is in, as its <meta> declares it: the name,
// for bytes that are no UTF-8 (or seven-bit text switching sets by ISO-2022 escapes, when the
// declared set is of that kind) in a set that is read here; empty when the bytes are read as
// UTF-8, as a part without a charset is.
std::string DeclaredInMeta(std::string_view bytes);
