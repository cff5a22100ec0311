// Record builder for tests: native records assembled from the layer's structs, and their
// canonical form written field by field from the layout table.
#include "support/record_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "zvp/odslayout.h"

namespace zvtest {

namespace {

// Shifts and casts fix the order as low byte first on any host, and p needs no alignment: Put16(p,
// 0x1234) stores 34 12.
void Put16(unsigned char *p, WORD v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

// The shifts are 0, 8, 16 and 24 bits, so 0x00012345 is stored as 45 23 01 00.
void Put32(unsigned char *p, DWORD v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Reads the kind of field 0, so it relies on a layout listing its header first. A null or empty
// layout gives 0.
WORD HeaderKind(const ODSLAYOUT *layout) {
    return layout && layout->FieldCount ? layout->Fields[0].Kind : 0;
}

// Translates the form read from a record's bytes into the field kind a layout uses, so the two can
// be compared. Whatever is neither word nor long counts as the byte form.
WORD HeaderKindOfForm(BYTE form) {
    return form == CD_HEADER_WORD ? ODSF_WSIG : form == CD_HEADER_LONG ? ODSF_LSIG : ODSF_BSIG;
}

// Copies the fields of `layout` that lie wholly inside `native` (nativeSize bytes) to their
// canonical offsets in `out`; returns the native and canonical ends of what was copied.
std::pair<size_t, size_t> CopyFields(const ODSLAYOUT &layout, const unsigned char *native, size_t nativeSize,
                                     unsigned char *out, DWORD longLength) {
    // Both ends stay 0 when not even the first field fits. The size of `out` is not checked here:
    // the caller must leave room for each field that fits in `native`.
    size_t nativeEnd = 0, canonEnd = 0;
    for (WORD i = 0; i < layout.FieldCount; ++i) {
        const ODSFIELD &f = layout.Fields[i];
        // An array field counts as one piece, copied whole or not at all. Widening Count first
        // keeps the product in size_t.
        size_t nsize = static_cast<size_t>(f.Count) * f.NativeWidth;
        // Stops instead of skipping, so the copied fields form one unbroken prefix and the caller
        // can carry on from the two returned ends. This relies on fields being listed in ascending
        // offset order.
        if (f.NativeOffset + nsize > nativeSize) break;
        // The signature word is followed in the canonical form directly by the length, at offset
        // 2. The native length also counts the padding, so the caller's longLength is written
        // instead: a native length of 20 becomes 18, stored as 12 00 00 00.
        if (f.Kind == ODSF_LSIG) {
            std::memcpy(out + f.CanonicalOffset, native + f.NativeOffset, 2);
            Put32(out + f.CanonicalOffset + 2, longLength);
        } else {
            // Bytes move without swapping, so numbers come out low byte first only on a
            // little-endian host.
            std::memcpy(out + f.CanonicalOffset, native + f.NativeOffset, nsize);
        }
        nativeEnd = f.NativeOffset + nsize;
        canonEnd = f.CanonicalOffset + static_cast<size_t>(f.Count) * f.CanonicalWidth;
    }
    return {nativeEnd, canonEnd};
}

// The pad byte belongs to the stream and not to the record: a 7-byte record takes 8 bytes here
// while its header still says 7.
void AppendPadded(Bytes &out, const Bytes &record) {
    out.insert(out.end(), record.begin(), record.end());
    if (record.size() & 1) out.push_back(0);
}

// An empty text still adds its NUL, which keeps the later texts in their places: {"a", ""} gives
// 61 00 00.
Bytes NulTexts(std::initializer_list<std::string_view> texts) {
    Bytes b;
    for (std::string_view t : texts) {
        b.insert(b.end(), t.begin(), t.end());
        b.push_back(0);
    }
    return b;
}

}  // namespace

Bytes ToCanonical(const NativeRecord &record) {
    const Bytes &n = record.data;
    CDHEADERINFO h{};
    // Bytes without a readable header cannot be matched to a layout, so they are handed back
    // unchanged.
    if (!ZVPCDReadHeader(n.data(), static_cast<DWORD>(n.size()), TRUE, &h)) return n;
    const bool isLong = h.Form == CD_HEADER_LONG;
    const DWORD canonLength = isLong ? static_cast<DWORD>(n.size() - 2) : static_cast<DWORD>(n.size());
    Bytes out(canonLength, 0);
    const CDSIGNATUREINFO *info = ZVPCDSignature(h.Signature);
    // The extended layout is preferred where there is one. A record that ends earlier is still
    // handled, because CopyFields stops at the first field beyond its end.
    const ODSLAYOUT *layout = info ? (info->Extended ? info->Extended : info->Layout) : nullptr;
    size_t nativeEnd = 0, canonEnd = 0;
    // A layout applies only if it starts with the header form the record really has; with another
    // form every later offset would be shifted.
    if (layout && HeaderKind(layout) == HeaderKindOfForm(h.Form)) {
        std::tie(nativeEnd, canonEnd) = CopyFields(*layout, n.data(), n.size(), out.data(), canonLength);
    } else if (isLong) {
        // No layout: the header alone changes.
        Put16(out.data(), h.Signature);
        // Same header change as in CopyFields: the length goes straight after the signature and no
        // longer counts the padding.
        Put32(out.data() + 2, canonLength);
        nativeEnd = CD_LSIG_NATIVE_SIZE;
        canonEnd = CD_LSIG_SIZE;
    }
    // Copies the rest raw: the variable tail and any fields that did not fit. The ends must differ
    // by as much as the two lengths do. A long record of 20 bytes without a layout has ends 8 and
    // 6, so 12 bytes land in an 18-byte result. Byte and word records without a layout keep both
    // ends at 0 and are copied whole.
    std::copy(n.begin() + static_cast<std::ptrdiff_t>(nativeEnd), n.end(),
              out.begin() + static_cast<std::ptrdiff_t>(canonEnd));
    return out;
}

// Joins the fixed part and the tail, then writes the header over the first bytes, so whatever
// `fixed` held there is replaced. That lets callers leave the header of a zeroed struct blank, or
// pass a whole record with an outdated length as `fixed`.
RecordBuilder &RecordBuilder::Add(WORD signature, const void *fixed, size_t fixedSize, const void *tail,
                                  size_t tailSize) {
    NativeRecord r{signature, Bytes(fixedSize + tailSize)};
    // The size tests matter because memcpy must not be given a null pointer even for zero bytes,
    // and `tail` is null by default.
    if (fixedSize) std::memcpy(r.data.data(), fixed, fixedSize);
    if (tailSize) std::memcpy(r.data.data() + fixedSize, tail, tailSize);
    size_t length = r.data.size();
    // The range test comes first, since the cast to DWORD would wrap a larger size. The record
    // joins the list only after its header is written, so a throw leaves the builder as it was.
    if (length > 0xFFFFFFFFu || !ZVPCDWriteHeader(r.data.data(), signature, static_cast<DWORD>(length), TRUE))
        throw std::invalid_argument("record length does not fit its header form");
    records_.push_back(std::move(r));
    return *this;
}

RecordBuilder &RecordBuilder::Paragraph() { return Add(SIG_CD_PARAGRAPH, CDPARAGRAPH{}); }

RecordBuilder &RecordBuilder::PabDefinition(const CDPABDEFEXT &pab, WORD length) {
    if (length != CDPABDEFINITION_SIZE && length != CDPABDEFINITION_EXT_SIZE && length != CDPABDEFINITION_EXT2_SIZE)
        throw std::invalid_argument("paragraph definitions are 72, 84 or 92 bytes");
    // Passes an explicit length because the template overload would send the whole struct. The
    // shorter forms are its leading bytes, so fields past `length` are dropped.
    return Add(SIG_CD_PABDEFINITION, &pab, length);
}

RecordBuilder &RecordBuilder::PabDefinition(WORD pabId, WORD justify) {
    CDPABDEFEXT pab{};
    pab.PABID = pabId;
    pab.JustifyMode = justify;
    // Margins are in twips, 1440 to the inch. The first line gets the same margin, so the
    // paragraph has neither an indent nor a hanging line.
    pab.LeftMargin = 1440;
    pab.FirstLineLeftMargin = 1440;
    pab.Tab[0] = 720;  // default tab interval when there are no tab stops
    // Uses the default length of 72 bytes, so the zeroed extended fields are not written.
    return PabDefinition(pab);
}

// Nothing checks that a definition with this id was added; the test has to supply one.
RecordBuilder &RecordBuilder::PabReference(WORD pabId) {
    CDPABREFERENCE r{};
    r.PABID = pabId;
    return Add(SIG_CD_PABREFERENCE, r);
}

// No character count is stored: the text runs from the fixed part to the end of the record,
// without a NUL. A text too long for the header form of `signature` makes Add throw.
RecordBuilder &RecordBuilder::Text(std::string_view text, FONTID font, WORD signature) {
    CDTEXT t{};
    t.FontID = font;
    return Add(signature, t, text);
}

RecordBuilder &RecordBuilder::Color(BYTE red, BYTE green, BYTE blue, WORD signature, WORD flags) {
    CDCOLOR c{};
    c.Color.Flags = flags;
    c.Color.Component1 = red;
    c.Color.Component2 = green;
    c.Color.Component3 = blue;
    return Add(signature, c);
}

// `construct` goes into the body of the record, while the header carries SIG_CD_BEGIN. The
// matching End must be given the same construct and version; the builder does not check the
// pairing.
RecordBuilder &RecordBuilder::Begin(WORD construct, WORD version) {
    CDBEGIN b{};
    b.Version = version;
    b.Signature = construct;
    return Add(SIG_CD_BEGIN, b);
}

RecordBuilder &RecordBuilder::End(WORD construct, WORD version) {
    CDEND e{};
    e.Version = version;
    e.Signature = construct;
    return Add(SIG_CD_END, e);
}

RecordBuilder &RecordBuilder::LargeParagraph(bool begin) {
    CDLARGEPARAGRAPH l{};
    l.Flags = begin ? 1 : 2;
    return Add(SIG_CD_LARGEPARAGRAPH, l);
}

RecordBuilder &RecordBuilder::TextEffect(FONTID font) {
    CDTEXTEFFECT e{};
    e.FontID = font;
    return Add(SIG_CD_TEXTEFFECT, e);
}

RecordBuilder &RecordBuilder::StyleName(WORD pabId, std::string_view name) {
    CDSTYLENAME n{};
    n.PABID = pabId;
    // Longer names are cut to leave the last byte alone, and the zeroed struct supplies the
    // terminating NUL.
    std::memcpy(n.StyleName, name.data(), std::min(name.size(), sizeof n.StyleName - 1));
    return Add(SIG_CD_STYLENAME, n);
}

RecordBuilder &RecordBuilder::HtmlBegin() { return Add(SIG_CD_HTMLBEGIN, CDHTMLBEGIN{}); }
RecordBuilder &RecordBuilder::HtmlEnd() { return Add(SIG_CD_HTMLEND, CDHTMLEND{}); }

RecordBuilder &RecordBuilder::DataFlags(WORD elementType, DWORD flags) {
    CDDATAFLAGS d{};
    // Must agree with the tail, which holds exactly one flag word.
    d.Count = 1;
    d.ElementType = elementType;
    return Add(SIG_CD_DATAFLAGS, &d, sizeof d, &flags, sizeof flags);
}

RecordBuilder &RecordBuilder::IdName(std::string_view id, std::string_view cls, std::string_view style,
                                     std::string_view title, std::string_view other, std::string_view name) {
    CDIDNAME r{};
    r.IdLength = static_cast<WORD>(id.size());
    r.ClassLength = static_cast<WORD>(cls.size());
    r.StyleLength = static_cast<WORD>(style.size());
    r.TitleLength = static_cast<WORD>(title.size());
    r.OtherLength = static_cast<WORD>(other.size());
    r.NameLength = static_cast<WORD>(name.size());
    std::string tail;
    // The order must be that of the length fields above, because the texts are joined without
    // separators and only the lengths tell them apart: id "ab" and class "c" give lengths 2 and 1
    // and the tail "abc".
    for (std::string_view t : {id, cls, style, title, other, name}) tail.append(t);
    return Add(SIG_CD_IDNAME, r, tail);
}

RecordBuilder &RecordBuilder::TableBegin(WORD leftMargin, WORD flags, WORD signature) {
    CDTABLEBEGIN t{};
    t.LeftMargin = leftMargin;
    t.HorizInterCellSpace = 40;
    t.VertInterCellSpace = 60;
    t.Flags = flags;
    return Add(signature, t);
}

RecordBuilder &RecordBuilder::PreTableBegin(BYTE rows, BYTE columns, BYTE viewerType, DWORD flags,
                                            std::string_view name) {
    CDPRETABLEBEGIN p{};
    p.ViewerType = viewerType;
    p.Flags = flags;
    p.Rows = rows;
    p.Columns = columns;
    p.NameLength = static_cast<WORD>(name.size());
    return Add(SIG_CD_PRETABLEBEGIN, p, name);
}

RecordBuilder &RecordBuilder::TableLabel(std::string_view label, WORD flags) {
    CDTABLELABEL l{};
    // Cut like a style name, so that a NUL always remains at the end.
    std::memcpy(l.Label, label.data(), std::min(label.size(), sizeof l.Label - 1));
    l.Flags = flags;
    return Add(SIG_CD_TABLELABEL, l);
}

RecordBuilder &RecordBuilder::TableCell(BYTE row, BYTE column, WORD left, WORD right, WORD signature) {
    // An ordinary cell is a span of one row and one column, so the border values are set in one
    // place.
    return SpanCell(row, column, left, right, 1, 1, 0, signature);
}

RecordBuilder &RecordBuilder::SpanCell(BYTE row, BYTE column, WORD left, WORD right, BYTE rowSpan, BYTE columnSpan,
                                       BYTE flags, WORD signature) {
    CDTABLECELL c{};
    c.Row = row;
    c.Column = column;
    c.LeftMargin = left;
    c.RightMargin = right;
    // Four two-bit values of 1, one for each side.
    c.Border = 0x55;
    // The caller's flags are added to the border flag and cannot remove it, so v42Border below
    // stays announced.
    c.Flags = static_cast<BYTE>(CDTABLECELL_V42BORDER | flags);
    // The same single border again, now with four bits for each side.
    c.v42Border = 0x1111;
    c.RowSpan = rowSpan;
    c.ColumnSpan = columnSpan;
    return Add(signature, c);
}

RecordBuilder &RecordBuilder::TableEnd(WORD signature) { return Add(signature, CDTABLEEND{}); }

RecordBuilder &RecordBuilder::DocLink(const NOTELINK &link, std::string_view popup, std::string_view hint,
                                      std::string_view anchor) {
    CDLINKEXPORT2 l{};
    l.NoteLink = link;
    // An empty anchor leaves out its NUL as well. Popup "P" with an empty hint gives 50 00 00, and
    // anchor "a" extends that to 50 00 00 61 00.
    Bytes tail = anchor.empty() ? NulTexts({popup, hint}) : NulTexts({popup, hint, anchor});
    return Add(SIG_CD_LINKEXPORT2, &l, sizeof l, tail.data(), tail.size());
}

RecordBuilder &RecordBuilder::Link(WORD linkId, std::string_view comment, std::string_view hint,
                                   std::string_view anchor) {
    CDLINK2 l{};
    // Stored unchecked; a test that resolves the link needs a list from NoteLinkListValue that is
    // long enough.
    l.LinkID = linkId;
    Bytes tail = anchor.empty() ? NulTexts({comment, hint}) : NulTexts({comment, hint, anchor});
    return Add(SIG_CD_LINK, &l, sizeof l, tail.data(), tail.size());
}

// The begin and end signatures must be paired by hand. HotspotEnd defaults to the V4 form, so a
// begin of another form needs its own end signature passed.
RecordBuilder &RecordBuilder::HotspotBegin(WORD signature, WORD type, DWORD flags, std::string_view data) {
    CDHOTSPOTBEGIN h{};
    h.Type = type;
    h.Flags = flags;
    h.DataLength = static_cast<WORD>(data.size());
    return Add(signature, h, data);
}

RecordBuilder &RecordBuilder::HotspotEnd(WORD signature) { return Add(signature, CDHOTSPOTEND{}); }

RecordBuilder &RecordBuilder::FileHotspot(std::string_view name) {
    std::string names(name);
    // Appending a char keeps the NUL, where appending a "\0" literal would add nothing. For
    // "a.txt" the data is 12 bytes, both names with their NULs.
    names += '\0';
    names += name;
    names += '\0';
    // The end signature is given explicitly because the default would close a V4 hotspot.
    return HotspotBegin(SIG_CD_HOTSPOTBEGIN, HOTSPOTREC_TYPE_FILE, 0, names).Text(name).HotspotEnd(SIG_CD_HOTSPOTEND);
}

RecordBuilder &RecordBuilder::Bar(std::string_view title, DWORD flags, FONTID font) {
    CDBAR b{};
    b.Flags = flags;
    b.FontID = font;
    // A flagged colour word (palette index 0 here) stands before the title.
    std::string tail = (flags & 0x04000000u) ? std::string(2, '\0') : std::string();
    // Title "Hi" gives 48 69 00, or 00 00 48 69 00 when the colour word is flagged.
    tail.append(title).push_back('\0');
    return Add(SIG_CD_BAR, &b, sizeof b, tail.data(), tail.size());
}

RecordBuilder &RecordBuilder::Anchor(std::string_view name) {
    CDANCHOR a{};
    // The name has no NUL, so this length is what bounds it.
    a.DataLength = static_cast<WORD>(name.size());
    return Add(SIG_CD_ANCHOR, a, name);
}

RecordBuilder &RecordBuilder::HorizontalRule(WORD width, WORD height, WORD color, DWORD flags) {
    CDHRULE r{};
    r.Flags = flags;
    r.Width = width;
    r.Height = height;
    r.Color = color;
    r.GradientColor = 0xFFFF;
    return Add(SIG_CD_HRULE, r);
}

RecordBuilder &RecordBuilder::Button(std::string_view label, WORD width) {
    CDBUTTON b{};
    b.Width = width;
    b.Height = 360;
    b.Lines = 1;
    b.FontID = FONT_DEFAULT;
    // The label has no length field and ends where the record ends.
    return Add(SIG_CD_BUTTON, b, label);
}

RecordBuilder &RecordBuilder::Field(std::string_view name, WORD dataType, WORD flags) {
    CDFIELD f{};
    f.Flags = flags;
    f.DataType = dataType;
    f.FontID = FONT_DEFAULT;
    // The lengths of the other texts stay zero, so the name stands directly after the fixed part
    // and is the whole tail.
    f.NameLength = static_cast<WORD>(name.size());
    return Add(SIG_CD_FIELD, f, name);
}

RecordBuilder &RecordBuilder::Image(const Bytes &file, WORD width, WORD height, WORD imageType, size_t segmentData) {
    // A segment size of 0 would divide by zero below and keep the loop from advancing.
    if (segmentData == 0 || segmentData > CD_SEGMENT_DATA_MAX) throw std::invalid_argument("segment size");
    Begin(SIG_CD_GRAPHIC, 1);
    CDGRAPHIC g{};
    g.DestWidth = width;
    g.DestHeight = height;
    g.Version = 2;
    g.Flags = CDGRAPHIC_FLAG_PIXELS;
    Add(SIG_CD_GRAPHIC, g);
    // Rounds up, so a short last piece is counted: 43 bytes in segments of 20 give 62 / 20 = 3,
    // holding 20, 20 and 3 bytes. An empty file gives 0 and only the headers are written.
    size_t segments = (file.size() + segmentData - 1) / segmentData;
    CDIMAGEHEADER ih{};
    ih.ImageType = imageType;
    ih.Width = width;
    ih.Height = height;
    ih.ImageDataSize = static_cast<DWORD>(file.size());
    ih.SegCount = static_cast<DWORD>(segments);
    Add(SIG_CD_IMAGEHEADER, ih);
    for (size_t at = 0; at < file.size(); at += segmentData) {
        size_t n = std::min(segmentData, file.size() - at);
        CDIMAGESEGMENT s{};
        // DataSize counts the image bytes and SegSize includes the pad byte, which here is part of
        // the record itself: 3 bytes are stored as DataSize 3 and SegSize 4.
        s.DataSize = static_cast<WORD>(n);
        s.SegSize = static_cast<WORD>(n + (n & 1));
        Bytes data(file.begin() + static_cast<std::ptrdiff_t>(at), file.begin() + static_cast<std::ptrdiff_t>(at + n));
        if (n & 1) data.push_back(0);
        Add(SIG_CD_IMAGESEGMENT, &s, sizeof s, data.data(), data.size());
    }
    // Must repeat the construct and version of the Begin above to close the picture.
    return End(SIG_CD_GRAPHIC, 1);
}

RecordBuilder &RecordBuilder::Bitmap(WORD width, WORD height, WORD bitsPerPixel, const Bytes &pixels,
                                     const Bytes &palette, WORD rowsPerSegment) {
    // Every depth other than 24 is taken as one byte per pixel.
    const size_t bytesPerPixel = bitsPerPixel == 24 ? 3 : 1;
    // Width is widened first because the product of two WORDs can overflow int. Zero rows per
    // segment would divide by zero below and never advance the loop.
    if (pixels.size() != size_t(width) * height * bytesPerPixel || rowsPerSegment == 0)
        throw std::invalid_argument("bitmap size");
    // `row` is the packed length in `pixels` and `stride` the even length in the record: 5 pixels
    // of 24 bits take 15 and 16 bytes.
    const size_t row = size_t(width) * bytesPerPixel, stride = row + (row & 1);
    CDBITMAPHEADER h{};
    h.Width = width;
    h.Height = height;
    h.BitsPerPixel = bitsPerPixel;
    h.SamplesPerPixel = bitsPerPixel == 24 ? 3 : 1;
    h.BitsPerSample = 8;
    // Rounds up to match the loop below: 10 rows at 4 per segment give 13 / 4 = 3 segments of 4, 4
    // and 2 rows.
    h.SegmentCount = static_cast<WORD>((height + rowsPerSegment - 1) / rowsPerSegment);
    h.ColorCount = static_cast<WORD>(palette.size() / 3);
    // Must agree with the single 8-byte pattern written further down.
    h.PatternCount = 1;
    Add(SIG_CD_BITMAPHEADER, h);
    if (bitsPerPixel == 8) {
        CDCOLORTABLE t{};
        Add(SIG_CD_COLORTABLE, &t, sizeof t, palette.data(), palette.size());
    }
    CDPATTERNTABLE p{};
    const Bytes pattern(8, 0x55);
    Add(SIG_CD_PATTERNTABLE, &p, sizeof p, pattern.data(), pattern.size());
    for (WORD first = 0; first < height; first = static_cast<WORD>(first + rowsPerSegment)) {
        WORD rows = static_cast<WORD>(std::min<size_t>(rowsPerSegment, height - first));
        Bytes data;
        for (WORD r = 0; r < rows; ++r) {
            // The source rows have no padding, so the position is a multiple of `row` and not of
            // `stride`; the pad byte is added only to the copy.
            auto begin = pixels.begin() + static_cast<std::ptrdiff_t>((first + r) * row);
            data.insert(data.end(), begin, begin + static_cast<std::ptrdiff_t>(row));
            data.resize(data.size() + (stride - row), 0);
        }
        CDBITMAPSEGMENT s{};
        s.ScanlineCount = rows;
        // Counts the row padding too: 2 rows with a stride of 6 give 12.
        s.DataSize = static_cast<WORD>(data.size());
        Add(SIG_CD_BITMAPSEGMENT, &s, sizeof s, data.data(), data.size());
    }
    return *this;
}

RecordBuilder &RecordBuilder::ImageWithoutData(WORD imageType) {
    // Unlike Image, this adds no BEGIN and END around the records.
    CDGRAPHIC graphic{};
    graphic.Version = 2;
    CDIMAGEHEADER header{};
    header.ImageType = imageType;
    header.Width = header.Height = 16;
    header.ImageDataSize = 400;
    header.SegCount = 1;
    return Add(SIG_CD_GRAPHIC, graphic).Add(SIG_CD_IMAGEHEADER, header);
}

RecordBuilder &RecordBuilder::SharedImage(std::string_view name) {
    CDGRAPHIC graphic{};
    graphic.Version = 2;
    CDRESOURCE resource{};
    resource.Type = CDRESOURCE_TYPE_NAMEDELEMENT;
    resource.ResourceClass = CDRESOURCE_CLASS_SHAREDIMAGE;
    // Counts the name only, not the 8 bytes that precede it in the tail.
    resource.Length1 = static_cast<WORD>(name.size());
    // The database's replica ID (zero: this database), then the name.
    return Add(SIG_CD_GRAPHIC, graphic).Add(SIG_CD_RESOURCE, resource, std::string(8, '\0') + std::string(name));
}

RecordBuilder &RecordBuilder::AltText(std::string_view text) {
    CDALTTEXT a{};
    a.Length = static_cast<WORD>(text.size());
    return Add(SIG_CD_ALTTEXT, a, text);
}

RecordBuilder &RecordBuilder::Caption(std::string_view text, BYTE position) {
    CDCAPTION c{};
    c.Length = static_cast<WORD>(text.size());
    c.Position = position;
    c.FontID = FONT_DEFAULT;
    c.FontColor.Flags = COLOR_VALUE_FLAGS_ISRGB;
    return Add(SIG_CD_CAPTION, c, text);
}

Bytes RecordBuilder::Canonical() const {
    Bytes out;
    // Converts afresh on every call, so the stored records stay native and more can be added
    // afterwards.
    for (const NativeRecord &r : records_) AppendPadded(out, ToCanonical(r));
    return out;
}

// Fills one value until the next record would pass the limit. With a limit of 20 and records of 7,
// 10 and 5 bytes, the first value grows 2, 10, 20, and the third record, 6 bytes when padded,
// starts a second value.
std::vector<Bytes> RecordBuilder::Items(size_t maxValueSize) const {
    std::vector<Bytes> items;
    Bytes current{static_cast<unsigned char>(TYPE_COMPOSITE), 0};
    for (const NativeRecord &r : records_) {
        Bytes c = ToCanonical(r);
        size_t padded = c.size() + (c.size() & 1);
        // A size of 2 means only the type word is there. Without that test, an oversized record
        // would first push out a value with no records in it.
        if (current.size() > 2 && current.size() + padded > maxValueSize) {
            items.push_back(std::move(current));
            // The moved-from vector has no defined content, so it is given a fresh type word
            // before use.
            current = Bytes{static_cast<unsigned char>(TYPE_COMPOSITE), 0};
        }
        AppendPadded(current, c);
    }
    // A builder without records yields an empty list, not a value with a bare type word.
    if (current.size() > 2) items.push_back(std::move(current));
    return items;
}

CDFACE Face(BYTE id, BYTE family, std::string_view name) {
    CDFACE f{};
    f.Face = id;
    f.Family = family;
    // A long name is cut so that the zeroed last byte still ends it.
    std::memcpy(f.Name, name.data(), std::min(name.size(), sizeof f.Name - 1));
    return f;
}

Bytes FontTableValue(const std::vector<CDFACE> &faces) {
    Bytes tail;
    const ODSLAYOUT *faceLayout = ZVPOdsLayout(ODS_CDFACE);
    for (const CDFACE &f : faces) {
        Bytes one(faceLayout->CanonicalSize);
        // Faces are packed one by one because consecutive native structs may carry padding. The
        // last argument is used only for layouts with a long header field.
        CopyFields(*faceLayout, reinterpret_cast<const unsigned char *>(&f), sizeof f, one.data(), 0);
        tail.insert(tail.end(), one.begin(), one.end());
    }
    CDFONTTABLE t{};
    t.Fonts = static_cast<WORD>(faces.size());
    RecordBuilder b;
    b.Add(SIG_CD_FONTTABLE, &t, sizeof t, tail.data(), tail.size());
    // One record always makes exactly one value, even beyond the size limit, so index 0 exists for
    // an empty face list too.
    return b.Items().at(0);
}

Bytes NoteLinkListValue(const std::vector<NOTELINK> &links) {
    // This value is a plain list without a record header, so it is not built with Add. Two links
    // start it with 07 00 02 00.
    Bytes out(4);
    Put16(out.data(), TYPE_NOTELINK_LIST);
    Put16(out.data() + 2, static_cast<WORD>(links.size()));
    const ODSLAYOUT *layout = ZVPOdsLayout(ODS_NOTELINK);
    for (const NOTELINK &l : links) {
        Bytes one(layout->CanonicalSize);
        CopyFields(*layout, reinterpret_cast<const unsigned char *>(&l), sizeof l, one.data(), 0);
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

// The seeds fill the first half of each part and fixed constants the second, so a zero seed still
// leaves no part all zero. XOR with a constant is one-to-one: different seeds keep different note
// parts, and view 1 gives 0x5A5A5A5B.
NOTELINK MakeNoteLink(DWORD replica, DWORD view, DWORD note) {
    NOTELINK l{};
    l.File.Innards[0] = replica;
    l.File.Innards[1] = 0x852570A0u;
    l.View.File.Innards[0] = view;
    l.View.File.Innards[1] = 0x00010001u;
    l.View.Note.Innards[0] = view ^ 0x5A5A5A5Au;
    l.View.Note.Innards[1] = 0x00020002u;
    l.Note.File.Innards[0] = note;
    l.Note.File.Innards[1] = 0x00030003u;
    l.Note.Note.Innards[0] = note ^ 0xA5A5A5A5u;
    l.Note.Note.Innards[1] = 0x00040004u;
    return l;
}

const Bytes &TinyGif() {
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const Bytes gif = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00,
                              0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00,
                              0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02,
                              0x44, 0x01, 0x00, 0x3B};
    return gif;
}


// `announced` is written as given and need not equal the content's size, while the segment count
// and the segments follow the content. `segment` must be above 0, as it is both divisor and loop
// step.
RecordBuilder &RecordBuilder::FileData(std::string_view content, DWORD announced, size_t segment) {
    CDFILEHEADER header{};
    header.FileSize = announced;
    // Rounds up: 20000 bytes in segments of 8000 give 27999 / 8000 = 3, the last one holding 4000.
    header.SegmentCount = static_cast<DWORD>((content.size() + segment - 1) / segment);
    Add(SIG_CD_FILEHEADER, header);
    for (size_t at = 0; at < content.size(); at += segment) {
        // substr stops at the end of the content, so the last piece may be shorter.
        const std::string piece(content.substr(at, segment));
        CDFILESEGMENT s{};
        s.DataSize = static_cast<WORD>(piece.size());
        s.SegSize = static_cast<WORD>(piece.size() + (piece.size() & 1));
        // The joined string is a temporary that lives until Add returns, and Add has copied it by
        // then.
        Add(SIG_CD_FILESEGMENT, s, piece + std::string(piece.size() & 1, '\0'));
    }
    return *this;
}

void AppendNestedSections(RecordBuilder &b) {
    const auto open = [&b](std::string_view title) {
        // The hotspot is opened inside its BEGIN, and the title bar has a complete BEGIN and END
        // of its own before the section's content starts.
        b.Begin(SIG_CD_V4HOTSPOTBEGIN).HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, 12, HOTSPOTREC_RUNFLAG_NOBORDER);
        b.Begin(SIG_CD_BAR).Bar(title, 0x2).End(SIG_CD_BAR);
    };
    // Closes in the reverse order of `open`, with the same construct and the default version, so
    // the pairs nest properly.
    const auto close = [&b] { b.HotspotEnd(SIG_CD_V4HOTSPOTEND).End(SIG_CD_V4HOTSPOTBEGIN); };
    open("Outer section");
    b.PabReference(1).Text("Outer body").Paragraph();
    // Opened while the outer section is still open; the two close calls below end the inner
    // section first and then the outer one.
    open("Inner section");
    b.TableBegin(0).TableCell(0, 0, 0, 2880).PabReference(1).Text("In the inner section").TableEnd();
    close();
    close();
    // No record stands between the title bar and the end of the hotspot.
    open("Empty section");
    close();
}

}  // namespace zvtest
