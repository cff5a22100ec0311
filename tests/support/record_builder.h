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
    // 0xFF68: the begin (flags 1) or end (flags 2) marker of a large paragraph.
    RecordBuilder &LargeParagraph(bool begin);
    // 0xFFC3: a text effect that replaces the font of the next run.
    RecordBuilder &TextEffect(FONTID font);
    // 0xA6: a named paragraph style.
    RecordBuilder &StyleName(WORD pabId, std::string_view name);
    // 0xFFCC / 0xFFCD: the bounds of passthrough HTML.
    RecordBuilder &HtmlBegin();
    RecordBuilder &HtmlEnd();
    // 0x62: data flags of an element type with one flag word.
    RecordBuilder &DataFlags(WORD elementType, DWORD flags);
    // 0xFF7A: id, class, style, title, other attributes and name of the next element.
    RecordBuilder &IdName(std::string_view id, std::string_view cls = {}, std::string_view style = {},
                          std::string_view title = {}, std::string_view other = {}, std::string_view name = {});

    // ---- Tables (nested tables pass the nested signatures 0xCF, 0xD0, 0xD1) ----
    RecordBuilder &TableBegin(WORD leftMargin = 1440, WORD flags = CDTABLE_V4_BORDERS,
                              WORD signature = SIG_CD_TABLEBEGIN);
    // A cell spanning [left, right) in twips with single borders all round.
    RecordBuilder &TableCell(BYTE row, BYTE column, WORD left, WORD right, WORD signature = SIG_CD_TABLECELL);
    // The same over rowSpan rows and columnSpan columns, with more cell flags (a placeholder
    // that a span covers has CDTABLECELL_MERGED_LEFT or CDTABLECELL_MERGED_ABOVE).
    RecordBuilder &SpanCell(BYTE row, BYTE column, WORD left, WORD right, BYTE rowSpan, BYTE columnSpan,
                            BYTE flags = 0, WORD signature = SIG_CD_TABLECELL);
    RecordBuilder &TableEnd(WORD signature = SIG_CD_TABLEEND);
    // 0xFFFB: the pre-table record of a tabbed, captioned or animated table, with its name.
    RecordBuilder &PreTableBegin(BYTE rows, BYTE columns, BYTE viewerType, DWORD flags = 0, std::string_view name = {});
    // 0xFFE3: a tab label (flags 2) or row name (flags 1).
    RecordBuilder &TableLabel(std::string_view label, WORD flags = 2);

    // ---- Links and hotspots ----
    // 0xFF92: the NOTELINK, then popup, hint and (when not empty) anchor, each NUL-ended.
    RecordBuilder &DocLink(const NOTELINK &link, std::string_view popup, std::string_view hint = {},
                           std::string_view anchor = {});
    // 0xFF91: index into $Links, then comment, hint and anchor as above.
    RecordBuilder &Link(WORD linkId, std::string_view comment, std::string_view hint = {},
                        std::string_view anchor = {});
    RecordBuilder &HotspotBegin(WORD signature, WORD type, DWORD flags, std::string_view data = {});
    RecordBuilder &HotspotEnd(WORD signature = SIG_CD_V4HOTSPOTEND);
    // A file hotspot for the attachment stored as `name`: the begin record naming it as
    // stored and as shown (each NUL-ended), the name as its text, and the end record.
    RecordBuilder &FileHotspot(std::string_view name);
    // 0xFFAC: a section title bar (a colour word when flags carry 0x04000000, then the
    // title followed by its NUL).
    RecordBuilder &Bar(std::string_view title, DWORD flags = 0, FONTID font = FONT_DEFAULT);
    // 0xFFCB: a named anchor.
    RecordBuilder &Anchor(std::string_view name);
    // 0xFFC9: a horizontal rule of width by height twips in a palette colour, with its flags.
    RecordBuilder &HorizontalRule(WORD width, WORD height, WORD color = 0, DWORD flags = 0);
    // 0xFFAB: a button with its label.
    RecordBuilder &Button(std::string_view label, WORD width = 1440);
    // 0xFF8A: a field with its name (no formulas, description or text values).
    RecordBuilder &Field(std::string_view name, WORD dataType = TYPE_TEXT, WORD flags = 0);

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
    // A picture that only names a shared image resource: a graphic (0x99) and the
    // resource record (0xFFF6) naming it.
    RecordBuilder &SharedImage(std::string_view name);
    // A picture whose data is missing: a graphic (0x99) and an image header (0x7D) that
    // announces 400 bytes in one segment, which does not follow.
    RecordBuilder &ImageWithoutData(WORD imageType = CDIMAGETYPE_GIF);
    // 0xFFCA alternate text and 0xFF76 caption of the picture they follow.
    RecordBuilder &AltText(std::string_view text);
    RecordBuilder &Caption(std::string_view text, BYTE position = 0);
    // A file resource's "$FileData": a file header announcing `announced` bytes, then the
    // content in segments of at most `segment` bytes.
    RecordBuilder &FileData(std::string_view content, DWORD announced, size_t segment = 8000);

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
// Two collapsible sections, the second inside the first with a one-cell table ("In the
// inner section"), then an empty third: the nesting of mail bodies that readers have lost
// parts of. The first paragraph definition of the body (id 1) must be defined.
void AppendNestedSections(RecordBuilder &b);

}  // namespace zvtest
