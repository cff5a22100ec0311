// Parsing into the importer's tree: entities and white space, kept leading spaces, the
// elements the importer adds or changes, inferred elements, attributes, diagnostics, XML,
// and trees that outlive the parser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import/html/tag_dictionary.h"
#include "parse_fixture.h"
#include "zvp/charset.h"

using namespace htmltest;
using Strings = std::vector<std::string>;

TEST(ParseDocument, EntitiesAndWhiteSpace) {
    struct Case {
        const char *html;
        int encoding;
        const char *element;
        const char *text;
    } const cases[] = {
        // nbsp is a plain space that does not merge with the white space next to it.
        {"<p>&nbsp;&nbsp;x</p>", ENC_UTF8, "p", "  x"},
        {"<p>a &nbsp;b</p>", ENC_UTF8, "p", "a  b"},
        {"<p>a&nbsp; b</p>", ENC_LATIN1, "p", "a  b"},
        // A reference to 160: a space in preformatted text and, after a character that is
        // not white, in raw, ASCII and Latin-1 input; U+00A0 otherwise.
        {"<pre>a&#160;b</pre>", ENC_UTF8, "pre", "a b"},
        {"<p>a&#160;b</p>", ENC_UTF8, "p", "a\xC2\xA0" "b"},
        {"<p>a&#xA0;b</p>", ENC_LATIN1, "p", "a b"},
        {"<p>a&#160;b</p>", ENC_ASCII, "p", "a b"},
        {"<p>a &#160;b</p>", ENC_LATIN1, "p", "a \xC2\xA0" "b"},
        {"<p>a&#160;&#160;b</p>", ENC_LATIN1, "p", "a \xC2\xA0" "b"},
        // A literal U+00A0 of UTF-8 input stays what it is.
        {"<p>a\xC2\xA0" "b</p>", ENC_UTF8, "p", "a\xC2\xA0" "b"},
        // Byte 0xFF of a text: read as a file's byte in UTF-8 (no text after it lost) and in
        // raw input (a byte of an LMBCS character), a kept space in Latin-1.
        {"<p>a\xFF" "b</p>", ENC_UTF8, "p", "a\xC3\xBF" "b"},
        {"<p>\x05\xFF" "b</p>", ENC_RAW, "p", "\x05\xFF" "b"},
        {"<p>a\xFF" "b</p>", ENC_LATIN1, "p", "a b"},
        {"<p>a \xFF b</p>", ENC_LATIN1, "p", "a   b"},
        // Latin-1 bytes, with the Windows-1252 repair of the C1 range.
        {"<p>\xE9\x93</p>", ENC_LATIN1, "p", "\xC3\xA9\xE2\x80\x9C"},
        {"<p>\x8E</p>", ENC_MACROMAN, "p", "\xC3\xA9"},
        // ISO-2022: after a shift into a two-byte set the bytes carry their high bit.
        {"<p>a\x1B$B\x30\x21\x1B(Bb</p>", ENC_ISO2022, "p", "a\x1B$B\xC2\xB0\xC2\xA1\x1B(Bb"},
        // Entities in attribute values are decoded; text of scripts is left as written.
        {"<script>a&nbsp;b</script>", ENC_UTF8, "script", "a&nbsp;b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.html);
        Parsed p(c.html, c.encoding);
        ASSERT_NE(p.root(), nullptr);
        EXPECT_EQ(p.AllText(p.Find(c.element)), c.text);
    }
}

TEST(ParseDocument, RawInputKeepsLmbcsAndTranslatesEntities) {
    char lmbcs[16] = {};
    const WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, "\xC3\xA9", 2, lmbcs, sizeof lmbcs);
    ASSERT_GT(n, 0);
    Parsed p("<p>&eacute;\x82x&nbsp;y</p>", ENC_RAW);
    // The entity comes out as the platform's bytes for it; a raw byte passes unchanged.
    EXPECT_EQ(p.AllText(p.Find("p")), std::string(lmbcs, n) + "\x82x y");
}

TEST(ParseDocument, LeadingSpaceOfMonospaceAndHighlightedSpans) {
    {
        Parsed p("<p>a<span style=\"font-family:monospace\"> b</span></p>");
        Node *span = p.Find("span");
        EXPECT_EQ(p.Children(p.Find("p")), (Strings{"a", "<span>"}));
        EXPECT_EQ(p.Children(span), Strings{" b"});
        EXPECT_EQ(span->start, span->content->start);
    }
    for (const char *html : {"<p>a<span style=\"background:yellow\">\n  b</span></p>",
                             "<p>a<font face=\"MONOSPACE\"> b</font></p>", "<p><span style=\"BACKGROUND: red\"> b</span></p>"}) {
        SCOPED_TRACE(html);
        Parsed p(html);
        Node *run = p.Find("p")->last;
        EXPECT_EQ(p.Children(run), Strings{" b"});
        EXPECT_EQ(p.AllText(p.Find("p")), p.Find("p")->content == run ? " b" : "a b");
    }
    {
        // Other spans lose it as the parser does; the buffer still holds the blank at the
        // span's content offset, right before its text.
        Parsed p("<p>a<span> b</span></p>");
        Node *span = p.Find("span");
        EXPECT_EQ(p.Children(p.Find("p")), (Strings{"a ", "<span>"}));
        EXPECT_EQ(p.Children(span), Strings{"b"});
        EXPECT_EQ(p.lexer()->lexbuf[span->start], ' ');
        EXPECT_EQ(span->content->start, span->start + 1);
    }
}

TEST(ParseDocument, AddedAndChangedElements) {
    {
        Parsed p("<p>a<v:imagedata src=\"x.png\">b<w:wrap type=\"none\">c</p>");
        Node *image = p.Find("v:imagedata");
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(p.Children(p.Find("p")), (Strings{"a", "<v:imagedata>", "b", "<w:wrap>", "c"}));
        EXPECT_EQ(image->tag, tag_v_imagedata);
        EXPECT_TRUE(TagHas(image->tag, CM_IMG | CM_EMPTY | CM_INLINE));
        EXPECT_EQ(image->content, nullptr);
        EXPECT_EQ(p.lexer()->errors, 0u);
    }
    {
        Parsed p("<p><button>Go</button>x</p>");
        Node *button = p.Find("button");
        EXPECT_EQ(p.Children(p.Find("p")), (Strings{"<button>", "Go", "x"}));
        EXPECT_EQ(button->content, nullptr);
        EXPECT_EQ(button->start, button->end);
    }
    {
        // Unknown elements lose their tags and keep their text, without an error.
        Parsed p("<p>a <o:p>x</o:p></p><my-tag>y</my-tag>");
        EXPECT_EQ(p.AllText(p.Find("p")), "a x");
        EXPECT_EQ(p.Find("o:p"), nullptr);
        EXPECT_EQ(p.lexer()->errors, 0u);
        EXPECT_EQ(p.AllText(p.Find("body")), "a xy");
    }
    {
        // The source's tree: empty elements and paragraphs stay, style elements where they
        // were, attribute values as written, the first of repeated attributes.
        Parsed p("<body><p></p><span></span><style>p{}</style>"
                 "<a href=\"A\\b c.htm\" align=LEFT style=\"a\" style=\"b\">q</a></body>");
        EXPECT_EQ(Shape(p, p.Find("body")),
                  "p span style(\"p{}\") a[href=A\\b c.htm,align=LEFT,style=a](\"q\")");
    }
}

TEST(ParseDocument, InferredElementsAreMarked) {
    Parsed p("<table><td>y</td></table>");
    Node *tr = p.Find("tr");
    ASSERT_NE(tr, nullptr);
    EXPECT_TRUE(tr->implicit);
    EXPECT_EQ(tr->line, p.Find("td")->line);
    EXPECT_EQ(tr->column, p.Find("td")->column);
    EXPECT_FALSE(p.Find("td")->implicit);
    EXPECT_FALSE(p.Find("table")->implicit);
    EXPECT_TRUE(p.Find("html")->implicit);
    EXPECT_TRUE(p.Find("body")->implicit);

    Parsed q("<HTML>\n<Body\tclass=x><p>t</p></body></html>");
    EXPECT_FALSE(q.Find("html")->implicit);
    EXPECT_FALSE(q.Find("body")->implicit);
    EXPECT_TRUE(q.Find("head")->implicit);
}

TEST(ParseDocument, AttributesWithoutAndWithEmptyValues) {
    Parsed p("<table><tr><td nowrap title=\"\" class = '' id=x>c</td></tr></table><img alt=\"\" src=a.png>");
    Node *td = p.Find("td");
    EXPECT_EQ(Shape(p, td->parent), "td[nowrap,title=,class=,id=x](\"c\")");
    EXPECT_EQ(td->attributes->value, nullptr);
    ASSERT_NE(td->attributes->next->value, nullptr);
    EXPECT_STREQ(p.Find("img")->attributes->value, "");
}

TEST(ParseDocument, ErrorsAreCountedAsTheImporterCounts) {
    std::string tenLines;
    for (int i = 0; i < 10; ++i) tenLines += "<a href=\"x>y</a> <a href=\"u\">v</a>\n";
    struct Case {
        std::string html;
        bool xml;
        DWORD errors;
    } const cases[] = {
        {"<p title=\"abc>q</p>", false, 1},
        {"<frameset><frame></frameset><frameset></frameset>", false, 1},
        {"<a><b></c></b></a>", true, 1},
        {tenLines, false, 7},
        {"<p>a <o:p>x</o:p> <unknown>y</unknown></p>", false, 0},
        {"<p title=abc", false, 0},
        {"<p><b>x</p>", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.html);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        {
            Parsed p(c.html, ENC_UTF8, c.xml);
            EXPECT_EQ(p.lexer()->errors, c.errors);
            if (!c.xml) {
                EXPECT_GT(p.lexer()->warnings, 0u);
            }
        }
        // Nothing is printed.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

// A processing instruction holds what its source holds between "<?" and its end: the first
// '>' in HTML, "?>" in XML. Short ones ("<?x?>") included, whose value the parser library
// itself would read from before its buffer.
TEST(ParseDocument, ProcessingInstructionsKeepTheirSourceText) {
    struct Case {
        const char *html;
        bool xml;
        Strings texts;
    } const cases[] = {
        {"<?x?>", false, {"x?"}},
        {"<p><?COMMENT?></p>", false, {"COMMENT?"}},
        {"<?>", false, {""}},
        // After a text, and after text with a tab or a character of several bytes.
        {"<p>a<?xyz abc?>b<?x?></p>", false, {"xyz abc?", "x?"}},
        {"<p>x\t<?a b?>\n\xC3\xA9<?c?></p>", false, {"a b?", "c?"}},
        {"<p>a<?x \"y>z\"?>b</p>", false, {"x \"y"}},
        {"<a><?x?><b/><?p q>r?></a>", true, {"x", "p q>r"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.html);
        Parsed p(c.html, ENC_UTF8, c.xml);
        ASSERT_NE(p.root(), nullptr);
        Strings texts;
        for (const Node *n = p.root(); n; n = NextNodeBelow(p.root(), n, 0))
            if (n->type == ProcInsTag) texts.push_back(p.Text(n));
        EXPECT_EQ(texts, c.texts);
    }
}

TEST(ParseDocument, XmlKeepsNamesWithoutDictionary) {
    Parsed p("<?xml version=\"1.0\"?><xp:view xmlns:xp=\"x\"><xp:script src=\"/u.jss\"/><P>t</P><![CDATA[a<b]]></xp:view>",
             ENC_UTF8, true);
    ASSERT_NE(p.root(), nullptr);
    EXPECT_TRUE(p.lexer()->isxml);
    EXPECT_EQ(p.root()->content->type, XmlDecl);
    Node *para = p.Find("P");
    ASSERT_NE(para, nullptr);
    EXPECT_EQ(para->tag, nullptr);
    EXPECT_EQ(p.Find("xp:script")->type, StartEndTag);
    EXPECT_EQ(Shape(p, p.Find("xp:view")), "xp:script[src=/u.jss] P(\"t\") #8");
}

TEST(ParseDocument, NamesKeepEachPagesSpellingWhateverAPageBeforeUsed) {
    // Names the parser library knows are kept once for the process, as first spelt: a page
    // that spells them otherwise still reads its own spelling.
    const std::string pages[][2] = {
        {"<x CLASS=\"a\" Href=\"b\"/>", "x[CLASS=a,Href=b]"},
        {"<x class=\"c\" href=\"d\"/>", "x[class=c,href=d]"},
        {"<x CLASS=\"e\" HREF=\"f\"/>", "x[CLASS=e,HREF=f]"},
    };
    for (const auto &page : pages) {
        Parsed p("<?xml version=\"1.0\"?><r>" + page[0] + "</r>", ENC_UTF8, true);
        EXPECT_EQ(Shape(p, p.Find("r")), page[1]) << page[0];
    }
    Parsed html("<P CLASS=\"g\"><A HREF=\"h\">i</A></P>");
    EXPECT_EQ(Shape(html, html.Find("p")), "a[href=h](\"i\")");
    EXPECT_EQ(html.Find("p")->attributes->attribute, std::string("class"));
}

TEST(ParseDocument, ParagraphBlockAndRowEntries) {
    for (const char *name : {"p", "h1", "h3", "h6", "ul", "ol", "pre", "blockquote", "div", "align", "center"})
        EXPECT_TRUE(TagHas(LookupTagDef(name), CM_PARA_BLOCK)) << name;
    for (const char *name : {"span", "table", "li", "td", "font", "body"})
        EXPECT_FALSE(TagHas(LookupTagDef(name), CM_PARA_BLOCK)) << name;
    EXPECT_TRUE(TagHas(tag_td, CM_ROW));
    EXPECT_TRUE(TagHas(tag_th, CM_ROW));
    EXPECT_FALSE(TagHas(tag_tr, CM_ROW));
    EXPECT_TRUE(TagHas(tag_button, CM_INLINE | CM_EMPTY));
    EXPECT_EQ(LookupTagDef("V:ImageData"), tag_v_imagedata);
    EXPECT_EQ(LookupTagDef("o:p"), nullptr);
    // Every entry sits at its parser id.
    for (int id = 1; TagDefById(id); ++id) EXPECT_EQ(TagDefById(id)->id, id);
}

TEST(ParseDocument, TreesOutliveTheParserAndLaterParses) {
    auto first = std::make_unique<Parsed>("<p class=\"c\">one <b>two</b></p>");
    DeInitLumbrix();
    {
        Parsed second("<div>other</div>");
        DeInitLumbrix();
    }
    Node *p = first->Find("p");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->tag, tag_p);
    EXPECT_EQ(Shape(*first, p->parent), "p[class=c](\"one \" b(\"two\"))");
}
