// The record writer: drops, merges, paragraph numbering, table checks and repairs, output
// buffers, and records that survive save and load unchanged.
#include <cstring>
#include <string>

#include "toolkit/session/pool.h"
#include "writer_fixture.h"
#include "zvp/testhooks.h"

using zvtest::RecordBuilder;

namespace {

// Offsets count from the record's own header, so an id sits at 2 in a reference (two-byte header)
// and at 4 in a definition (four-byte header).
WORD Word(const record_storage *n, int at) { return static_cast<WORD>(n->data[at] | (n->data[at + 1] << 8)); }

// The first-line margin follows the left one, so a cell that moves the left margin has to move
// both.
CDPABDEFEXT Definition(WORD id, WORD left = 0, WORD right = 0) {
    CDPABDEFEXT pab{};
    pab.PABID = id;
    pab.LeftMargin = left;
    pab.FirstLineLeftMargin = left;
    pab.RightMargin = right;
    return pab;
}

// A table begin with the newer horizontal inter-cell space set.
RecordBuilder &TableWithSpace(RecordBuilder &b, WORD space) {
    CDTABLEBEGIN t{};
    t.LeftMargin = 1440;
    t.V4HorizInterCellSpace = space;
    t.Flags = CDTABLE_V4_BORDERS;
    return b.Add(SIG_CD_TABLEBEGIN, t);
}

// A newline at the very end adds no empty line, and a last line without one is still returned.
// When no newline is found the length passed to substr is far too large, and substr stops at the
// end of the text.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

}  // namespace

TEST_F(WriterTest, EmptyTextAfterEmptyTextIsDroppedAndOneInsideATextBracketAsksForAMerge) {
    RecordBuilder b;
    // Four texts go in and three come out: the second is dropped because it follows an empty one,
    // while the last is kept because it follows "x".
    b.Text("").Text("").Text("x").Text("");
    ASSERT_EQ(PutAll(b), 0);
    EXPECT_EQ(Signatures(), (std::vector<WORD>{SIG_CD_TEXT, SIG_CD_TEXT, SIG_CD_TEXT}));
    EXPECT_EQ(item->merge_requested, 0u);
    RecordBuilder c;
    c.Begin(SIG_CD_TEXT).Text("").End(SIG_CD_TEXT);
    ASSERT_EQ(PutAll(c), 0);
    // Output gathers in the same item across PutAll calls, so this is the three nodes from before
    // plus three new ones. The empty text inside the bracket is therefore kept, and just the
    // request for a merge is recorded.
    EXPECT_EQ(Out().size(), 6u);
    EXPECT_EQ(item->merge_requested, 1u);
    EXPECT_EQ(item->AutoMergeText, 0);
}

TEST_F(WriterTest, ConsecutiveReferencesMergeIntoOneNodeWithTheSecondId) {
    RecordBuilder b;
    b.PabDefinition(3).PabReference(3).PabReference(5).Text("a");
    ASSERT_EQ(PutAll(b), 0);
    auto out = Out();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1]->signature, SIG_CD_PABREFERENCE);
    // The second reference overwrites the id in the node already written and takes no sequence
    // number of its own, so the text after it is number 3 and not 4.
    EXPECT_EQ(Word(out[1], 2), 5);
    EXPECT_EQ(out[0]->sequence, 1u);
    EXPECT_EQ(out[2]->sequence, 3u);
    SaveAndReload();
}

TEST_F(WriterTest, ParagraphIdsAreNumberedAndForcedOrPendingIdsTakePrecedence) {
    RecordBuilder b;
    // An id of 0 in a definition asks for the next free number, and in a reference for the latest
    // definition.
    b.PabDefinition(Definition(7)).PabDefinition(Definition(0)).PabReference(0);
    ASSERT_EQ(PutAll(b), 0);
    auto out = Out();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(Word(out[1], 4), 8);  // id 0 after 7 becomes 8
    EXPECT_EQ(Word(out[2], 2), 8);  // reference 0 names the last definition
    EXPECT_EQ(W().last_pabid, 8);

    W().forced_pabid = 20;
    W().pending_ref_pabid = 30;
    RecordBuilder c;
    c.Text("t").PabReference(1).Text("u").PabReference(2).Text("v").PabDefinition(Definition(4));
    W().forced_pabid = 20;
    ASSERT_EQ(PutAll(c), 0);
    // The first batch left three nodes, so the new texts are at 3, 5 and 7 and the records checked
    // are at 4, 6 and 8. The forced id is used up by the first reference, which is why the second
    // keeps its 2.
    out = Out();
    EXPECT_EQ(Word(out[4], 2), 20);  // forced id; the pending one is cleared with it
    EXPECT_EQ(Word(out[6], 2), 2);
    EXPECT_EQ(W().pending_ref_pabid, 0);
    EXPECT_EQ(Word(out[8], 4), 4);
}

TEST_F(WriterTest, AReferenceBringsOutThePendingDefinitionOfItsIdOnce) {
    auto &s = *session->priv;
    for (WORD id : {4, 6, 9}) {
        BYTE *copy = TavixAllocatePtr(session.get(), __LINE__, "test", 92, 1);
        CDPABDEFEXT pab = Definition(id, 720);
        // The header gives a length of 72 although 92 bytes are allocated and copied; the record
        // written later has the header's length.
        pab.Header = {SIG_CD_PABDEFINITION, 72};
        std::memcpy(copy, &pab, 92);
        ASSERT_EQ(AddRepeatDefinition(session.get(), copy), 1);
    }
    RecordBuilder b;
    b.Text("a").PabReference(6).Text("b").PabReference(6).Text("c").PabDefinition(Definition(9));
    ASSERT_EQ(PutAll(b), 0);
    // The second reference to 6 brings no further definition, and the caller's own definition of 9
    // appears once, not doubled by the pending copy.
    EXPECT_EQ(Signatures(), (std::vector<WORD>{SIG_CD_TEXT, SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE, SIG_CD_TEXT,
                                               SIG_CD_PABREFERENCE, SIG_CD_TEXT, SIG_CD_PABDEFINITION}));
    EXPECT_EQ(Out()[1]->length, 72u);
    EXPECT_EQ(Word(Out()[1], 4), 6);
    // 6 went out before its first reference, 9 was written by the caller: only 4 is left.
    ASSERT_EQ(s.repeat_pabdef_count, 1);
    // Byte 4 is the low byte of the definition's id.
    EXPECT_EQ(static_cast<const BYTE *>(s.repeat_pabdefs[0])[4], 4);
    EXPECT_EQ(s.repeat_pabdefs[1], nullptr);
    // The pending definitions belong to the session and not to the writer, so the one still
    // waiting has to be released here.
    FreeRepeatDefinitions(session.get());
}

TEST_F(WriterTest, TableBeginGetsAParagraphInFrontUnlessOneIsThere) {
    RecordBuilder b;
    b.Text("before").TableBegin().TableCell(0, 0, 0, 1440).Text("x").TableEnd().Paragraph().TableBegin();
    b.TableCell(0, 0, 0, 1440).TableEnd();
    ASSERT_EQ(PutAll(b), 0);
    // Nine records go in and ten come out. The first table follows text and gets a paragraph put
    // before it; the second already has one.
    EXPECT_EQ(Signatures(),
              (std::vector<WORD>{SIG_CD_TEXT, SIG_CD_PARAGRAPH, SIG_CD_TABLEBEGIN, SIG_CD_TABLECELL, SIG_CD_TEXT,
                                 SIG_CD_TABLEEND, SIG_CD_PARAGRAPH, SIG_CD_TABLEBEGIN, SIG_CD_TABLECELL,
                                 SIG_CD_TABLEEND}));
    EXPECT_EQ(W().table_level, 0);
    EXPECT_EQ(W().table_just_ended, 1u);
    SaveAndReload();
}

TEST_F(WriterTest, TableEndWithoutACellFailsWithTheStructureStatusUnlessDefectsAreAllowed) {
    RecordBuilder b;
    b.Paragraph().TableBegin().TableEnd();
    EXPECT_EQ(PutAll(b), WRITER_STATUS_STRUCTURE);
    EXPECT_EQ(W().detail_code, WRITER_DETAIL_STRUCTURE);
    EXPECT_STREQ(session->message_buffer, "ORVIN: Table must contain at least one cell. Operation failed!");
    // The records accepted before the fault stay in the output; the table end that failed is not
    // added.
    EXPECT_EQ(Signatures(), (std::vector<WORD>{SIG_CD_PARAGRAPH, SIG_CD_TABLEBEGIN}));
}

TEST_F(WriterTest, WithDefectsAllowedAFaultyTableIsCopiedUnchanged) {
    allow_save_with_defects = 1;
    RecordBuilder b;
    b.Paragraph().TableBegin().TableEnd().TableCell(3, 0, 0, 100).TableEnd().Paragraph();
    ASSERT_EQ(PutAll(b), 0);
    auto out = Out();
    ASSERT_EQ(out.size(), b.Records().size());
    for (size_t i = 0; i < out.size(); ++i) {
        // The writer numbers rows itself, so a cell's row byte need not survive and cells are left
        // out of the comparison.
        if (out[i]->signature == SIG_CD_TABLECELL) continue;
        EXPECT_EQ(Data(out[i]), b.Records()[i].data) << i;
    }
    EXPECT_EQ(W().detail_code, 0);
    // Two table ends against one begin still leave the level at 0, not below it.
    EXPECT_EQ(W().table_level, 0);
}

TEST_F(WriterTest, StructuralFaultsReportTheirMessages) {
    struct Case {
        const char *name;
        RecordBuilder records;
        const char *message;
    };
    std::vector<Case> cases;
    {
        RecordBuilder b;
        b.Paragraph().TableEnd();
        cases.push_back({"end outside", b, "ORVIN: Table end outside of table.  Operation failed!"});
    }
    {
        RecordBuilder b;
        b.Paragraph().TableBegin().Text("x");
        cases.push_back({"record before the first cell", b, "ORVIN: Invalid table format.  Operation failed!"});
    }
    {
        RecordBuilder b;
        CDLAYOUT layout{};
        b.Paragraph().TableBegin().TableCell(0, 0, 0, 1440).Add(SIG_CD_LAYOUT, layout);
        cases.push_back({"layout in table", b, "ORVIN: Layout region cannot be inside table.  Operation failed!"});
    }
    {
        RecordBuilder b;
        b.HotspotBegin(SIG_CD_HOTSPOTBEGIN, HOTSPOTREC_TYPE_FILE, 0, "a").HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, 4, 0, "b");
        b.HotspotBegin(SIG_CD_HOTSPOTBEGIN, 10, 0, "c");
        cases.push_back({"nested file hotspot", b, "ORVIN: Non-nestable file hotspot.  Operation failed!"});
    }
    {
        // A column past the 64 column entries is a malformed table.
        RecordBuilder b;
        b.Paragraph().TableBegin().TableCell(0, 64, 0, 1440);
        cases.push_back({"column 64", b, "ORVIN: Invalid table format.  Operation failed!"});
    }
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh context, since a failed table leaves its level and detail code
        // behind. Session, item and note must then be attached again, and the message emptied so
        // that an earlier case's text cannot satisfy the check.
        ctx = std::make_unique<chunk_context>();
        W().session = session.get();
        W().item = item;
        W().note = note;
        session->message_buffer[0] = 0;
        EXPECT_EQ(PutAll(c.records), WRITER_STATUS_STRUCTURE);
        EXPECT_STREQ(session->message_buffer, c.message);
        EXPECT_EQ(W().detail_code, WRITER_DETAIL_STRUCTURE);
    }
}

TEST_F(WriterTest, CellOutsideATableIsLoggedWithTheNotesUnid) {
    std::vector<std::string> log;
    // The hook is a plain function pointer, so the lambda captures nothing and reaches the vector
    // through the context pointer.
    ZVPTestCaptureLog([](const char *line, void *c) { static_cast<std::vector<std::string> *>(c)->push_back(line); },
                      &log);
    RecordBuilder b;
    b.TableCell(0, 0, 0, 1440);
    EXPECT_EQ(PutAll(b), WRITER_STATUS_STRUCTURE);
    // Capturing must stop before the local vector goes out of scope, or later log lines would be
    // written to a dead object.
    ZVPTestCaptureLog(nullptr, nullptr);
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    char expected[256];
    // Each half of the UNID is printed with its second word first, as eight hexadecimal digits per
    // word.
    std::snprintf(expected, sizeof expected,
                  "%s: Table cell outside of table. UNID %.8X%.8X%.8X%.8X.  Operation failed!", session->product_name,
                  oid.File.Innards[1], oid.File.Innards[0], oid.Note.Innards[1], oid.Note.Innards[0]);
    EXPECT_STREQ(session->message_buffer, expected);
    ASSERT_FALSE(log.empty());
    // The log line may carry more than the message, so it is searched for the text rather than
    // compared whole.
    EXPECT_NE(log.back().find(expected), std::string::npos) << log.back();
    EXPECT_TRUE(Out().empty());
}

TEST_F(WriterTest, CellsRenumberRowsFromColumnZero) {
    RecordBuilder b;
    b.Paragraph().TableBegin();
    // The incoming row number, 7, is ignored. A cell in column 0 after other cells starts the next
    // row, so columns 0, 1, 2, 0 give rows 0, 0, 0, 1.
    for (BYTE column : {0, 1, 2, 0}) b.TableCell(7, column, column * 1440, column * 1440 + 1440).Text("c");
    b.TableEnd();
    ASSERT_EQ(PutAll(b), 0);
    std::vector<BYTE> rows;
    for (record_storage *n : Out()) {
        if (n->signature == SIG_CD_TABLECELL) rows.push_back(n->data[2]);
    }
    EXPECT_EQ(rows, (std::vector<BYTE>{0, 0, 0, 1}));
    SaveAndReload();
}

TEST_F(WriterTest, DefinitionsInACellAreFittedBetweenItsMargins) {
    RecordBuilder b;
    b.Paragraph();
    TableWithSpace(b, 100);
    b.TableCell(0, 0, 1440, 4320).PabDefinition(Definition(1, 0, 9000)).PabReference(1).Text("a");
    b.TableCell(0, 1, 4320, 7200).PabDefinition(Definition(2, 5000, 6000)).PabReference(2).Text("b");
    // The table is left open on purpose: the writer keeps its level and columns between PutAll
    // calls, so they can be looked at before the end record clears them.
    ASSERT_EQ(PutAll(b), 0);
    auto out = Out();
    const record_storage *first = out[3], *second = out[7];
    ASSERT_EQ(first->signature, SIG_CD_PABDEFINITION);
    EXPECT_EQ(Word(first, 14), 1540);  // left raised to the cell's left plus the space
    EXPECT_EQ(Word(first, 18), 1540);  // first-line margin too
    EXPECT_EQ(Word(first, 16), 4220);  // right lowered to the cell's right less the space
    EXPECT_EQ(Word(first, 62) & 0x0184, 0x0184);
    EXPECT_EQ(Word(second, 14), 5000);  // already inside: kept
    EXPECT_EQ(Word(second, 16), 6000);
    // The first row's definitions are remembered per column with the cell's margins.
    const BYTE *entry = W().level_columns[1][1];
    EXPECT_EQ(entry[4], 2);
    EXPECT_EQ(entry[14] | entry[15] << 8, 4420);
    EXPECT_EQ(entry[16] | entry[17] << 8, 7100);
    RecordBuilder end;
    end.TableEnd();
    ASSERT_EQ(PutAll(end), 0);
    EXPECT_EQ(W().level_columns[1][1][4], 0);  // cleared with the level
    SaveAndReload();
}

TEST_F(WriterTest, HiddenAndSpanningCellsAndForcedMarginsFollowTheirRules) {
    RecordBuilder b;
    b.Paragraph();
    TableWithSpace(b, 100);
    CDTABLECELL spanning{};
    spanning.LeftMargin = 1440;
    spanning.RightMargin = 4320;
    // A span of two columns is what turns off the left-margin fitting in the checks below.
    spanning.ColumnSpan = 2;
    b.Add(SIG_CD_TABLECELL, spanning).PabDefinition(Definition(1, 0, 9000));
    ASSERT_EQ(PutAll(b), 0);
    EXPECT_EQ(Word(Out().back(), 14), 0);     // a spanning cell keeps the left margin
    EXPECT_EQ(Word(Out().back(), 16), 4220);  // but not the right one

    W().level_margins_forced[1] = 1;
    W().margin_mode = 1;
    // The right margin of 3000 already lies inside the cell, yet it ends at 4320 - 100 = 4220.
    // Forcing sets the margin outright, where ordinary fitting would just lower one that is too
    // large.
    RecordBuilder c;
    c.PabDefinition(Definition(2, 3000, 3000));
    ASSERT_EQ(PutAll(c), 0);
    EXPECT_EQ(Word(Out().back(), 14), 3000);  // spanning cell: left untouched even when forced
    EXPECT_EQ(Word(Out().back(), 16), 4220);  // forced: set to the cell's right
    // With the mode still on and the force taken away, this level is no longer fitted at all, so
    // even 9000 passes.
    W().level_margins_forced[1] = 0;
    RecordBuilder d;
    d.PabDefinition(Definition(3, 0, 9000));
    ASSERT_EQ(PutAll(d), 0);
    EXPECT_EQ(Word(Out().back(), 16), 9000);  // margin mode on, level not forced: untouched
}

TEST_F(WriterTest, ALevelsColumnDefinitionsStartClearedInAWriterThatWasNotZeroFilled) {
    // As the chunk engine makes its context: level 0 cleared, the deeper rows as the pool
    // block left them.
    std::memset(W().level_columns[1], 0xEE, sizeof W().level_columns - sizeof W().level_columns[0]);
    // Just level 0 counts as cleared, so the 0xEE bytes put in the deeper levels must be wiped by
    // the writer before it relies on them.
    W().levels_cleared = 1;
    RecordBuilder b;
    b.Paragraph();
    TableWithSpace(b, 100);
    b.TableCell(0, 0, 1440, 4320).PabDefinition(Definition(1, 0, 9000)).PabReference(1).Text("a");
    // Opening a second table inside the cell brings level 2 into use, so clearing is checked for a
    // nested level as well as for the outer one.
    b.TableBegin(1440, 0).TableCell(0, 0, 0, 1440).Text("b");
    ASSERT_EQ(PutAll(b), 0);
    ASSERT_EQ(W().table_level, 2);
    EXPECT_EQ(W().level_columns[1][0][4], 1);  // the first row's definitions, as before
    // Every column the first rows left without a definition reads as none.
    const BYTE *row = W().level_columns[1][1];
    const BYTE *nested = W().level_columns[2][1];
    // The range runs from column 1 to the end of the level. Column 0 is left out because at level
    // 1 it holds the definition just written.
    for (size_t i = 0; i < sizeof W().level_columns[0] - sizeof W().level_columns[0][0]; ++i) {
        ASSERT_EQ(row[i], 0) << i;
        ASSERT_EQ(nested[i], 0) << i;
    }
}

TEST_F(WriterTest, NestingDeeperThanEightLevelsStaysAtEight) {
    RecordBuilder b;
    b.Paragraph();
    // Each begin is followed by a cell because a table may not hold other records before its first
    // one. The ninth begin is still accepted; the level simply stops counting at 8.
    for (int i = 0; i < 9; ++i) b.TableBegin(1440, 0).TableCell(0, 0, 0, 1440);
    ASSERT_EQ(PutAll(b), 0);
    EXPECT_EQ(W().table_level, 8);
}

TEST_F(WriterTest, BorderAlignmentGivesACellTheBottomBorderOfTheCellAbove) {
    W().border_alignment = 1;
    RecordBuilder b;
    b.Paragraph().TableBegin();
    CDTABLECELL top{};
    top.Column = 0;
    top.Flags = CDTABLECELL_V42BORDER;
    // Each side takes four bits here, with the bottom in the highest four and the top in the four
    // below. Taking over the bottom 3 turns 0x1111 into 0x1311.
    top.v42Border = 0x3111;  // bottom 3
    CDTABLECELL below = top;
    below.v42Border = 0x1111;  // top 1
    CDTABLECELL byteTop{};
    byteTop.Column = 1;
    // In the byte form each side takes two bits, bottom highest and then top. 0x80 is a bottom of
    // 2, and a top of 2 in the cell below is 0x20.
    byteTop.Border = 0x80;  // bottom 2
    CDTABLECELL byteBelow{};
    byteBelow.Column = 1;
    byteBelow.Border = 0x1F;  // top 1, right 3, left 3
    // The third cell goes back to column 0 and so opens the second row, which puts each cell under
    // the one with its own border form.
    b.Add(SIG_CD_TABLECELL, top).Add(SIG_CD_TABLECELL, byteTop).Add(SIG_CD_TABLECELL, below);
    b.Add(SIG_CD_TABLECELL, byteBelow).TableEnd();
    ASSERT_EQ(PutAll(b), 0);
    auto out = Out();
    EXPECT_EQ(Word(out[4], 12), 0x1311);  // top 1 becomes the 3 above it
    EXPECT_EQ(out[5]->data[10], 0x20);  // top 2 from above; the 3s are dropped
    SaveAndReload();
}

TEST_F(WriterTest, ImageDataItemsAndLargeParagraphMarkersLeaveRecordsOut) {
    CDLARGEPARAGRAPH marker{};
    // The begin marker of a large paragraph is left out of the output, while the paragraph after
    // it is written as usual.
    marker.Flags = CDLARGEPARAGRAPH_BEGIN;
    RecordBuilder b;
    b.Add(SIG_CD_LARGEPARAGRAPH, marker).Paragraph();
    ASSERT_EQ(PutAll(b), 0);
    EXPECT_EQ(Signatures(), (std::vector<WORD>{SIG_CD_PARAGRAPH}));

    // The item owns its name as a new[] array, so the old one is freed first and the new one is
    // allocated in the same way; 11 is ten characters and the closing null.
    delete[] item->item_name;
    item->item_name = new char[11];
    std::memcpy(item->item_name, "$ImageData", 11);
    RecordBuilder c;
    c.PabDefinition(1).PabReference(1).Begin(SIG_CD_TEXT).Text("t").Add(SIG_CD_TEXTEFFECT, CDTEXTEFFECT{});
    c.End(SIG_CD_TEXT).Begin(SIG_CD_GRAPHIC, 1);
    ASSERT_EQ(PutAll(c), 0);
    // The paragraph comes from the first batch. Of the seven records sent under the image name,
    // just the begin of the graphic is kept.
    EXPECT_EQ(Signatures(), (std::vector<WORD>{SIG_CD_PARAGRAPH, SIG_CD_BEGIN}));
}

TEST_F(WriterTest, RecordsTooShortOrTooLongAreRefused) {
    // Two bytes cannot hold the four-byte header that 0xFF announces.
    const BYTE tiny[2] = {0x85, 0xFF};
    EXPECT_EQ(CopyCDUpdated(tiny, SIG_CD_TEXT, 2, &W()), WRITER_STATUS_BAD_RECORD);
    std::vector<BYTE> huge(70000, 0);
    EXPECT_EQ(CopyCDUpdated(huge.data(), SIG_CD_TEXT, 70000, &W()), WRITER_STATUS_BAD_RECORD);
    EXPECT_TRUE(Out().empty());

    // Longer than an item can store (64,382 bytes in stored form): refused at once rather
    // than lost when the body is saved. A long-form record is 2 bytes longer in memory.
    WSIG text{SIG_CD_TEXT, 64383};
    std::memcpy(huge.data(), &text, sizeof text);
    EXPECT_EQ(CopyCDUpdated(huge.data(), SIG_CD_TEXT, 64383, &W()), WRITER_STATUS_BAD_RECORD);
    EXPECT_TRUE(Out().empty());
    text.Length = 64382;
    std::memcpy(huge.data(), &text, sizeof text);
    EXPECT_EQ(CopyCDUpdated(huge.data(), SIG_CD_TEXT, 64382, &W()), 0);
    std::vector<BYTE> graphic(64384, 0);
    ZVPCDWriteHeader(graphic.data(), SIG_CD_GRAPHIC, 64384, TRUE);
    EXPECT_EQ(CopyCDUpdated(graphic.data(), SIG_CD_GRAPHIC, 64384, &W()), 0);
    // 64,384 bytes in memory are 64,382 when stored and still fit; one byte more does not.
    EXPECT_EQ(CopyCDUpdated(graphic.data(), SIG_CD_GRAPHIC, 64385, &W()), WRITER_STATUS_BAD_RECORD);
    EXPECT_EQ(Out().size(), 2u);
    SaveAndReload();
}

TEST_F(WriterTest, FullOutputBuffersAreClosedAndNewOnesOpened) {
    std::string text(20000, 'x');
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1);
    for (int i = 0; i < 5; ++i) b.Text(text).Paragraph();
    ASSERT_EQ(PutAll(b), 0);
    std::vector<item_segment *> segments = Segments(item->priv->output_body);
    // A text takes 8 + 20,000 bytes, so two fit in a buffer and a third does not. Five texts fill
    // the buffers as 2, 2 and 1, and records 1 to 6 are the definition, the reference and two
    // pairs of text and paragraph.
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0]->first_record, 1u);
    EXPECT_EQ(segments[0]->last_record, 6u);  // the third 20,008-byte text would pass 47,998 bytes
    EXPECT_EQ(segments[1]->first_record, 7u);
    SaveAndReload();
}

TEST_F(WriterTest, MarkSwitchesFlagNewAndExistingNodes) {
    RecordBuilder b;
    b.Text("a").Paragraph();
    ASSERT_EQ(PutAll(b), 0);
    // The two switches work on different nodes: this one puts MARK on nodes made from now on, and
    // mark_existing puts REMOVE on those already in the output when the next record is written.
    session->priv->mark_switch = 1;
    W().mark_existing = 1;
    RecordBuilder c;
    c.PabReference(1);
    ASSERT_EQ(PutAll(c), 0);
    session->priv->mark_switch = 0;
    auto out = Out();
    EXPECT_EQ(out[0]->flags, RECORD_FLAG_IN_BLOCK | RECORD_FLAG_REMOVE);
    EXPECT_EQ(out[1]->flags, RECORD_FLAG_IN_BLOCK | RECORD_FLAG_REMOVE);
    EXPECT_EQ(out[2]->flags, RECORD_FLAG_IN_BLOCK | RECORD_FLAG_MARK);
}

TEST_F(WriterTest, AnAttachedImportTakesTheRecordsInstead) {
    // The hook is a plain function pointer and cannot capture, so the list has to be static; it is
    // emptied first in case the test runs more than once in a process.
    static std::vector<WORD> taken;
    taken.clear();
    gHtmlImportHooks.copy_record = [](html_import_context *, const void *, WORD signature, DWORD) -> STATUS {
        taken.push_back(signature);
        return 0;
    };
    // The pointer just has to be non-null for the writer to hand records over. The hook above
    // ignores it, so it is never read as an import context.
    W().import = reinterpret_cast<html_import_context *>(this);
    RecordBuilder b;
    b.Paragraph().TableEnd();  // no checks on the import's way
    ASSERT_EQ(PutAll(b), 0);
    EXPECT_EQ(taken, (std::vector<WORD>{SIG_CD_PARAGRAPH, SIG_CD_TABLEEND}));
    // The hook took both records, so no output body was ever created for the item.
    EXPECT_EQ(item->priv->output_body, nullptr);
}

TEST_F(WriterTest, AMixedBodyDecodesAndReloadsUnchanged) {
    RecordBuilder b;
    // The mix puts text, a table with two cells, a bracketed link and an image through one save,
    // so the reload has to cope with short and long records side by side.
    b.PabDefinition(1).PabReference(1).Text("Hello, ").Text("world").Paragraph();
    b.TableBegin().TableCell(0, 0, 1440, 4320).PabReference(1).Text("A1").TableCell(0, 1, 4320, 7200);
    b.PabReference(1).Text("B1").TableEnd().Paragraph();
    b.Begin(SIG_CD_LINKEXPORT2).DocLink(zvtest::MakeNoteLink(1, 2, 3), "Open", "Server").End(SIG_CD_LINKEXPORT2);
    b.Image(zvtest::TinyGif(), 1, 1);
    ASSERT_EQ(PutAll(b), 0);
    std::string text = SaveAndReload();
    // Decoding gives one line per record, so equal counts mean that none was lost or split on the
    // way.
    EXPECT_EQ(Lines(text).size(), Out().size());
}
