// The renderer's EPUB form: a complete XHTML page that XML parsers read, links and
// pictures that refer to the book's own files, and markup that both EPUB versions accept
// (the books' epubcheck runs are in tests/toolkit/api/rtitem_epub_test.cpp).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "fixtures/render/corpus.h"
#include "render_kit.h"
#include "support/image_resources.h"
#include "support/scratch_env.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/encode/zip_storage.h"
#include "zvp/cdrecords.h"
#include "zvp/item.h"
#include "zvp/note.h"

namespace {

using zvtest::RecordBuilder;
using zvtest::RenderFixture;
using zvtest::RenderKit;

constexpr char kEntry[] = "xhtml/page.xhtml";

struct Page {
    std::string text;
    LONG icons[4] = {0, 0, 0, 0};  // document, view, database and anchor link icons shown
};

// The page GenerateHTMLToEPub writes for the kit's body, read back from its archive entry;
// the archive holds the files named by entries before it.
Page RenderPage(RenderKit &kit, const std::string &properties = "", WORD slot = 0,
                const std::vector<std::string> &entries = {}) {
    Page page;
    zipstorage zip(kit.session());
    EXPECT_EQ(TavixStartZip(&zip, 0, nullptr), 0);
    for (const std::string &entry : entries) EXPECT_EQ(TavixAddToZipFile(&zip, entry.c_str(), "x", 1, 1, 1, 0), 0);
    auto *chunk = new TavixRTChunk(kit.session(), kit.item());
    LONG fifth = 0;
    chunk->GenerateHTMLToEPub(&zip, kEntry, properties.c_str(), 0, nullptr, nullptr, nullptr, nullptr, page.icons,
                              &fifth, nullptr, nullptr, slot);
    EXPECT_EQ(chunk->status, 0);
    delete chunk;
    TavixStopZip(&zip);
    if (TavixStartUnzip(&zip) != 0) return page;
    TavixCreateZipItemStorage(&zip, 0);
    zip_item_storage *entry = zip.entries;
    while (entry && std::strcmp(entry->name, kEntry) != 0) entry = entry->next;
    if (entry && TavixUnzipFile(&zip, entry, 0, 0) == 0)
        page.text.assign(reinterpret_cast<char *>(entry->data), entry->length);
    TavixStopUnzip(&zip);
    return page;
}

Page RenderPage(const RenderFixture &fixture, const std::string &properties = "", WORD slot = 0) {
    RenderKit kit(fixture);
    return RenderPage(kit, properties, slot);
}

RenderFixture Body(std::function<void(RecordBuilder &)> build, std::vector<NOTELINK> links = {}) {
    return {"body", std::move(build), {}, std::move(links)};
}

// What Python's xml.dom.minidom says of each page, in one process: "" for a page that
// parses, else the parser's error.
std::vector<std::string> MinidomErrors(const std::vector<std::string> &pages) {
    char dir[] = "/tmp/zvepubpages_XXXXXX";
    std::vector<std::string> errors(pages.size(), "not parsed");
    if (!mkdtemp(dir)) return errors;
    std::string files;
    for (size_t i = 0; i < pages.size(); ++i) {
        const std::string path = std::string(dir) + "/" + std::to_string(i) + ".xhtml";
        zvtest::WriteFile(path, pages[i]);
        files += " " + path;
    }
    const std::string command =
        "python3 -c 'import sys, xml.dom.minidom\n"
        "for f in sys.argv[1:]:\n"
        "    try:\n"
        "        xml.dom.minidom.parse(f); print(\"OK\")\n"
        "    except Exception as e:\n"
        "        print(str(e).replace(chr(10), \" \"))\n'" +
        files + " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    std::string out;
    char block[512];
    size_t n;
    while (pipe && (n = std::fread(block, 1, sizeof block, pipe)) > 0) out.append(block, n);
    if (pipe) pclose(pipe);
    size_t at = 0;
    for (size_t i = 0; i < pages.size() && at < out.size(); ++i) {
        const size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        errors[i] = line == "OK" ? "" : line;
        at = end == std::string::npos ? out.size() : end + 1;
    }
    std::filesystem::remove_all(dir);
    return errors;
}

bool EndsWith(const std::string &text, const std::string &tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// The page is a whole XHTML document, titled by the note's Title or Subject, else by its
// entry's file name, with the texts escaped.
TEST(EPubPage, IsACompleteXhtmlDocumentWithATitle) {
    struct Case {
        const char *item, *value, *title;
    } cases[] = {
        {nullptr, nullptr, "<title>page.xhtml</title>"},
        {"Title", "R&D <plans>", "<title>R&amp;D &lt;plans&gt;</title>"},
        {"Subject", "Minutes", "<title>Minutes</title>"},
    };
    std::vector<std::string> pages;
    for (const Case &c : cases) {
        RenderKit kit(Body([](RecordBuilder &b) { b.HtmlBegin().Text("<p>chapter</p>").HtmlEnd().Paragraph(); }));
        if (c.item) {
            ASSERT_EQ(NSFItemSetText(kit.note(), c.item, c.value, static_cast<WORD>(std::strlen(c.value))), 0);
        }
        const std::string page = RenderPage(kit, "dc:language=de").text;
        EXPECT_EQ(page.rfind("<?xml version='1.0' encoding='utf-8'?>", 0), 0u) << page;
        EXPECT_TRUE(EndsWith(page, "</body></html>")) << page;
        EXPECT_NE(page.find("<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\" "
                            "xml:lang=\"de\"><head>"),
                  std::string::npos)
            << page;
        EXPECT_NE(page.find(c.title), std::string::npos) << page;
        EXPECT_NE(page.find("<p>chapter</p>"), std::string::npos) << page;
        pages.push_back(page);
    }
    EXPECT_EQ(MinidomErrors(pages), std::vector<std::string>(pages.size(), ""));
}

// Links refer to the book's icons beside the pages' folder and set the flag of each icon
// they show; a link outside the book has an href that is a valid URI.
TEST(EPubPage, LinksReferToTheBooksIcons) {
    const Page page = RenderPage(Body(
        [](RecordBuilder &b) {
            b.PabDefinition(1).PabReference(1).Text("See ").Link(0, "A document").Text(" and ");
            b.DocLink(zvtest::MakeNoteLink(1, 2, 3), "Anchor", "", "part two").Text(" and ");
            b.Link(5, "Not in the link table").Paragraph();
        },
        {zvtest::MakeNoteLink(7, 8, 9)}));
    const std::string &text = page.text;
    EXPECT_NE(text.find("src=\"../icons/doclink.gif\""), std::string::npos) << text;
    EXPECT_NE(text.find("src=\"../icons/anchorlink.gif\" alt=\"anchor link icon\""), std::string::npos) << text;
    EXPECT_NE(text.find("src=\"../icons/brokenlink.gif\""), std::string::npos) << text;
    const std::string alert = "href=\"javascript:alert('Linked%20document%20not%20included%20in%20collection');";
    EXPECT_NE(text.find(alert + "\""), std::string::npos) << text;
    EXPECT_NE(text.find(alert + "#part%20two\""), std::string::npos) << text;
    EXPECT_EQ(text.find("href=\"/\""), std::string::npos) << text;
    EXPECT_EQ(std::vector<LONG>(page.icons, page.icons + 4), (std::vector<LONG>{1, 0, 0, 1}));
}

// A book's page writes each anchor's id as an XML name, once, and links into the anchors
// name the same ids: a Javadoc anchor "clone()", a Word bookmark "_heading=h.tyjcwt", the
// same name twice (DocBook), and a name the page's links escape.
TEST(EPubPage, AnchorIdsAreXmlNamesWrittenOnceAndLinkedAlike) {
    const struct {
        const char *anchor;  // the anchor's name; NULL: the one before again
        const char *href;    // a link into it
        const char *id;      // the id the page writes and the link names
    } cases[] = {
        {"clone()", "#clone%28%29", "clone_28_29"},
        {"_heading=h.tyjcwt", "#_heading=h.tyjcwt", "_5Fheading_3Dh.tyjcwt"},
        {"x", "#x", "x"},
        {nullptr, "#x", "x"},
        {"two words", "#two%20words", "two_20words"},
        {"1st", "#1st", "_1st"},
    };
    RenderKit kit(Body([&](RecordBuilder &b) {
        b.PabDefinition(1).PabReference(1);
        for (const auto &c : cases) {
            b.HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_URL, HOTSPOTREC_RUNFLAG_URLDATA,
                           std::string(c.href) + '\0');
            b.Text("to it").HotspotEnd().Paragraph();
        }
        const char *last = nullptr;
        for (const auto &c : cases) {
            last = c.anchor ? c.anchor : last;
            b.Anchor(last).Text("here").Paragraph();
        }
    }));
    const std::string page = RenderPage(kit, "", 0, {}).text;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.href);
        const std::string id = std::string("id=\"") + c.id + "\"";
        const size_t at = page.find(id);
        ASSERT_NE(at, std::string::npos) << page;
        EXPECT_EQ(page.find(id, at + 1), std::string::npos) << "one id of a name\n" << page;
        EXPECT_NE(page.find(std::string("href=\"#") + c.id + "\""), std::string::npos) << page;
    }
}

// A book's page writes a table of header rows alone with a body (XHTML 1.1 takes no table of
// a head alone), also when a row holds ordinary cells after its header cell (a row belongs
// to the head by its first cell); header rows with body rows after them stay the table's
// head.
TEST(EPubPage, ATableOfHeaderRowsAloneIsItsBody) {
    auto header = [](RecordBuilder &b) {
        CDCELLDATAFLAGS flags{};
        flags.Count = 1;
        flags.ElementType = 0x83;
        flags.Value1 = 0x1;
        b.Add(SIG_CD_CELLDATAFLAGS, flags);
    };
    for (const int shape : {0, 1, 2, 3}) {
        const bool bodyRow = shape & 1, secondHeader = !(shape & 2);
        SCOPED_TRACE(std::string(bodyRow ? "with a body row" : "header rows alone") +
                     (secondHeader ? "" : ", a header cell and an ordinary one"));
        RenderKit kit(Body([&](RecordBuilder &b) {
            b.PabDefinition(1).PabReference(1).Text("Jump to:").Paragraph();
            b.TableBegin(0).TableCell(0, 0, 0, 1440);
            header(b);
            b.PabReference(1).Text("A");
            b.TableCell(0, 1, 1440, 2880);
            if (secondHeader) header(b);
            b.PabReference(1).Text("B");
            if (bodyRow) b.TableCell(1, 0, 0, 1440).PabReference(1).Text("C");
            b.TableEnd().Paragraph().Text("after");
        }));
        const std::string page = RenderPage(kit, "", 0, {}).text;
        EXPECT_EQ(page.find("<thead>") != std::string::npos, bodyRow) << page;
        EXPECT_NE(page.find("<tbody>"), std::string::npos) << page;
        for (const char *text : {">A<", ">B<", "after"}) EXPECT_NE(page.find(text), std::string::npos) << text << page;
    }
}

// A link that a reader of the book cannot follow is written as its text, styled as text (no
// underline, not in the link's colour) and followed by its URL in brackets. A URL with a
// scheme stays a link, and so does a file of the book and an anchor of the page (the anchor
// comes after the link); a link into an anchor the page lacks goes to the page; a file the
// book lacks (from the page's folder, the root or a host, or out of the book) is text.
TEST(EPubPage, LinksThatLeadNowhereAreTheirText) {
    const struct {
        const char *href;
        bool kept;
    } cases[] = {
        {"https://example.com/a?b=1#c", true},
        {"mailto:someone@example.com", true},
        {"#here", true},
        {"#h%65re", true},
        {"page.xhtml#here", true},
        {"../images/logo.gif", true},
        {"#missing", true},  // into the page, which lacks the anchor: to the page
        {"page.xhtml#missing", true},
        {"other.html", false},
        {"docs/page2.html#here", false},
        {"/site/page.html", false},
        {"//example.com/page.html", false},
        {"../../outside.html", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.href);
        // The link's text in the link's look, as pages from elsewhere store it.
        const FONTID link = FONT_MAKE(FONT_FACE_SANS, FONT_ATTRIB_UNDERLINE | FONT_ATTRIB_BOLD, 4, 10);
        RenderKit kit(Body([&](RecordBuilder &b) {
            b.PabDefinition(1).PabReference(1).Text("See ");
            b.HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_URL, HOTSPOTREC_RUNFLAG_URLDATA,
                           std::string(c.href) + '\0');
            b.Text("the target", link).HotspotEnd().Text(" now").Paragraph();
            b.Anchor("here").Text("Here").Paragraph();
        }));
        const std::string page = RenderPage(kit, "", 0, {"images/logo.gif"}).text;
        EXPECT_EQ(page.find("<a ") != std::string::npos, c.kept) << page;
        EXPECT_EQ(page.find("#missing"), std::string::npos) << page;
        EXPECT_NE(page.find("the target"), std::string::npos) << page;
        EXPECT_NE(page.find("<span id=\"here\"></span>"), std::string::npos) << page;
        const std::regex shown("the target(</[a-z]+>)* \\(" + std::regex_replace(c.href, std::regex(R"([.?*+^$()\[\]{}|\\])"), R"(\$&)") +
                               "\\)");
        EXPECT_EQ(std::regex_search(page, shown), !c.kept) << page;
        if (!c.kept) {
            // Text as the page's other text, bold kept.
            EXPECT_EQ(page.find("underline"), std::string::npos) << page;
            EXPECT_EQ(page.find("color"), std::string::npos) << page;
            EXPECT_NE(page.find("<strong>the target</strong>"), std::string::npos) << page;
        }
    }
}

// Image resources lie in the book's "imageres" folder of the database slot (".gif" added to
// a name without one); a picture the book cannot hold is written as its alternate text.
TEST(EPubPage, PicturesReferToTheBooksFiles) {
    RenderKit kit(Body([](RecordBuilder &b) {
        b.PabDefinition(1).PabReference(1);
        b.SharedImage("logo.gif").Text(" ").SharedImage("chart").Text(" ").SharedImage("missing.gif").Text(" ");
        CDGRAPHIC graphic{};
        graphic.Version = 2;
        CDSTORAGELINK link{};
        link.StorageType = 4;
        link.DataLength = 28;
        b.Add(SIG_CD_GRAPHIC, graphic)
            .Add(SIG_CD_STORAGELINK, link, "https://example.com/logo.png")
            .AltText("The company's logo")
            .Paragraph();
    }));
    // The book holds the image resources of the page's database; the one it lacks is shown
    // by its name.
    DBHANDLE db = 0;
    NSFNoteGetInfo(kit.note(), _NOTE_DB, &db);
    for (const char *name : {"logo.gif", "chart"}) zvtest::AddImageResource(kit.session(), db, name);
    const std::string text = RenderPage(kit, "", 2).text;
    EXPECT_NE(text.find("src=\"../imageres/db2/logo.gif\""), std::string::npos) << text;
    EXPECT_NE(text.find("src=\"../imageres/db2/chart.gif\""), std::string::npos) << text;
    EXPECT_EQ(text.find("missing.gif\""), std::string::npos) << text;
    EXPECT_NE(text.find("missing.gif"), std::string::npos) << text;
    EXPECT_EQ(text.find("example.com"), std::string::npos) << text;
    EXPECT_NE(text.find("The company's logo"), std::string::npos) << text;
}

// Markup that EPUB refuses is written as CSS (or an attribute both versions take) or left
// out: table spacing, cell alignment and widths, bgcolor, font, acronym, list types, CSS
// direction and empty references.
TEST(EPubPage, MarkupBothEpubVersionsAccept) {
    auto bar = [](DWORD style, DWORD dataFlags) {
        return [=](RecordBuilder &b) {
            b.PabDefinition(1).PabReference(1).Text("Before").Paragraph();
            b.Bar("Title---second---third", 0x2 | 0x04000000u | (style << 28));
            CDCOLOR colour{};
            colour.Color.Flags = COLOR_VALUE_FLAGS_ISRGB;
            colour.Color.Component1 = 0xCC;
            b.Add(SIG_CD_COLOR, colour);
            if (dataFlags != 99) b.DataFlags(128, dataFlags);
            b.Text("Body").HotspotEnd(SIG_CD_HOTSPOTEND_7F);
        };
    };
    CDPABDEFEXT rtl{};
    rtl.PABID = 2;
    rtl.Flags2 = PABFLAG2_RTL;
    struct Case {
        const char *name;
        RenderFixture body;
        const char *wanted;  // what the EPUB form writes instead
    } cases[] = {
        {"gradient section", Body(bar(7, 99)), "background:linear-gradient("},
        {"tab section", Body(bar(7, 1)), "<td style='"},
        {"post-reply section", Body(bar(7, 3)), "background-color:#e0f1ff;"},
        {"popup", zvtest::FindRenderFixture("hotspots"), "<abbr title="},
        {"tabbed table", zvtest::FindRenderFixture("tabbed table"), "font-size:large;"},
        {"table", zvtest::FindRenderFixture("table"), "border-spacing:0;"},
        {"aligned cell", Body([](RecordBuilder &b) {
             b.PabDefinition(1).PabReference(1).TableBegin(0).TableCell(0, 0, 0, 1440).PabReference(1).Text("a");
             b.SpanCell(0, 1, 1440, 2880, 1, 1, CDTABLECELL_VALIGN_CENTER).PabReference(1).Text("b").TableEnd();
         }),
         "vertical-align:middle;"},
        {"right to left", Body([&](RecordBuilder &b) {
             b.PabDefinition(1).PabDefinition(rtl).PabReference(2).Text("abc", FONT_DEFAULT, SIG_CD_RTLTEXT);
             b.Paragraph().PabReference(1).Text("after");
         }),
         "dir=\"rtl\""},
    };
    const std::regex refused(
        "cellspacing|cellpadding|valign|bgcolor|<font|acronym|<(ul|ol|li)[^>]* type=|<td[^>]* width=|direction|url\\(''\\)");
    std::vector<std::string> pages;
    for (const Case &c : cases) {
        const std::string page = RenderPage(c.body).text;
        std::smatch m;
        EXPECT_FALSE(std::regex_search(page, m, refused)) << c.name << ": " << m.str() << "\n" << page;
        EXPECT_NE(page.find(c.wanted), std::string::npos) << c.name << "\n" << page;
        pages.push_back(page);
    }
    EXPECT_EQ(MinidomErrors(pages), std::vector<std::string>(pages.size(), ""));
    for (const RenderFixture &f : zvtest::RenderCorpus())
        if (f.name == "lists") {
            const std::string page = RenderPage(f).text;
            EXPECT_FALSE(std::regex_search(page, refused)) << page;
        }
}
