// MIME part items as the platform keeps Internet mail in a note: one item of type MIME
// part per part, all under the body's name; each value holds the part header structure,
// then the boundary text, the headers text and the body. A body kept in an attachment is
// the attachment's name (flag MIME_PART_BODY_IN_DBOBJECT).
#pragma once

#include <string_view>

#include "zvp/ods.h"
#include "zvp/types.h"

// Item flags of MIME part items (the platform's sign and seal flags).
#define MIME_PART_ITEM_FLAGS (ITEM_SIGN | ITEM_SEAL)
// Largest value a part item is built in: the part header and its texts.
constexpr size_t MIME_PART_BUFFER_SIZE = 65406;

// One stored part, its texts pointing into the value they were read from.
struct mime_part_view {
    MIME_PART header;           // native form
    std::string_view boundary;
    std::string_view headers;
    std::string_view body;      // the byte count less headers and boundary, within the value
};

// Reads a value as the item calls give it (type word first). False when it is not a MIME
// part or too short for its header; lengths that pass the value's end are cut to it.
bool ReadMimePartValue(const BYTE *value, DWORD valueLength, mime_part_view *part);

// Appends one MIME part item named itemName (flags MIME_PART_ITEM_FLAGS) after the items
// of that name: version 2, the given flags and part type, then the three texts. A value
// that would not fit MIME_PART_BUFFER_SIZE is refused with ERR_ITEM_TOO_LARGE and nothing
// is appended. The platform's status.
STATUS AppendMimePartItem(NOTEHANDLE note, const char *itemName, DWORD flags, BYTE partType,
                          std::string_view boundary, std::string_view headers, std::string_view body);

// The same for a value laid out in place: `value` holds the room of the part header
// structure (ODSLength(ODS_MIME_PART) bytes, written here), then the boundary, headers
// and body texts of the given lengths.
STATUS AppendMimePartValue(NOTEHANDLE note, const char *itemName, DWORD flags, BYTE partType, BYTE *value,
                           DWORD boundaryLength, DWORD headersLength, DWORD bodyLength);
