// Elementary record generators: text runs, brackets, colours, tab labels, cell data,
// text envelopes and passthru HTML.
#include <cstring>
#include <string>

#include "writer_fixture.h"

using zvtest::Bytes;
using zvtest::RecordBuilder;

namespace {

// Reads a little-endian value byte by byte, so the offset need not be aligned. The offset is not
// checked against the record's length.
WORD Word(const record_storage *n, int at) { return static_cast<WORD>(n->data[at] | (n->data[at + 1] << 8)); }
DWORD Dword(const record_storage *n, int at) { return Word(n, at) | (static_cast<DWORD>(Word(n, at + 2)) << 16); }
// The text follows four bytes of header and four of font id, so the record must be at least 8
// bytes long.
std::string TextOf(const record_storage *n) { return std::string(reinterpret_cast<char *>(n->data) + 8, n->length - 8); }

}  // namespace

TEST_F(WriterTest, TextRecordsTakeTheTemplateFontOrTheDefault) {
    // An empty text still yields a record, just the 8 bytes before the text, with the default
    // font.
    ASSERT_EQ(GenerateCDText("", 0, nullptr, &W()), 0);
    // Only the font in bytes 4 to 7 is taken from the template. Its length of 8 is not: "Hello"
    // gives 8 + 5 = 13.
    const BYTE templ[8] = {0x85, 0xFF, 8, 0, 4, FONT_ATTRIB_BOLD, 2, 12};
    ASSERT_EQ(GenerateCDText("Hello", 5, templ, &W()), 0);
    auto out = Out();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]->length, 8u);
    EXPECT_EQ(Data(out[0]), (Bytes{0x85, 0xFF, 8, 0, 1, 0, 0, 10}));
    EXPECT_EQ(out[1]->length, 13u);
    EXPECT_EQ(Dword(out[1], 4), FONT_MAKE(4, FONT_ATTRIB_BOLD, 2, 12));
    EXPECT_EQ(TextOf(out[1]), "Hello");
    SaveAndReload();
}

TEST_F(WriterTest, ATextLongerThanARecordIsSplitAtACharacterBoundary) {
    // One plain character, then three-byte characters: a cut at the record limit would
    // fall inside one of them.
    std::string text = "a";
    while (text.size() < 100000) text += "\x14\x4E\x2D";
    ASSERT_EQ(GenerateCDText(text.data(), static_cast<DWORD>(text.size()), nullptr, &W()), 0);
    auto out = Out();
    ASSERT_EQ(out.size(), 2u);
    std::string joined;
    for (record_storage *n : out) {
        // The length field in the record has 16 bits, so a text that was not split would wrap
        // there and differ from the node's length.
        EXPECT_EQ(Word(n, 2), n->length);  // no wrapped length
        EXPECT_LE(n->length, BODY_MAX_RECORD);
        joined += TextOf(n);
    }
    EXPECT_EQ(out[0]->length - 8, 64372u);  // 1 + 3 * 21,457: the last whole character that fits
    EXPECT_EQ(joined, text);
    SaveAndReload();
}

TEST_F(WriterTest, BracketsColoursLabelsAndCellDataHaveTheirLayouts) {
    ASSERT_EQ(GenerateCDBegin(SIG_CD_V4HOTSPOTBEGIN, 0, &W()), 0);
    // Closing a link writes two records, the hotspot end and the END bracket around it, which
    // accounts for two of the nine.
    ASSERT_EQ(GenerateLinkEnd(ctx.get(), GENERATE_HOTSPOT_CONSTRUCT), 0);
    ASSERT_EQ(GenerateCDColorValue(static_cast<BYTE>(SIG_CD_COLOR), 0x00332211, 0x2000, &W()), 0);
    std::string label(200, 'L');
    ASSERT_EQ(GenerateTabLabel(2, label.data(), static_cast<WORD>(label.size()), &W()), 0);
    // The length covers a null inside the label; read as a C string, the stored label ends there.
    ASSERT_EQ(GenerateTabLabel(1, "ab\0cd", 5, &W()), 0);
    ASSERT_EQ(GenerateTableCellData(0x57, 3, 2555771, &W()), 0);
    ASSERT_EQ(GenerateSectionEnd(ctx.get(), GENERATE_HOTSPOT_CONSTRUCT), 0);
    auto out = Out();
    ASSERT_EQ(out.size(), 9u);
    EXPECT_EQ(Data(out[0]), (Bytes{0xDD, 6, 0, 0, 0xAD, 0xFF}));
    EXPECT_EQ(Data(out[1]), (Bytes{0xAE, 2}));
    // 174 is 0xAE, the signature byte of the record just before: the bracket names what it closes.
    EXPECT_EQ(Data(out[2]), (Bytes{0xDE, 6, 0, 0, 174, 0}));
    // The flags go in as 0x2000 and come out as 0x2001, as the generator sets the low bit. The
    // colour 0x00332211 is stored lowest byte first.
    EXPECT_EQ(Data(out[3]), (Bytes{0xD2, 8, 0x01, 0x20, 0x11, 0x22, 0x33, 0}));
    ASSERT_EQ(out[4]->length, 140u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out[4]->data) + 4), std::string(127, 'L'));
    // The label number sits in the last two bytes of the 140, whatever the label's length.
    EXPECT_EQ(Word(out[4], 138), 2);
    EXPECT_STREQ(reinterpret_cast<char *>(out[5]->data) + 4, "ab");
    // The 3 lands at offset 12 and 2555771, which is 0x0026FF7B, at offset 16, low byte first.
    EXPECT_EQ(Data(out[6]), (Bytes{0x57, 20, 2, 0, 0x83, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0x7B, 0xFF, 0x26, 0}));
    EXPECT_EQ(out[8]->signature, SIG_CD_END);
    SaveAndReload();
}

TEST_F(WriterTest, TextEnvelopesReplayTheirRecordsAroundTheText) {
    // The source body: BEGIN(text), colour, old text, END(text), then more.
    RecordBuilder source;
    source.Begin(SIG_CD_TEXT).Color(1, 2, 3).Text("old").Text("er").Color(9, 9, 9).End(SIG_CD_TEXT).Paragraph();
    source.Add(SIG_CD_TEXTEFFECT, CDTEXTEFFECT{}).Text("plain").Paragraph();
    AppendValues(source.Items());
    body_context *body = Load();
    std::vector<record_storage *> in = Nodes(body);

    // in[0] is the BEGIN. The positions used below follow the source: in[7] is the text effect and
    // in[9] the last paragraph.
    ctx->envelope_start = in[0];
    ASSERT_EQ(GenerateTextEnvelopeData("new", 3, nullptr, ctx.get()), 0);
    // The two text records "old" and "er" give way to the single new one; the colours on either
    // side stay in place.
    EXPECT_EQ(Signatures(), (std::vector<WORD>{SIG_CD_BEGIN, SIG_CD_COLOR, SIG_CD_TEXT, SIG_CD_COLOR, SIG_CD_END}));
    EXPECT_EQ(TextOf(Out()[2]), "new");

    ASSERT_EQ(GenerateTextEnvelope(ctx.get()), 0);
    // Without a new text the first source text, "old", is replayed; "er" is not. That again makes
    // five records, 5 + 5 = 10.
    EXPECT_EQ(Out().size(), 10u);
    EXPECT_EQ(TextOf(Out()[7]), "old");
    EXPECT_EQ(Out()[8]->signature, SIG_CD_COLOR);

    // An envelope opened by a text effect has nothing after its text.
    ctx->envelope_start = in[7];
    ASSERT_EQ(GenerateTextEnvelopeData("x", 1, nullptr, ctx.get()), 0);
    EXPECT_EQ(Out().size(), 12u);
    EXPECT_EQ(Out()[10]->signature, SIG_CD_TEXTEFFECT);
    EXPECT_EQ(TextOf(Out()[11]), "x");

    // Without an envelope only the text is written; a list that ends early stops the walk.
    ctx->envelope_start = nullptr;
    ASSERT_EQ(GenerateTextEnvelopeData("y", 1, nullptr, ctx.get()), 0);
    ctx->envelope_start = in[9];  // the last paragraph: no text or END after it
    ASSERT_EQ(GenerateTextEnvelope(ctx.get()), 0);
    // Two more than the 12 before: the text "y", then the paragraph, after which the source list
    // ends.
    EXPECT_EQ(Out().size(), 14u);
}

TEST_F(WriterTest, PassthruTextOpensItsBlockOnce) {
    // A length of 0 means that the text is measured up to its null.
    ASSERT_EQ(GeneratePassthruText("<b>", 0, ctx.get()), 0);
    ASSERT_EQ(GeneratePassthruText("bold</b>", 8, ctx.get()), 0);
    EXPECT_EQ(Signatures(), (std::vector<WORD>{SIG_CD_HTMLBEGIN, SIG_CD_TEXT, SIG_CD_TEXT}));
    // This state in the writer keeps the second call from writing another HTMLBEGIN.
    EXPECT_EQ(W().passthru_html, 1u);
    EXPECT_EQ(TextOf(Out()[1]), "<b>");
    const BYTE end[8] = {0xCD, 0xFF, 8, 0};
    // Copying an HTMLEND record clears the state, so a later passthru text has to open a new
    // block.
    ASSERT_EQ(CopyCDUpdated(end, SIG_CD_HTMLEND, 8, &W()), 0);
    EXPECT_EQ(W().passthru_html, 0u);
    SaveAndReload();
}
