// What the renderers take from a collection during its export: the collection's link
// and export-names hooks with their answers, image resources of its other databases,
// markers only where the export wrote them, the time zones of its documents, and the
// output into the owner's buffer and hook.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "combined_fixture.h"
#include "render/mime/ics_timezones.h"

namespace {

using zvtest::CombinedTest;
using zvtest::Count;
using zvtest::Fields;
using zvtest::Paragraph;
using zvtest::UnidText;
namespace fs = std::filesystem;

// What the hooks were asked, and what they answer.
struct Asked {
    std::vector<std::string> links;    // "kind|link text|replica words"
    std::vector<std::string> exports;  // "descriptor|file name"
    const char *link_answer = nullptr;
    WORD link_kind = 2;
    std::string file_answer;
    std::string text;                  // what ActOnText received
};
Asked gAsked;

WORD LinkHook(TavixCollection *c, WORD kind, const char *linkText, LONG, const TIMEDATE *replica,
              const UNIVERSALNOTEID *, const UNIVERSALNOTEID *, const char *, LONG, const char *, LONG, const char *,
              LONG) {
    char words[20];
    std::snprintf(words, sizeof words, "%.8X%.8X", replica->Innards[1], replica->Innards[0]);
    gAsked.links.push_back(std::to_string(kind) + "|" + (linkText ? linkText : "") + "|" + words);
    if (gAsked.link_answer) {
        c->AnswerKind = gAsked.link_kind;
        c->AnswerText[0] = const_cast<char *>(gAsked.link_answer);
    }
    return 0;
}

WORD NamesHook(TavixCollection *c, const char *descriptor, const char *fileName, const char *) {
    gAsked.exports.push_back(std::string(descriptor) + "|" + fileName);
    if (!gAsked.file_answer.empty()) c->AnswerText[0] = gAsked.file_answer.data();
    return 0;
}

WORD TextHook(TavixCollection *, const char *text, WORD length) {
    gAsked.text.append(text, length);
    return 0;
}

class CollectionExportRender : public CombinedTest {
protected:
    void SetUp() override {
        CombinedTest::SetUp();
        gAsked = Asked{};
    }
    std::string Replica() const {
        DBREPLICAINFO info{};
        NSFDbReplicaInfoGet(db.h(), &info);
        char text[17];
        std::snprintf(text, sizeof text, "%.8X%.8X", info.ID.Innards[1], info.ID.Innards[0]);
        return text;
    }
};

// RaiseLinkEvent=Doc asks the collection's hook about notes links (kind 0, the replica
// text), URL about URL links (kind 2, the URL); an answer of kind 2 is the href.
TEST_F(CollectionExportRender, TheLinkHookAnswersForLinks) {
    const UNID target = Memo("target");
    const UNID source = Memo(Fields{{"Subject", "source"}},
                             {LinkTo(target, "to the target"), [](TavixRTItem &, TavixRTChunk *chunk) {
                                  chunk->AppendLink("the site", 0, "https://www.example.com/a", nullptr, nullptr,
                                                    nullptr, 0, nullptr, 0, nullptr, 0);
                              }});
    const struct {
        const char *options;
        const char *asked;   // the only question, without the replica words
        const char *answer;  // nullptr: no answer
        const char *href;
    } cases[] = {
        {"RaiseLinkEvent=Doc", "0|", "https://x.example/d", "https://x.example/d"},
        {"RaiseLinkEvent=URL", "2|https://www.example.com/a", "https://x.example/u", "https://x.example/u"},
        {"RaiseLinkEvent=Doc", "0|", nullptr, nullptr},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.options);
        ClearOutput();
        gAsked = Asked{};
        gAsked.link_answer = k.answer;
        const std::string options = std::string("Capsule=0 ") + k.options;
        c.ExportToHTML(Path("report.html").c_str(), "HTML", options.c_str(), 0, &LinkHook, nullptr, nullptr);
        ASSERT_EQ(gAsked.links.size(), 1u);
        const std::string &asked = gAsked.links[0];
        if (k.asked[0] == '0') {
            EXPECT_EQ(asked, std::string(k.asked) + Replica() + "|" + Replica());
        } else {
            EXPECT_EQ(asked, std::string(k.asked) + "|0000000000000000");
        }
        const std::string page = Output("report_" + UnidText(source) + ".html");
        if (k.href)
            EXPECT_NE(page.find(std::string("<a href=\"") + k.href + "\""), std::string::npos) << page;
        else
            EXPECT_NE(page.find("<a href=\"report_" + UnidText(target) + ".html\""), std::string::npos) << page;
    }
    c.QueryLinkData = nullptr;
}

// A CSV or JSON export writes no page for the documents its rich text links to: a link,
// to a document of the collection or not, leads to its target by its notes:// URL, and
// every other link names a URL or a file the export wrote. A caller who asks about links
// (RaiseLinkEvent=) answers them.
TEST_F(CollectionExportRender, TableLinksLeadToTheirTargetsOrToFilesWritten) {
    const UNID target = Memo("target");
    const UNID outside = Memo(Fields{{"Subject", "outside"}}, {Paragraph("not exported")}, false);
    Memo(Fields{{"Subject", "source"}}, {LinkTo(target, "to the target"), LinkTo(outside, "to another")});
    const std::string notes = "notes:///" + Replica() + "/0/";
    const struct {
        const char *file, *options, *href1, *href2;  // null: the notes:// URLs
    } cases[] = {
        {"memos.csv", "FieldTitles=Yes", nullptr, nullptr},
        {"memos.json", "", nullptr, nullptr},
        {"asked.csv", "RaiseLinkEvent=Doc", "https://x.example/d", "https://x.example/d"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.file);
        ClearOutput();
        gAsked = Asked{};
        gAsked.link_answer = "https://x.example/d";
        const std::string file = Path(k.file);
        if (std::string(k.file).find(".json") != std::string::npos)
            c.ExportToJSON(file.c_str(), "XHTML", "Subject,Body[Everything]{H}", nullptr, k.options, 0, &LinkHook);
        else
            c.ExportToCSV(file.c_str(), "XHTML", "Subject,Body[Everything]{H}", nullptr, k.options, 0, &LinkHook);
        ASSERT_EQ(c.LastStatus, 0);
        // JSON writes '/' as "\/".
        std::string table = zvtest::ReadFile(file);
        for (size_t at = table.find("\\/"); at != std::string::npos; at = table.find("\\/", at)) table.erase(at, 1);
        const std::string href1 = k.href1 ? k.href1 : notes + UnidText(target);
        const std::string href2 = k.href2 ? k.href2 : notes + UnidText(outside);
        EXPECT_NE(table.find(href1), std::string::npos) << table;
        EXPECT_NE(table.find(href2), std::string::npos) << table;
        EXPECT_EQ(gAsked.links.size(), k.href1 ? 2u : 0u);
        // Every link of the table leads somewhere: a URL, or a file the export wrote.
        const std::regex hrefs(R"re(href=\\?"+([^"\\]+))re");
        size_t links = 0;
        for (auto m = std::sregex_iterator(table.begin(), table.end(), hrefs); m != std::sregex_iterator(); ++m, ++links) {
            const std::string href = (*m)[1];
            if (href.find("://") == std::string::npos) {
                EXPECT_TRUE(fs::exists(Path(href))) << href;
            }
        }
        EXPECT_EQ(links, 2u) << table;
    }
    c.QueryLinkData = nullptr;
}

// A picture written to a file raises the export-names hook; its answer is the file.
TEST_F(CollectionExportRender, TheExportNamesHookNamesPictureFiles) {
    const std::string gif = env.path("tiny.gif");
    zvtest::WriteFile(gif, std::string(zvtest::TinyGif().begin(), zvtest::TinyGif().end()));
    const UNID unid = Memo(Fields{{"Subject", "picture"}}, {[gif](TavixRTItem &, TavixRTChunk *chunk) {
                               chunk->AppendGraphic("FILE", gif.c_str(), nullptr);
                           }});
    c.QueryExportNames = &NamesHook;
    gAsked.file_answer = Path("pictures/renamed.gif");
    c.ExportToHTML(Path("report.html").c_str(), "HTML", "Capsule=0 ImageHandling='DISK' RaiseNamesEvent='All'", 0,
                   nullptr, nullptr, nullptr);
    ASSERT_EQ(gAsked.exports.size(), 1u);
    EXPECT_EQ(gAsked.exports[0].substr(0, gAsked.exports[0].find('|')), "Image,gif");
    EXPECT_EQ(zvtest::ReadFile(gAsked.file_answer).substr(0, 6), "GIF89a");
    EXPECT_NE(Output("report_" + UnidText(unid) + ".html").find("<img"), std::string::npos);
}

// An image resource named in a document is looked for in its own database, then in the
// collection's other databases.
TEST_F(CollectionExportRender, AnImageResourceOfAnotherDatabaseIsFound) {
    zvtest::FixtureDb resources{env, "res.nsf"};
    {
        NOTEHANDLE note = 0;
        ASSERT_EQ(NSFNoteCreate(resources.h(), &note), NOERROR);
        const WORD cls = NOTE_CLASS_FORM;
        NSFNoteSetInfo(note, _NOTE_CLASS, &cls);
        NSFItemSetText(note, "$TITLE", "logo.gif", 8);
        NSFItemSetText(note, "$Flags", "i", 1);
        const zvtest::Bytes &gif = zvtest::TinyGif();
        CDGRAPHIC g{};
        g.Version = 2;
        CDIMAGEHEADER h{};
        h.ImageType = CDIMAGETYPE_GIF;
        h.ImageDataSize = static_cast<DWORD>(gif.size());
        h.SegCount = 1;
        CDIMAGESEGMENT s{};
        s.DataSize = static_cast<WORD>(gif.size());
        s.SegSize = static_cast<WORD>(gif.size() + (gif.size() & 1));
        zvtest::Bytes data = gif;
        if (data.size() & 1) data.push_back(0);
        zvtest::RecordBuilder b;
        b.Add(SIG_CD_GRAPHIC, g).Add(SIG_CD_IMAGEHEADER, h).Add(SIG_CD_IMAGESEGMENT, &s, sizeof s, data.data(), data.size());
        Put(note, "$ImageData", b);
        ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NSFNoteClose(note);
    }
    UNID other{};
    resources.Doc({{"Subject", "elsewhere"}}, &other);
    auto reference = [](TavixRTItem &item, TavixRTChunk *) {
        CDGRAPHIC g{};
        g.Version = 2;
        CDRESOURCE resource{};
        resource.Type = CDRESOURCE_TYPE_NAMEDELEMENT;
        resource.ResourceClass = CDRESOURCE_CLASS_SHAREDIMAGE;
        resource.Length1 = 8;
        zvtest::RecordBuilder b;
        b.PabDefinition(1).PabReference(1).Add(SIG_CD_GRAPHIC, g).Add(SIG_CD_RESOURCE, resource, std::string(8, '\0') + "logo.gif");
        NSFItemDelete(item.Handle, "Body", 4);
        Put(item.Handle, "Body", b);
        item.ReconnectBackendInternal();
    };
    Memo(Fields{{"Subject", "logo"}}, {reference});
    ASSERT_EQ(c.AddDoc("", "res.nsf", UnidText(other).c_str()), 1u);
    ASSERT_EQ(c.DatabaseCount, 2);
    c.ExportToHTML(Path("report.html").c_str(), "HTML", "Capsule=0 ImageHandling=DISK ImageResourceToDisk=Yes", 0,
                   nullptr, nullptr, nullptr);
    EXPECT_EQ(zvtest::ReadFile(Path("logo.gif")).substr(0, 6), "GIF89a");
}

// Text of a document is never a marker: it stays text and opens nothing, whatever the
// capsule; the export's own markers make the combined document.
TEST_F(CollectionExportRender, MarkupInADocumentStaysText) {
    Memo("first");
    ASSERT_EQ(c.GetAvailableDatabase(&c.EntryHead->link.File, 1), 1);
    ASSERT_NE(c.DatabaseHandles[0], 0u);
    const UNID first = c.EntryHead->link.Note;
    const std::string marker = "[<!--$hDB=" + std::to_string(c.DatabaseHandles[0]) + "$unid=" + UnidText(first) + "-->]";
    const UNID body = Memo(Fields{{"Subject", "markup"}}, {Paragraph(marker), Paragraph("[<b>x</b>]")});
    for (const char *capsule : {"Capsule=2", "Capsule=1"}) {
        SCOPED_TRACE(capsule);
        ClearOutput();
        const std::string options = std::string(capsule) + " DataImages=No";
        c.ExportToHTML(Path("report.html").c_str(), "HTML", options.c_str(), 0, nullptr, nullptr, nullptr);
        const bool combined = capsule[8] == '1';
        const std::string page = Output(combined ? "report.html" : "report_" + UnidText(body) + ".html");
        EXPECT_NE(page.find("[&lt;!--$hDB=" + std::to_string(c.DatabaseHandles[0])), std::string::npos) << page;
        EXPECT_NE(page.find("[&lt;b&gt;x&lt;/b&gt;]"), std::string::npos) << page;
        EXPECT_EQ(page.find("<b>x</b>"), std::string::npos);
        // A marker that was honoured would have written the bar's picture.
        EXPECT_EQ(fs::exists(Path("capsulenavbar.jpg")), combined);
        EXPECT_EQ(Count(page, "<!--$hDB="), combined ? 2u : 0u);
    }
}

// A marker written into a document's text opens no other document in a combined message
// either: the files of a document outside the collection stay out.
TEST_F(CollectionExportRender, AMarkerInADocumentBringsNoOtherDocumentsFiles) {
    const std::string file = env.path("secret");
    zvtest::WriteFile(file, "secret bytes");
    const UNID outside = Memo(Fields{{"Subject", "outside"}}, {[file](TavixRTItem &, TavixRTChunk *chunk) {
                                  chunk->AppendFileAttachment(file.c_str(), "secret.txt", 0, nullptr);
                              }},
                              false);
    Memo("first");
    ASSERT_EQ(c.GetAvailableDatabase(&c.EntryHead->link.File, 1), 1);
    const std::string marker =
        "[<!--$hDB=" + std::to_string(c.DatabaseHandles[0]) + "$unid=" + UnidText(outside) + "-->]";
    Memo(Fields{{"Subject", "markup"}}, {Paragraph(marker), Paragraph("after the marker")});
    for (const char *kind : {"mht", "eml"}) {
        const std::string name = Path(std::string("all.") + kind);
        ExportArchive(c, name, "Capsule=1");
        const std::string message = zvtest::ReadFile(name);
        EXPECT_NE(message.find("after the marker"), std::string::npos) << kind;
        EXPECT_EQ(message.find("secret.txt"), std::string::npos) << kind;
    }
}

// The owner's buffer and hook: the whole message passes through the hook.
TEST_F(CollectionExportRender, GeneratedOutputReachesTheBufferAndTheHook) {
    Memo("alpha");
    Memo("beta");
    std::vector<char> buffer(4096);
    DWORD length = static_cast<DWORD>(buffer.size());
    c.GenerateWebArchive(nullptr, "HTML", nullptr, 0, "Capsule=1 IncludeTOC=No", 0, buffer.data(), &length, nullptr, &TextHook,
                         nullptr, nullptr);
    const std::string message = gAsked.text + std::string(buffer.data(), length);
    EXPECT_NE(message.find("About alpha"), std::string::npos) << message;
    EXPECT_NE(message.find("About beta"), std::string::npos);
    EXPECT_EQ(Count(message, "MIME-Version"), 1u) << message;
    EXPECT_TRUE(Files().empty());

    std::vector<char> page(65406);
    length = static_cast<DWORD>(page.size());
    c.ActOnText = nullptr;
    // The page refers to the bar's picture, which a buffer has no folder for: the caller's.
    // Nothing is written, in the working folder either.
    const fs::path working = fs::current_path();
    fs::current_path(out);
    c.GenerateHTML("HTML", "Capsule=1", 0, page.data(), &length, nullptr, nullptr, nullptr);
    fs::current_path(working);
    EXPECT_TRUE(Files().empty());
    EXPECT_EQ(length, std::strlen(page.data() + 8));
    EXPECT_NE(std::string(page.data() + 8).find("About beta"), std::string::npos) << page.data() + 8;
    EXPECT_NE(std::string(page.data() + 8).find("src=\"capsulenavbar.jpg\""), std::string::npos);
}

// The time zones of the collection's documents: each zone once, in the order met.
TEST_F(CollectionExportRender, EachZoneOfTheCollectionIsWrittenOnce) {
    const char *europe = "Z=-1$DO=1$DL=3 -1 1 10 -1 1$ZX=25$ZN=W. Europe";
    const char *eastern = "Z=5$DO=0$ZN=Eastern";
    const struct {
        std::vector<const char *> zones;
        std::vector<std::string> names;  // the blocks, in order
    } cases[] = {
        {{europe, europe}, {"W. Europe"}},
        {{europe, eastern, europe}, {"W. Europe", "Eastern"}},
    };
    for (const auto &k : cases) {
        TavixCollection zones(&session);
        for (const char *z : k.zones) {
            UNID unid{};
            db.Doc({{"Subject", "meeting"}, {"StartTimeZone", z}}, &unid);
            zones.AddDoc("", "export.nsf", UnidText(unid).c_str());
        }
        timezone_ics_info *list = nullptr;
        const std::string text = zvtest::CaptureFile([&](FILE *f) { list = GenerateICSTimeZones(&zones, f); });
        std::vector<std::string> names;
        for (size_t at = text.find("TZID:"); at != std::string::npos; at = text.find("TZID:", at + 1))
            names.push_back(text.substr(at + 5, text.find('\n', at) - at - 5));
        EXPECT_EQ(names, k.names) << text;
        EXPECT_EQ(Count(text, "BEGIN:VTIMEZONE"), k.names.size());
        size_t listed = 0;
        for (timezone_ics_info *z = list; z; z = z->next) ++listed;
        EXPECT_EQ(listed, k.names.size());
        CleanupTimeZones(&session, list);
    }
}

}  // namespace
