// The loaders: inputs and their statuses, options, the checks and the clean-up passes as
// each loader runs them, and what they leave in the note and the context.
#include <string>

#include "import/html/tree_checks.h"
#include "import_fixture.h"
#include "zvp/environment.h"

namespace {

// Tables nested `depth` deep, each cell holding text; the innermost holds `inner`.
std::string NestedTables(int depth, const std::string &inner) {
    // Opens all tables first and closes them afterwards, so each one lies in the cell of the one
    // before. Depth 2 with inner "X" gives a table whose cell holds "t0" and a second table, whose
    // cell holds "t1X".
    std::string html;
    for (int i = 0; i < depth; ++i) html += "<table><tr><td>t" + std::to_string(i);
    html += inner;
    for (int i = 0; i < depth; ++i) html += "</td></tr></table>";
    return html;
}

}  // namespace

using LoaderTest = ImportTest;

// Checks both sides of the limit. Eight levels load, a ninth with a filled cell is refused, and a
// ninth that is an empty table does not count.
TEST_F(LoaderTest, TablesNestedDeeperThanEightWithContentAreRefused) {
    const std::string message = "HTML import aborted due to unsupported deeply nested tables";
    EXPECT_EQ(LoadInline(NestedTables(8, "")), 0);
    EXPECT_FALSE(Logged(message));
    FreeImportDocument(import);

    EXPECT_EQ(LoadInline(NestedTables(8, "<table><tr><td>x</td></tr></table>")), LOAD_STATUS_NESTED_TOO_DEEP);
    EXPECT_TRUE(Logged(std::string(session->product_name) + ": " + message));
    FreeImportDocument(import);

    // The refusal above has logged the message, so the log is emptied before its absence is
    // checked again.
    log.clear();
    EXPECT_EQ(LoadInline(NestedTables(8, "<table></table>")), 0);
    EXPECT_FALSE(Logged(message));
}

TEST_F(LoaderTest, InputNestedTooDeepForTheParserIsRefusedWithItsLogLine) {
    // Table cells in each other, which do not flatten: three levels each.
    std::string html;
    // Every round opens three elements, and the division rounds down by at most two levels, so the
    // ten extra rounds put the depth at least 28 levels past PARSE_MAX_NESTING.
    for (int i = 0; i < PARSE_MAX_NESTING / 3 + 10; ++i) html += "<table><tr><td>";
    EXPECT_EQ(LoadInline(html), LOAD_STATUS_NESTED_TOO_DEEP);
    EXPECT_TRUE(Logged("HTML import aborted due to unsupported deeply nested elements"));
    // A refused load leaves no partial tree behind.
    EXPECT_EQ(Document(), nullptr);
}

// The steps build on each other: each load meets the items that earlier ones left in the note, so
// their order matters.
TEST_F(LoaderTest, RemoteImagesDelayImagesOfTheNoteUnlessItAllowsThem) {
    double number = 0;
    // The scheme is in capitals, so it has to be recognized without regard to case.
    EXPECT_EQ(LoadInline("<p><img src=\"HTTP://example.com/a.png\"></p>"), 0);
    ASSERT_TRUE(NSFItemGetNumber(note, "$DelayedImages", &number));
    EXPECT_EQ(number, 17);

    // The first load left $DelayedImages in the note. With the permission present, the next load
    // must remove that item, not merely refrain from writing it.
    ASSERT_EQ(NSFItemSetText(note, "$DelayedImagesOK", "OK", 2), NOERROR);
    EXPECT_EQ(LoadInline("<p><img src=\"https://example.com/a.png\"></p>"), 0);
    EXPECT_FALSE(NSFItemIsPresent(note, "$DelayedImages", 14));

    // Without the permission an ftp image still does not set the item: only the http and https
    // sources in this test count as remote.
    ASSERT_EQ(NSFItemDelete(note, "$DelayedImagesOK", 16), NOERROR);
    EXPECT_EQ(LoadInline("<p><img src=\"ftp://x/a.png\"></p>"), 0);
    EXPECT_FALSE(NSFItemIsPresent(note, "$DelayedImages", 14));
    // A value that was there before must survive a load that has no remote image, so 3 is neither
    // removed nor replaced by 17.
    number = 3;
    ASSERT_EQ(NSFItemSetNumber(note, "$DelayedImages", &number), NOERROR);
    EXPECT_EQ(LoadInline("<p><img src=\"ftp://x/a.png\"></p>"), 0);
    ASSERT_TRUE(NSFItemGetNumber(note, "$DelayedImages", &number));
    EXPECT_EQ(number, 3);
    // The file loader leaves the note alone.
    ASSERT_EQ(NSFItemDelete(note, "$DelayedImages", 14), NOERROR);
    EXPECT_EQ(LoadFile("<p><img src=\"http://example.com/a.png\"></p>"), 0);
    EXPECT_FALSE(NSFItemIsPresent(note, "$DelayedImages", 14));
}

// The three rounds load from memory, from a file and from the note's body. Each starts without a
// document and without a Body item, so no round can pass on what the one before left.
TEST_F(LoaderTest, RowGroupsGiveWayToTheirRowsInEveryLoader) {
    const std::string html = "<table><thead><tr><td>h</td></tr></thead><tbody><tr><td>b</td></tr></tbody></table>";
    for (int loader = 0; loader < 3; ++loader) {
        SCOPED_TRACE(loader);
        FreeImportDocument(import);
        NSFItemDelete(note, "Body", 4);
        const STATUS status = loader == 0 ? LoadInline(html) : loader == 1 ? LoadFile(html) : LoadBody(html);
        ASSERT_EQ(status, 0);
        // The rows now hang directly below the table, head row first.
        EXPECT_EQ(Shape(Find("table")), "tr(td(\"h\")) tr(td(\"b\"))");
    }
}

// The same markup gives two trees: the in-memory loader lifts the paragraph out of the bare div,
// while the file loader keeps the div. With a class attribute the div stays in both.
TEST_F(LoaderTest, ADivWithoutAttributesAroundAParagraphGoesOnlyInMemory) {
    ASSERT_EQ(LoadInline("<div><p>x</p></div>"), 0);
    EXPECT_EQ(Shape(Body()), "p(\"x\")");
    FreeImportDocument(import);
    ASSERT_EQ(LoadFile("<div><p>x</p></div>"), 0);
    EXPECT_EQ(Shape(Body()), "div(p(\"x\"))");
    for (int loader = 0; loader < 2; ++loader) {
        FreeImportDocument(import);
        ASSERT_EQ(loader ? LoadFile("<div class=\"a\"><p>x</p></div>") : LoadInline("<div class=\"a\"><p>x</p></div>"), 0);
        EXPECT_EQ(Shape(Body()), "div[class=a](p(\"x\"))");
    }
}

// At most one trailing break goes per element, so "a<br><br>" keeps one. Inline wrappers and divs
// left empty by the removal go too, but a break with text after it stays, as in the span holding
// "b". A paragraph is not among the trimmed elements and keeps its break.
TEST_F(LoaderTest, TrailingLineBreaksOfCellsItemsAndTheBodyGo) {
    struct Case {
        const char *html;
        const char *element;
        const char *shape;
    } const cases[] = {
        {"<table><tr><td>a<br></td></tr></table>", "td", "\"a\""},
        {"<table><tr><td>a<span><br></span></td></tr></table>", "td", "\"a\""},
        {"<table><tr><td>a<div><span><br></span></div></td></tr></table>", "td", "\"a\""},
        {"<table><tr><th>a<font><br></font></th></tr></table>", "th", "\"a\""},
        {"<table><tr><td>a<br><br></td></tr></table>", "td", "\"a\" br"},
        {"<table><tr><td>a<span><br>b</span></td></tr></table>", "td", "\"a\" span(br \"b\")"},
        {"<ul><li>a<br></li></ul>", "li", "\"a\""},
        {"<p>a</p><br>", "body", "p(\"a\")"},
        {"<p>a</p><p><span><br></span></p>", "body", "p(\"a\")"},
        {"<p>a<br></p>", "p", "\"a\" br"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.html);
        FreeImportDocument(import);
        ASSERT_EQ(LoadInline(c.html), 0);
        EXPECT_EQ(Shape(Find(c.element)), c.shape);
    }
}

// A span is limited to the rows left, counting its own. In the first table, which has three rows,
// 5 becomes 3 and 2 stays. In its last row one row is left, so 2 becomes 1. A span of 1, an empty
// one and "x" all lose the attribute.
TEST_F(LoaderTest, RowSpansReachingPastTheLastRowAreCutInEveryLoader) {
    const struct {
        const char *html, *shape;
    } cases[] = {
        {"<table><tr><td rowspan=\"5\">a</td><td rowspan=\"2\">b</td><td rowspan=\"1\">c</td><td rowspan>d</td></tr>"
         "<tr><td>e</td></tr><tr><td rowspan=\"2\">f</td><td rowspan=\"x\">g</td></tr></table>",
         "tr(td[rowspan=3](\"a\") td[rowspan=2](\"b\") td(\"c\") td(\"d\")) tr(td(\"e\")) tr(td(\"f\") td(\"g\"))"},
        // A span in the last row that reaches past it: the cell stays in its row.
        {"<table><tr><td>A</td><td>B</td></tr><tr><td rowspan=4>S 11</td><td>09:01</td></tr></table>",
         "tr(td(\"A\") td(\"B\")) tr(td(\"S 11\") td(\"09:01\"))"},
    };
    // Shape lists the remaining attributes, so a rowspan that was dropped and one that was cut
    // show up differently.
    for (const auto &c : cases) {
        for (int loader = 0; loader < 3; ++loader) {
            SCOPED_TRACE(std::string(c.html) + " loader " + std::to_string(loader));
            FreeImportDocument(import);
            NSFItemDelete(note, "Body", 4);
            const STATUS status = loader == 0 ? LoadInline(c.html) : loader == 1 ? LoadFile(c.html) : LoadBody(c.html);
            ASSERT_EQ(status, 0);
            EXPECT_EQ(Shape(Find("table")), c.shape);
        }
    }
}

TEST_F(LoaderTest, EncodingsComeFromCharsetThenCharEncoding) {
    // "\xE9" is é in Latin-1; read as UTF-8 it is no character.
    const std::string html = "<p>caf\xE9</p>";
    // The loaders differ on an unknown CharEncoding: from memory "ebcdic" gives UTF-8, from a file
    // it leaves the encoding already in force. In the first case Charset decides, and
    // CharEncoding=latin1 has no effect.
    struct Case {
        bool file;
        const char *options;
        int before;      // the encoding in force before the load
        int encoding;    // the encoding of the parse
    } const cases[] = {
        {false, "indent Charset=shift_jis CharEncoding=latin1", ENC_MACROMAN, ENC_UTF8},
        {false, "indent Charset=latin1", ENC_UTF8, ENC_LATIN1},
        {false, "indent CharEncoding=latin1", ENC_UTF8, ENC_LATIN1},
        {false, "indent CharEncoding=ebcdic", ENC_MACROMAN, ENC_UTF8},
        {true, "CharEncoding=LATIN1", ENC_UTF8, ENC_LATIN1},
        {true, "CharEncoding=ebcdic", ENC_MACROMAN, ENC_MACROMAN},
        {true, "indent", ENC_MACROMAN, ENC_UTF8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        FreeImportDocument(import);
        // The option is global and outlives a load, so each case sets it. Except where it is meant
        // to be kept, it differs from the expected encoding, so a leftover value cannot pass for a
        // result.
        gLumbrixOptions.char_encoding = c.before;
        ASSERT_EQ(c.file ? LoadFile(html, c.options) : LoadInline(html, c.options), 0);
        EXPECT_EQ(import->lexer->encoding, c.encoding);
        // Only Latin-1 gives the byte E9 a character, which the tree holds as the UTF-8 pair C3
        // A9.
        if (c.encoding == ENC_LATIN1) {
            EXPECT_EQ(Shape(Find("p")), "\"caf\xC3\xA9\"");
        }
    }
}

// The options are global, so they can be read after the load. "upper" is given here to show that
// XHTML output overrides it.
TEST_F(LoaderTest, OptionWordsSetTheParserOptions) {
    ASSERT_EQ(LoadFile("<p>x</p>", "asxhtml numeric errors upper Wrap=100"), 0);
    EXPECT_TRUE(gLumbrixOptions.xhtml_out);
    EXPECT_TRUE(gLumbrixOptions.xml_out);           // implied by XHTML output
    EXPECT_FALSE(gLumbrixOptions.upper_case_tags);  // XHTML is written in lower case
    EXPECT_TRUE(gLumbrixOptions.numeric_entities);
    EXPECT_TRUE(gLumbrixOptions.only_errors);
    EXPECT_TRUE(gLumbrixOptions.write_back);
    EXPECT_EQ(gLumbrixOptions.wrap_length, 100u);
    // The XHTML document type and name space.
    ASSERT_NE(Document()->content, nullptr);
    // The document type comes first in the document, ahead of the html element, though the input
    // has none.
    EXPECT_EQ(Document()->content->type, DocTypeTag);
    EXPECT_STREQ(FindAttrValuePtr(Find("html"), "xmlns"), "http://www.w3.org/1999/xhtml");
}

// A bare div around a paragraph would go in an HTML load from memory; here it stays, as do the
// nested b elements.
TEST_F(LoaderTest, XmlIsParsedAsItIsWithoutChecksOrPasses) {
    ASSERT_EQ(LoadInline("<doc><div><p>x</p></div><b><b>y</b></b></doc>", "xml"), 0);
    EXPECT_TRUE(import->lexer->isxml);
    EXPECT_EQ(Shape(Document()), "doc(div(p(\"x\")) b(b(\"y\")))");
}

// A notes.ini value wins over the DoclinkText option, and "Link" is the last resort. A surrounding
// pair of quotes is removed, but a lone quote is kept as text. The long value has 70 characters
// and is cut to 64.
TEST_F(LoaderTest, DoclinkTextFromNotesIniThenTheOptionsThenLink) {
    struct Case {
        const char *ini;         // ZuvoLinksDocLinkText, or NULL
        const char *options;
        std::string text;
    } const cases[] = {
        {"\"Open\"", "indent", "Open"},
        {"\"Open\"", "indent DoclinkText=Go", "Open"},
        {"\"", "indent", "\""},
        {"0123456789012345678901234567890123456789012345678901234567890123456789", "indent",
         "0123456789012345678901234567890123456789012345678901234567890123"},
        {nullptr, "indent DoclinkText=Go", "Go"},
        {nullptr, "indent", "Link"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        // The file is written anew for every case, and left empty without a value, so the setting
        // of an earlier case is gone.
        env.writeIni(c.ini ? std::string("ZuvoLinksDocLinkText=") + c.ini + "\n" : "");
        FreeImportDocument(import);
        ASSERT_EQ(LoadInline("<p>x</p>", c.options), 0);
        ASSERT_NE(import->doclink_text, nullptr);
        EXPECT_EQ(import->doclink_text, c.text);
    }
}

TEST_F(LoaderTest, PassthruMarkersAreEncodedInTheBodyBeforeItIsParsed) {
    char properties[] = "MarkPassthruHTML=Yes PassthruHTMLStart=[[ PassthruHTMLEnd=]]";
    import->properties = properties;
    ASSERT_EQ(LoadBody("<p>a [[<b>b</b>]] c</p>"), 0);
    // The markers are needed for the load alone and must be cleared when it returns.
    EXPECT_EQ(import->passthru_start, nullptr);
    EXPECT_EQ(import->passthru_end, nullptr);
    // The marked run reached the parser escaped: as text, not as markup.
    EXPECT_EQ(Find("b"), nullptr);
    EXPECT_EQ(Shape(Find("p")), "\"a [<b>b</b>] c\"");

    FreeImportDocument(import);
    // With a start marker but no end marker the load fails before there is a tree, and the start
    // marker must be cleared on that path as well.
    char missingEnd[] = "MarkPassthruHTML=Yes PassthruHTMLStart=[[";
    import->properties = missingEnd;
    EXPECT_EQ(LoadAndParseHTMLFromBodyContext(item->priv->current_body, nullptr, "indent", import),
              LOAD_STATUS_NO_MEMORY);
    EXPECT_EQ(import->passthru_start, nullptr);
    EXPECT_EQ(Document(), nullptr);
    import->properties = nullptr;
}

// No input means a null text, a null body context, a file that does not exist or a null file name.
// All four give the same status and leave no document.
TEST_F(LoaderTest, MissingInputIs259) {
    EXPECT_EQ(LoadAndParseHTMLInline(nullptr, 0, "indent", import, ctx.get()), LOAD_STATUS_NO_INPUT);
    EXPECT_EQ(LoadAndParseHTMLFromBodyContext(nullptr, nullptr, "indent", import), LOAD_STATUS_NO_INPUT);
    EXPECT_EQ(LoadAndParseHTML(env.path("missing.htm").c_str(), "indent", import), LOAD_STATUS_NO_INPUT);
    EXPECT_EQ(LoadAndParseHTML(nullptr, "indent", import), LOAD_STATUS_NO_INPUT);
    EXPECT_EQ(Document(), nullptr);
}

TEST_F(LoaderTest, ATreeWhoseLinksBrokeFailsTheIntegrityCheck) {
    ASSERT_EQ(LoadInline("<p>a<b>b</b>c</p>"), 0);
    // The untouched tree has to pass first, so that the later failure can only come from the
    // broken link.
    EXPECT_EQ(CheckAndCleanParsedHTML(import, ctx.get(), HTML_LOAD_INLINE), 0);
    Node *b = Find("b");
    Node *saved = b->prev;
    // The text "a" still names b as its next node, but b no longer points back.
    b->prev = nullptr;  // a link a pass broke
    EXPECT_EQ(CheckAndCleanParsedHTML(import, ctx.get(), HTML_LOAD_FILE), LOAD_STATUS_INTEGRITY);
    EXPECT_TRUE(Logged("Panic - HTML tree has lost its integrity"));
    // Puts the link back so that the tree is whole again when the test ends.
    b->prev = saved;
}
