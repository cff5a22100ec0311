// Text runs taken whole by the font and text actions: highlighting and replacing inside a
// run, runs with a text effect and a colour group, font changes under a filter, the font
// tests and reads, and runs the stream leaves alone.
#include "text_fixture.h"

using texttest::Bold;
using texttest::TextTest;
using zvtest::RecordBuilder;

namespace {

constexpr WORD kFontText = 13, kChangeFont = 2363, kFontInUse = 2368, kHighlightText = 2373;
constexpr WORD kReplace = 2392, kReplaceSameLength = 2399;
constexpr DWORD kTextRuns = 1;  // where-flag of the replacements: text records

class TextStream : public TextTest {
protected:
    // Binds an item with a single text run behind one paragraph definition and its reference, so
    // the run is the third record.
    void BindText(const char *text, FONTID font = FONT_DEFAULT) {
        RecordBuilder b;
        b.PabDefinition(1).PabReference(1).Text(text, font);
        Bind(b);
    }
};

// Text between two matches stays in one piece: the "c" and "a" around the middle of "abcabc" come
// out as "ca", not as two records.
TEST_F(TextStream, HighlightingSplitsTheRunAtEveryMatch) {
    BindText("abcabc");
    EXPECT_EQ(Send("Everything", kHighlightText, 0, 1, 0, 0, nullptr, "b"), 0);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"a", "b", "ca", "b", "c"}));
    const auto runs = TextRecords();
    // Bold serves as the mark of the highlight; pieces that don't match must not have it.
    for (const auto &r : runs) EXPECT_EQ(Bold(r.Font()), r.Text() == "b") << r.Text();
}

// The match is replaced by a text record of length 0 rather than dropped, so three records remain.
TEST_F(TextStream, ReplacingByAnEmptyTextLeavesAnEmptyRecordBetweenThePieces) {
    BindText("abc");
    EXPECT_EQ(Send("Everything", kReplace, 0, 1, kTextRuns, 0, "", "b"), 0);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"a", "", "c"}));
    EXPECT_EQ(item->Modified, 1);
}

TEST_F(TextStream, ReplacementsTakeTheirLengthFromTheCall) {
    struct Case {
        WORD action;
        // 0 takes the whole replacement string; 2 cuts "XYZ" to "XY". The same-length action is
        // called with 0 and goes by the match.
        DWORD replacementLength;
        const char *replacement, *search, *text;
        std::vector<std::string> pieces;
    } cases[] = {
        {kReplace, 0, "XYZ", "b", "abcb", {"a", "XYZ", "c", "XYZ"}},
        {kReplace, 2, "XYZ", "b", "abc", {"a", "XY", "c"}},
        // Same length: as many bytes as the match has, never more than the replacement.
        {kReplaceSameLength, 0, "XYZ", "bc", "abcd", {"a", "XY", "d"}},
        {kReplaceSameLength, 0, "X", "bc", "abcd", {"a", "X", "d"}},
    };
    for (const Case &c : cases) {
        RecordBuilder b;
        b.PabDefinition(1).PabReference(1).Text(c.text);
        // Rebind removes the "Body" left by the previous case, so Texts() reads just the pieces of
        // this one.
        Rebind(b);
        EXPECT_EQ(Send("Everything", c.action, c.replacementLength, 0, kTextRuns, 0, c.replacement, c.search), 0);
        EXPECT_EQ(Texts(), c.pieces) << c.text << " / " << c.search;
    }
}

TEST_F(TextStream, ARunWithoutAMatchIsCopiedAsItStands) {
    BindText("abcabc");
    // Comparing the decoded item as a whole also catches a run that was split or rewritten with
    // its text unchanged.
    const std::string before = Decoded();
    EXPECT_EQ(Send("Everything", kHighlightText, 0, 1, 0, 0, nullptr, "z"), 0);
    EXPECT_EQ(Decoded(), before);
}

TEST_F(TextStream, AnEffectAndAColourGroupTravelWithEveryPieceOfTheRun) {
    const FONTID shadowed = FONT_MAKE(FONT_FACE_SANS, FONT_ATTRIB_SHADOW, 0, 10);
    RecordBuilder b;
    // The effect record stands before the group, and the group wraps the text together with its
    // colour, so five records make up one run.
    b.PabDefinition(1).PabReference(1).TextEffect(shadowed).Begin(SIG_CD_TEXT).Text("xbx").Color(0, 0, 255).End(
        SIG_CD_TEXT);
    Bind(b);
    EXPECT_EQ(Send("Everything", kHighlightText, 0, 1, 0, 0, nullptr, "b"), 0);
    const std::vector<WORD> piece = {SIG_CD_TEXTEFFECT, SIG_CD_BEGIN, SIG_CD_TEXT, SIG_CD_COLOR, SIG_CD_END};
    std::vector<WORD> expected = {SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE};
    // "xbx" gives three pieces of five records each, after the two paragraph records: 17
    // signatures in all.
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), piece.begin(), piece.end());
    EXPECT_EQ(Signatures(), expected);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"x", "b", "x"}));
    // The highlighted piece's effect carries the highlight font; the others keep theirs.
    std::vector<FONTID> effects;
    // Font() reads from offset 4 of whatever record it is given, so it serves effect records as
    // well as text records.
    for (const auto &r : Records())
        if (r.signature == SIG_CD_TEXTEFFECT) effects.push_back(r.Font());
    ASSERT_EQ(effects.size(), 3u);
    EXPECT_EQ(effects[0], shadowed);
    EXPECT_TRUE(Bold(effects[1]));
    EXPECT_EQ(effects[2], shadowed);
}

// The second text holds a "b", yet nothing is highlighted: a group is split only when it has a
// single text.
TEST_F(TextStream, AGroupWithTwoTextsIsLeftWhole) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Begin(SIG_CD_TEXT).Text("ab").Text("cb").Color(9, 9, 9).End(SIG_CD_TEXT);
    Bind(b);
    const std::string before = Decoded();
    EXPECT_EQ(Send("Everything", kHighlightText, 0, 1, 0, 0, nullptr, "b"), 0);
    EXPECT_EQ(Decoded(), before);
}

TEST_F(TextStream, AColourGroupWithoutTextPassesAndTheRestIsStillChanged) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Begin(SIG_CD_TEXT).Color(1, 2, 3).End(SIG_CD_TEXT).Text("abc");
    Bind(b);
    EXPECT_EQ(Send("Everything", kReplace, 0, 0, kTextRuns, 0, "X", "b"), 0);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"a", "X", "c"}));
    // Index 2 is the first record after the paragraph definition and reference, so the group
    // without text is still in its place.
    EXPECT_EQ(Signatures()[2], SIG_CD_BEGIN);
}

TEST_F(TextStream, AFontChangeReachesOnlyTheRunsThatPassTheFilter) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("plain").Text("bold", FONT_MAKE(FONT_FACE_SANS, FONT_ATTRIB_BOLD, 0, 10));
    Bind(b);
    // The first string is the change and the second the filter: the bold run gains italic and
    // keeps bold, while the plain run stays without attributes.
    EXPECT_EQ(Send("Everything", kChangeFont, 0, 0, 0, 0, "+Italic", "+Bold"), 0);
    const auto runs = TextRecords();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(FONT_ATTRIB(runs[0].Font()), 0);
    EXPECT_EQ(FONT_ATTRIB(runs[1].Font()), FONT_ATTRIB_BOLD | FONT_ATTRIB_ITALIC);
}

TEST_F(TextStream, TheFontTestsAndReadsAnswerFromTheFirstRunThatQualifies) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("one", FONT_MAKE(FONT_FACE_SANS, 0, 0, 12)).Text(
        "two", FONT_MAKE(FONT_FACE_SANS, FONT_ATTRIB_BOLD, 0, 14));
    Bind(b);
    const std::string before = Decoded();
    // The item's own chunk is used directly, since Send would make a new one and delete it after
    // the call.
    TavixRTChunk *chunk = item->default_chunk;
    const auto fontInUse = [&](const char *filter) {
        // Cleared before each call, so that the "1" from the bold test can't pass for the answer
        // to the italic one.
        session->scratch1[0] = '\0';
        EXPECT_EQ(chunk->AlterRichText(kFontInUse, 0, 0, 0, 0, filter, nullptr, nullptr, nullptr), 0);
        return std::string(session->scratch1);
    };
    EXPECT_EQ(fontInUse("+Bold"), "1");
    EXPECT_EQ(fontInUse("+Italic"), "");
    session->scratch3[0] = '\0';
    EXPECT_EQ(chunk->AlterRichText(kFontText, FONT_TEXT_SIZE, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
    // The size comes from the first run, not from the 14-point one after it.
    EXPECT_STREQ(session->scratch3, "12pt");
    // Tests and reads must leave the stored records as they were.
    EXPECT_EQ(Decoded(), before);
}

}  // namespace
