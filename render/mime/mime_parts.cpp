// Reading and writing the value of one MIME part item.
#include "render/mime/mime_parts.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "zvp/item.h"
#include "zvp/status.h"

// Converts between a stored part value and its pieces. Reading checks the type word, decodes the
// header into native form and cuts the three texts out as views, so the caller's value must
// outlive the result. Writing goes through AppendMimePartValue: AppendMimePartItem only copies
// separate texts behind room for the header and hands the buffer on. A value read starts with the
// type word, whereas a buffer being written starts at the header.
bool ReadMimePartValue(const BYTE *value, DWORD valueLength, mime_part_view *part) {
    const size_t headerSize = ODSLength(ODS_MIME_PART);
    if (!value || !part || headerSize == 0 || valueLength < 2 + headerSize) return false;
    if ((value[0] | value[1] << 8) != TYPE_MIME_PART) return false;
    void *at = const_cast<BYTE *>(value + 2);
    if (ODSReadMemory(&at, ODS_MIME_PART, &part->header, 1) != NOERROR) return false;

    // The counts come from the stored value: a damaged one may claim more than it holds.
    const char *text = reinterpret_cast<const char *>(value + 2 + headerSize);
    const size_t available = valueLength - 2 - headerSize;
    // Each length is cut to what the texts before it leave, so none of the subtractions from
    // available can go below zero.
    const size_t boundaryLength = std::min<size_t>(part->header.BoundaryLen, available);
    const size_t headersLength = std::min<size_t>(part->header.HeadersLen, available - boundaryLength);
    // With ByteCount 500, BoundaryLen 40 and HeadersLen 100 the body is 360 bytes; with ByteCount
    // 100 it is 0, where a plain subtraction would turn negative and become a huge size_t.
    const size_t declaredBody =
        part->header.ByteCount > part->header.BoundaryLen + part->header.HeadersLen
            ? part->header.ByteCount - part->header.BoundaryLen - part->header.HeadersLen
            : 0;
    const size_t bodyLength = std::min(declaredBody, available - boundaryLength - headersLength);
    part->boundary = std::string_view(text, boundaryLength);
    part->headers = std::string_view(text + boundaryLength, headersLength);
    part->body = std::string_view(text + boundaryLength + headersLength, bodyLength);
    return true;
}

STATUS AppendMimePartItem(NOTEHANDLE note, const char *itemName, DWORD flags, BYTE partType,
                          std::string_view boundary, std::string_view headers, std::string_view body) {
    const size_t headerSize = ODSLength(ODS_MIME_PART);
    if (headerSize + boundary.size() + headers.size() + body.size() > MIME_PART_BUFFER_SIZE)
        return ERR_ITEM_TOO_LARGE;
    // The zero bytes only reserve the header's place; AppendMimePartValue overwrites them.
    std::string value(headerSize, '\0');
    value.append(boundary).append(headers).append(body);
    return AppendMimePartValue(note, itemName, flags, partType, reinterpret_cast<BYTE *>(value.data()),
                               static_cast<DWORD>(boundary.size()), static_cast<DWORD>(headers.size()),
                               static_cast<DWORD>(body.size()));
}

STATUS AppendMimePartValue(NOTEHANDLE note, const char *itemName, DWORD flags, BYTE partType, BYTE *value,
                           DWORD boundaryLength, DWORD headersLength, DWORD bodyLength) {
    if (!itemName || !value) return ERR_BAD_ARGUMENT;
    const size_t headerSize = ODSLength(ODS_MIME_PART);
    // Summed as size_t, so that large DWORD lengths do not wrap before the limit check.
    const size_t texts = size_t{boundaryLength} + headersLength + bodyLength;
    if (headerSize + texts > MIME_PART_BUFFER_SIZE) return ERR_ITEM_TOO_LARGE;

    MIME_PART part{};
    part.Version = 2;
    part.Flags = flags;
    part.PartType = partType;
    // The limit check above keeps these lengths within a WORD.
    part.ByteCount = static_cast<WORD>(texts);
    part.BoundaryLen = static_cast<WORD>(boundaryLength);
    part.HeadersLen = static_cast<WORD>(headersLength);
    void *at = value;
    ODSWriteMemory(&at, ODS_MIME_PART, &part, 1);
    // The type is passed separately, so the length leaves out the type word.
    return NSFItemAppend(note, MIME_PART_ITEM_FLAGS, itemName, static_cast<WORD>(strnlen(itemName, MAXITEMNAME)),
                         TYPE_MIME_PART, value, static_cast<DWORD>(headerSize + texts));
}
