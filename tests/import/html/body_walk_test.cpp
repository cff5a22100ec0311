// The body walk: line breaks, font and style elements, links, the page colour, passthru
// spans, rules, the table hand-off, failures and deep trees.
#include <algorithm>
#include <string>
#include <vector>

#include "import/html/css_display_rules.h"
#include "import/html/record_list.h"
#include "support/note_items.h"
#include "toolkit/records/record_generators.h"
#include "walk_fixture.h"
#include "zvp/item.h"

namespace {

std::vector<Node *> gHotspotCalls;
STATUS OpeningHotspot(chunk_context *, html_import_context *context, Node *element, WORD) {
    gHotspotCalls.push_back(element);
    if (FindAttr(element, "href")) context->link_open = 1;
    return 0;
}

struct TableCall {
    std::string properties;
    LONG level;
    BYTE rows, columns;
};
std::vector<TableCall> gTableCalls;
STATUS RecordingTable(BYTE columns, BYTE rows, html_import_context *context, chunk_context *, Node *, WORD) {
    gTableCalls.push_back({context->properties ? context->properties : "", context->table_level, rows, columns});
    const BYTE begin[14] = {static_cast<BYTE>(SIG_CD_TABLEBEGIN), 14};
    return CopyCDUpdatedToRec(begin, SIG_CD_TABLEBEGIN, sizeof begin, context);
}
std::string gCellBorders;
void CellBorders(html_import_context *, Node *, char *output, size_t size) {
    std::snprintf(output + std::strlen(output), size - std::strlen(output), "%s", gCellBorders.c_str());
}
int TabTable(html_import_context *, Node *element, char *) {
    const char *id = FindAttrValuePtr(element, "id");
    return id && std::strcmp(id, "tab") == 0;
}

}  // namespace

TEST_F(WalkTest, LineBreaksGuardTheParagraphSizeAndEndBlocks) {
    struct Case {
        const char *html;
        LONG bytes;
        const char *kinds;
    } cases[] = {
        {"x<br>y", 16001, "TEXT PARAGRAPH PABREFERENCE TEXT TEXT"},
        {"x<br>y", 16000 - 21, "TEXT TEXT TEXT"},  // a text counts its length and 20
        {"<div>a<br></div>", 0, "TEXT"},                                                    // after a text record
        {"<div><br></div>", 0, ""},                                                         // no insertion point
        {"<div><span class=\"NotesPassthruHTML\">a</span><br></div>", 0, "HTMLBEGIN TEXT HTMLEND TEXT"},
        {"<div>a<span>b<br></span></div>", 0, "TEXT TEXT"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.html);
        FreeList();
        Prepare(c.html);
        import->paragraph_text_bytes = c.bytes;
        Walk();
        EXPECT_EQ(Kinds(), c.kinds) << Listing();
        if (c.bytes == 16001) {
            EXPECT_EQ(Records()[2]->data[2], 1);  // the reference in force
            EXPECT_EQ(import->paragraph_text_bytes, 21);  // "y" only: the break set it to 0
        }
    }
    FreeList();
    Prepare("x<br>y");
    import->paragraph_text_bytes = 16000 - 21;
    Walk();
    ASSERT_EQ(Records().size(), 3u);
    EXPECT_EQ(Records()[1]->length, 9u);  // one 0 byte
    EXPECT_EQ(Records()[1]->data[8], 0);
}

TEST_F(WalkTest, FontElementsSetFaceSizeAndColourAndStackTenLevels) {
    Walk("<p>a<font face=\"Georgia\" size=\"5\" color=\"red\">big</font></p>");
    EXPECT_NE(Listing().find("18pt"), std::string::npos) << Listing();
    BYTE georgia = 0;
    for (BYTE i = 0; i < import->face_cache.count; ++i)
        if (std::strcmp(import->face_cache.names[i], "Georgia") == 0) georgia = import->face_cache.ids[i];
    ASSERT_NE(georgia, 0);
    const record_storage *big = nullptr;
    for (record_storage *r : Records())
        if (IsTextSignature(r->signature) && TextOf(r) == "big") big = r;
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(FONT_FACE(FontOf(big)), georgia);
    EXPECT_EQ(FONT_SIZE(FontOf(big)), 18);
    EXPECT_NE(Listing().find("#ff0000"), std::string::npos) << Listing();

    // Eleven nested font elements, each a face of its own: what the texts see.
    FreeList();
    std::string html = "<p>";
    for (int i = 1; i <= 11; ++i) html += "<font face=\"Face" + std::to_string(i) + "\">";
    html += "in";
    for (int i = 11; i >= 1; --i) html += "</font>" + std::string(i == 11 ? "out" : "");
    html += "</p>";
    struct Seen {
        WORD level;
        FONTID current, slot9, slot8;
    };
    static std::vector<Seen> seen;
    seen.clear();
    gHtmlImportServices.import_text = [](chunk_context *chunk, html_import_context *context, Node *) -> STATUS {
        seen.push_back({context->font_level, ItemTextFont(chunk->writer.item, 0), context->font_stack[9],
                        context->font_stack[8]});
        return 0;
    };
    Walk(html);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].level, 9);
    EXPECT_EQ(seen[0].current, seen[0].slot9);
    EXPECT_EQ(seen[1].level, 8);
    EXPECT_EQ(seen[1].current, seen[1].slot8);
    EXPECT_EQ(import->face_cache.count, 10);
    // The eleventh face is defined and used though the cache is full.
    EXPECT_NE(FONT_FACE(seen[0].current), 0);
    for (BYTE i = 0; i < 10; ++i) EXPECT_NE(import->face_cache.ids[i], FONT_FACE(seen[0].current));
    EXPECT_EQ(import->font_level, 0);
}

TEST_F(WalkTest, StyleElementsLoadCSSOrImportTheirText) {
    Walk("<p>x</p><style type=\"text/plain\">p{x:y}</style>");
    EXPECT_EQ(Texts(), "x|p{x:y}");
    FreeList();
    delete import->css_rules;
    import->css_rules = nullptr;
    Walk("<p>x</p><style>p{color:red}</style>");
    EXPECT_EQ(Texts(), "x");
    ASSERT_NE(import->css_rules, nullptr);
}

TEST_F(WalkTest, LinksOpenOnceAndCloseWithTheirEnd) {
    gHotspotCalls.clear();
    gHtmlElementSlots.import_hotspot = &OpeningHotspot;
    Prepare("<p><a href=\"1\">x</a><a href=\"2\">y</a><a name=\"n\">z</a>after</p>");
    // The second and third a inside the first, as a tree built in memory may hold them.
    Node *outer = Find("a", 0), *second = Find("a", 1), *named = Find("a", 2);
    RemoveNode(second);
    RemoveNode(named);
    InsertNodeAtEnd(outer, second);
    InsertNodeAtEnd(outer, named);
    std::snprintf(import->font_color_text, sizeof import->font_color_text, "blue");
    Walk();
    ASSERT_EQ(gHotspotCalls.size(), 2u);
    EXPECT_EQ(gHotspotCalls[0], outer);
    EXPECT_EQ(gHotspotCalls[1], named);
    EXPECT_EQ(Texts(), "x|y|z|after");
    const std::string kinds = Kinds();
    EXPECT_NE(kinds.find("TEXT TEXT TEXT V4HOTSPOTEND END TEXT TEXT"), std::string::npos) << Listing();  // z inside the link
    EXPECT_EQ(import->link_open, 0u);
    EXPECT_EQ(import->font_color_text[0], '\0');
    EXPECT_EQ(import->status, 0);
}

TEST_F(WalkTest, BodyColourReplacesThePaperColour) {
    Walk("<body bgcolor=\"red\"><p>x</p></body>");
    std::vector<std::string> ex = zvtest::ItemValues(note, "$PaperColorEx");
    ASSERT_EQ(ex.size(), 1u);
    EXPECT_NE(cddecode::DecodeCompositeValue(reinterpret_cast<const BYTE *>(ex[0].data()), ex[0].size()).find("#ff0000"),
              std::string::npos);
    double red = -1;
    ASSERT_TRUE(NSFItemGetNumber(note, "$PaperColor", &red));
    FreeList();
    Walk("<body bgcolor=\"blue\"><p>x</p></body>");
    ex = zvtest::ItemValues(note, "$PaperColorEx");
    ASSERT_EQ(ex.size(), 1u);
    EXPECT_NE(cddecode::DecodeCompositeValue(reinterpret_cast<const BYTE *>(ex[0].data()), ex[0].size()).find("#0000ff"),
              std::string::npos);
    double blue = -1;
    ASSERT_TRUE(NSFItemGetNumber(note, "$PaperColor", &blue));
    EXPECT_NE(red, blue);
    for (const char *colour : {"transparent", "", "nocolour"}) {
        SCOPED_TRACE(colour);
        NSFItemDelete(note, "$PaperColorEx", 13);
        NSFItemDelete(note, "$PaperColor", 11);
        FreeList();
        Walk(std::string("<body bgcolor=\"") + colour + "\"><p>x</p></body>");
        EXPECT_TRUE(zvtest::ItemValues(note, "$PaperColorEx").empty());
        EXPECT_TRUE(zvtest::ItemValues(note, "$PaperColor").empty());
    }
}

TEST_F(WalkTest, PassthruSpansRulesCommentsAndScripts) {
    Walk("<p><span class=\"NotesPassthruHTML\">a<span class=\"NotesPassthruHTML\">b</span>c</span>"
         "<span class=\"notespassthruhtml\">d</span></p>");
    EXPECT_EQ(Kinds(), "HTMLBEGIN TEXT TEXT TEXT HTMLEND TEXT") << Listing();
    EXPECT_EQ(import->in_passthru, 0u);

    FreeList();
    Walk("<p>a</p><hr><hr class=\"RTSection1\"><!-- note --><script>var x;</script>");
    const std::vector<record_storage *> records = Records();
    int rules = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i]->signature != SIG_CD_HRULE) continue;
        ++rules;
        const BYTE expected[16] = {0xC9, 0xFF, 0x10, 0x00, 0x0D, 0x00, 0x00, 0x00,
                                   0x64, 0x00, 0x19, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
        EXPECT_EQ(std::memcmp(records[i]->data, expected, 16), 0);
        ASSERT_TRUE(i > 0 && i + 1 < records.size());
        EXPECT_EQ(records[i - 1]->length, 8u);
        EXPECT_EQ(records[i + 1]->length, 8u);
        EXPECT_EQ(i + 2, records.size());  // nothing of the comment or the script
    }
    EXPECT_EQ(rules, 1);
    EXPECT_EQ(Texts(), "a");
}

TEST_F(WalkTest, TablesAreHandedOnWithTheirCellBorders) {
    gTableCalls.clear();
    gHtmlElementSlots.generate_sparse_table = &RecordingTable;
    gHtmlElementSlots.calculate_cell_border_setting = &CellBorders;
    gHtmlElementSlots.is_table_representing_tab = &TabTable;
    gCellBorders = "CellBorderStyle='SOLID' ";
    std::string caller = "Wrap=No";
    import->properties = caller.data();
    Walk("<table border=\"1\"><tr><td>a<table id=\"tab\"><tr><td>t</td></tr></table></td></tr></table>"
         "<table></table><p>b</p>");
    ASSERT_EQ(gTableCalls.size(), 1u);
    EXPECT_EQ(gTableCalls[0].properties, "Wrap=No CellBorder='1111' CellBorderStyle='SOLID' ");
    EXPECT_EQ(gTableCalls[0].level, 1);
    EXPECT_EQ(gTableCalls[0].rows, 1);
    EXPECT_EQ(gTableCalls[0].columns, 1);
    EXPECT_EQ(import->properties, caller.data());
    EXPECT_EQ(caller, "Wrap=No");
    EXPECT_EQ(import->table_level, 0);
    EXPECT_EQ(Texts(), "a|b");  // nothing of the tab table
    EXPECT_EQ(Kinds().rfind("TABLEBEGIN", 0), 0u) << Listing();

    // The caller's CellBorder stands; a long cell-border text goes whole and is cut back after.
    gTableCalls.clear();
    FreeList();
    std::string own = "CellBorder=0000 Wrap";
    import->properties = own.data();
    gCellBorders = std::string(3000, 'c');
    Walk("<table border=\"2\"><tr><td>a</td></tr></table>");
    ASSERT_EQ(gTableCalls.size(), 1u);
    EXPECT_EQ(gTableCalls[0].properties, own + " " + gCellBorders);
    EXPECT_EQ(import->properties, own.data());
    EXPECT_EQ(own, "CellBorder=0000 Wrap");
    EXPECT_EQ(import->insert_after, nullptr);  // the outermost table ended
    import->properties = nullptr;
}

TEST_F(WalkTest, MissingImportersLeaveTheContentAndFailTheImport) {
    const html_element_slots saved = gHtmlElementSlots;
    gHtmlElementSlots.generate_sparse_table = nullptr;
    gHtmlElementSlots.import_graphic = nullptr;  // filled in this build: taken out again here
    gHtmlElementSlots.import_hotspot = nullptr;  // likewise
    Walk("<p>see <a href=\"x.html\">site</a> <img src=\"a.gif\"></p>"
         "<table><tr><td>c1</td><td>c2</td></tr></table>");
    gHtmlElementSlots = saved;
    EXPECT_EQ(Texts(), "see |site| |c1|c2") << Listing();
    for (record_storage *r : Records()) EXPECT_NE(r->signature, SIG_CD_V4HOTSPOTBEGIN);
    EXPECT_EQ(CountLogged("Link import is not available in this build"), 1);
    EXPECT_EQ(CountLogged("Image import is not available in this build"), 1);
    EXPECT_EQ(CountLogged("Table import is not available in this build"), 1);
    EXPECT_EQ(import->status, 257);
}

TEST_F(WalkTest, ALostRecordFailsTheImportAndTheWalkGoesOn) {
    Prepare("<p>one</p><p>two</p><p>three</p>");
    gImportRecordFailures = 2;
    Walk();
    EXPECT_NE(Texts().find("three"), std::string::npos) << Listing();
    EXPECT_EQ(import->status, 263);
}

TEST_F(WalkTest, DeepTreesAreWalkedWithoutTheCStack) {
    Prepare("<p>x</p>");
    Node *body = Body();
    FreeChildren(body);
    Node *parent = body;
    for (int i = 0; i < 100000; ++i) {
        Node *span = NewNode(StartTag, "span", 0);
        span->tag = tag_span;
        InsertNodeAtEnd(parent, span);
        parent = span;
    }
    InsertNodeAtEnd(parent, NewTextNode(import->lexer, "deep", 4));
    Walk();
    EXPECT_EQ(Texts(), "deep");
}

// What a reader never sees is not imported: an element its own style attribute hides (the
// preheader of HTML mail, whatever it holds), one with the hidden attribute, one a rule of
// the page's sheets hides on every screen (outside @media, or in @media for all media or the
// screen), and a hidden input. A rule of an @media block with conditions does not hide, nor
// does visibility:hidden, and the parts of the system's own export that a reader opens
// (collapsed sections, further tabs) are kept.
TEST_F(WalkTest, HiddenContentIsNotImported) {
    Walk("<div style=\"display:none;max-height:0\">Preheader <b>text</b>"
         "<img src=\"data:image/gif;base64,R0lGODlhAQABAAAAACw=\"></div>"
         "<p>Shown <span style=\"DISPLAY : None !important\">hidden span</span>"
         "<input type=\"hidden\" name=\"token\" value=\"secret\"><input type=\"text\" value=\"seen\"></p>"
         "<p hidden>hidden attribute</p>"
         "<div class=\"preheader\">preview text</div><p class=\"screen\">screen rule</p>"
         "<p class=\"narrow\">narrow rule</p><p class=\"print\">print rule</p>"
         "<p class=\"invisible\">invisible</p><p class=\"later\" style=\"display:block\">own style wins</p>"
         "<div class=\"sctnc1\" style=\"display:none\">collapsed section</div>"
         "<div id=\"sctn2\" class=\"folded\">folded section</div>"
         "<table><tr><td>a</td><td style=\"display:none\">hidden cell</td></tr></table>",
         "<!-- .preheader{display:none !important;mso-hide:all} /* {display:block} */\n"
         "@font-face{font-family:x;src:url(x.woff)} @import url(\"a.css\");\n"
         "@media screen { .screen{display:none} }\n"
         "@media only screen and (max-width:600px){ .x{color:red} .narrow{display:none} }\n"
         "@media print{.print{display:none}} .invisible{visibility:hidden} .later{display:none}\n"
         ".folded{display:none} -->");
    EXPECT_EQ(Texts(), "Shown |seen|narrow rule|print rule|invisible|own style wins|collapsed section|"
                       "folded section|a")
        << Listing();
    EXPECT_EQ(Count(SIG_CD_GRAPHIC), 0) << Listing();
    EXPECT_EQ(Count(SIG_CD_EMBEDDEDCTL), 1) << Listing();  // the text input's control alone
}

// Only what declares display and applies on every screen is kept of a sheet for hiding.
TEST(DisplayRules, RulesOfEveryScreen) {
    const struct {
        const char *css;
        const char *kept;
    } cases[] = {
        {".a{display:none} .b{color:red}", ".a{display:none}\n"},
        {"@media all{.a{display:none}} @media screen, all {.b{display:none}}", ".a{display:none}\n.b{display:none}\n"},
        {"@media (max-width:600px){.a{display:none}} @media screen and (min-width:1px){.b{display:none}}", ""},
        {"@media print{.a{display:none} .b{display:none}}", ""},
        {"@supports (display:grid){.a{display:none}} .c{display:none}", ".c{display:none}\n"},
        {".a{content:\"}\";display:none}", ".a{content:\"}\";display:none}\n"},
        {"/* .x{display:none} */ .y{display:none", ""},  // an unclosed block is no rule
        {"@media screen{", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(UnconditionalDisplayRules(c.css, std::strlen(c.css)), c.kept) << c.css;
}

// An element whose id an in-page link of the page names gets an anchor of that name where it
// begins; ids no link names, and names an a element's name gives already, write none.
TEST_F(WalkTest, LinkedIdsBecomeAnchors) {
    Walk("<h2 id=\"top\">Title</h2><p id=\"unlinked\">x</p><div id=\"note\">Note</div>"
         "<a name=\"named\" id=\"named\">n</a><span id=\"inline\">s</span>"
         "<table id=\"grid\"><tr id=\"row\"><td id=\"cell\">c</td></tr></table>"
         "<p><a href=\"#top\">up</a> <a href=\"#note\">note</a> <a href=\"#named\">n</a>"
         "<a href=\"#inline\">i</a> <a href=\"#grid\">g</a> <a href=\"#row\">r</a> <a href=\"#cell\">c</a>"
         "<a href=\"#missing\">m</a></p>");
    std::vector<std::string> anchors;
    std::string after;  // the text run that follows each anchor with text
    const std::vector<record_storage *> records = Records();
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i]->signature != SIG_CD_ANCHOR) continue;
        anchors.push_back(std::string(reinterpret_cast<const char *>(records[i]->data) + 12,
                                      records[i]->data[4] | (records[i]->data[5] << 8)));
        for (size_t j = i + 1; j < records.size(); ++j)
            if (IsTextSignature(records[j]->signature) && records[j]->length > 8) {
                after += anchors.back() + ":" + TextOf(records[j]) + " ";
                break;
            }
    }
    EXPECT_EQ(anchors, (std::vector<std::string>{"top", "note", "named", "inline", "grid", "cell"})) << Listing();
    EXPECT_EQ(after, "top:Title note:Note named:n inline:s grid:c cell:c ") << Listing();
}

// Direction ends with the element that set it: no right-to-left record follows the rtl
// paragraph, in the table's cells or after it; an rtl element inside keeps its own.
TEST_F(WalkTest, DirectionEndsWithItsElement) {
    Walk("<p dir=\"rtl\">shalom</p><table border=\"1\"><tr><td>outer"
         "<table border=\"1\"><tr><td>inner</td></tr></table></td></tr></table><p>after</p>"
         "<div dir=\"rtl\"><p>in rtl div</p></div><p>last</p>");
    std::string rtl;
    bool first = true;
    for (record_storage *r : Records())
        if (r->signature == SIG_CD_RTLTEXT) {
            rtl += (first ? "" : "|") + TextOf(r);
            first = false;
        }
    // The empty run that opens the rtl paragraph is its own.
    EXPECT_EQ(rtl, "|shalom|in rtl div") << Listing();
}

// A select's options stand each on a line of its own, and apart from the text around them.
TEST_F(WalkTest, OptionsOfASelectStandOnLinesOfTheirOwn) {
    Walk("<p>Pick <select><option>One</option><option selected>Two</option>"
         "<optgroup label=\"g\"><option>Three</option></optgroup></select> now</p>");
    std::string texts = Texts();
    std::replace(texts.begin(), texts.end(), '\0', '/');  // a line break
    EXPECT_EQ(texts, "Pick |/|One|/|Two|/|Three|/| now") << Listing();
}
