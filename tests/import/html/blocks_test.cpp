// Block elements, sections, layers and headings of the body walk.
#include "import/html/paragraph_settings.h"
#include "import/html/record_list.h"
#include "toolkit/chunk/paragraph_defs.h"
#include <map>
#include <string>

#include "walk_fixture.h"

namespace {

// The text records' kinds and texts ("TEXT:a RTL:b").
std::string Directions(const std::vector<record_storage *> &records) {
    std::string out;
    for (record_storage *r : records)
        if (IsTextSignature(r->signature) && r->length > 8)
            out += std::string(out.empty() ? "" : " ") + (r->signature == SIG_CD_RTLTEXT ? "RTL:" : "TEXT:") +
                   std::string(reinterpret_cast<char *>(r->data) + 8, r->length - 8);
    return out;
}

// The texts of each paragraph, line breaks inside it as "/" (none at its ends), paragraphs
// without text left out, joined by "|".
std::string Paragraphs(const std::vector<record_storage *> &records) {
    std::vector<std::string> paragraphs(1);
    for (record_storage *r : records) {
        if (r->signature == SIG_CD_PARAGRAPH) paragraphs.emplace_back();
        if (!IsTextSignature(r->signature) || r->length <= 8) continue;
        for (const char c : std::string(reinterpret_cast<char *>(r->data) + 8, r->length - 8))
            paragraphs.back() += c ? c : '/';
    }
    std::string out;
    for (std::string &p : paragraphs) {
        p.erase(0, p.find_first_not_of('/'));
        p.erase(p.find_last_not_of('/') + 1);
        if (!p.empty()) out += (out.empty() ? "" : "|") + p;
    }
    return out;
}

// Each paragraph's text with the left margin of the definition in force at its first text
// ("text@margin", line breaks as "/"), paragraphs without text left out, joined by "|".
std::string QuoteLayout(const std::vector<record_storage *> &records, bool offsets) {
    std::map<WORD, WORD> margins{{0, 1440}, {1, 1440}};
    WORD inForce = 0;
    std::vector<std::pair<std::string, int>> paragraphs(1, {"", -1});
    for (record_storage *r : records) {
        if (r->signature == SIG_CD_PARAGRAPH) paragraphs.push_back({"", -1});
        if (r->signature == SIG_CD_PABDEFINITION) {
            // With `offsets`, the margin a reader shows outside a table: the extension's
            // offset where its flag says so.
            const auto *def = reinterpret_cast<_CDPABDEFEXT *>(r->data);
            const bool offset = offsets && r->length > CDPABDEFINITION_SIZE && (def->Flags2 & PABFLAG2_LM_OFFSET);
            margins[def->PABID] = offset ? def->LeftMarginOffset : def->LeftMargin;
        } else if (r->signature == SIG_CD_PABREFERENCE) {
            inForce = static_cast<WORD>(r->data[2] | (r->data[3] << 8));
        } else if (IsTextSignature(r->signature) && r->length > 8) {
            if (paragraphs.back().second < 0) paragraphs.back().second = margins[inForce];
            for (const char c : std::string(reinterpret_cast<char *>(r->data) + 8, r->length - 8))
                paragraphs.back().first += c ? c : '/';
        }
    }
    std::string out;
    for (auto &[text, margin] : paragraphs) {
        text.erase(0, text.find_first_not_of('/'));
        text.erase(text.find_last_not_of('/') + 1);
        if (!text.empty()) out += (out.empty() ? "" : "|") + text + "@" + std::to_string(margin);
    }
    return out;
}

}  // namespace

// HTML5's sections, a definition list's terms and descriptions and a centred block stand as
// divs do: each begins a paragraph, and the text after it another.
TEST_F(WalkTest, BlocksThatStandAsDivsStartParagraphs) {
    Walk("<dl><dt>Term</dt><dd>Definition</dd></dl><center>Centre</center>After"
         "<article><header>Head</header><section>Body</section><footer>Foot</footer></article>"
         "<address>Addr</address><nav>Nav</nav><main>Main</main><aside>Aside</aside>"
         "<figure>Fig<figcaption>Caption</figcaption></figure>");
    EXPECT_EQ(Paragraphs(Records()), "Term|Definition|Centre|After|Head|Body|Foot|Addr|Nav|Main|Aside|Fig|Caption")
        << Listing();
    // Nested sections write no empty paragraphs of their own, as nested divs write none.
    NextCase();
    Walk("<p>x</p><article><section><div><p>deep</p></div></section></article>");
    EXPECT_EQ(Count(SIG_CD_PARAGRAPH), 1) << Listing();
}

// The text after a block that opens the body stands in a paragraph of its own: the
// paragraph the block continues is the item's, its end is the block's.
TEST_F(WalkTest, TextAfterTheBodysFirstBlockIsAParagraphOfItsOwn) {
    for (const char *html : {"<p>A</p>B", "<div>A</div>B", "<blockquote>A</blockquote>B", "<center>A</center>B"}) {
        NextCase();
        Walk(html);
        EXPECT_EQ(Paragraphs(Records()), "A|B") << html << "\n" << Listing();
    }
}

TEST_F(WalkTest, ExportedSectionPartsDirectionAndLayers) {
    Walk("<p>a</p><div class=\"sctnh-00ff00123456\"><p>hidden</p></div><div class=\"sctnc1\"><p>shown</p></div>");
    EXPECT_EQ(Texts(), "a|shown") << Listing();

    FreeList();
    Walk("<p>x</p><div dir=\"rtl\">a</div><p>b</p>");
    EXPECT_EQ(Directions(Records()), "TEXT:x RTL:a TEXT:b");

    FreeList();
    Walk("<p>x</p><div style=\"position:absolute; visibility:hidden\">flow</div>");
    EXPECT_EQ(Kinds().find("BEGIN"), std::string::npos) << Listing();
    EXPECT_EQ(Texts(), "x|flow");

    FreeList();
    Walk("<p>x</p><div style=\"position:absolute\">layered</div>");
    const std::string kinds = Kinds();
    EXPECT_NE(kinds.find("LAYER"), std::string::npos) << Listing();
    EXPECT_LT(kinds.find("LAYER"), Listing().size());
    const std::vector<std::string> lines = Lines();
    size_t layer = lines.size(), text = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("LAYER") != std::string::npos && layer == lines.size()) layer = i;
        if (lines[i].find("\"layered\"") != std::string::npos) text = i;
    }
    EXPECT_LT(layer, text) << Listing();
}

TEST_F(WalkTest, BlocksThatWriteNoParagraph) {
    Walk("<p>x</p><div><ul><li>a</li></ul></div>");
    EXPECT_EQ(Kinds(), "TEXT PARAGRAPH PABDEFINITION PABREFERENCE TEXT") << Listing();  // the list's own only

    FreeList();
    // A first p with a class writes its own paragraph, except in a Word 2000 document.
    for (DWORD word2000 : {0u, 1u}) {
        FreeList();
        Prepare("<p>x</p><div class=\"c\"><p class=\"q\">first</p>second</div>");
        import->word2000 = word2000;
        Walk();
        int definitions = 0;
        for (record_storage *r : Records()) definitions += r->signature == SIG_CD_PABDEFINITION;
        EXPECT_EQ(definitions, word2000 ? 1 : 2) << Listing();
        EXPECT_EQ(Texts(), "x|first|second");
    }
}

TEST_F(WalkTest, AParagraphGetsADefinitionOfItsOwn) {
    Walk("<p>first</p><p class=\"x\">second</p>");
    const std::vector<std::string> lines = Lines();
    ASSERT_GE(lines.size(), 6u) << Listing();
    EXPECT_EQ(Kinds(), "TEXT PARAGRAPH PABDEFINITION PABREFERENCE TEXT TEXT") << Listing();
    EXPECT_NE(lines[2].find("PABID=2"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("PABID=2"), std::string::npos) << lines[3];
    EXPECT_NE(lines[2].find("LeftMargin=1440"), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find("SpacingBefore=2"), std::string::npos) << lines[2];

    // page-break-after: the next block's definition paginates before, only that one.
    FreeList();
    Walk("<p>a</p><p style=\"page-break-after:always\">b</p><p>c</p><p>d</p>");
    std::vector<WORD> flags;
    for (record_storage *r : Records())
        if (r->signature == SIG_CD_PABDEFINITION) flags.push_back(reinterpret_cast<_CDPABDEFEXT *>(r->data)->Flags);
    ASSERT_EQ(flags.size(), 3u) << Listing();
    EXPECT_EQ(flags[0] & 1, 0);
    EXPECT_EQ(flags[1] & 1, 1);
    EXPECT_EQ(flags[2] & 1, 0);
}

// A quoted reply: the quoted paragraphs stand at the quote's indent, the older quote inside
// it deeper, the answer and the text after the quote at the body's margin.
TEST_F(WalkTest, QuotedParagraphsStandIndented) {
    Walk("<p>reply</p><blockquote type=\"cite\"><p>quoted one</p><p>quoted two</p>"
         "<blockquote type=\"cite\"><p>older</p></blockquote></blockquote><p>after</p>");
    std::map<WORD, WORD> margins{{0, 1440}};  // by PAB id: the left margin (the first paragraph: the body's)
    WORD inForce = 0;
    std::string out;
    for (record_storage *r : Records()) {
        if (r->signature == SIG_CD_PABDEFINITION) {
            const auto *def = reinterpret_cast<_CDPABDEFEXT *>(r->data);
            margins[def->PABID] = def->LeftMargin;
        } else if (r->signature == SIG_CD_PABREFERENCE) {
            inForce = static_cast<WORD>(r->data[2] | (r->data[3] << 8));
        } else if (IsTextSignature(r->signature) && r->length > 8) {
            out += std::string(reinterpret_cast<char *>(r->data) + 8, r->length - 8) + "=" +
                   std::to_string(margins[inForce]) + " ";
        }
    }
    EXPECT_EQ(out, "reply=1440 quoted one=1800 quoted two=1800 older=2160 after=1440 ") << Listing();
}

// Each level of nested quotes at its own indent, before and after a quote inside it, each
// block its own paragraph: plain text, paragraphs, preformatted text (plain-text replies)
// and quotes that set their own margin (one mail program's style), 1 to 5 levels deep.
TEST_F(WalkTest, NestedQuotesKeepEachLevelsIndent) {
    const std::string gmail =
        "<blockquote class=\"gmail_quote\" style=\"margin:0 0 0 .8ex;border-left:1px solid #ccc;padding-left:1ex\">";
    const struct {
        std::string html, layout;
        bool offsets = false;
    } cases[] = {
        {"<blockquote>One<blockquote>Two</blockquote>One again</blockquote>Zero",
         "One@1800|Two@2160|One again@1800|Zero@1440"},
        {"<p>reply</p><blockquote><p>a</p><blockquote><p>b</p></blockquote><p>c</p></blockquote><p>d</p>",
         "reply@1440|a@1800|b@2160|c@1800|d@1440"},
        {"<blockquote><pre>a\nb</pre><blockquote><pre>c</pre></blockquote><pre>d\ne</pre></blockquote>f",
         "a/b@1800|c@2160|d/e@1800|f@1440"},
        {"x<blockquote>1<blockquote>2<blockquote>3<blockquote>4<blockquote>5</blockquote>4b</blockquote>3b"
         "</blockquote>2b</blockquote>1b</blockquote>y",
         "x@1440|1@1800|2@2160|3@2520|4@2880|5@3240|4b@2880|3b@2520|2b@2160|1b@1800|y@1440"},
        {"<div>reply</div><div class=\"gmail_quote\">" + gmail + "One" + gmail + "Two</blockquote>One again</blockquote></div>Zero",
         "reply@1440|One@1627|Two@1828|One again@1627|Zero@1440"},
        {"<div>reply</div><div class=\"gmail_quote\">" + gmail + "One" + gmail + "Two</blockquote>One again</blockquote></div>Zero",
         "reply@1440|One@1627|Two@1828|One again@1627|Zero@1440", true},
        {"<div dir=\"ltr\">reply</div><br><div class=\"gmail_quote\"><div dir=\"ltr\" class=\"gmail_attr\">A wrote:<br></div>" +
             gmail + "<div dir=\"ltr\">One</div><br><div class=\"gmail_quote\"><div dir=\"ltr\" class=\"gmail_attr\">B wrote:<br></div>" +
             gmail + "<div dir=\"ltr\">Two</div></blockquote></div><div>One again</div></blockquote></div><div>Zero</div>",
         "reply@1440|A wrote:@1440|One@1627|B wrote:@1627|Two@1828|One again@1627|Zero@1440", true},
        // A quote that ends in a list: the text, heading and table after it at the level
        // around the quote; a list in a quote at the quote's indent and its own.
        {"<blockquote><ul><li>one</li><li>two</li></ul></blockquote>Below text<h2>Head</h2>"
         "<table><tr><td>cell</td></tr></table>after",
         "one@2160|two@2160|Below text@1440|Head@1440|cell@1440|after@1440"},
        {"<p>reply</p><blockquote><p>a</p><blockquote><ol><li>b</li></ol></blockquote>c</blockquote>d",
         "reply@1440|a@1800|b@2520|c@1800|d@1440"},
        {"<ul><li>x<blockquote><ul><li>y</li></ul></blockquote>z</li></ul>w", "x@1800|y@2520|z@1800|w@1440"},
    };
    for (const auto &c : cases) {
        NextCase();
        Walk(c.html);
        EXPECT_EQ(QuoteLayout(Records(), c.offsets), c.layout) << c.html << "\n" << Listing();
    }
}

TEST_F(WalkTest, ExportedSectionsOpenAndClose) {
    Walk("<p>x</p><div class=\"RTSection1\"><div class=\"sctnh-0000ff16777217\">\xE2\x96\xBCMinutes</div>"
         "<div class=\"sctnc1\">Body text</div></div><p>after</p>");
    const std::string listing = Listing();
    EXPECT_EQ(Texts(), "x|Body text|after") << listing;
    const std::vector<std::string> lines = Lines();
    int begins = 0, ends = 0;
    size_t title = 0, body = 0, end = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("V4HOTSPOTBEGIN", 0) == 0) ++begins;
        if (lines[i].rfind("V4HOTSPOTEND", 0) == 0) ++ends, end = i;
        if (lines[i].rfind("BAR", 0) == 0 && lines[i].find("4D 69 6E 75 74 65 73 00") != std::string::npos)
            title = i;  // "Minutes", the twisty left out
        if (lines[i].find("\"Body text\"") != std::string::npos) body = i;
    }
    EXPECT_EQ(begins, 1) << listing;
    EXPECT_EQ(ends, 1) << listing;
    EXPECT_GT(title, 0u) << listing;
    EXPECT_GT(body, title) << listing;
    EXPECT_GT(end, body) << listing;
    EXPECT_NE(listing.find("BAR 0xFFAC len=22 Flags=0x14008002 FontID=face1/plain/1pt/color0"), std::string::npos);
    EXPECT_NE(listing.find("COLOR 0xD2 len=8 Color=#0000ff"), std::string::npos) << listing;
}

// A heading's runs are bold at its level's size, with or without rules, and start afresh:
// nothing of an earlier element's font (a span's size and colour) reaches into them, and
// the text after the heading has its own font again. A configured heading font (H%dFmt=)
// gives its size and attributes.
TEST_F(WalkTest, HeadingFonts) {
    auto fontOf = [&](const std::string &text) {
        for (record_storage *r : Records())
            if (IsTextSignature(r->signature) && TextOf(r) == text) return FontText(FontOf(r));
        return std::string("none");
    };
    for (const char *css : {"", "p{color:black}"}) {
        SCOPED_TRACE(*css ? "with rules" : "without rules");
        NextCase();
        Walk("<p>x <span style=\"font-size:18pt;color:red\">red18</span></p><h1>One</h1><h2>Two</h2>"
             "<h3>Three</h3><h4>Four</h4><h5>Five</h5><h6>Six</h6><p>y</p>",
             css);
        EXPECT_EQ(fontOf("red18"), "1/00/2/18") << Listing();
        EXPECT_EQ(fontOf("One"), "1/01/0/20") << Listing();
        EXPECT_EQ(fontOf("Two"), "1/01/0/16");
        EXPECT_EQ(fontOf("Three"), "1/01/0/12");
        EXPECT_EQ(fontOf("Four"), "1/01/0/10");
        EXPECT_EQ(fontOf("Five"), "1/01/0/9");
        EXPECT_EQ(fontOf("Six"), "1/01/0/7");
        EXPECT_EQ(fontOf("y"), "1/00/0/10") << Listing();
    }

    NextCase();
    Prepare("<p>x</p><h2>Title</h2>");
    import->heading_fonts[1] = FONT_MAKE(FONT_FACE_SANS, FONT_ATTRIB_ITALIC, 0, 14);
    Walk();
    EXPECT_EQ(fontOf("Title"), "1/03/0/14") << Listing();
}

TEST_F(WalkTest, HeadingsInARowRestoreTheReferenceOnce) {
    Walk("<p>x</p><h1>One</h1><h2>Two</h2>text");
    const std::vector<record_storage *> records = Records();
    // One paragraph break after the second heading: the last PARAGRAPH's reference is 1.
    int breaksAfterTwo = 0;
    bool seenTwo = false;
    WORD lastReference = 0;
    for (record_storage *r : records) {
        if (IsTextSignature(r->signature) && TextOf(r) == "Two") seenTwo = true;
        if (seenTwo && r->signature == SIG_CD_PARAGRAPH) ++breaksAfterTwo;
        if (r->signature == SIG_CD_PABREFERENCE) lastReference = Word(r->data + 2);
    }
    EXPECT_EQ(breaksAfterTwo, 1) << Listing();
    EXPECT_EQ(lastReference, 1) << Listing();
    EXPECT_EQ(Texts(), "x|One|Two|text");
}

TEST_F(WalkTest, ReplySectionsFromTheCollapseImageTable) {
    static int tables = 0;
    tables = 0;
    gHtmlElementSlots.generate_sparse_table = [](BYTE, BYTE, html_import_context *, chunk_context *, Node *,
                                                 WORD) -> STATUS { return ++tables, 0; };
    Walk("<p>x</p><div><table><tr><td><img src=\"/icons/_a_collapse.gif\"></td><td>Alice</td><td>Budget</td>"
         "<td>Bob</td></tr></table><p>Reply text</p></div>");
    EXPECT_EQ(tables, 0);  // the title table is passed over
    EXPECT_EQ(std::string(session->scratch3), "BorderStyle='PostReply' BorderColor='#008080' ");
    const std::string listing = Listing();
    EXPECT_NE(listing.find("tail=\"\\r\\0Alice---Bob---Budget\\0\""), std::string::npos) << listing;
    EXPECT_EQ(Texts(), "x|Reply text");
}

TEST_F(WalkTest, AFirstBlockInACellTakesTheCellsDefinition) {
    // A skeleton of one cell in column 1 that ends with the cell's definition and reference.
    gHtmlElementSlots.generate_sparse_table = [](BYTE, BYTE, html_import_context *context, chunk_context *,
                                                 Node *, WORD) -> STATUS {
        BYTE begin[14] = {static_cast<BYTE>(SIG_CD_TABLEBEGIN), 14};
        BYTE cell[18] = {static_cast<BYTE>(SIG_CD_TABLECELL), 18, 0, 1};
        _CDPABDEFEXT def = DefaultParagraphDefinition();
        def.PABID = 7;
        BYTE reference[4] = {static_cast<BYTE>(SIG_CD_PABREFERENCE), 4, 7, 0};
        CopyCDUpdatedToRec(begin, SIG_CD_TABLEBEGIN, sizeof begin, context);
        CopyCDUpdatedToRec(cell, SIG_CD_TABLECELL, sizeof cell, context);
        CopyCDUpdatedToRec(&def, SIG_CD_PABDEFINITION, def.Header.Length, context);
        CopyCDUpdatedToRec(reference, SIG_CD_PABREFERENCE, sizeof reference, context);
        return 0;
    };
    session->priv->table_column_widths[0][1] = 5000;
    Walk("<p>x</p><table><tr><td><p class=\"q\">in cell</p></td></tr></table>");
    const std::vector<std::string> lines = Lines();
    std::string kinds = Kinds();
    EXPECT_EQ(kinds.substr(0, kinds.find(" TABLEBEGIN")), "TEXT") << Listing();
    kinds = kinds.substr(kinds.find("TABLEBEGIN"));
    // The cell's own definition gave way to the block's.
    EXPECT_EQ(kinds.substr(0, kinds.find(" TEXT")), "TABLEBEGIN TABLECELL PARAGRAPH PABDEFINITION PABREFERENCE")
        << Listing();
    int definitions = 0;
    for (record_storage *r : Records()) {
        if (r->signature != SIG_CD_PABDEFINITION) continue;
        ++definitions;
        const _CDPABDEFEXT *def = reinterpret_cast<const _CDPABDEFEXT *>(r->data);
        EXPECT_EQ(def->RightMargin, 5000);
        EXPECT_EQ(def->Flags & 0x0086, 0x0086);  // table flags
        EXPECT_LE(def->LeftMarginOffset, 1439);  // trimmed inside the table
    }
    EXPECT_EQ(definitions, 1);
    EXPECT_EQ(Texts(), "x|in cell");
}
