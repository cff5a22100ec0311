// Preformatted text, definition lists, form controls and table cells of the body walk, with
// the element importers replaced by doubles where a case needs one.
#include <string>
#include <vector>

#include "import/html/record_list.h"
#include "walk_fixture.h"

namespace {

// The properties are copied into a string because the context only lends its pointer: after the
// walk it points at the caller's own pairs again. The element is kept as a pointer, so it must be
// read while the parsed tree still stands.
struct TableCall {
    std::string properties;
    BYTE columns, rows;
    Node *element;
    DWORD preformatted;
};
std::vector<TableCall> gTableCalls;
// Stands in for the generator and imports nothing, so the content of a pre leaves no records. Null
// properties are kept as an empty string, since a std::string must not be built from null.
STATUS RecordingTable(BYTE columns, BYTE rows, html_import_context *context, chunk_context *, Node *element, WORD) {
    gTableCalls.push_back({context->properties ? context->properties : "", columns, rows, element,
                           context->in_preformatted});
    return 0;
}

struct InputCall {
    std::string element;
    WORD depth;
};
std::vector<InputCall> gInputCalls;
// Returns 0 without importing anything, so a control's own text could reach the records through
// the walk alone.
STATUS RecordingInput(chunk_context *, html_import_context *, Node *element, WORD depth) {
    gInputCalls.push_back({element->element, depth});
    return 0;
}

// Cells: a table double that marks caption rows at level 1 only, a recogniser that accepts
// rows of class "cap", and a formatter that leaves a marker record as insertion point.
STATUS CaptionTable(BYTE, BYTE, html_import_context *context, chunk_context *, Node *, WORD) {
    // The flag is set at level 1 and nothing is set for an inner table, so a caption row at level
    // 2 can be accepted only through the enclosing level's flag.
    if (context->table_level == 1) context->level_has_caption_rows[1] = 1;
    return 0;
}
// A row without a class gives null here, which must not reach strcmp. The two output parameters
// are left untouched.
int CapRow(html_import_context *, Node *row, char *, Node **) {
    const char *cls = FindAttrValuePtr(row, "class");
    return cls && std::strcmp(cls, "cap") == 0;
}
std::vector<Node *> gFormatted;
// The marker starts with the signature, low byte first, followed by 8, its own size. Being
// appended at the moment a cell is formatted, it lets the test see where that cell's text goes
// afterwards.
STATUS MarkingFormatter(chunk_context *, html_import_context *context, Node *cell) {
    gFormatted.push_back(cell);
    const BYTE marker[8] = {static_cast<BYTE>(SIG_CD_HTMLBEGIN), static_cast<BYTE>(SIG_CD_HTMLBEGIN >> 8), 8, 0};
    return CopyCDUpdatedToRec(marker, SIG_CD_HTMLBEGIN, sizeof marker, context);
}

}  // namespace

TEST_F(WalkTest, APreIsHandedToTheTableGeneratorWithItsOwnPairs) {
    gTableCalls.clear();
    gHtmlElementSlots.generate_sparse_table = &RecordingTable;
    // Appends behind what the buffer already holds, within the space that is left. Writing from
    // the start would wipe out the caller's Wrap pair, which is expected in front.
    gHtmlElementSlots.calculate_cell_border_setting = [](html_import_context *, Node *, char *out, size_t size) {
        std::snprintf(out + std::strlen(out), size - std::strlen(out), "CellBorderStyle='SOLID'");
    };
    // A writable string of the test's own: the checks below want both the same pointer and the
    // same bytes back, so the walk has to add its pairs to a copy.
    std::string caller = "Wrap=No";
    import->properties = caller.data();
    // The third pre has a quote inside its colour. Put between quotes as it stands, it would end
    // the CellColor value and begin a CellBorder pair, so that colour must be dropped whole.
    Prepare("<p class=\"x\">a</p><pre style=\"background-color:#ff0000\">x\ny</pre><pre>z</pre>"
            "<pre style=\"background-color:red' CellBorder='2222\">q</pre>");
    Walk();  // the p's definition has the default left-margin offset of one inch
    ASSERT_EQ(gTableCalls.size(), 3u) << Listing();
    const TableCall &first = gTableCalls[0];
    EXPECT_EQ(first.columns, 1);
    EXPECT_EQ(first.rows, 1);
    EXPECT_TRUE(ElementIs(first.element, "pre"));
    EXPECT_EQ(first.preformatted, 1u);
    EXPECT_EQ(first.properties,
              "Wrap=No CellBorderStyle='SOLID' CellColor='#ff0000' TableMarginLeft='1.00' PABID='2'");
    // A search limited to position 0 is a test of the prefix. This pre has no background, so the
    // margin follows the border pair directly, with no CellColor between them.
    EXPECT_EQ(gTableCalls[1].properties.rfind("Wrap=No CellBorderStyle='SOLID' TableMarginLeft=", 0), 0u)
        << gTableCalls[1].properties;
    EXPECT_EQ(gTableCalls[2].properties.find("CellColor"), std::string::npos) << gTableCalls[2].properties;
    EXPECT_EQ(gTableCalls[2].properties.find("2222"), std::string::npos);
    EXPECT_EQ(import->properties, caller.data());
    EXPECT_EQ(caller, "Wrap=No");
    EXPECT_EQ(Texts(), "a") << Listing();  // the generator walks the content, not the walk
    // The double saw in_preformatted as 1 during the call. Both values must be back at 0 here, or
    // the content after a pre would be taken for a part of it.
    EXPECT_EQ(import->table_level, 0);
    EXPECT_EQ(import->in_preformatted, 0u);
    EXPECT_EQ(import->status, 0);
    import->properties = nullptr;
}

TEST_F(WalkTest, ADefinitionListIsSetOffByLineBreaks) {
    Walk("<p>a</p><dl><dt>term</dt><dd>meaning</dd></dl>");
    const std::vector<record_storage *> records = Records();
    std::string seen;
    // A text record's characters start at byte 8. Nine bytes ending in zero are shown as BR, a
    // record of eight bytes holds no text and adds nothing, and others add their text. The
    // expected string thus has one break before the list and one after it, but none between term
    // and meaning.
    for (record_storage *r : records)
        if (IsTextSignature(r->signature))
            seen += r->length == 9 && r->data[8] == 0 ? "BR " : r->length > 8 ? TextOf(r) + " " : "";
    EXPECT_EQ(seen, "a BR term meaning BR ") << Listing();
}

TEST_F(WalkTest, InputsAreHandedOnAndATextareaTextIsNotImportedAgain) {
    gInputCalls.clear();
    gHtmlElementSlots.import_input = &RecordingInput;
    Walk("<p>a<input type=\"text\" name=\"f\"><textarea>inside</textarea>b</p>");
    ASSERT_EQ(gInputCalls.size(), 2u);
    EXPECT_EQ(gInputCalls[0].element, "input");
    EXPECT_EQ(gInputCalls[1].element, "textarea");
    // body 1, p 2, the controls 3: handed on with 4.
    EXPECT_EQ(gInputCalls[0].depth, 4);
    EXPECT_EQ(gInputCalls[1].depth, 4);
    // The double never imports "inside", so its absence shows that the walk does not go into a
    // textarea it has handed on.
    EXPECT_EQ(Texts(), "a|b") << Listing();
    EXPECT_EQ(import->status, 0);
}

// In the first table d1 and d2 are formatted. In the second the outer cell and i3 are, which makes
// two again, while the cells of the cap rows leave neither text nor a call.
TEST_F(WalkTest, CellsOfCaptionRowsEndTheirRowOthersAreFormatted) {
    gHtmlElementSlots.generate_sparse_table = &CaptionTable;
    gHtmlElementSlots.is_caption_row = &CapRow;
    gHtmlElementSlots.format_table_cell = &MarkingFormatter;
    struct Case {
        const char *html, *texts;
        size_t formatted;
    } cases[] = {
        {"<table><tr class=\"cap\"><td>c1</td><td>c2</td></tr><tr><td>d1</td><td>d2</td></tr></table>", "d1|d2", 2},
        // At level 2 a row the enclosing level's flags and the recogniser accept ends too.
        {"<table><tr><td>o<table><tr class=\"cap\"><td>i1</td><td>i2</td></tr><tr><td>i3</td></tr></table></td></tr>"
         "</table>",
         "o|i3", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.html);
        NextCase();
        gFormatted.clear();
        // The table double sets its flag but never clears it, so a flag from one case would
        // otherwise decide over the rows of the next.
        for (DWORD &flag : import->level_has_caption_rows) flag = 0;
        Walk(c.html);
        EXPECT_EQ(Texts(), c.texts) << Listing();
        EXPECT_EQ(gFormatted.size(), c.formatted);
        for (size_t i = 1; i < gFormatted.size(); ++i) EXPECT_NE(gFormatted[i], gFormatted[i - 1]);
        // Every text lands right after the record its cell's formatting left.
        const std::vector<record_storage *> records = Records();
        // The text "o" is left out of this check. The assertion on i comes before records[i - 1],
        // because at 0 the unsigned index would wrap round.
        for (size_t i = 0; i < records.size(); ++i)
            if (IsTextSignature(records[i]->signature) && records[i]->length > 8 && TextOf(records[i]) != "o") {
                ASSERT_GT(i, 0u);
                EXPECT_EQ(records[i - 1]->signature, SIG_CD_HTMLBEGIN) << Listing();
            }
        EXPECT_EQ(import->table_level, 0);
    }
}

TEST_F(WalkTest, WithoutTheElementImportersContentStaysAndTheImportFails) {
    gHtmlElementSlots.generate_sparse_table = nullptr;
    gHtmlElementSlots.import_input = nullptr;
    gHtmlElementSlots.format_table_cell = nullptr;
    Walk("<ul><li>a</li></ul><pre>x\ny</pre><input type=\"text\"><textarea>t</textarea>");
    // The line break in the pre becomes a zero byte, so the length 7 is given explicitly; without
    // it the string would end after the x.
    EXPECT_EQ(Texts(), std::string("a|x\0y|t", 7)) << Listing();
    EXPECT_EQ(ItemStyles().rfind("a:Bullet", 0), 0u);
    std::string pre;
    for (record_storage *r : Records())
        if (IsTextSignature(r->signature) && TextOf(r).find('x') != std::string::npos) {
            pre = TextOf(r);
            EXPECT_EQ(FONT_FACE(FontOf(r)), FONT_FACE_MONOSPACE);
        }
    EXPECT_EQ(pre, std::string("x\0y", 3));
    EXPECT_EQ(Count(SIG_CD_TABLEBEGIN), 0);
    // The one pre asks for a table once. The input and the textarea both lack their importer, yet
    // the message about inputs is expected a single time.
    EXPECT_EQ(CountLogged("Table import is not available in this build"), 1);
    EXPECT_EQ(CountLogged("Input import is not available in this build"), 1);
    // The status reports the failure although the texts above were all imported, so a caller
    // cannot tell from the records alone that something was left out.
    EXPECT_EQ(import->status, 257);
}
