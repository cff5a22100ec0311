// Links of imported HTML: named anchors, in-page links, links into this and other
// databases, URL hotspots with their link style and target, and the link state the body
// walk goes on with.
#include <string>
#include <vector>

#include "link_fixture.h"
#include "render/html/render_kit.h"
#include "zvp/testhooks.h"

namespace {

const std::string kView = "0123456789ABCDEF0123456789ABCDEF";
const std::string kNote = "FEDCBA9876543210FEDCBA9876543210";
const std::string kReplica = "00112233AABBCCDD";

std::string Lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

TEST_F(LinkTest, NamedAnchorsAndEmptyLinks) {
    Walk("<p>a<a name=\"top\"></a>b</p>");
    ASSERT_EQ(LinesOf("ANCHOR").size(), 1u) << Listing();
    const record_storage *anchor = RecordsOf(SIG_CD_ANCHOR)[0];
    EXPECT_EQ(Word(anchor->data + 2), 16);  // 12 + 3, rounded up to even
    EXPECT_EQ(Word(anchor->data + 4), 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(anchor->data) + 12, 3), "top");
    // The empty text record that follows it.
    EXPECT_EQ(Line(anchor->next).rfind("TEXT 0xFF85 len=8 ", 0), 0u) << Listing();
    EXPECT_EQ(Texts(), "a|b");

    FreeList();
    // The text a named anchor encloses stays page text after the anchor.
    Walk("<p><a name=\"sec\">Text</a> after</p>");
    EXPECT_EQ(LinesOf("ANCHOR").size(), 1u);
    EXPECT_TRUE(LinesOf("LINKEXPORT2").empty() && LinesOf("HOTSPOTBEGIN").empty()) << Listing();
    EXPECT_EQ(Texts(), "Text| after") << Listing();

    // A link with neither content nor "$FILE" writes nothing.
    FreeList();
    EXPECT_EQ(Hotspot("<p><a href=\"x.html\"></a></p>"), 0);
    EXPECT_TRUE(Records().empty()) << Listing();
}

TEST_F(LinkTest, InPageLinksCarryTheAnchorAsWritten) {
    Walk("<p><a href=\"#Part%202\">Go</a> on</p>");
    const std::vector<std::string> links = LinesOf("LINKEXPORT2");
    ASSERT_EQ(links.size(), 1u) << Listing();
    EXPECT_NE(links[0].find(NoteLink(replica, view_unid, note_unid)), std::string::npos) << links[0];
    EXPECT_NE(links[0].find("texts=[\"Go\",\"\",\"Part%202\"]"), std::string::npos) << links[0];
    // The generator closed the hotspot around the text; the walk added no text or end.
    EXPECT_EQ(Count(SIG_CD_V4HOTSPOTEND), 1u) << Listing();
    EXPECT_EQ(Texts(), "Go| on");

    FreeList();
    Walk("<p><a href=\"~clipbrd.ncf#top\">Top</a></p>");
    ASSERT_EQ(LinesOf("LINKEXPORT2").size(), 1u) << Listing();
    EXPECT_NE(LinesOf("LINKEXPORT2")[0].find("texts=[\"Top\",\"\",\"top\"]"), std::string::npos);

    // Without text there is no link, and nothing lost: the walk goes on with the content,
    // the picture imported as plain content, outside any hotspot.
    FreeList();
    EXPECT_EQ(Hotspot("<p><a href=\"#top\"><img src=\"a.gif\"></a></p>"), 0);
    EXPECT_TRUE(Records().empty()) << Listing();
    EXPECT_EQ(import->link_open, 0u);
    EXPECT_EQ(import->suppress_text, 0u);
    FreeList();
    Walk("<p>x <a href=\"#top\"><img alt=\"top\" src=\"a.gif\"></a> y</p>");
    EXPECT_TRUE(LinesOf("LINKEXPORT2").empty()) << Listing();
    EXPECT_EQ(Count(SIG_CD_V4HOTSPOTBEGIN) + Count(SIG_CD_V4HOTSPOTEND), 0u) << Listing();
    EXPECT_EQ(import->walk_noted_status, 0u);
    EXPECT_EQ(Texts(), "x | y") << Listing();
}

TEST_F(LinkTest, LinkTextIsTranslatedIntoTheItemsCharacterSet) {
    Walk("<p><a href=\"#x\">Caf\xC3\xA9</a></p>");
    EXPECT_EQ(Texts(), zvtest::ToLmbcs("Caf\xC3\xA9")) << Listing();
}

TEST_F(LinkTest, DatabaseLinksByThePlatformsUrls) {
    std::snprintf(import->base_path, sizeof import->base_path, "apps/sales.nsf");
    Walk("<p><a href=\"/apps/sales.nsf/0/" + Lower(kNote) + "?OpenDocument#Part%202\">Doc</a></p>");
    std::vector<std::string> links = LinesOf("LINKEXPORT2");
    ASSERT_EQ(links.size(), 1u) << Listing();
    EXPECT_NE(links[0].find(NoteLink(replica, view_unid, kNote)), std::string::npos) << links[0];
    EXPECT_NE(links[0].find("\"Part 2\""), std::string::npos) << links[0];
    EXPECT_EQ(Count(SIG_CD_V4HOTSPOTEND), 1u) << Listing();
    EXPECT_EQ(Texts(), "Doc");

    // The view-first replica form around the link's icon: an icon link, the icon dropped.
    FreeList();
    Walk("<p><a href=\"/__" + kReplica + ".nsf/" + kView + "/" + kNote +
         "?OpenDocument\" title=\"Budget\"><img src=\"/icons/doclink.gif\"></a></p>");
    links = LinesOf("LINKEXPORT2");
    ASSERT_EQ(links.size(), 1u) << Listing();
    EXPECT_NE(links[0].find(NoteLink(kReplica, kView, kNote)), std::string::npos) << links[0];
    EXPECT_NE(links[0].find("texts=[\"Budget\""), std::string::npos) << links[0];
    EXPECT_EQ(Count(SIG_CD_V4HOTSPOTBEGIN), 0u) << Listing();
    EXPECT_EQ(Count(SIG_CD_V4HOTSPOTEND), 0u);
    EXPECT_EQ(Count(SIG_CD_GRAPHIC), 0u);

    // Without a base path a rooted URL is a web link.
    FreeList();
    import->base_path[0] = '\0';
    Walk("<p><a href=\"/about.html\">About</a></p>");
    EXPECT_TRUE(LinesOf("LINKEXPORT2").empty()) << Listing();
    ASSERT_EQ(LinesOf("RESOURCE").size(), 1u) << Listing();
    EXPECT_NE(LinesOf("RESOURCE")[0].find("url=\"/about.html\""), std::string::npos);
}

TEST_F(LinkTest, LinksIntoOtherDatabases) {
    SetDoclinkText("Link");
    const std::string href = "notes://server/" + kReplica + "/" + kView + "/" + kNote + "?OpenDocument";
    // The export's doclink text stands for the link icon: it goes, with its lone span,
    // and so does the icon image after it.
    Walk("<p><a href=\"" + href + "\"><span>Link</span></a><img src=\"/icons/doclink.gif\"></p>");
    std::vector<std::string> links = LinesOf("LINKEXPORT2");
    ASSERT_EQ(links.size(), 1u) << Listing();
    EXPECT_NE(links[0].find(NoteLink(kReplica, kView, kNote)), std::string::npos) << links[0];
    EXPECT_EQ(Find("a")->content, nullptr);
    EXPECT_EQ(Texts(), "") << Listing();
    EXPECT_EQ(Count(SIG_CD_V4HOTSPOTBEGIN), 0u) << Listing();
    EXPECT_EQ(Count(SIG_CD_V4HOTSPOTEND), 0u);
    EXPECT_EQ(Count(SIG_CD_GRAPHIC), 0u);
    EXPECT_EQ(import->link_open, 0u);
    EXPECT_EQ(import->link_closed, 0u);

    // Other text is the link's text, with its own styling; the next link is imported.
    FreeList();
    Walk("<p><a href=\"" + href + "\"><b>Budget</b></a> <a href=\"http://x.example/\">X</a></p>");
    links = LinesOf("LINKEXPORT2");
    ASSERT_EQ(links.size(), 1u) << Listing();
    EXPECT_NE(links[0].find(NoteLink(kReplica, kView, kNote)), std::string::npos) << links[0];
    EXPECT_EQ(Texts(), "Budget| |X") << Listing();
    const record_storage *budget = nullptr;
    for (record_storage *r : Records())
        if (r->signature == SIG_CD_TEXT && r->length > 8 && TextOf(r) == "Budget") budget = r;
    ASSERT_NE(budget, nullptr);
    EXPECT_TRUE(FONT_ATTRIB(FontOf(budget)) & 0x01) << FontText(FontOf(budget));  // bold kept
    EXPECT_TRUE(FONT_ATTRIB(FontOf(budget)) & 0x04) << FontText(FontOf(budget));  // "BLUE +UNDERLINE"
    // The doclink's own hotspot end and the URL link's: nothing for the a element's end.
    EXPECT_EQ(Count(SIG_CD_V4HOTSPOTEND), 2u) << Listing();
    EXPECT_EQ(LinesOf("RESOURCE").size(), 2u);

    // A host name of 16 hexadecimal digits before the replica id.
    FreeList();
    Walk("<p><a href=\"notes://0123456789ABCDEF/" + kReplica + "/" + kView + "\"><img src=\"v.gif\"></a></p>");
    links = LinesOf("LINKEXPORT2");
    ASSERT_EQ(links.size(), 1u) << Listing();
    EXPECT_NE(links[0].find(NoteLink(kReplica, kView, std::string(32, '0'))), std::string::npos) << links[0];

    // The "/__<replica>.nsf" form of a view; content without text writes nothing.
    FreeList();
    Walk("<p><a href=\"/x/__" + kReplica + ".nsf/" + kView + "?OpenView\"><img src=\"v.gif\"></a></p>");
    links = LinesOf("LINKEXPORT2");
    ASSERT_EQ(links.size(), 1u) << Listing();
    EXPECT_NE(links[0].find(NoteLink(kReplica, kView, std::string(32, '0'))), std::string::npos) << links[0];
    FreeList();
    EXPECT_EQ(Hotspot("<p><a href=\"" + href + "\"><span></span></a></p>"), 0);
    EXPECT_TRUE(Records().empty()) << Listing();
}

TEST_F(LinkTest, UrlLinksTakeTheirStyleFromCss) {
    struct Case {
        const char *attributes;
        const char *style;
    } const cases[] = {
        {"style=\"color:red;text-decoration:none;font-size:13px\"", "red -Underline -Strikethrough 10pt"},
        {"style=\"font-size:1.4em\"", "Blue +Underline 14pt"},
        {"style=\"font-size:0.1pc\"", "Blue +Underline 2pt"},
        {"style=\"font-size:medium\"", "Blue +Underline 12pt"},  // a keyword, not "em"
        {"style=\"text-decoration:underline line-through;font-style:italic;font-weight:bold\"",
         "Blue +Underline +Strikethrough +italic +bold"},
        {"style=\"font-style:normal;font-weight:lighter\"", "Blue +Underline -italic -bold"},
        {"link=\"green\"", "green +Underline"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attributes);
        FreeList();
        EXPECT_EQ(Hotspot(std::string("<p><a href=\"http://x.example/\" ") + c.attributes + ">X</a></p>"), 0);
        EXPECT_STREQ(import->font_color_text, c.style);
        EXPECT_EQ(import->link_open, 1u);
    }
    // A colour too long for the style keeps its first 63 bytes and nothing after it.
    const std::string colour(70, 'c');
    FreeList();
    Hotspot("<p><a href=\"http://x.example/\" style=\"color:" + colour + ";font-weight:bold\">X</a></p>");
    EXPECT_EQ(std::string(import->font_color_text), colour.substr(0, 63));
}

// Text after a link is no part of it: the empty runs after the hotspot's end and at the
// start of the next paragraphs take the font in force before the link, never the link's.
TEST_F(LinkTest, RunsAfterALinkTakeTheFontBeforeIt) {
    SetUpAsTheEntry();
    Walk("<ul><li><a href=\"http://x.example/\">L</a></li><li>Plain</li></ul><p><a href=\"http://y.example/\">A</a></p>"
         "<p>after</p>");
    std::vector<std::string> runs;
    bool ended = false;
    for (const std::string &line : Summary()) {
        if (line == "END 00AE") ended = true;
        if (ended && line.compare(0, 5, "TEXT ") == 0 && line.back() == ' ') runs.push_back(line);  // empty runs
    }
    ASSERT_FALSE(runs.empty()) << Listing();
    for (const std::string &run : runs) EXPECT_EQ(run.find("/04/"), std::string::npos) << run << "\n" << Listing();
}

// A relative href takes the base path in front, unless that is the imported file's folder
// (a link then names no folder of the importing machine); the URL is stored in the
// platform's character set.
TEST_F(LinkTest, UrlLinksWithBasePathAndTarget) {
    struct Case {
        const char *base;
        WORD flags;
        const char *href;
        const char *url;
    } const cases[] = {
        {"web/", 0, "page.html", "web/page.html"},
        {"web", 0, "/about.html", "web/about.html"},
        {"web", 0, "/web/about.html", "/web/about.html"},
        {"web", 0, "https://example.com/a?b=1", "https://example.com/a?b=1"},
        {"web", 0, "../up.html", "../up.html"},
        {"/home/me/pages/", IMPORT_BASE_IS_FOLDER, "page.html", "page.html"},
        {"/home/me/pages/", IMPORT_BASE_IS_FOLDER, "/about.html", "/about.html"},
        {"web/", 0, "caf\xC3\xA9.html", "web/caf\xC3\xA9.html"},
        {"", 0, "https://example.com/stra\xC3\x9F" "e", "https://example.com/stra\xC3\x9F" "e"},
    };
    // Not read as links into this database.
    import->resolve_doclinks = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.href);
        FreeList();
        std::snprintf(import->base_path, sizeof import->base_path, "%s", c.base);
        import->import_flags = c.flags;
        Walk(std::string("<p><a href=\"") + c.href + "\" target=\"_blank\">X</a></p>");
        const std::vector<record_storage *> resources = RecordsOf(SIG_CD_RESOURCE);
        ASSERT_EQ(resources.size(), 1u) << Listing();
        const record_storage *r = resources[0];
        const size_t fixed = sizeof(CDRESOURCE);
        const std::string url(reinterpret_cast<const char *>(r->data) + fixed, r->length - fixed);
        EXPECT_EQ(url, zvtest::ToLmbcs(c.url)) << Listing();
        const std::vector<record_storage *> targets = RecordsOf(SIG_CD_TARGET);
        ASSERT_EQ(targets.size(), 1u);
        EXPECT_EQ(Word(targets[0]->data + 2), 18);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(targets[0]->data) + 12, 6), "_blank");
        // The walk imports the text inside the hotspot and closes it.
        EXPECT_EQ(Texts(), "X");
        EXPECT_EQ(Count(SIG_CD_V4HOTSPOTEND), 1u);
    }
}

}  // namespace
