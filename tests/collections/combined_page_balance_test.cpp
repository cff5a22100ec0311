// The combined page (Capsule=1) of documents whose bodies end inside tables and lists:
// each document's part closes what it opened before its closing marker, the markers stand
// at the top level of the page, and every document's words are there once, in the page
// and in the HTML of the combined web and mail archives.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "combined_fixture.h"
#include "render/html/markup_check.h"

namespace {

using zvtest::CombinedTest;
using zvtest::Count;
using zvtest::RecordBuilder;
using zvtest::UnidText;

constexpr WORD kPlain = 1, kBullet = 5, kNumbered = 6, kInnerBullet = 7;

CDPABDEFEXT ListDefinition(WORD id, WORD flags, WORD indent) {
    CDPABDEFEXT d{};
    d.PABID = id;
    d.FirstLineLeftMargin = indent;
    d.LeftMargin = static_cast<WORD>(indent + 360);
    d.Flags = flags;
    return d;
}

// The paragraph definitions every body below refers to.
void Definitions(RecordBuilder &b) {
    b.PabDefinition(kPlain)
        .PabDefinition(ListDefinition(kBullet, PABFLAG_BULLET, 1440))
        .PabDefinition(ListDefinition(kNumbered, PABFLAG_NUMBEREDLIST, 1440))
        .PabDefinition(ListDefinition(kInnerBullet, PABFLAG_BULLET, 2160));
}

void Cell(RecordBuilder &b, BYTE row, BYTE column, const char *text) {
    b.TableCell(row, column, static_cast<WORD>(column * 1440), static_cast<WORD>(column * 1440 + 1440))
        .PabReference(kPlain)
        .Text(text);
}

// The last paragraph of each body has no paragraph record after it: the body ends in it.
struct Shape {
    const char *name;
    std::function<void(RecordBuilder &)> body;
    std::vector<const char *> words;
};

const std::vector<Shape> &Shapes() {
    static const std::vector<Shape> shapes = {
        {"a table at the end",
         [](RecordBuilder &b) {
             b.PabReference(kPlain).Text("tableintro").Paragraph().TableBegin();
             Cell(b, 0, 0, "tablefirst");
             Cell(b, 0, 1, "tablelast");
             b.TableEnd();
         },
         {"tableintro", "tablefirst", "tablelast"}},
        {"nested tables at the end",
         [](RecordBuilder &b) {
             b.TableBegin();
             Cell(b, 0, 0, "outercell");
             b.Paragraph().TableBegin(0);
             Cell(b, 0, 0, "innercell");
             b.TableEnd().TableEnd();
         },
         {"outercell", "innercell"}},
        {"a bulleted list at the end",
         [](RecordBuilder &b) {
             b.PabReference(kPlain).Text("bulletintro").Paragraph();
             b.PabReference(kBullet).Text("bulletone").Paragraph().PabReference(kBullet).Text("bullettwo");
         },
         {"bulletintro", "bulletone", "bullettwo"}},
        {"a numbered list with a nested list at the end",
         [](RecordBuilder &b) {
             b.PabReference(kNumbered).Text("numberone").Paragraph();
             b.PabReference(kInnerBullet).Text("numberinner").Paragraph();
         },
         {"numberone", "numberinner"}},
        {"a list in the last cell",
         [](RecordBuilder &b) {
             b.TableBegin();
             Cell(b, 0, 0, "cellintro");
             b.Paragraph().PabReference(kBullet).Text("cellitemone").Paragraph();
             b.PabReference(kBullet).Text("cellitemtwo").TableEnd();
         },
         {"cellintro", "cellitemone", "cellitemtwo"}},
        {"a table and then a list",
         [](RecordBuilder &b) {
             b.TableBegin();
             Cell(b, 0, 0, "beforelist");
             b.TableEnd().PabReference(kBullet).Text("afterone").Paragraph();
             b.PabReference(kNumbered).Text("aftertwo");
         },
         {"beforelist", "afterone", "aftertwo"}},
        {"a list in a cell of a table without its end",
         [](RecordBuilder &b) {
             b.TableBegin();
             Cell(b, 0, 0, "unendedcell");
             b.Paragraph().PabReference(kBullet).Text("unendeditem");
         },
         {"unendedcell", "unendeditem"}},
        {"a link at the end",
         [](RecordBuilder &b) {
             b.PabReference(kPlain).Text("linkintro ").Begin(SIG_CD_V4HOTSPOTBEGIN);
             b.HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_URL, HOTSPOTREC_RUNFLAG_URLDATA, "https://x.test/");
             b.Text("linkword", FONT_MAKE(FONT_FACE_SANS, FONT_ATTRIB_BOLD, 0, 12)).HotspotEnd();
             b.End(SIG_CD_V4HOTSPOTBEGIN);
         },
         {"linkintro", "linkword"}},
        {"a link without its end",
         [](RecordBuilder &b) {
             b.PabReference(kPlain).Text("openintro ").Begin(SIG_CD_V4HOTSPOTBEGIN);
             b.HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_URL, HOTSPOTREC_RUNFLAG_URLDATA, "https://y.test/");
             b.Text("openword", FONT_MAKE(FONT_FACE_SANS, FONT_ATTRIB_ITALIC, 0, 12));
         },
         {"openintro", "openword"}},
        {"only a table",
         [](RecordBuilder &b) {
             b.TableBegin();
             Cell(b, 0, 0, "onlycell");
             b.TableEnd();
         },
         {"onlycell"}},
        {"plain text",
         [](RecordBuilder &b) { b.PabReference(kPlain).Text("plainwords").Paragraph(); },
         {"plainwords"}},
    };
    return shapes;
}

std::string Joined(const std::vector<std::string> &names) {
    std::string out;
    for (const std::string &n : names) out += "<" + n + ">";
    return out;
}

// The combined page of n documents: balanced as a whole and per document, each part from
// its opening division to its closing marker; the markers at the top level; each word once.
void ExpectBalancedParts(const std::string &page, size_t n, const std::vector<const char *> &words) {
    EXPECT_EQ(zvtest::MarkupFault(page), "") << page;
    for (size_t r = 1; r <= n; ++r) {
        SCOPED_TRACE("document " + std::to_string(r));
        const size_t after = r == 1 ? 0 : page.find("<!--capsuleDoc" + std::to_string(r - 1) + "-->");
        const size_t marker = page.find("<!--$hDB=", after);
        // The opening division; a message's line may also break at the blank inside its tag.
        size_t from = std::string::npos;
        for (const char *gap : {" ", "\n ", "\r\n "}) {
            from = page.find(std::string("<div") + gap + "id='capsuleDoc" + std::to_string(r) + "'>");
            if (from != std::string::npos) break;
        }
        // The closing marker; a message's lines may break between its tags.
        const size_t comment = page.find("<!--capsuleDoc" + std::to_string(r) + "-->");
        ASSERT_NE(marker, std::string::npos) << page;
        ASSERT_NE(from, std::string::npos) << page;
        ASSERT_NE(comment, std::string::npos) << page;
        const size_t to = page.rfind("</div>", comment);
        ASSERT_NE(to, std::string::npos) << page;
        EXPECT_EQ(page.find_first_not_of("\r\n", to + 6), comment) << page;
        ASSERT_LT(marker, from);
        ASSERT_LT(from, to);
        const std::string part = page.substr(from, to + 6 - from);
        EXPECT_EQ(zvtest::MarkupFault(part), "") << part;
        EXPECT_EQ(Joined(zvtest::OpenElementsAt(page, marker)), "") << page;
        EXPECT_EQ(Joined(zvtest::OpenElementsAt(page, from)), "") << page;
        EXPECT_EQ(Joined(zvtest::OpenElementsAt(page, to)), "<div>") << part;
        EXPECT_EQ(Joined(zvtest::OpenElementsAt(page, to + 6)), "") << part;
    }
    for (const char *word : words) EXPECT_EQ(Count(page, word), 1u) << word << "\n" << page;
}

class CombinedPageBalance : public CombinedTest {
protected:
    // A form of that name holding the rich-text Body field alone: the document's body is
    // the end of what the form shows.
    void BareForm(const char *name) {
        const NOTEID id = db.Design(NOTE_CLASS_FORM, name, "");
        NOTEHANDLE form = 0;
        ASSERT_EQ(NSFNoteOpen(db.h(), id, 0, &form), NOERROR);
        RecordBuilder b;
        b.PabDefinition(1).PabReference(1);
        b.Begin(SIG_CD_FIELD).Field("Body", TYPE_COMPOSITE).End(SIG_CD_FIELD);
        Put(form, "$Body", b);
        EXPECT_EQ(NSFNoteUpdate(form, 0), NOERROR);
        NSFNoteClose(form);
    }
    // A document of the form whose Body holds the shape, added to the collection.
    UNID Document(TavixCollection &to, const std::string &form, const Shape &shape) {
        RecordBuilder b;
        Definitions(b);
        shape.body(b);
        return RecordNote(to, form, shape.name, b);
    }
    std::vector<const char *> AllWords() const {
        std::vector<const char *> words;
        for (const Shape &s : Shapes()) words.insert(words.end(), s.words.begin(), s.words.end());
        return words;
    }
};

// Every shape in one collection, shown by a form with text after the body and by a form
// that ends with the body: the page, the web archive's and the mail archive's HTML.
TEST_F(CombinedPageBalance, EachDocumentsPartIsBalancedBeforeItsClosingMarker) {
    BareForm("Bare");
    for (const char *form : {"Memo", "Bare"}) {
        SCOPED_TRACE(form);
        ClearOutput();
        TavixCollection all{&session};
        for (const Shape &s : Shapes()) Document(all, form, s);
        all.ExportToHTML(Path("all.html").c_str(), "HTML", "Capsule=1 IncludeTOC=No DataImages=Yes", 0, nullptr,
                         nullptr, nullptr);
        ASSERT_EQ(all.LastStatus, 0);
        ExpectBalancedParts(Output("all.html"), Shapes().size(), AllWords());
        for (const char *link : {"href=\"https://x.test/\"", "href=\"https://y.test/\""})
            EXPECT_EQ(Count(Output("all.html"), link), 1u) << link;
        ExportArchive(all, Path("all.mht"), "Capsule=1 IncludeTOC=No");
        ExportArchive(all, Path("all.eml"), "Capsule=1 IncludeTOC=No");
        if (!zvtest::HavePython()) continue;
        const std::vector<std::string> parts = zvtest::HtmlOfMessages({Path("all.mht"), Path("all.eml")});
        for (size_t i = 0; i < parts.size(); ++i) {
            SCOPED_TRACE(i ? "mail archive" : "web archive");
            ExpectBalancedParts(parts[i], Shapes().size(), AllWords());
        }
    }
}

// Each shape alone and next to a plain document, first and last: its part is balanced
// wherever it stands.
TEST_F(CombinedPageBalance, EachShapeIsBalancedFirstAndLast) {
    const Shape &plain = Shapes().back();
    for (const Shape &s : Shapes()) {
        SCOPED_TRACE(s.name);
        for (const auto &order : {std::vector<const Shape *>{&s}, std::vector<const Shape *>{&s, &plain},
                                  std::vector<const Shape *>{&plain, &s}}) {
            ClearOutput();
            TavixCollection some{&session};
            std::vector<const char *> words;
            for (const Shape *each : order) {
                Document(some, "Memo", *each);
                if (each != &plain || order.size() == 1)
                    words.insert(words.end(), each->words.begin(), each->words.end());
            }
            some.ExportToHTML(Path("all.html").c_str(), "HTML", "Capsule=1 IncludeTOC=No DataImages=Yes", 0, nullptr,
                              nullptr, nullptr);
            ASSERT_EQ(some.LastStatus, 0);
            ExpectBalancedParts(Output("all.html"), order.size(), words);
        }
    }
}

// The documents rendered alone (Capsule=2) are balanced. As html5lib reads the combined
// page, each document's division stands in the body, not in another document, and holds
// the document's words; and html5lib finds no fault in the page that it does not find in
// the documents alone.
TEST_F(CombinedPageBalance, AReaderSeesEachDocumentApartAndNoNewFault) {
    std::vector<UNID> unids;
    for (const Shape &s : Shapes()) unids.push_back(Document(c, "Memo", s));
    c.ExportToHTML(Path("all.html").c_str(), "HTML", "Capsule=1 IncludeTOC=No DataImages=Yes", 0, nullptr, nullptr,
                   nullptr);
    ASSERT_EQ(c.LastStatus, 0);
    c.ExportToHTML(Path("one.html").c_str(), "HTML", "Capsule=2 IncludeTOC=No", 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(c.LastStatus, 0);
    std::vector<std::string> pages{Path("all.html")};
    for (size_t i = 0; i < unids.size(); ++i) {
        SCOPED_TRACE(Shapes()[i].name);
        pages.push_back(Path("one_" + UnidText(unids[i]) + ".html"));
        const std::string alone = zvtest::ReadFile(pages.back());
        EXPECT_EQ(zvtest::MarkupFault(alone), "") << alone;
        for (const char *word : Shapes()[i].words) EXPECT_EQ(Count(alone, word), 1u) << word;
    }
    if (!zvtest::HavePython()) GTEST_SKIP() << "python3 missing";
    // A line per document's division: its id, "top" when it is a child of the body, and its
    // text; then the error codes of the combined page that no page of a document alone has.
    const std::string read = zvtest::Python(
        "import html5lib, sys\n"
        "def codes(name):\n"
        "    parser = html5lib.HTMLParser()\n"
        "    parser.parse(open(name, 'rb').read())\n"
        "    return {code for position, code, data in parser.errors}\n"
        "tree = html5lib.parse(open(sys.argv[1], 'rb').read(), namespaceHTMLElements=False)\n"
        "body = tree.find('body')\n"
        "for div in tree.iter('div'):\n"
        "    if div.get('id', '').startswith('capsuleDoc'):\n"
        "        place = 'top' if any(child is div for child in body) else 'nested'\n"
        "        print(div.get('id'), place, ' '.join(''.join(div.itertext()).split()))\n"
        "alone = set().union(*(codes(name) for name in sys.argv[2:]))\n"
        "print(sorted(codes(sys.argv[1]) - alone))\n",
        pages);
    std::vector<std::string> lines;
    for (size_t from = 0, to; (to = read.find('\n', from)) != std::string::npos; from = to + 1)
        lines.push_back(read.substr(from, to - from));
    ASSERT_EQ(lines.size(), Shapes().size() + 1) << read;
    // The collection sorts the documents: each is found by the Subject its form shows.
    for (size_t i = 0; i < Shapes().size(); ++i) {
        const std::string head = "capsuleDoc" + std::to_string(i + 1) + " top ";
        EXPECT_EQ(lines[i].substr(0, head.size()), head) << lines[i];
    }
    for (const Shape &s : Shapes()) {
        SCOPED_TRACE(s.name);
        const auto line = std::find_if(lines.begin(), lines.end() - 1, [&s](const std::string &l) {
            return l.find(std::string(" Subject: ") + s.name) != std::string::npos;
        });
        ASSERT_NE(line, lines.end() - 1) << read;
        for (const char *word : s.words) EXPECT_NE(line->find(word), std::string::npos) << *line;
    }
    EXPECT_EQ(lines.back(), "[]");
}

}  // namespace
