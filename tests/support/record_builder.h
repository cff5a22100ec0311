// Builds rich text for tests: lists of CD records in native form and the canonical item
// values that hold them, from the layer's layout table (zvp/odslayout.h) and nothing of
// the product's own record generators.
//
//   zvtest::RecordBuilder b;
//   b.PabDefinition(1).PabReference(1).Text("Hello").Paragraph();
//   auto items = b.Items();           // values: type word 1, canonical records, padded
//   const auto &native = b.Records(); // the same records in native form
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "zvp/ods.h"

namespace zvtest {

using Bytes = std::vector<unsigned char>;

// One record in native form, header included; data.size() is its length (odd stays odd).
struct NativeRecord {
    WORD signature;  // as walks report it: 0xFFxx, or 0x00xx for byte and long forms
    Bytes data;
};

// Canonical form of a native record: the fixed part field by field from the layout
// table (the long header loses its 2 pad bytes and its length shrinks by 2), the rest
// as it stands. Not padded.
Bytes ToCanonical(const NativeRecord &record);

class RecordBuilder {
public:
    // Any record: its native fixed part (header filled in here, in the form the signature
    // is written in) followed by `tail`. Throws std::invalid_argument when the length
    // does not fit the header form.
    RecordBuilder &Add(WORD signature, const void *fixed, size_t fixedSize, const void *tail = nullptr,
                       size_t tailSize = 0);
    template <class T>
    RecordBuilder &Add(WORD signature, const T &fixed, std::string_view tail = {}) {
        return Add(signature, &fixed, sizeof fixed, tail.data(), tail.size());
    }

    // ---- Paragraphs and text ----
    RecordBuilder &Paragraph();
    // A definition of `length` bytes (72, 84 or 92) from the whole extended form.
    RecordBuilder &PabDefinition(const CDPABDEFEXT &pab, WORD length = CDPABDEFINITION_SIZE);
    // A plain 72-byte definition: left margin 1 inch, no tabs.
    RecordBuilder &PabDefinition(WORD pabId, WORD justify = JUSTIFY_LEFT);
    RecordBuilder &PabReference(WORD pabId);
    RecordBuilder &Text(std::string_view text, FONTID font = FONT_DEFAULT, WORD signature = SIG_CD_TEXT);
    // A colour record (0xD2 text, 0x72 background, 0xD3 cell): red, green, blue.
    RecordBuilder &Color(BYTE red, BYTE green, BYTE blue, WORD signature = SIG_CD_COLOR,
                         WORD flags = COLOR_VALUE_FLAGS_ISRGB);
    RecordBuilder &Begin(WORD construct, WORD version = 0);
    RecordBuilder &End(WORD construct, WORD version = 0);

    // ---- Tables ----
    RecordBuilder &TableBegin(WORD leftMargin = 1440, WORD flags = CDTABLE_V4_BORDERS);
    // A cell spanning [left, right) in twips with single borders all round.
    RecordBuilder &TableCell(BYTE row, BYTE column, WORD left, WORD right);
    RecordBuilder &TableEnd();

    // ---- Links and hotspots ----
    // 0xFF92: the NOTELINK, then popup, hint and (when not empty) anchor, each NUL-ended.
    RecordBuilder &DocLink(const NOTELINK &link, std::string_view popup, std::string_view hint = {},
                           std::string_view anchor = {});
    // 0xFF91: index into $Links, then comment, hint and anchor as above.
    RecordBuilder &Link(WORD linkId, std::string_view comment, std::string_view hint = {},
                        std::string_view anchor = {});
    RecordBuilder &HotspotBegin(WORD signature, WORD type, DWORD flags, std::string_view data = {});
    RecordBuilder &HotspotEnd(WORD signature = SIG_CD_V4HOTSPOTEND);

    // ---- Pictures ----
    // BEGIN(0x99, 1), graphic, image header and segments of at most `segmentData` bytes,
    // END(0x99, 1).
    RecordBuilder &Image(const Bytes &file, WORD width, WORD height, WORD imageType = CDIMAGETYPE_GIF,
                         size_t segmentData = CD_SEGMENT_DATA_MAX);

    // A stored bitmap in the layer's pixel layout (zvp/bitmap.h): header (0x95), colour
    // table (0x97, 8 bits per pixel only: palette holds R, G, B per entry), a pattern
    // table (0x98), then segments (0x96) of rowsPerSegment rows each padded to even.
    // pixels: width * height colour indices (8 bits) or R, G, B bytes (24 bits).
    RecordBuilder &Bitmap(WORD width, WORD height, WORD bitsPerPixel, const Bytes &pixels, const Bytes &palette = {},
                          WORD rowsPerSegment = 4);

    const std::vector<NativeRecord> &Records() const { return records_; }
    // Every record in canonical form, each padded to even length (no type word).
    Bytes Canonical() const;
    // Item values (type word TYPE_COMPOSITE, then records, each padded to even), split
    // between records so that no value passes maxValueSize bytes (a record too long for
    // that gets a value of its own).
    std::vector<Bytes> Items(size_t maxValueSize = 65406) const;

private:
    std::vector<NativeRecord> records_;
};

// $Fonts value: type word 1, one font table record (0xFF8B) with these faces, padded.
Bytes FontTableValue(const std::vector<CDFACE> &faces);
// A font table face.
CDFACE Face(BYTE id, BYTE family, std::string_view name);
// $Links value: type word 7, count, the NOTELINKs (canonical).
Bytes NoteLinkListValue(const std::vector<NOTELINK> &links);
// A NOTELINK whose parts are made from three seeds (distinct seeds, distinct links).
NOTELINK MakeNoteLink(DWORD replica, DWORD view, DWORD note);
// A 1 x 1 GIF file.
const Bytes &TinyGif();

}  // namespace zvtest
