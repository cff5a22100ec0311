// The record decoder (text form of rich text) and the test record builder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/record_builder.h"
#include "tools/cddecode/cddecode.h"
#include "zvp/odslayout.h"
#include "zvp/status.h"

using zvtest::Bytes;
using zvtest::RecordBuilder;

namespace {

// Decodes a value from a heap block of exactly its size, so that the sanitizer build
// catches any read past its end.
std::string Decode(const Bytes &value) {
    // An empty value still gets one byte, so the decoder receives a real pointer along with a size
    // of 0.
    auto exact = std::make_unique<unsigned char[]>(value.size() ? value.size() : 1);
    // Skipped for an empty value because the vector's data pointer may then be null, which memcpy
    // does not allow even for zero bytes.
    if (!value.empty()) std::memcpy(exact.get(), value.data(), value.size());
    return cddecode::DecodeCompositeValue(exact.get(), value.size());
}

// Items are decoded one at a time, so the offsets in the text start again at 00002 for each item,
// just after its type word.
std::string DecodeAll(const std::vector<Bytes> &items) {
    std::string out;
    for (const Bytes &item : items) out += Decode(item);
    return out;
}

// Each decoded record ends in a newline, so this is also the number of records printed.
size_t Lines(const std::string &s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

// A body with the usual ingredients: definition and reference, two runs in different
// fonts, a table of two cells, a doclink and a GIF picture.
RecordBuilder SampleBody() {
    RecordBuilder b;
    b.PabDefinition(1)
        .PabReference(1)
        .Text("Hello, ", FONT_MAKE(FONT_FACE_SANS, 0, 0, 10))
        .Text("world", FONT_MAKE(FONT_FACE_SERIF, FONT_ATTRIB_BOLD | FONT_ATTRIB_ITALIC, 2, 12))
        .Paragraph()
        .TableBegin()
        .TableCell(0, 0, 1440, 4320)
        .PabReference(1)
        .Text("A1")
        .TableCell(0, 1, 4320, 7200)
        .PabReference(1)
        .Text("B1")
        .TableEnd()
        .Paragraph()
        .Begin(SIG_CD_LINKEXPORT2)
        .DocLink(zvtest::MakeNoteLink(0x11223344, 0x55667788, 0x99AABBCC), "Open the report", "Server/Org")
        .End(SIG_CD_LINKEXPORT2)
        .Paragraph()
        .Image(zvtest::TinyGif(), 1, 1);
    return b;
}

// Each line starts with the record's offset in the item, type word included. Records begin at even
// offsets while len is the unpadded length: the text at 78 with 15 bytes ends at 93, so the next
// record is at 94. Changing the length of one record in SampleBody therefore moves the offsets of
// all the lines after it.
const char kSampleGolden[] =
    "00002 PABDEFINITION 0xFF82 len=72 PABID=1 JustifyMode=0 LineSpacing=0 SpacingBefore=0 SpacingAfter=0 LeftMargin=1440 RightMargin=0 FirstLineLeftMargin=1440 Tabs=0 Tab=[720] Flags=0x0000 TabTypes=0x00000000 Flags2=0x0000\n"
    "00074 PABREFERENCE 0x83 len=4 PABID=1\n"
    "00078 TEXT 0xFF85 len=15 FontID=face1/plain/10pt/color0 text=\"Hello, \"\n"
    "00094 TEXT 0xFF85 len=13 FontID=face0/bold+italic/12pt/color2 text=\"world\"\n"
    "00108 PARAGRAPH 0x81 len=2\n"
    "00110 TABLEBEGIN 0xA3 len=14 LeftMargin=1440 HorizInterCellSpace=40 VertInterCellSpace=60 V4HorizInterCellSpace=0 V4VertInterCellSpace=0 Flags=0x0002\n"
    "00124 TABLECELL 0xA4 len=18 Row=0 Column=0 LeftMargin=1440 RightMargin=4320 FractionalWidth=0 Border=0x55 Flags=0x02 v42Border=0x1111 RowSpan=1 ColumnSpan=1 BackgroundColor=0\n"
    "00142 PABREFERENCE 0x83 len=4 PABID=1\n"
    "00146 TEXT 0xFF85 len=10 FontID=face1/plain/10pt/color0 text=\"A1\"\n"
    "00156 TABLECELL 0xA4 len=18 Row=0 Column=1 LeftMargin=4320 RightMargin=7200 FractionalWidth=0 Border=0x55 Flags=0x02 v42Border=0x1111 RowSpan=1 ColumnSpan=1 BackgroundColor=0\n"
    "00174 PABREFERENCE 0x83 len=4 PABID=1\n"
    "00178 TEXT 0xFF85 len=10 FontID=face1/plain/10pt/color0 text=\"B1\"\n"
    "00188 TABLEEND 0xA5 len=8\n"
    "00196 PARAGRAPH 0x81 len=2\n"
    "00198 BEGIN 0xDD len=6 Version=0 Signature=LINKEXPORT2(0xFF92)\n"
    "00204 LINKEXPORT2 0xFF92 len=71 NoteLink=852570A011223344/0001000155667788000200020F3C2DD2/0003000399AABBCC000400043C0F1E69 texts=[\"Open the report\",\"Server/Org\"]\n"
    "00276 END 0xDE len=6 Version=0 Signature=LINKEXPORT2(0xFF92)\n"
    "00282 PARAGRAPH 0x81 len=2\n"
    "00284 BEGIN 0xDD len=6 Version=1 Signature=GRAPHIC(0x99)\n"
    "00290 GRAPHIC 0x99 len=30 DestWidth=1 DestHeight=1 CropDestWidth=0 CropDestHeight=0 CropOffset=[] Resize=0 Version=2 Flags=0x01\n"
    "00320 IMAGEHEADER 0x7D len=30 ImageType=1 Width=1 Height=1 ImageDataSize=43 SegCount=1 Flags=0x00000000\n"
    "00350 IMAGESEGMENT 0x7C len=54 DataSize=43 SegSize=44 data=<44 bytes: 47 49 46 38 39 61 01 00 01 00 80 00 00 FF FF FF ...>\n"
    "00404 END 0xDE len=6 Version=1 Signature=GRAPHIC(0x99)\n";

// Puts a composite type word before raw record bytes. The vector starts zeroed, so the word's high
// byte needs no assignment.
Bytes Value(std::initializer_list<unsigned char> records) {
    Bytes v(records.size() + 2);
    v[0] = 0x01;  // TYPE_COMPOSITE
    std::copy(records.begin(), records.end(), v.begin() + 2);
    return v;
}

}  // namespace

TEST(CDDecode, SampleBodyPrintsOneLinePerRecordAndMatchesTheGoldenText) {
    RecordBuilder body = SampleBody();
    std::vector<Bytes> items = body.Items();
    // The whole body fits into one item with the default limit, so the offsets can be compared
    // with the golden text without a break.
    ASSERT_EQ(items.size(), 1u);
    std::string text = DecodeAll(items);
    EXPECT_EQ(Lines(text), body.Records().size());
    EXPECT_EQ(text.find("ERROR"), std::string::npos);
    EXPECT_EQ(text, kSampleGolden);
    // A second build of the same body prints the same.
    EXPECT_EQ(DecodeAll(SampleBody().Items()), text);
}

TEST(CDDecode, BodySplitOverItemsDecodesEveryRecord) {
    RecordBuilder body = SampleBody();
    // The body has 408 bytes of records and an item of 128 holds at most 126 beside its type word,
    // so at least four items are needed.
    std::vector<Bytes> items = body.Items(128);
    ASSERT_GT(items.size(), 3u);
    Bytes joined;
    for (const Bytes &item : items) {
        EXPECT_TRUE(item.size() <= 128 || Lines(Decode(item)) == 1) << "only a lone record may pass the limit";
        EXPECT_EQ(item.size() % 2, 0u);
        // The type word of each item is left out. What remains must join up to the exact canonical
        // body, which shows that splitting loses, repeats or reorders nothing.
        joined.insert(joined.end(), item.begin() + 2, item.end());
    }
    EXPECT_EQ(joined, body.Canonical());
    std::string text = DecodeAll(items);
    EXPECT_EQ(Lines(text), body.Records().size());
    EXPECT_EQ(text.find("ERROR"), std::string::npos);
}

TEST(CDDecode, DecodesTailsThatRecordsDescribe) {
    RecordBuilder b;
    // A URL resource reference, a two-colour cell colour, a style name with its font,
    // an 84-byte definition, an unknown record and a hotspot with file names.
    CDRESOURCE res{};
    res.Type = CDRESOURCE_TYPE_URL;
    res.Length1 = 19;
    b.Add(SIG_CD_RESOURCE, res, "http://example.org/");
    CDCOLOR cell{};
    // The gradient flag announces the second colour that follows the record. It also shows up as
    // the suffix /0x0011, whereas the end colour, with the sRGB flag alone, prints without one.
    cell.Color = COLOR_VALUE{COLOR_VALUE_FLAGS_ISRGB | COLOR_VALUE_FLAGS_HASGRADIENT, 0xFF, 0x80, 0x00, 0};
    COLOR_VALUE end{COLOR_VALUE_FLAGS_ISRGB, 0, 0, 0xFF, 0};
    b.Add(SIG_CD_CELLCOLOR, &cell, sizeof cell, &end, sizeof end);
    CDSTYLENAME style{};
    // The flag says that a font id follows the fixed part; it is printed as StyleFontID.
    style.Flags = STYLE_FLAG_FONTID;
    style.PABID = 3;
    std::strcpy(style.StyleName, "Heading");
    FONTID styleFont = FONT_MAKE(0, FONT_ATTRIB_UNDERLINE, 0, 14);
    b.Add(SIG_CD_STYLENAME, &style, sizeof style, &styleFont, sizeof styleFont);
    CDPABDEFEXT pab{};
    pab.PABID = 2;
    pab.Flags = PABFLAG_UPDATED;
    pab.Flags2 = 0x0494;
    pab.FirstLineLeftMarginOffset = 1440;
    pab.RightMarginPercent = 100;
    // The size selects the longer layout of 84 bytes against the 72 in SampleBody. The 12 extra
    // bytes are the six offset and percent words at the end of the expected line.
    b.PabDefinition(pab, CDPABDEFINITION_EXT_SIZE);
    // The signature is not in the table, but the word header still gives a length of 8. The
    // decoder prints the 4 bytes after the header and goes on with the next record.
    const unsigned char unknown[] = {0x60, 0xFF, 8, 0, 1, 2, 3, 4};
    b.Add(0xFF60, unknown, sizeof unknown);
    // The length is given explicitly because the data contains zero bytes: two names of five
    // characters, each with its terminator, make 12. Without it the view would end at the first
    // zero.
    b.HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_FILE, 0, std::string_view("a.pdf\0a.pdf\0", 12));
    std::string text = DecodeAll(b.Items());
    EXPECT_EQ(text,
              "00002 RESOURCE 0xFFF6 len=47 Flags=0x00000000 Type=1 ResourceClass=0 Length1=19 "
              "ServerHintLength=0 FileHintLength=0 url=\"http://example.org/\"\n"
              "00050 CELLCOLOR 0xD3 len=14 Color=#ff8000/0x0011 Color2=#0000ff\n"
              "00064 STYLENAME 0xA6 len=52 Flags=0x00000001 PABID=3 StyleName=\"Heading\" "
              "StyleFontID=face0/underline/14pt/color0\n"
              "00116 PABDEFINITION 0xFF82 len=84 PABID=2 JustifyMode=0 LineSpacing=0 SpacingBefore=0 "
              "SpacingAfter=0 LeftMargin=0 RightMargin=0 FirstLineLeftMargin=0 Tabs=0 Tab=[] Flags=0x0100 "
              "TabTypes=0x00000000 Flags2=0x0494 LeftMarginOffset=0 LeftMarginPercent=0 "
              "FirstLineLeftMarginOffset=1440 FirstLineLeftMarginPercent=0 RightMarginOffset=0 "
              "RightMarginPercent=100\n"
              "00200 UNKNOWN 0xFF60 len=8 body=<4 bytes: 01 02 03 04>\n"
              "00208 V4HOTSPOTBEGIN 0xFFAD len=28 Type=4 Flags=0x00000000 DataLength=12 data=[\"a.pdf\",\"a.pdf\"]\n");
}

TEST(CDDecode, ShowsBitsThatHaveNoNameInsteadOfDroppingThem) {
    CDPOSITIONING pos{};
    pos.Scheme = CDPOSITIONING_SCHEME_ABSOLUTE;
    // A known flag together with an unnamed bit prints as the name plus the full value,
    // "auto/0x0009". Bottom and Right have the known flag alone and print as plain "auto".
    pos.Top.Flags = CDLENGTH_AUTO | 0x0008;  // a flag bit without a name
    pos.Left.Length = 12;
    pos.Left.Units = CDLENGTH_UNITS_PIXELS;
    pos.Bottom.Flags = CDLENGTH_AUTO;
    pos.Right.Flags = CDLENGTH_AUTO;
    CDPRETABLEBEGIN pre{};
    // The low byte is red, so 0x0080FF in the lower bytes prints as #ff8000, and the high byte is
    // added as /0x01.
    pre.StyleColor1 = 0x010080FF;  // a high byte beside the colour
    pre.InnerBorderColor.Flags = COLOR_VALUE_FLAGS_ISRGB;
    CDFIELD field{};
    // All four bytes are printed, so the 7 appears at the end of "2/1/0x01/7".
    field.NumberFormat = NFMT{2, 1, 0x01, 7};  // the unused byte set
    field.FontID = FONT_DEFAULT;
    RecordBuilder b;
    b.Add(SIG_CD_POSITIONING, pos).Add(SIG_CD_PRETABLEBEGIN, pre).Add(SIG_CD_FIELD, field);
    EXPECT_EQ(DecodeAll(b.Items()),
              "00002 POSITIONING 0x6B len=120 Scheme=1 ZIndex=0 Top=auto/0x0009 Left=12px Bottom=auto Right=auto "
              "BrowserLeftOffset=0 BrowserRightOffset=0\n"
              "00122 PRETABLEBEGIN 0xFFFB len=48 Flags=0x00000000 Rows=0 Columns=0 ColumnSizingBits1=0x00000000 "
              "ColumnSizingBits2=0x00000000 ViewerType=0 Transition=0 MinRowHeight=0 "
              "StyleColor1=#ff8000/0x01 StyleColor2=#000000 InnerBorderColor=#000000 NameLength=0 "
              "ImagePacketLength=0 RowLabelDataLength=0\n"
              "00170 FIELD 0xFF8A len=40 Flags=0x0000 DataType=0 ListDelim=0x0000 NumberFormat=2/1/0x01/7 "
              "TimeFormat=0/0/0/0 FontID=face1/plain/10pt/color0 DVLength=0 ITLength=0 TabOrder=0 IVLength=0 "
              "NameLength=0 DescLength=0 TextValueLength=0\n");
}

TEST(CDDecode, FontTableAndNoteLinkListValues) {
    Bytes fonts = zvtest::FontTableValue({zvtest::Face(5, 0x20, "Arial"), zvtest::Face(6, 0x10, "Times New Roman")});
    // Two bytes of type word, 6 of fixed part and 34 for each of the two faces make 76. The
    // decoder's len of 74 leaves out the type word.
    EXPECT_EQ(fonts.size(), 2u + 6 + 2 * 34);
    EXPECT_EQ(Decode(fonts),
              "00002 FONTTABLE 0xFF8B len=74 Fonts=2 faces=[5/0x20/\"Arial\",6/0x10/\"Times New Roman\"]\n");

    NOTELINK a = zvtest::MakeNoteLink(1, 2, 3), c = zvtest::MakeNoteLink(4, 5, 6);
    Bytes links = zvtest::NoteLinkListValue({a, c});
    // The list is a type word, a count word and then 40 bytes per link, so the second link starts
    // at 44.
    ASSERT_EQ(links.size(), 4u + 2 * 40);
    // The words are put together low byte first, so the check does not depend on the byte order of
    // the machine.
    EXPECT_EQ(links[0] | (links[1] << 8), TYPE_NOTELINK_LIST);
    EXPECT_EQ(links[2] | (links[3] << 8), 2);
    EXPECT_EQ(std::memcmp(links.data() + 4, &a, 40), 0);
    EXPECT_EQ(std::memcmp(links.data() + 44, &c, 40), 0);
}

TEST(CDDecode, DamagedRecordsGiveAnErrorLineAndStop) {
    struct Case {
        const char *what;
        Bytes value;
        const char *expected;
    };
    // Where the length cannot be used, the start of the next record is unknown and decoding stops:
    // in the third case the valid paragraph after the bad one is not printed. A record that is
    // only shorter than its fixed part can still be stepped over, so the text at 2 with length 6
    // is followed by the paragraph at 8. In the first case the bytes F4 01 give the length 500,
    // with 10 bytes left.
    const Case cases[] = {
        {"length past the end", Value({0x81, 0x02, 0x85, 0xFF, 0xF4, 0x01, 1, 0, 0, 10, 'a', 'b'}),
         "00002 PARAGRAPH 0x81 len=2\n"
         "00004 TEXT 0xFF85 len=500 ERROR runs past the end of the item (10 bytes left)\n"},
        {"word length below its header", Value({0x85, 0xFF, 0x02, 0x00, 0x81, 0x02}),
         "00002 TEXT 0xFF85 len=2 ERROR length below the header size (4)\n"},
        {"byte length below its header", Value({0x81, 0x01, 0x81, 0x02}),
         "00002 PARAGRAPH 0x81 len=1 ERROR length below the header size (2)\n"},
        {"long length below its header", Value({0x99, 0x00, 0x04, 0x00, 0x00, 0x00}),
         "00002 GRAPHIC 0x99 len=4 ERROR length below the header size (6)\n"},
        {"long header cut", Value({0x81, 0x02, 0x99, 0x00, 0x20, 0x00}),
         "00002 PARAGRAPH 0x81 len=2\n00004 ERROR 4 byte(s) left, too few for a record header\n"},
        {"stray byte", Value({0x81, 0x02, 0x83}), "00002 PARAGRAPH 0x81 len=2\n00004 ERROR 1 byte(s) left, too few for a record header\n"},
        {"shorter than the fixed part", Value({0x85, 0xFF, 0x06, 0x00, 0x01, 0x00, 0x81, 0x02}),
         "00002 TEXT 0xFF85 len=6 ERROR shorter than its fixed part (8)\n00008 PARAGRAPH 0x81 len=2\n"},
        {"not composite", Bytes{0x00, 0x05, 'h', 'i'}, "00000 ERROR not a composite value (type 0x0500)\n"},
        {"no type word", Bytes{0x01}, "00000 ERROR no type word\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(Decode(c.value), c.expected) << c.what;
}

TEST(CDDecode, RandomBytesNeverReadOutsideTheValue) {
    // The fixed seed makes each run use the same bytes, so a failure can be repeated.
    std::mt19937 rng(7);
    const std::regex line("^[0-9]{5} .*$");
    for (int i = 0; i < 3000; ++i) {
        Bytes v(2 + rng() % 300);
        for (auto &c : v) c = static_cast<unsigned char>(rng());
        // A valid composite type word is needed, or the decoder would reject nearly all the values
        // before looking at a record.
        v[0] = 1;
        v[1] = 0;
        // Mostly plausible headers: a known signature now and then.
        if (v.size() > 6 && (i & 1)) {
            // The index stays below 148 and the result is used without a null check, so the
            // signature table must keep at least that many entries.
            const CDSIGNATUREINFO *info = ZVPCDSignatureAt(static_cast<WORD>(rng() % 148));
            v[2] = static_cast<unsigned char>(info->Signature);
            // The second byte of a header decides its form: 0xFF means a word length follows and 0
            // a long one. For the remaining form it is the length itself, so the random value
            // stays.
            v[3] = info->Form == CD_HEADER_WORD ? 0xFF : info->Form == CD_HEADER_LONG ? 0 : v[3];
        }
        std::istringstream lines(Decode(v));
        // Damaged input may give error lines, but each line must still start with a five-digit
        // offset. Reads outside the value are caught by the exactly sized block in Decode.
        for (std::string l; std::getline(lines, l);) ASSERT_TRUE(std::regex_match(l, line)) << l;
    }
}

TEST(RecordBuilder, CanonicalFormMatchesTheOdsRoutines) {
    RecordBuilder body = SampleBody();
    for (const zvtest::NativeRecord &r : body.Records()) {
        const CDSIGNATUREINFO *info = ZVPCDSignature(r.signature);
        ASSERT_NE(info, nullptr);
        // Records without an ODS type have no routine to compare with.
        if (info->OdsType == ODS_NONE) continue;
        // Fixed part through ODSWriteMemory, length patched as the toolkit does, tail copied.
        Bytes viaOds(ODSLength(info->OdsType));
        // ODSWriteMemory takes the address of the pointer, so it gets a variable of its own, and
        // viaOds.data() is asked for again afterwards.
        void *p = viaOds.data();
        ASSERT_EQ(ODSWriteMemory(&p, info->OdsType, r.data.data(), 1), NOERROR);
        // The tail starts at the native size, which can differ from the canonical one: a graphic's
        // fixed part is 32 bytes in native form and 30 in canonical form.
        viaOds.insert(viaOds.end(), r.data.begin() + info->NativeSize, r.data.end());
        // A long header stores the full length, and the value copied from the native record counts
        // native bytes. It is replaced by the canonical length, which sits at offset 2; for the
        // graphic, 32 becomes 30.
        if (info->Form == CD_HEADER_LONG) {
            DWORD len = static_cast<DWORD>(viaOds.size());
            std::memcpy(viaOds.data() + 2, &len, 4);
        }
        EXPECT_EQ(zvtest::ToCanonical(r), viaOds) << info->Name;
    }
}

TEST(RecordBuilder, HeadersPaddingAndNativeForm) {
    RecordBuilder b;
    // The records are the text, then begin, graphic, image header, two segments and end for the
    // picture, which explains the indexes 0, 2 and 5 below and the total of 7.
    b.Text("odd").Image(Bytes(10241, 0x47), 10, 10);
    const auto &recs = b.Records();
    // Text: word header, odd length kept in the native record, padded in the item.
    EXPECT_EQ(recs[0].data.size(), 11u);
    EXPECT_EQ(recs[0].data[1], 0xFF);
    // Graphic: native long header with the length at 4.
    const zvtest::NativeRecord &graphic = recs[2];
    ASSERT_EQ(graphic.signature, SIG_CD_GRAPHIC);
    CDHEADERINFO h{};
    ASSERT_TRUE(ZVPCDReadHeader(graphic.data.data(), static_cast<DWORD>(graphic.data.size()), TRUE, &h));
    EXPECT_EQ(h.Length, 32u);
    EXPECT_EQ(zvtest::ToCanonical(graphic).size(), 30u);
    // 10,241 bytes make two segments, the second of one byte padded to an even SegSize.
    ASSERT_EQ(recs.size(), 7u);
    CDIMAGESEGMENT second;
    // Copied out rather than cast, because the byte buffer need not be aligned for the structure.
    std::memcpy(&second, recs[5].data.data(), sizeof second);
    EXPECT_EQ(second.DataSize, 1);
    EXPECT_EQ(second.SegSize, 2);
    Bytes canon = b.Canonical();
    EXPECT_EQ(canon[11], 0);  // pad byte after the 11-byte text
    // The canonical body has no type word, so the text starts at 0 and the next record, with 0xDD
    // as its first byte, at 12.
    EXPECT_EQ(canon[12], 0xDD);
    // A paragraph keeps its length in a single byte, which cannot hold 300, so the builder must
    // refuse the record instead of storing a cut length.
    EXPECT_THROW(b.Add(SIG_CD_PARAGRAPH, Bytes(300).data(), 300), std::invalid_argument);
}
