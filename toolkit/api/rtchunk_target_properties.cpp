// The chunk's direct readers of its target's attributes: all or one of the target's
// properties as property text, a table's attributes, one HTML attribute of a table or
// cell, the target's content as Base64, a cell's border widths, and whether a font is used.
// Each clears the session's text buffer, runs one engine action and returns the text there.
#include <cctype>
#include <cstring>
#include <string>
#include <strings.h>

#include "toolkit/api/rtchunk.h"
#include "toolkit/chunk/target_types.h"
#include "toolkit/session/properties.h"

namespace {

enum : WORD {
    kTargetProperties = 2436,
    kTableProperties = 2414,
    kHtmlValue = 2421,
    kEncodedValue = 2825,
    kCellBorder = 2407,
    kFontInUse = 2368,
};

// Limits for GetEncodedValue: 0 selects 4096, sizes above 65341 are lowered to it, and sizes under
// 128 are refused.
constexpr WORD kDefaultBlock = 4096;
constexpr WORD kLargestBlock = 65341;
constexpr WORD kSmallestBlock = 128;

// The returned pointer is the session's own buffer, so the caller must not free it and the next
// reader on the session overwrites it. Zeroing text_length matters too: GetEncodedValue reads it
// to tell whether the action produced text.
char *ClearResult(ZADLsiSession *s) {
    s->text_length = 0;
    s->text_buffer[0] = 0;
    return s->text_buffer;
}

// The attribute numbers of the HTML identity strings.
WORD AttributeNumber(const char *attribute) {
    // Position gives the number, so the order must stay: STYLE at index 3 returns 4. Case is
    // ignored, and 0 means an unknown name.
    static const char *const names[] = {"NAME", "ID", "CLASS", "STYLE", "TITLE", "OTHER"};
    for (WORD i = 0; i < 6; ++i)
        if (strcasecmp(attribute, names[i]) == 0) return static_cast<WORD>(i + 1);
    return 0;
}

}  // namespace

char *TavixRTChunk::GetTargetProperties(const char *targetType, const char *property) {
    const WORD type = LookupTargetType(targetType);
    const WORD id = LookupPropertyID(type, property);
    session->scratch1[0] = 0;
    char *text = ClearResult(session);
    AlterRichText(kTargetProperties, id, type, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // With a property named, the buffer is narrowed to that one value. It passes through scratch2
    // because it is extracted from the same buffer it then replaces; a property that is not found
    // leaves an empty string.
    if (property && *property) {
        const std::string key = std::string(property) + "=";
        if (ExtractProperty(text, key.c_str(), session->scratch2)) {
            const size_t n = strnlen(session->scratch2, ZV_SCRATCH_SIZE - 1);
            std::memcpy(text, session->scratch2, n);
            text[n] = 0;
            session->text_length = static_cast<WORD>(n);
        } else {
            ClearResult(session);
        }
    }
    return text;
}

char *TavixRTChunk::GetTableProperties(const char *property) {
    const WORD id = LookupPropertyID(TARGET_TABLE, property);
    session->scratch1[0] = 0;
    char *text = ClearResult(session);
    AlterRichText(kTableProperties, id, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    return text;
}

char *TavixRTChunk::GetHTMLValue(const char *attribute, const char *element) {
    error_detail = 0;
    char *text = ClearResult(session);
    if (!attribute) return text;
    const WORD number = AttributeNumber(attribute);
    if (!number) return text;
    // A null or unrecognised element is sent as 0 rather than refused, unlike an unknown
    // attribute, which returns before the engine runs.
    const WORD elementNumber = !element                          ? 0
                               : strcasecmp(element, "Table") == 0 ? 1
                               : strcasecmp(element, "Cell") == 0  ? 2
                                                                   : 0;
    AlterRichText(kHtmlValue, number, elementNumber, 0, 0, attribute, nullptr, nullptr, nullptr);
    return text;
}

// Unlike the other readers, this returns null instead of an empty string, both for a refused block
// size and when no text was produced.
char *TavixRTChunk::GetEncodedValue(WORD blockSize, WORD firstOption, WORD secondOption) {
    error_detail = 0;
    char *text = ClearResult(session);
    // Zero must be replaced before the minimum test, or the default would be refused: 0 becomes
    // 4096, 65535 becomes 65341, 100 returns null.
    if (blockSize == 0) blockSize = kDefaultBlock;
    if (blockSize > kLargestBlock) blockSize = kLargestBlock;
    if (blockSize < kSmallestBlock) return nullptr;
    // Only an option of exactly 1 counts as set; 2 is sent as 0.
    AlterRichText(kEncodedValue, blockSize, secondOption == 1 ? 1 : 0, firstOption == 1 ? 1 : 0, 0, nullptr,
                  nullptr, nullptr, nullptr);
    return session->text_length ? text : nullptr;
}

char *TavixRTChunk::GetCellBorder(const char *side) {
    error_detail = 0;
    char *text = ClearResult(session);
    WORD number = 0;
    // Only the first letter counts, in either case, so "left" and "L" both give 1. Null, empty or
    // other text gives 0, and the action still runs. The cast keeps toupper defined for bytes
    // above 127.
    switch (side ? std::toupper(static_cast<unsigned char>(side[0])) : 0) {
    case 'L': number = 1; break;
    case 'R': number = 2; break;
    case 'T': number = 3; break;
    case 'B': number = 4; break;
    default: break;
    }
    AlterRichText(kCellBorder, number, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    return text;
}

int TavixRTChunk::FontInUse(const char *font) {
    if (!font) return 0;
    status = 0;
    // The answer comes back in scratch1, not the text buffer. Presetting "0" keeps an earlier
    // call's leftover "1" from being read as a yes.
    std::strcpy(session->scratch1, "0");
    AlterRichText(kFontInUse, 0, 0, 0, 0, font, nullptr, nullptr, nullptr);
    return std::strcmp(session->scratch1, "1") == 0 ? 1 : 0;
}
