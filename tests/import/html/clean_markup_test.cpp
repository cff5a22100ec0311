// The clean option: the "-moz" step, the transformations with the importer's merge of spans
// and space after span, classes for style attributes, and the parser library's own clean as
// the reference for the rest.
#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>

#include <string>

#include "import/html/clean_markup.h"
#include "import/html/parser_library.h"
#include "import_fixture.h"

namespace {

// The body and the generated class rules, as the library's own clean leaves them.
struct Cleaned {
    // The children of the body in the one-line form of LibraryShape; the body element itself is
    // not named in it.
    std::string body;
    // The text inside a style element of the head that has a type attribute, with the class names
    // as numbered by the cleaning. It stays empty when the head has no such element with content.
    std::string rules;
};

// Copies a node's text out of the library. The buffer's pointer stays null when nothing was
// written, which gives an empty string, and the copy has to be made before tidyBufFree releases
// the bytes.
std::string LibraryText(TidyDoc doc, TidyNode node) {
    TidyBuffer value;
    tidyBufInit(&value);
    tidyNodeGetValue(doc, node, &value);
    std::string text(value.bp ? reinterpret_cast<const char *>(value.bp) : "", value.size);
    tidyBufFree(&value);
    return text;
}

// The same one-line form as htmltest::TreeShape.
std::string LibraryShape(TidyDoc doc, TidyNode node) {
    // Describes the children of the node, not the node, and calls itself for those that have
    // children. A body holding a p of class k with the text a and a b around c gives
    // p[class=k]("a" b("c")).
    std::string out;
    for (TidyNode c = tidyGetChild(node); c; c = tidyGetNext(c)) {
        if (!out.empty()) out += ' ';
        if (tidyNodeGetType(c) == TidyNode_Text) {
            out += '"' + LibraryText(doc, c) + '"';
            continue;
        }
        out += tidyNodeGetName(c);
        if (TidyAttr a = tidyAttrFirst(c)) {
            out += '[';
            for (; a; a = tidyAttrNext(a)) {
                if (a != tidyAttrFirst(c)) out += ',';
                out += tidyAttrName(a);
                // An attribute without a value is written as its bare name, so it stays distinct
                // from one with an empty value, which ends in an equals sign.
                if (tidyAttrValue(a)) out += "=" + std::string(tidyAttrValue(a));
            }
            out += ']';
        }
        if (tidyGetChild(c)) out += "(" + LibraryShape(doc, c) + ")";
    }
    return out;
}

// Runs a page through the library alone, to give the reference that the importer's result is
// compared with. The options are those of SetParserLibraryOptions with clean switched on
// afterwards, so that the call cannot undo it.
Cleaned LibraryClean(const std::string &html) {
    TidyDoc doc = tidyCreate();
    SetParserLibraryOptions(doc, 0);
    tidyOptSetBool(doc, TidyMakeClean, yes);
    // Returning no keeps the library from printing its messages about the markup into the test
    // output.
    tidySetMessageCallback(doc, [](TidyMessage) -> Bool { return no; });
    tidyParseString(doc, html.c_str());
    // Parsing only builds the tree; the clean option takes effect in this step, so the shape and
    // the rules have to be read after it.
    tidyCleanAndRepair(doc);
    Cleaned out{LibraryShape(doc, tidyGetBody(doc)), ""};
    for (TidyNode n = tidyGetChild(tidyGetHead(doc)); n; n = tidyGetNext(n)) {
        TidyAttr type = tidyAttrGetById(n, TidyAttr_TYPE);
        // Later matches overwrite earlier ones, so the last style element with a type and content
        // counts. Clean picks its rules in the same way, which keeps the two results comparable.
        if (tidyNodeGetId(n) == TidyTag_STYLE && type && tidyAttrValue(type) && tidyGetChild(n))
            out.rules = LibraryText(doc, tidyGetChild(n));
    }
    // The document owns its nodes and attribute values. By now the result holds strings of its
    // own, so nothing in it points into the released tree.
    tidyRelease(doc);
    return out;
}

}  // namespace

class CleanTest : public ImportTest {
protected:
    // Loads a page with the importer's clean option and reads back its body and rules. The
    // document of the previous call is freed first, so a test can call this in a loop.
    Cleaned Clean(const std::string &html) {
        FreeImportDocument(import);
        // A fatal assertion cannot be used in a function that returns a value, so after a failed
        // load the lines below still run.
        EXPECT_EQ(LoadFile(html, "indent clean"), 0);
        Cleaned out{Shape(Body()), ""};
        Node *head = FindHead(Document());
        for (Node *n = head ? head->content : nullptr; n; n = n->next)
            if (n->tag == tag_style && FindAttrValuePtr(n, "type") && n->content) out.rules = Text(n->content);
        return out;
    }
};

// A declaration goes when its name starts with "-moz", together with its semicolon. From "color:
// red;-moz-x: 1;-moz-y: 2; margin: 0" two neighbouring ones go and the blank before margin stays;
// in "a-moz-b" the letters are inside the name, so it is kept.
TEST_F(CleanTest, MozDeclarationsAloneAreRemoved) {
    struct Case {
        const char *style;
        const char *cleaned;
    } const cases[] = {
        {"-moz-border-radius: 3px; color: red", " color: red"},
        {"color: red; -moz-x: 1", "color: red; "},
        {"a-moz-b: 1", "a-moz-b: 1"},
        {"color: red;-moz-x: 1;-moz-y: 2; margin: 0", "color: red; margin: 0"},
        {"-moz-only", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.style);
        FreeImportDocument(import);
        // The "-moz" step runs before the style becomes a class: the class rule shows
        // what it left.
        ASSERT_EQ(LoadInline("<p style=\"" + std::string(c.style) + "\">x</p>"), 0);
        Node *p = Find("p");
        CleanDocument(import->lexer, Document());
        // The generated style element is expected as the last child of the head.
        const std::string rules = Text(FindHead(Document())->last->content);
        if (c.cleaned[0]) {
            EXPECT_EQ(rules, " p.c1 {" + std::string(c.cleaned) + "}\n");
            EXPECT_STREQ(FindAttrValuePtr(p, "class"), "c1");
        } else {
            EXPECT_EQ(FindAttr(p, "class"), nullptr);  // nothing was left of the style
        }
    }
}

// Spans merge unless an attribute that both carry differs. An id on the first alone is no
// obstacle, nor is a class on the second alone, but the second span's own attributes are lost
// because the first span is the one that stays. A first span holding more than a text is not
// merged.
TEST_F(CleanTest, AdjacentSpansOfAgreeingAttributesMerge) {
    struct Case {
        const char *html;
        const char *body;
    } const cases[] = {
        {"<p><span class=\"a\">x</span><span class=\"a\">y</span></p>", "p(span[class=a](\"xy\"))"},
        {"<p><span class=\"a\" id=\"q\">x</span><span class=\"a\">y</span></p>", "p(span[class=a,id=q](\"xy\"))"},
        {"<p><span class=\"a\">x</span><span class=\"a\">y</span><span class=\"a\">z</span></p>",
         "p(span[class=a](\"xyz\"))"},
        {"<p><span class=\"a\">x</span><span class=\"b\">y</span></p>",
         "p(span[class=a](\"x\") span[class=b](\"y\"))"},
        // The blank joins the first span, which then meets the second.
        {"<p><span class=\"a\">x</span> <span class=\"a\">y</span></p>", "p(span[class=a](\"x y\"))"},
        {"<p><span>x</span><span class=\"b\">y</span></p>", "p(span(\"xy\"))"},
        // The parser moves a leading blank of a span before it.
        {"<p><span class=\"a\">x</span><span class=\"a\"> y</span><span class=\"a\"> z</span></p>",
         "p(span[class=a](\"x y z\"))"},
        {"<p><span class=\"a\">x<b>b</b></span><span class=\"a\">y</span></p>",
         "p(span[class=a](\"x\" b(\"b\")) span[class=a](\"y\"))"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.html);
        EXPECT_EQ(Clean(c.html).body, c.body);
    }
}

// The blank between the span and the i element moves to the end of the span's text, so no text
// node is left between the two elements.
TEST_F(CleanTest, ABlankAfterASpanJoinsItsText) {
    EXPECT_EQ(Clean("<p><span>a</span> <i>b</i></p>").body, "p(span(\"a \") i(\"b\"))");
    // A span with more content keeps the blank after it: moved into its first text it
    // would come before the rest.
    EXPECT_EQ(Clean("<p><span>a<b>c</b></span> <i>b</i></p>").body, "p(span(\"a\" b(\"c\")) \" \" i(\"b\"))");
}

// Joining texts by stretching the first one's range works only if they lie next to each other in
// the lexer's text. Here a dash lies between them, and would show up in the result if the merge
// relied on that.
TEST_F(CleanTest, TextsApartInTheParsersTextAreJoinedInACopy) {
    using htmltest::AddElement;
    using htmltest::AddText;
    ASSERT_EQ(LoadInline("<p>x</p>"), 0);
    Lexer *lexer = import->lexer;
    // Freeing the node leaves its dash in the lexer's text, so the next text added cannot follow
    // directly on the one before.
    auto gap = [lexer] { FreeNode(NewTextNode(lexer, "-", 1)); };  // text no node holds
    Node *p = Find("p");
    AddText(lexer, AddElement(p, "span"), "a");
    gap();
    AddText(lexer, p, " ");
    for (const char *text : {"b", "c", "d"}) {
        gap();
        AddText(lexer, AddElement(p, "span"), text);
    }
    gap();
    CleanDocument(lexer, Document());
    // The blank joins "a" first, then the spans of b, c and d are merged in one after another,
    // giving "a bcd". The "x" before the first span remains a text of its own.
    EXPECT_EQ(Shape(p), "\"x\" span(\"a bcd\")");
}

TEST_F(CleanTest, PresentationalMarkupBecomesClassesAsTheLibraryCleansIt) {
    const Cleaned example = Clean(
        "<center>x</center><font color=\"red\" face=\"Arial\" size=\"4\">y</font><p><b>z</b></p>"
        "<div><div id=\"q\">w</div></div>");
    // The center becomes a div and the font a span, each with a numbered class. The outer div
    // without attributes folds into the inner one, which keeps its id.
    EXPECT_EQ(example.body, "div[class=c1](\"x\") span[class=c2](\"y\") p(b(\"z\")) div[id=q](\"w\")");
    // The rule of the class numbered last comes first. A font size of 4 becomes 120%.
    EXPECT_EQ(example.rules, " span.c2 {color: red; font-family: Arial; font-size: 120%}\n div.c1 {text-align: center}\n");

    // Inputs without spans, "-moz" declarations, tables and line breaks: the same body and
    // rules as the library's own clean.
    const char *const pages[] = {
        "<center>x</center><font color=\"red\" face=\"Arial\" size=\"4\">y</font><p><b>z</b></p>"
        "<div><div id=\"q\">w</div></div>",
        "<h1 align=\"center\" class=\"k\">Title</h1><p align=\"right\">x</p><h2 align=\"left\">y</h2>",
        "<blockquote><font color=\"red\" size=\"+1\">x</font></blockquote><blockquote style=\"margin: 0\"><i>y</i>"
        "</blockquote><blockquote><b>z</b></blockquote>",
        "<div style=\"color: red\"><div style=\"color: blue; margin: 0\" class=\"a\">w</div></div>",
        "<div class=\"b\" lang=\"en\"><div class=\"a\" title=\"t\" lang=\"fr\">w</div></div><div id=\"x\"><div id=\"y\">"
        "v</div></div>",
        "<div lang=\"en\"><div title=\"t\" style=\"color:red\" lang=\"fr\">w</div></div>",
        "<ul><li><ul><li>b</li></ul></li></ul><ol><li>x</li></ol><ol><li><ol><li>y</li></ol></li></ol>",
        "<p>a<font size=\"3\">b</font>c<font size=\"-1\">d</font>e<font size=\"+2\" color=\"#00ff00\">f</font>g"
        "<font size=\"7\">h</font>i<font size=\"1\" face=\"Courier\">j</font></p>",
        "<body bgcolor=\"red\" text=\"blue\" link=\"green\" vlink=\"#fff\"><p style=\"color: red\">a</p>"
        "<p style=\"color: red\">b</p><h2 style=\"color: red\">c</h2><div style=\"color:red\">d</div></body>",
        "<body background=\"a.gif\"><p>x</p></body>",
        "<dl><dd><font face=\"Courier\">x</font></dd></dl><p><em><font color=\"red\">e</font>!</em></p>",
        "<p style=\"\">a</p><p>b<b><b>c</b></b><i>d<i>e</i></i></p>",
        "<center><p>x</p></center><center><div class=\"k\">y</div></center><center style=\"color: red\">z</center>",
        "<div><div><div style=\"font-weight: bold\">deep</div></div></div><div title=\"a\"><div>b</div></div>",
        "<blockquote><blockquote>q</blockquote></blockquote><h3><font color=\"blue\"><b>x</b></font></h3>",
        "<p>plain <b>bold</b> and <i>italic</i> text</p><address><i>a</i></address>",
    };
    // Class numbers appear in both the body and the rules, so a page passes only if the importer
    // also meets the elements in the library's order.
    for (const char *page : pages) {
        SCOPED_TRACE(page);
        const Cleaned ours = Clean(page);
        const Cleaned library = LibraryClean(page);
        EXPECT_EQ(ours.body, library.body);
        EXPECT_EQ(ours.rules, library.rules);
    }
}

TEST_F(CleanTest, AFontAloneInACenterKeepsItsStyle) {
    // The library drops the font and its colour here; the importer makes it a span.
    const Cleaned cleaned = Clean("<center><font color=\"red\">x</font></center>");
    // The inner font gets its class before the center around it, hence c1 inside c2.
    EXPECT_EQ(cleaned.body, "div[class=c2](span[class=c1](\"x\"))");
    EXPECT_EQ(cleaned.rules, " div.c2 {text-align: center}\n span.c1 {color: red}\n");
}

TEST_F(CleanTest, AListHoldingOnlyAnInferredItemBecomesAnIndentedDiv) {
    // The parser infers no li in a list; such trees come from other passes and callers.
    ASSERT_EQ(LoadInline("<p>x</p>"), 0);
    Node *body = Body();
    Node *ul = NewNode(StartTag, "ul", 0);
    Node *li = NewNode(StartTag, "li", 0);
    // This flag marks the item as inferred; the tree is put together by hand because parsing would
    // not produce it.
    li->implicit = 1;
    InsertNodeAtEnd(body, ul);
    InsertNodeAtEnd(ul, li);
    InsertNodeAtEnd(li, NewTextNode(import->lexer, "y", 1));
    CleanDocument(import->lexer, Document());
    // Both the ul and the li are gone, and a single div holds the text, with the list's
    // indentation kept as a left margin of 2em.
    EXPECT_EQ(Shape(body), "p(\"x\") div[class=c1](\"y\")");
    EXPECT_EQ(Text(FindHead(Document())->last->content), " div.c1 {margin-left: 2em}\n");
}
