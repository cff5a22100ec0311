// The insertion actions: text before and after parts with the paragraph records around
// it, line breaks and tabs, page breaks and new paragraphs with their definition ids,
// sections, attached files and their names, imported files by kind, and HTML through the
// importer's entry points.
#include <string>

#include "support/scratch_env.h"
#include "text_fixture.h"
#include "toolkit/chunk/html_import_entry.h"
#include "toolkit/encode/attachments.h"
#include "toolkit/records/record_generators.h"
#include "toolkit/session/log_capture.h"
#include "zvp/object.h"

using texttest::Bold;
using texttest::TextTest;
using zvtest::RecordBuilder;

namespace {

// Action codes that `Everything` hands unchanged to AlterRichText as its first argument, so a
// value must agree with what the chunk expects.
enum : WORD {
    kImport = 2352,
    kNewLines = 2354,
    kTabs = 2360,
    kText = 2361,
    kSection = 2404,
    kPageBreak = 2409,
    kParagraph = 2417,
    kHtml = 2448,
    kAttach = 2812,
};
// Passed as the last argument of Send it puts the insertion in front of the part; the calls that
// leave it out insert behind the part.
constexpr DWORD kBefore = 0;

class Insert : public TextTest {};

TEST_F(Insert, TextAfterAPartEndingInTextContinuesItsParagraph) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("one");
    Bind(b);
    // The second number is the length of the text and has to match it: 3 for "two" here, 4 for
    // "new " in the next test.
    EXPECT_EQ(Send("Everything", kText, 0, 3, 0, 0, "two"), 0);
    // The new TEXT record directly follows the old one. A definition or reference between them
    // would put "two" in a paragraph of its own.
    EXPECT_EQ(Signatures(), (std::vector<WORD>{SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE, SIG_CD_TEXT, SIG_CD_TEXT}));
    EXPECT_EQ(Texts(), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(item->Modified, 1);
}

TEST_F(Insert, TextBeforeAPartIsClosedOffUnlessThePartStartsWithText) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("one").Paragraph().Image(zvtest::TinyGif(), 1, 1);
    Bind(b);
    EXPECT_EQ(Send("Text 1", kText, 0, 4, 0, 0, "new ", nullptr, kBefore), 0);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"new ", "one"}));
    const auto plain = Signatures();
    // Records 0 and 1 are the definition and reference, so 2 and 3 are "new " and "one" with no
    // paragraph record between them.
    EXPECT_EQ(plain[2], SIG_CD_TEXT);
    EXPECT_EQ(plain[3], SIG_CD_TEXT);

    // Before a graphic the new text ends its own paragraph: definition and reference.
    EXPECT_EQ(Send("Graphic 1", kText, 0, 3, 0, 0, "pic", nullptr, kBefore), 0);
    const auto records = Records();
    size_t at = 0;
    while (records[at].Text() != "pic") ++at;
    EXPECT_EQ(records[at + 1].signature, SIG_CD_PABDEFINITION);
    EXPECT_EQ(records[at + 2].signature, SIG_CD_PABREFERENCE);
}

TEST_F(Insert, TextIsBracketedWithItsColourOnlyWhenTheFontHasAnRGBColour) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("x");
    Bind(b);
    // A style change alone sets the font of the new record and adds nothing around it, so the TEXT
    // record is still the last one.
    EXPECT_EQ(Send("Everything", kText, 0, 1, 0, 0, "y", "+Bold"), 0);
    EXPECT_EQ(Signatures().back(), SIG_CD_TEXT);
    EXPECT_TRUE(Bold(TextRecords().back().Font()));
    EXPECT_EQ(Send("Everything", kText, 0, 1, 0, 0, "z", "RGB10,20,30"), 0);
    const auto s = Signatures();
    // The colour record comes after the text it belongs to but inside the BEGIN and END pair; a
    // reader has to take all four records as one unit.
    EXPECT_EQ(std::vector<WORD>(s.end() - 4, s.end()), (std::vector<WORD>{SIG_CD_BEGIN, SIG_CD_TEXT, SIG_CD_COLOR, SIG_CD_END}));
}

TEST_F(Insert, TextIsAddedOncePerSelectedPart) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("a").Paragraph().Text("b").Paragraph().Text("c");
    Bind(b);
    // The three matching texts each get one mark right behind them. The inserted marks are not
    // matched as parts in their turn, or more than three would appear.
    EXPECT_EQ(Send("Text *", kText, 0, 1, 0, 0, "!"), 0);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"a", "!", "b", "!", "c", "!"}));
}

TEST_F(Insert, LineBreaksAndTabsAreAtMost32) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("x");
    Bind(b);
    EXPECT_EQ(Send("Everything", kNewLines, 40, 0), 0);
    // 40 were asked for and 32 stored. A line break is a zero byte inside a text record, so the
    // expected string is built from a count, not from a literal.
    EXPECT_EQ(Texts().back(), std::string(32, '\0'));
    EXPECT_EQ(Send("Everything", kTabs, 3), 0);
    EXPECT_EQ(Texts().back(), "\t\t\t");
    // A count of 0 still adds a break. With the second number at 1 it is a paragraph record
    // followed by a reference, not a zero byte in the text.
    EXPECT_EQ(Send("Everything", kNewLines, 0, 1), 0);
    const auto s = Signatures();
    EXPECT_EQ(std::vector<WORD>(s.end() - 3, s.end()),
              (std::vector<WORD>{SIG_CD_TEXT, SIG_CD_PARAGRAPH, SIG_CD_PABREFERENCE}));
}

TEST_F(Insert, PageBreaksTakeTheIdsAfterTheHighest) {
    RecordBuilder b;
    b.PabDefinition(5).PabReference(5).Text("a").Paragraph().Text("b");
    Bind(b);
    EXPECT_EQ(Send("Text *", kPageBreak), 0);
    std::vector<WORD> ids;
    // Word 4 of a definition is its id. Skipping id 5 leaves only the definitions that the page
    // breaks added: two parts after a highest id of 5 give 6 and 7.
    for (const auto &r : Records())
        if (r.signature == SIG_CD_PABDEFINITION && r.Word(4) != 5) {
            ids.push_back(r.Word(4));
            EXPECT_EQ(r.data.size(), 72u);
            // Word 62 holds the flags, the same word the next test masks with PABFLAG_HIDE_IF.
            EXPECT_EQ(r.Word(62), 0x0101);
        }
    EXPECT_EQ(ids, (std::vector<WORD>{6, 7}));
}

TEST_F(Insert, ANewParagraphBeforeTheBodyEndsWithItsParagraphRecord) {
    RecordBuilder b;
    b.PabDefinition(3).PabReference(3).Text("x");
    Bind(b);
    // A compiled hide-when formula left for the action.
    const char formula[] = "\x01\x02\x03\x04";
    // The formula reaches the action through the session, not through an argument, so bytes and
    // length must both be set before Send.
    pending_hide_formula_info &pending = session->priv->pending_hide_formula;
    std::memcpy(pending.bytes, formula, 4);
    pending.length = 4;
    EXPECT_EQ(Send("Everything", kParagraph, 0, 0, 0, 0, "Justify='CENTER'", nullptr, kBefore), 0);
    // Reset by the test so that no formula stays pending in the session for a later action.
    pending.length = 0;
    const auto records = Records();
    ASSERT_GE(records.size(), 5u);
    EXPECT_EQ(records[0].signature, SIG_CD_PABDEFINITION);
    // The highest id in the body was 3, so the new paragraph takes 4. The hide record below must
    // carry the same id to belong to this definition.
    EXPECT_EQ(records[0].Word(4), 4);
    EXPECT_EQ(records[0].Word(6), JUSTIFY_CENTER);
    EXPECT_EQ(records[0].Word(62) & PABFLAG_HIDE_IF, PABFLAG_HIDE_IF);
    EXPECT_EQ(records[1].signature, SIG_CD_PABHIDE);
    EXPECT_EQ(records[1].Word(4), 4);
    EXPECT_EQ(records[2].signature, SIG_CD_PABREFERENCE);
    EXPECT_EQ(records[3].signature, SIG_CD_TEXT);
    // This record closes the new paragraph ahead of the old body; without it the text "x" would
    // run on in the inserted one.
    EXPECT_EQ(records[4].signature, SIG_CD_PARAGRAPH);
}

TEST_F(Insert, ASectionEnclosesThePart) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("a").Paragraph().Text("b");
    Bind(b);
    EXPECT_EQ(Send("Text 2", kSection, 0, 0, 0, 0, nullptr, "+Bold"), 0);
    const auto s = Signatures();
    const auto count = [&s](WORD signature) { return std::count(s.begin(), s.end(), signature); };
    EXPECT_EQ(count(SIG_CD_BAR), 1);
    EXPECT_EQ(count(SIG_CD_V4HOTSPOTBEGIN), 1);
    EXPECT_EQ(count(SIG_CD_V4HOTSPOTEND), 1);
    // "b" is still the last text, so any text the section brings with it lies in front of the
    // enclosed part.
    EXPECT_EQ(Texts().back(), "b");
}

// Supplies one file with an extension and one without, since generated names keep the extension of
// the file they replace.
class Attach : public TextTest {
protected:
    void SetUp() override {
        TextTest::SetUp();
        zvtest::WriteFile(env.path("report.pdf"), "pdf");
        zvtest::WriteFile(env.path("README"), "text");
        RecordBuilder b;
        b.PabDefinition(1).PabReference(1).Text("x");
        Bind(b);
    }
    // Takes a name in the note directly, without adding a hotspot to the body. The content is that
    // of report.pdf whatever the name.
    void AttachAs(const std::string &name) {
        ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, env.path("report.pdf").c_str(), name.c_str(), 0), NOERROR);
    }
    bool Attached(const char *name) {
        char stored[256];
        return ExternalFileNameFromInternal(note, name, 0, stored) == NOERROR;
    }
    STATUS AttachFile(const std::string &path) {
        return Send("Everything", kAttach, 0, 0, 0, 0, path.c_str());
    }
};

TEST_F(Attach, AFileTakesItsNameOrTheFirstFreeGeneratedOne) {
    EXPECT_EQ(AttachFile(env.path("report.pdf")), 0);
    EXPECT_TRUE(Attached("report.pdf"));
    EXPECT_EQ(AttachFile(env.path("report.pdf")), 0);
    EXPECT_TRUE(Attached("Att0.pdf"));
    EXPECT_EQ(AttachFile(env.path("report.pdf")), 0);
    EXPECT_TRUE(Attached("Att1.pdf"));
    EXPECT_EQ(AttachFile(env.path("README")), 0);
    EXPECT_EQ(AttachFile(env.path("README")), 0);
    // The number restarts for README because the whole name has to be free: "Att0.pdf" is taken by
    // now, but "Att0" is not.
    EXPECT_TRUE(Attached("Att0"));
    int hotspots = 0;
    for (const auto &r : Records()) hotspots += r.signature == SIG_CD_HOTSPOTBEGIN || r.signature == SIG_CD_V4HOTSPOTBEGIN;
    EXPECT_EQ(hotspots, 5);
}

TEST_F(Attach, AFileWhoseEveryNameIsTakenIsRefused) {
    AttachAs("report.pdf");
    // Fills the file's own name and the 1000 generated ones from Att0.pdf to Att999.pdf, which
    // leaves the action nothing to try.
    for (int n = 0; n <= 999; ++n) AttachAs("Att" + std::to_string(n) + ".pdf");
    const std::string before = Decoded();
    LogCapture log;
    EXPECT_EQ(AttachFile(env.path("report.pdf")), 257);
    EXPECT_EQ(log.with("No free attachment name for report.pdf").size(), 1u);
    EXPECT_EQ(Decoded(), before);
}

// The importer's entries, as the tests fill them.
std::string gImported;
// Like gImported, it keeps what the last fake call received, so a test reads it right after the
// action.
WORD gLineLength = 0;
STATUS FakeTextFile(const char *path, WORD lineLength, chunk_context *context) {
    gImported = path;
    gLineLength = lineLength;
    return GenerateCDText("imported", 8, nullptr, &context->writer);
}
STATUS FakeHtmlFile(const char *path, const char *options, chunk_context *context) {
    gImported = std::string(path) + "|" + (options ? options : "");
    return GenerateCDText("html", 4, nullptr, &context->writer);
}
// A length of 0 means the HTML is zero-terminated. Markup with a table returns an error before
// anything is written, which gives the tests a failing import.
STATUS FakeInline(const char *html, DWORD length, const char *, chunk_context *context, void *, WORD) {
    gImported.assign(html, length ? length : std::strlen(html));
    return html && std::strstr(html, "<table") ? HTML_IMPORT_UNSUPPORTED
                                               : GenerateCDText("html", 4, nullptr, &context->writer);
}

body_context *gBody = nullptr;
void *gSource = nullptr;
STATUS FakeBody(body_context *body, void *source, const char *, chunk_context *context) {
    gBody = body;
    gSource = source;
    return GenerateCDText("body", 4, nullptr, &context->writer);
}

class Import : public TextTest {
protected:
    void SetUp() override {
        TextTest::SetUp();
        // The entry table is global, so it is saved before the fakes replace it and put back in
        // TearDown; otherwise later tests would call the fakes.
        saved_ = gHtmlImportEntries;
        // Filled by position: the order here must follow the members of html_import_entries.
        gHtmlImportEntries = {FakeHtmlFile, FakeInline, FakeBody, FakeTextFile};
        RecordBuilder b;
        b.PabDefinition(1).PabReference(1).Text("x");
        Bind(b);
    }
    void TearDown() override {
        gHtmlImportEntries = saved_;
        TextTest::TearDown();
    }
    // Sends an action over the default chunk and keeps its error detail.
    STATUS Everything(WORD code, DWORD p1, const char *str1, const char *str2) {
        // This chunk belongs to the item, so it is not deleted here, unlike those that DefineChunk
        // returns to a test.
        TavixRTChunk *chunk = item->default_chunk;
        const STATUS status = chunk->AlterRichText(code, p1, 0, 0, 0, str1, str2, nullptr, nullptr);
        detail = chunk->error_detail;
        return status;
    }
    WORD detail = 0;

private:
    html_import_entries saved_{};
};

TEST_F(Import, TextFilesTakeALineLengthFrom1To32000Else132) {
    const struct {
        const char *type;
        WORD lineLength;
    } cases[] = {{"TavixText.txt", 132}, {"TavixText LineLength=80 .txt", 80},
                 {"TavixText LineLength=0 .txt", 132}, {"TavixText LineLength=40000 .txt", 132}};
    for (const auto &c : cases) {
        // Cleared for each case, so that an action that never reaches the fake cannot pass on the
        // 132 left by an earlier one.
        gLineLength = 0;
        EXPECT_EQ(Everything(kImport, 0, "notes.txt", c.type), 0) << c.type;
        EXPECT_EQ(gLineLength, c.lineLength) << c.type;
    }
    EXPECT_EQ(Texts().back(), "imported");
    EXPECT_EQ(Everything(kImport, 0, "page.htm", "TavixHTML.htm"), 0);
    // The type string arrives at the HTML entry as its options, which the fake joins to the path
    // with a bar.
    EXPECT_EQ(gImported, "page.htm|TavixHTML.htm");
}

TEST_F(Import, AFileOfNoKnownKindIsRefusedAndTheBodyStays) {
    const std::string before = Decoded();
    EXPECT_EQ(Everything(kImport, 0, "letter.doc", ""), 1028);
    // The refusal leaves no detail, whereas a failure in the importer sets one.
    EXPECT_EQ(detail, 0);
    EXPECT_EQ(Decoded(), before);
}

TEST_F(Import, ANativeImageBecomesImageRecords) {
    zvtest::WriteFile(env.path("dot.gif"), std::string(zvtest::TinyGif().begin(), zvtest::TinyGif().end()));
    item->ImportNativeImages = 1;
    EXPECT_EQ(Everything(kImport, 0, env.path("dot.gif").c_str(), ""), 0);
    const auto s = Signatures();
    EXPECT_NE(std::find(s.begin(), s.end(), SIG_CD_GRAPHIC), s.end());
    EXPECT_NE(std::find(s.begin(), s.end(), SIG_CD_IMAGESEGMENT), s.end());
}

TEST_F(Import, HtmlComesThroughTheImporterAndItsFailuresLeaveADetail) {
    EXPECT_EQ(Everything(kHtml, 3, "<p>hi</p>", nullptr), 0);
    EXPECT_EQ(gImported, "<p>hi</p>");
    EXPECT_EQ(Texts().back(), "html");
    const std::string before = Decoded();
    EXPECT_EQ(Everything(kHtml, 3, "<table>", nullptr), HTML_IMPORT_UNSUPPORTED);
    EXPECT_EQ(detail, HTML_IMPORT_UNSUPPORTED);
    // Kind 1 needs this entry. With it empty the action logs a message, returns 257 and sets a
    // detail of its own instead of calling through a null pointer.
    gHtmlImportEntries.from_file = nullptr;
    {
        LogCapture log;
        EXPECT_EQ(Everything(kHtml, 1, "page.htm", nullptr), 257);
        EXPECT_EQ(log.with("is not available in this build").size(), 1u);
    }
    EXPECT_EQ(detail, 20014);
    // The body was recorded after the successful import, so this covers both failed ones.
    EXPECT_EQ(Decoded(), before);
}

// Kind 4 reads the HTML records a conversion loaded, with the item's own as their source,
// else the item's loaded body with none.
TEST_F(Import, BodyHtmlComesFromTheConversionsRecordsWhenSet) {
    _internal_RTITEM *priv = item->priv;
    // Made-up addresses that serve only for comparison: FakeBody stores the pointers and never
    // reads through them.
    auto *html = reinterpret_cast<body_context *>(0x1000);
    auto *own = reinterpret_cast<body_context *>(0x2000);
    priv->html_import_bodies[0] = html;
    priv->html_import_bodies[1] = own;
    const STATUS status = Everything(kHtml, 4, nullptr, nullptr);
    // Cleared before the second action, which must find neither pointer set in order to fall back
    // to the loaded body with a null source.
    priv->html_import_bodies[0] = priv->html_import_bodies[1] = nullptr;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(gBody, html);
    EXPECT_EQ(gSource, own);
    EXPECT_EQ(Everything(kHtml, 4, nullptr, nullptr), 0);
    EXPECT_NE(gBody, html);
    EXPECT_EQ(gSource, nullptr);
    EXPECT_EQ(Texts().back(), "body");
}

}  // namespace
