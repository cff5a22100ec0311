// The text, paragraph, content, cell and link actions over hand-built bodies: reading,
// setting and finding text, replacing the text of other records, paragraph styles and
// changes, widening definitions, the content questions, cell borders and merges, and URLs.
#include <functional>
#include <map>
#include <string>

#include "text_fixture.h"
#include "zvp/formula.h"

using texttest::Stored;
using texttest::TextTest;
using zvtest::RecordBuilder;

namespace {

// These are the action codes that AlterRichText takes as its first argument. The meaning of p1 to
// p4 and of the two strings changes with the code.
enum : WORD {
    kGetText = 9,
    kSetText = 10,
    kParagraphStyle = 14,
    kLinkURL = 55,
    kExpand = 69,
    kContainsSomething = 2304,
    kContainsText = 2305,
    kChangeParagraph = 2364,
    kReplace = 2392,
    kCellBorders = 2393,
    kFindText = 2398,
    kMerge = 2405,
    kUnmerge = 2406,
    kComplexText = 2644,
    kOnlyAttachments = 2647,
};

class TextActions : public TextTest {
protected:
    // Sends an action over the item's default chunk ("Everything").
    STATUS Everything(WORD code, DWORD p1 = 0, DWORD p2 = 0, DWORD p3 = 0, DWORD p4 = 0, const char *str1 = nullptr,
                      const char *str2 = nullptr) {
        // The returned status tells whether the action ran. Results come back elsewhere: in the
        // session's text buffer, its scratch strings, result_count or the changed body itself.
        return item->default_chunk->AlterRichText(code, p1, p2, p3, p4, str1, str2, nullptr, nullptr);
    }
    // The string is built from the stored length and not from a terminator, so a test sets
    // text_length to 0 before each read.
    std::string ResultText() const { return std::string(session->text_buffer, session->text_length); }
};

// The empty text in front is passed over in both modes: the single read gives "one", and the
// joined one has no leading separator. The third argument asks for joining and str1 is the
// separator.
TEST_F(TextActions, GetTextReturnsTheFirstTextOrAllJoinedWithinTheLimit) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("").Text("one").Text("two").Text("three");
    Bind(b);
    session->text_length = 0;
    EXPECT_EQ(Everything(kGetText, 2332), 0);
    EXPECT_EQ(ResultText(), "one");
    session->text_length = 0;
    EXPECT_EQ(Everything(kGetText, 2332, 1, 0, 0, ", "), 0);
    EXPECT_EQ(ResultText(), "one, two, three");

    // 30,000 bytes three times: the third is cut where the 65,340 bytes end.
    const std::string big(30000, 'x');
    RecordBuilder large;
    large.Text(big).Text(big).Text(big);
    Rebind(large);
    session->text_length = 0;
    EXPECT_EQ(Everything(kGetText, 2332, 1, 0, 0, "|"), 0);
    EXPECT_EQ(session->text_length, 65340);
    // Two full texts and two separators take 30,000 + 1 + 30,000 + 1 = 60,002 bytes, which leaves
    // 5,338 of the third.
    EXPECT_EQ(ResultText(), big + "|" + big + "|" + std::string(65340 - 60002, 'x'));
}

TEST_F(TextActions, SetTextKeepsOneRecordInTheFirstRecordsFont) {
    const FONTID first = FONT_MAKE(FONT_FACE_SANS, FONT_ATTRIB_ITALIC, 0, 12);
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("one", first).Text("two").Paragraph().Text("three");
    Bind(b);
    EXPECT_EQ(Everything(kSetText, 2332, 3, 0, 0, "new"), 0);
    const auto texts = TextRecords();
    // Three text records become one, even though a paragraph stood between the second and the
    // third. The new text takes the italic 12-point font of "one".
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].Text(), "new");
    EXPECT_EQ(texts[0].Font(), first);

    RecordBuilder none;
    none.PabDefinition(1).PabReference(1).Paragraph();
    Rebind(none);
    const auto before = Signatures();
    // With no text record there is nothing to take the new text: the action still succeeds, and no
    // record is added.
    EXPECT_EQ(Everything(kSetText, 2332, 3, 0, 0, "new"), 0);
    EXPECT_EQ(Signatures(), before);
}

TEST_F(TextActions, FindLeavesTheLastMatchOfThePart) {
    RecordBuilder b;
    b.Text("abc xx adc").Text("nothing");
    Bind(b);
    item->default_chunk->TextWildcards = 1;
    // Clearing the buffer keeps a result left by an earlier search from passing as this one.
    session->scratch1[0] = '\0';
    // Both "abc" and "adc" fit the pattern, and the later one stays. The second record has no
    // match and does not wipe it.
    EXPECT_EQ(Everything(kFindText, 0, 3, 0, 0, nullptr, "a?c"), 0);
    EXPECT_STREQ(session->scratch1, "adc");
}

TEST_F(TextActions, ReplacementReachesTheRecordsTheWhereFlagsName) {
    // Flag 0x02 covers the popup, the button and the table label, and 0x10 covers the URL. The
    // last row sets both bits and expects both sets to change together.
    struct Case {
        DWORD where;
        bool popup, url, button, label;
    } cases[] = {
        {0x00, false, false, false, false},
        {0x02, true, false, true, true},
        {0x10, false, true, false, false},
        {0x12, true, true, true, true},
    };
    // Text records are searched only when the where-flags name them (1).
    for (const Case &c : cases) {
        RecordBuilder b;
        // The explicit length keeps the zero byte inside the string; built from the literal alone
        // it would stop at "cat".
        b.HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_POPUP, 0, std::string("cat\0", 4))
            .Text("x")
            .HotspotEnd()
            .HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_URL, 0x1008, std::string("http://cat/\0\0\0", 14))
            .Text("y")
            .HotspotEnd()
            .Button("cat")
            .TableLabel("cat");
        Rebind(b);
        EXPECT_EQ(Everything(kReplace, 0, 0, c.where, 0, "dog", "cat"), 0) << c.where;
        // The records come in build order: popup at 0, URL at 3, button at 6 and label at 7, as
        // each hotspot takes three with its text and end.
        const auto records = Records();
        // Hotspot data starts at byte 16, behind the fixed part. Comparing up to the end of the
        // record also checks that the trailing zeros survive.
        const auto data = [](const Stored &r) { return std::string(r.data.begin() + 16, r.data.end()); };
        EXPECT_EQ(data(records[0]), c.popup ? std::string("dog\0", 4) : std::string("cat\0", 4)) << c.where;
        // "dog" is as long as "cat", so the stored data length must stay 4 with the terminator
        // counted.
        EXPECT_EQ(records[0].Word(12), 4);
        EXPECT_EQ(data(records[3]), c.url ? std::string("http://dog/\0\0\0", 14) : std::string("http://cat/\0\0\0", 14));
        EXPECT_EQ(std::string(records[6].data.begin() + 16, records[6].data.begin() + 19), c.button ? "dog" : "cat");
        EXPECT_STREQ(reinterpret_cast<const char *>(records[7].data.data() + 4), c.label ? "dog" : "cat");
    }
    RecordBuilder text;
    text.Text("cat").Button("cat");
    Rebind(text);
    // With only the text flag set, the button keeps its name although it holds the same word.
    EXPECT_EQ(Everything(kReplace, 0, 0, 0x01, 0, "dog", "cat"), 0);
    EXPECT_EQ(Texts(), std::vector<std::string>{"dog"});
    const auto records = Records();
    EXPECT_EQ(std::string(records[1].data.begin() + 16, records[1].data.begin() + 19), "cat");
}

TEST_F(TextActions, AHideWhenFormulaIsReplacedAndCompiledAgain) {
    FORMULAHANDLE formula = 0;
    WORD length = 0;
    const char text[] = "Form = \"Memo\"";
    // The record stores a formula in compiled form, so the test needs real compiled bytes. The
    // length passed leaves out the terminator of the literal.
    ASSERT_EQ(NSFFormulaCompile(nullptr, 0, text, sizeof text - 1, &formula, &length, nullptr, nullptr, nullptr,
                                nullptr, nullptr),
              NOERROR);
    // The bytes are copied with their length, since compiled code may contain zeros, and before
    // the handle is unlocked and freed.
    const std::string compiled(static_cast<const char *>(OSLockObject(formula)), length);
    OSUnlockObject(formula);
    OSMemFree(formula);
    CDPABHIDE hide{};
    hide.PABID = 1;
    RecordBuilder b;
    b.PabDefinition(1).Add(SIG_CD_PABHIDE, hide, compiled).PabReference(1).Text("Memo");
    Bind(b);
    // "Memo" stands both in the formula and in the body text, so the one call shows that flag 0x08
    // changes the former and leaves the latter.
    EXPECT_EQ(Everything(kReplace, 0, 0, 0x08, 0, "Note", "Memo"), 0);
    const auto records = Records();
    ASSERT_EQ(records[1].signature, SIG_CD_PABHIDE);
    DHANDLE decompiled = 0;
    WORD textLength = 0;
    ASSERT_EQ(NSFFormulaDecompile(records[1].data.data() + 14, FALSE, &decompiled, &textLength), NOERROR);
    EXPECT_NE(std::string(static_cast<const char *>(OSLockObject(decompiled)), textLength).find("\"Note\""),
              std::string::npos);
    OSUnlockObject(decompiled);
    OSMemFree(decompiled);
    EXPECT_EQ(Texts(), std::vector<std::string>{"Memo"});  // text was not in the where-flags
}

TEST_F(TextActions, ParagraphStyleDumpsTheFirstDefinitionOfThePart) {
    RecordBuilder b;
    b.PabDefinition(1, JUSTIFY_CENTER).PabReference(1).Text("x");
    Bind(b);
    session->scratch3[0] = '\0';
    EXPECT_EQ(Everything(kParagraphStyle), 0);
    EXPECT_NE(std::string(session->scratch3).find("Justify=\"CENTER\""), std::string::npos) << session->scratch3;
}

TEST_F(TextActions, AParagraphChangeReachesTheDefinitionEachReferenceNames) {
    // The reference to 1 comes after definition 2: the change must judge definition 1.
    RecordBuilder b;
    b.PabDefinition(1, JUSTIFY_LEFT)
        .PabDefinition(2, JUSTIFY_CENTER)
        .PabReference(1)
        .Text("left")
        .Paragraph()
        .PabReference(2)
        .Text("centred");
    Bind(b);
    // The first string holds the new value and the second the condition a paragraph must meet.
    EXPECT_EQ(Everything(kChangeParagraph, 0, 0, 0, 0, "Justify='RIGHT'", "Justify='LEFT'"), 0);
    std::map<WORD, WORD> justify;  // id -> justification
    WORD current = 0;
    std::vector<WORD> styleOf;
    // The walk resolves styles as a reader would: definitions are kept by id, a reference selects
    // one, and a text takes the selected one. The check therefore holds whichever id the changed
    // style carries.
    for (const Stored &r : Records()) {
        if (r.signature == SIG_CD_PABDEFINITION) justify[r.Word(4)] = r.Word(6);
        if (r.signature == SIG_CD_PABREFERENCE) current = r.Word(2);
        // The at call throws if a reference names an id that has not been defined by then, so a
        // definition lost or moved behind its use fails the test.
        if (r.signature == SIG_CD_TEXT) styleOf.push_back(justify.at(current));
    }
    EXPECT_EQ(styleOf, (std::vector<WORD>{JUSTIFY_RIGHT, JUSTIFY_CENTER}));
}

TEST_F(TextActions, ExpandingWidensShortDefinitionsOnly) {
    CDPABDEFEXT full{};
    full.PABID = 2;
    full.LeftMargin = 720;
    RecordBuilder b;
    // The first definition is written in the short form and the second in the extended one, so one
    // body shows both the widening and the plain copy.
    b.PabDefinition(1).PabDefinition(full, CDPABDEFINITION_EXT2_SIZE).PabReference(1).Text("x");
    Bind(b);
    EXPECT_EQ(Everything(kExpand), 0);
    const auto records = Records();
    ASSERT_EQ(records[0].data.size(), 92u);
    // Both records end at 92 bytes, so size alone cannot tell them apart. The flag bit and the
    // values at 84 and 88 are filled in for the widened one; the 0 at byte 84 of the other shows
    // that no such default was written over it.
    EXPECT_EQ(records[0].Word(68) & 0x8000, 0x8000);
    EXPECT_EQ(records[0].Word(84), 1);
    EXPECT_EQ(records[0].Word(88), 4);
    EXPECT_EQ(records[1].data.size(), 92u);
    EXPECT_EQ(records[1].Word(84), 0);  // a full definition is copied as it was
}

// The answer arrives in result_count, while the status is 0 whether that answer is yes or no. A
// bold second text makes the text complex, and so does a first text of 18 points.
TEST_F(TextActions, TheContentQuestionsAnswerFromTheFirstRecordThatDecides) {
    constexpr FONTID bold = FONT_MAKE(FONT_FACE_SANS, FONT_ATTRIB_BOLD, 0, 10);
    struct Case {
        const char *name;
        WORD action;
        std::function<void(RecordBuilder &)> body;
        DWORD answer;
    } cases[] = {
        {"empty paragraphs", kContainsSomething, [](RecordBuilder &b) { b.Text("").Paragraph().Text(""); }, 0},
        {"a graphic", kContainsSomething,
         [](RecordBuilder &b) { b.Text("").Image(zvtest::TinyGif(), 1, 1); }, 1},
        {"empty texts", kContainsText, [](RecordBuilder &b) { b.Text("").Paragraph(); }, 0},
        {"a text", kContainsText, [](RecordBuilder &b) { b.Text("").Text("x"); }, 1},
        {"plain text", kComplexText, [](RecordBuilder &b) { b.Text("a").Paragraph().Text("b"); }, 0},
        {"a bold word", kComplexText, [](RecordBuilder &b) { b.Text("a").Text("b", bold); }, 1},
        {"18 points first", kComplexText,
         [](RecordBuilder &b) { b.Text("a", FONT_MAKE(FONT_FACE_SANS, 0, 0, 18)); }, 1},
        {"a file hotspot", kOnlyAttachments,
         [](RecordBuilder &b) {
             // The text inside the hotspot belongs to the attachment, so the answer stays 0. For
             // this action 0 means that nothing but attachments was found.
             b.HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_FILE, 0, std::string("a.txt\0a.txt\0", 12))
                 .Text("a.txt")
                 .HotspotEnd();
         },
         0},
        {"a file hotspot and text", kOnlyAttachments,
         [](RecordBuilder &b) {
             // Here the text stands outside the hotspot, and that turns the answer to 1.
             b.HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_FILE, 0, std::string("a.txt\0", 6))
                 .HotspotEnd()
                 .Text("note");
         },
         1},
    };
    for (const Case &c : cases) {
        RecordBuilder b;
        // Each body starts with a definition and a reference, so these also have to be passed over
        // without deciding the answer.
        b.PabDefinition(1).PabReference(1);
        c.body(b);
        Rebind(b);
        // The count lives in the session, so the answer of the previous case has to be cleared.
        session->priv->result_count = 0;
        EXPECT_EQ(Everything(c.action), 0) << c.name;
        EXPECT_EQ(session->priv->result_count, c.answer) << c.name;
    }
}

class Cells : public TextActions {
protected:
    // A plain table of rows x columns with one text per cell.
    void BindTable(BYTE rows, BYTE columns, BYTE leftBorder = 0x01) {
        RecordBuilder b;
        b.PabDefinition(1).PabReference(1).Text("before").TableBegin();
        for (BYTE r = 0; r < rows; ++r)
            for (BYTE c = 0; c < columns; ++c) {
                CDTABLECELL cell{};
                cell.Row = r;
                cell.Column = c;
                // Columns lie edge to edge: column 1 runs from 1440 to 2880.
                cell.LeftMargin = static_cast<WORD>(c * 1440);
                cell.RightMargin = static_cast<WORD>(c * 1440 + 1440);
                // The style byte has two bits for each side: left lowest, then right, top and
                // bottom. 0x54 makes the other three single and leaves the left to the parameter.
                cell.Border = static_cast<BYTE>(0x54 | leftBorder);
                cell.v42Border = 0x1111;
                cell.RowSpan = cell.ColumnSpan = 1;
                b.Add(SIG_CD_TABLECELL, cell);
                // Ids start at 2 because 1 serves the text around the table. They follow the
                // column, so every row defines the same ids again.
                b.PabDefinition(static_cast<WORD>(2 + c)).PabReference(static_cast<WORD>(2 + c)).Text("cell");
            }
        b.TableEnd().Paragraph().PabReference(1).Text("after");
        Bind(b);
    }
    std::vector<Stored> CellRecords() {
        std::vector<Stored> out;
        for (const Stored &r : Records())
            if (r.signature == SIG_CD_TABLECELL) out.push_back(r);
        return out;
    }
};

TEST_F(Cells, BorderCharactersSetTheStyleByteAndTheWidthWord) {
    BindTable(1, 1, 0x02);  // a double left border
    // The characters stand for top, bottom, left and right in that order. "N" keeps the left
    // style, but the left width still drops from 1 to 0.
    EXPECT_EQ(Everything(kCellBorders, 0, 0, 0, 0, "12N0"), 0);
    const Stored cell = CellRecords().at(0);
    EXPECT_EQ(cell.data[10], 0x10 | 0x80 | 0x02);  // top single, bottom double, left kept, right none
    EXPECT_EQ(cell.Word(12), 0x0100 | 0x2000);     // widths 1 and 2, then 0 and 0
}

TEST_F(Cells, AMergeHidesTheCoveredCellsAndTheBottomRightCarriesTheSpans) {
    BindTable(2, 2);
    // The rectangle is given by two corners counted from one, so this covers the whole table.
    EXPECT_EQ(Everything(kMerge, 1, 1, 2, 2), 0);
    const auto cells = CellRecords();
    ASSERT_EQ(cells.size(), 4u);
    // The two mask bits tell how a cell is hidden: 0x08 for both cells of the upper row and 0x04
    // for the one left of the merged cell. The merged cell has neither.
    EXPECT_EQ(cells[0].data[11] & 0x0C, 0x08);
    EXPECT_EQ(cells[1].data[11] & 0x0C, 0x08);
    EXPECT_EQ(cells[2].data[11] & 0x0C, 0x04);
    EXPECT_EQ(cells[3].data[11] & 0x0C, 0);
    EXPECT_EQ(cells[3].data[14], 2);
    EXPECT_EQ(cells[3].data[15], 2);
    // Behind the merged cell: a paragraph, its definition and a reference to it, then the
    // cell's own definition; its old reference is gone.
    const auto records = Records();
    // A row span of 2 picks out the merged cell, as the covered ones do not carry the span.
    size_t at = 0;
    while (!(records[at].signature == SIG_CD_TABLECELL && records[at].data[14] == 2)) ++at;
    EXPECT_EQ(records[at + 1].signature, SIG_CD_PARAGRAPH);
    EXPECT_EQ(records[at + 2].signature, SIG_CD_PABDEFINITION);
    // The new id lies clear of 1 to 3, which this table already uses. Since the text's old
    // reference is gone, the text at +5 takes style 1001.
    EXPECT_EQ(records[at + 2].Word(4), 1001);
    EXPECT_EQ(records[at + 3].signature, SIG_CD_PABREFERENCE);
    EXPECT_EQ(records[at + 3].Word(2), 1001);
    EXPECT_EQ(records[at + 4].signature, SIG_CD_PABDEFINITION);
    EXPECT_EQ(records[at + 5].signature, SIG_CD_TEXT);

    const std::string merged = Decoded();
    // A repeated merge reports failure, and the comparison shows that it did not touch the body on
    // the way.
    EXPECT_EQ(Everything(kMerge, 1, 1, 2, 2), 257);  // merged already
    EXPECT_EQ(Decoded(), merged);
    // Unmerging needs no rectangle: the hidden bits are cleared and the row spans return to 1
    // across the table.
    EXPECT_EQ(Everything(kUnmerge), 0);
    for (const Stored &cell : CellRecords()) {
        EXPECT_EQ(cell.data[11] & 0x0C, 0);
        EXPECT_EQ(cell.data[14], 1);
    }
}

TEST_F(Cells, AMergeThatCarriesNothingFails) {
    BindTable(2, 2);
    const std::string before = Decoded();
    EXPECT_EQ(Everything(kMerge, 1, 1, 1, 1), 257);  // a single cell
    EXPECT_EQ(Everything(kMerge, 3, 3, 4, 4), 257);  // no cell of the rectangle
    // Compared after both failures, so neither may leave a partial change behind.
    EXPECT_EQ(Decoded(), before);
}

TEST_F(TextActions, SettingTheLinkURLReplacesEveryURLAndRefusesOneTooLong) {
    RecordBuilder b;
    b.HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_URL, 0x1008, std::string("http://old/\0\0\0", 14))
        .Text("a")
        .HotspotEnd()
        .HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_URL, 0x1008, std::string("http://old2/\0\0", 14))
        .Text("b")
        .HotspotEnd();
    Bind(b);
    const std::string before = Decoded();
    // The second argument names the property. A different one is no error: the status is 0 and the
    // body stays the same.
    EXPECT_EQ(Everything(kLinkURL, 2340, 0, 0, 0, "http://new/"), 0);  // another property: nothing
    EXPECT_EQ(Decoded(), before);
    EXPECT_EQ(Everything(kLinkURL, 2341, 0, 0, 0, "http://new/"), 0);
    for (const Stored &r : Records())
        if (r.signature == SIG_CD_V4HOTSPOTBEGIN) {
            // The new URL has 11 bytes where 14 were stored. The length must follow, and the
            // record must end with the URL, without the old trailing zeros.
            EXPECT_EQ(r.Word(12), 11);
            EXPECT_EQ(std::string(r.data.begin() + 16, r.data.end()), "http://new/");
        }
    const std::string changed = Decoded();
    // The limit is 4,079 bytes: 7 for the scheme and 4,072 more pass, while one further byte gives
    // 257 and leaves the URLs set before.
    const std::string tooLong = "http://" + std::string(4073, 'x');  // 4,080 bytes: one too many
    EXPECT_EQ(Everything(kLinkURL, 2341, 0, 0, 0, tooLong.c_str()), 257);
    EXPECT_EQ(Decoded(), changed);
    const std::string longest = "http://" + std::string(4072, 'x');
    EXPECT_EQ(Everything(kLinkURL, 2341, 0, 0, 0, longest.c_str()), 0);
}

}  // namespace
