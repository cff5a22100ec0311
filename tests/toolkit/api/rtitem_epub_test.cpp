// The item's EPUB book: its entries and package files as unzip reads them, its texts and
// identifier, its failures, the Base64 text of one image, and Debian's epubcheck over the
// book of a rich note and of every body of the render corpus.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/render/corpus.h"
#include "render/html/render_kit.h"
#include "support/cut_writes.h"
#include "support/epub_check.h"
#include "support/image_resources.h"
#include "support/record_builder.h"
#include "support/scratch_env.h"
#include "toolkit/api/epub_package.h"
#include "toolkit/api/item_export.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/encode/base64.h"
#include "toolkit/encode/zip_storage.h"
#include "toolkit/encode/images.h"
#include "toolkit/records/body_context.h"
#include "zvp/cdrecords.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/object.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

namespace {

using zvtest::RecordBuilder;

zvtest::Bytes FixtureImage(const char *name) {
    std::ifstream in(std::string(ZV_FIXTURES_DIR) + "/render/" + name, std::ios::binary);
    return zvtest::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Text(const zvtest::Bytes &bytes) { return std::string(bytes.begin(), bytes.end()); }

constexpr char kForeignName[] = "Bericht f\u00fcr M\u00e4rz.txt";

// The body of the rich note: a table, a JPEG and a PNG, a doclink, an attached file and a
// section, as the render kit builds each.
void RichBody(RecordBuilder &b) {
    for (const char *name : {"table", "links", "attachment", "section"}) zvtest::FindRenderFixture(name).build(b);
    b.PabReference(1).Text("JPEG ").Image(FixtureImage("tiny.jpg"), 8, 8, CDIMAGETYPE_JPEG).AltText("A JPEG");
    b.Text(" PNG ").Image(FixtureImage("tiny.png"), 8, 8, CDIMAGETYPE_PNG).AltText("A PNG").Paragraph();
    // An attached file whose name holds a blank and letters outside ASCII.
    const std::string name = zvtest::ToLmbcs(kForeignName);
    b.Begin(SIG_CD_V4HOTSPOTBEGIN).HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_FILE, 0, name + '\0' + name + '\0');
    b.Image(zvtest::TinyGif(), 32, 32).HotspotEnd().End(SIG_CD_V4HOTSPOTBEGIN).Paragraph();
}

class ItemBook : public ::testing::Test {
protected:
    ItemBook() : env("ZVPUserName=CN=Ann Author/OU=Sales/O=Acme\n"), session(std::make_unique<ZADLsiSession>()) {
        session->InitializeProduct();
        EXPECT_EQ(NSFDbCreate("book.nsf"), NOERROR);
        EXPECT_EQ(NSFDbOpen("book.nsf", &db), NOERROR);
        EXPECT_EQ(NSFNoteCreate(db, &note), NOERROR);
        zvtest::AddImageResource(session.get(), db, "logo.gif");
    }
    ~ItemBook() override {
        delete item;
        if (note) NSFNoteClose(note);
        if (db) NSFDbClose(db);
    }

    // Stores the body (with the fixture's fonts and links) and the files and image resource
    // its pictures and hotspots name, saves the note and binds an item to "Body".
    void Bind(const zvtest::RenderFixture &fixture) {
        for (const zvtest::Bytes &value : fixture.Records().Items())
            ASSERT_EQ(NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, value.data() + 2,
                                    static_cast<DWORD>(value.size() - 2)),
                      NOERROR);
        if (!fixture.faces.empty()) Append("$Fonts", TYPE_COMPOSITE, zvtest::FontTableValue(fixture.faces));
        if (!fixture.links.empty()) Append("$Links", TYPE_NOTELINK_LIST, zvtest::NoteLinkListValue(fixture.links));
        Attach("report.pdf", "%PDF-1.4 a report");
        Attach("picture.png", Text(FixtureImage("tiny.png")));
        Attach(zvtest::ToLmbcs(kForeignName).c_str(), "text");
        ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        item = new TavixRTItem(session.get());
        ASSERT_EQ(item->ConnectBackend(note, "Body", 0), NOERROR);
        ASSERT_TRUE(item->IsConnected);
    }
    void Bind(std::function<void(RecordBuilder &)> build) { Bind(zvtest::RenderFixture{"body", build, {}, {}}); }
    // A new note in place of the current one (and its item).
    void NewNote() {
        delete item;
        item = nullptr;
        NSFNoteClose(note);
        note = 0;
        ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    }

    void Append(const char *name, WORD type, const zvtest::Bytes &value) {
        ASSERT_EQ(NSFItemAppend(note, 0, name, static_cast<WORD>(std::strlen(name)), type, value.data() + 2,
                                static_cast<DWORD>(value.size() - 2)),
                  NOERROR);
    }
    void Attach(const char *name, const std::string &content) {
        zvtest::WriteFile(env.path("attach.tmp"), content);
        ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, env.path("attach.tmp").c_str(), name, 0), NOERROR);
    }
    std::string Unid() const {
        ORIGINATORID oid{};
        NSFNoteGetInfo(note, _NOTE_OID, &oid);
        return EPubUnidText(oid);
    }
    std::string Export(const std::string &options = "", const char *file = "book.epub") {
        const std::string path = env.path(file);
        item->ExportToEPub(path.c_str(), "", options.c_str(), 0, nullptr);
        return path;
    }

    zvtest::ScratchEnv env;
    std::unique_ptr<ZADLsiSession> session;
    DBHANDLE db = 0;
    NOTEHANDLE note = 0;
    TavixRTItem *item = nullptr;
};

bool Exists(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

// The book of a rich note: mimetype first and stored, the texts escaped once, the note's
// UNID as identifier, every file listed and present, and epubcheck finds nothing.
TEST_F(ItemBook, ARichNoteMakesACompleteBook) {
    Bind(zvtest::RenderFixture{"rich", RichBody, {}, {zvtest::MakeNoteLink(7, 8, 9)}});
    ASSERT_EQ(NSFItemSetText(note, "Title", "R&D <notes>", 11), NOERROR);
    const std::string book = Export("dc:description='Costs & plans' BookProducedBy=\"A&B\"");
    EXPECT_EQ(item->last_error, 0);
    const std::vector<zvtest::ZipListing> entries = zvtest::ListZip(book);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].name, "mimetype");
    EXPECT_EQ(entries[0].method, "Stored");
    EXPECT_EQ(zvtest::ReadZipEntry(book, "mimetype"), "application/epub+zip");

    const std::string unid = Unid(), id = EPubIdentifier(unid);
    const std::string page = "xhtml/" + unid + ".html";
    const std::string opf = zvtest::ReadZipEntry(book, "content.opf");
    const std::string ncx = zvtest::ReadZipEntry(book, "toc.ncx");
    EXPECT_NE(opf.find("<dc:title>R&amp;D &lt;notes&gt;</dc:title>"), std::string::npos) << opf;
    EXPECT_NE(ncx.find("<text>R&amp;D &lt;notes&gt;</text>"), std::string::npos) << ncx;
    EXPECT_NE(opf.find("<dc:description>Costs &amp; plans</dc:description>"), std::string::npos);
    EXPECT_NE(opf.find("<dc:contributor opf:role=\"bkp\">A&amp;B</dc:contributor>"), std::string::npos);
    EXPECT_NE(opf.find("<dc:creator opf:role=\"aut\">Ann Author/Sales/Acme</dc:creator>"), std::string::npos);
    EXPECT_NE(opf.find("opf:scheme=\"uuid\">" + id + "</dc:identifier>"), std::string::npos);
    EXPECT_NE(ncx.find("<meta content=\"" + id + "\" name=\"dtb:uid\"/>"), std::string::npos);
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id.substr(0, 8) + id.substr(9, 4), unid.substr(0, 12));

    // The doclink's icon, the images and the attached file's icon.
    const std::string text = zvtest::ReadZipEntry(book, page);
    EXPECT_NE(text.find("../icons/doclink.gif"), std::string::npos);
    EXPECT_NE(opf.find("<item href=\"icons/doclink.gif\" id=\"doclink\" media-type=\"image/gif\"/>"), std::string::npos);
    EXPECT_NE(opf.find("-Body") , std::string::npos);
    EXPECT_NE(opf.find(".jpg\" id=\"imgemb"), std::string::npos);
    EXPECT_NE(opf.find("media-type=\"image/png\""), std::string::npos);
    EXPECT_NE(opf.find("<item href=\"xhtml/" + unid + "/report.gif\""), std::string::npos);
    // Names in hrefs are percent-encoded (the entry holds the name itself, its blanks as
    // "_": a book's file names hold none).
    EXPECT_NE(opf.find("<item href=\"xhtml/" + unid + "/Bericht_f%C3%BCr_M%C3%A4rz.gif\""), std::string::npos) << opf;
    EXPECT_TRUE(zvtest::ReadZipEntry(book, "xhtml/" + unid + "/Bericht_f\u00fcr_M\u00e4rz.gif").size() > 0);
    EXPECT_EQ(zvtest::BookConsistency(book, "", "content.opf", {page}), "");

    zvtest::EpubCheck check({book});
    if (!check.ran()) {
        if (check.required()) FAIL() << check.why();
        GTEST_SKIP() << check.why();
    }
    EXPECT_EQ(check.Problems(book), "") << check.Report(book);
}

// Without Title, Subject and options: "Document 1", "en", no optional lines, no icons, the
// evaluation note 0, and the book in the temporary directory when no path is given.
TEST_F(ItemBook, DefaultsAndTheTemporaryDirectory) {
    Bind([](RecordBuilder &b) { b.PabDefinition(1).PabReference(1).Text("chapter"); });
    item->evaluation_note = note;
    item->ExportToEPub(nullptr, "", nullptr, 0, nullptr);
    const std::string book = std::string(temp_directory) + "export.epub";
    ASSERT_TRUE(Exists(book));
    EXPECT_EQ(item->evaluation_note, 0u);
    const std::string opf = zvtest::ReadZipEntry(book, "content.opf");
    const std::string ncx = zvtest::ReadZipEntry(book, "toc.ncx");
    EXPECT_NE(opf.find("<dc:title>Document 1</dc:title>"), std::string::npos);
    EXPECT_NE(ncx.find("<text>Document 1</text>"), std::string::npos);
    EXPECT_NE(opf.find("<dc:language>en</dc:language>"), std::string::npos);
    EXPECT_EQ(opf.find("dc:description"), std::string::npos);
    EXPECT_EQ(opf.find("dc:contributor"), std::string::npos);
    for (const zvtest::ZipListing &e : zvtest::ListZip(book)) EXPECT_NE(e.name.rfind("icons/", 0), 0u) << e.name;
    std::remove(book.c_str());

    // An empty path does the same; options replace the title and the language.
    item->ExportToEPub("", "", "dc:title='Mine' dc:language=de", 0, nullptr);
    const std::string again = zvtest::ReadZipEntry(book, "content.opf");
    EXPECT_NE(again.find("<dc:title>Mine</dc:title>"), std::string::npos);
    EXPECT_NE(again.find("<dc:language>de</dc:language>"), std::string::npos);
    std::remove(book.c_str());
}

// "EvalHandle=" names the evaluation note when it is an open note, and the page takes its
// title from it; a number that is no open note counts as absent.
TEST_F(ItemBook, EvalHandleMustNameAnOpenNote) {
    Bind([](RecordBuilder &b) { b.PabDefinition(1).PabReference(1).Text("chapter"); });
    NOTEHANDLE other = 0;
    ASSERT_EQ(NSFNoteCreate(db, &other), NOERROR);
    ASSERT_EQ(NSFItemSetText(other, "Subject", "From the other note", 19), NOERROR);
    const std::string book = Export("EvalHandle=" + std::to_string(other));
    EXPECT_EQ(item->evaluation_note, other);
    const std::string page = zvtest::ReadZipEntry(book, "xhtml/" + Unid() + ".html");
    EXPECT_NE(page.find("<title>From the other note</title>"), std::string::npos) << page;
    NSFNoteClose(other);

    Export("EvalHandle=" + std::to_string(other));
    EXPECT_EQ(item->evaluation_note, 0u);
}

// No records: 263 and 20014, no file. No work buffer: the platform's status and 20014, no
// file. A book that cannot be saved: 257 and 20014, no file.
TEST_F(ItemBook, FailuresLeaveNoFile) {
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    item = new TavixRTItem(session.get());
    item->ConnectBackend(note, "Body", 1);
    ASSERT_TRUE(item->IsConnected);
    NSFItemDelete(note, "Body", 4);  // the item's value is gone behind its back
    item->ReleaseBodies(false);
    const std::string book = Export();
    EXPECT_EQ(item->last_status, 263);
    EXPECT_EQ(item->last_error, 20014);
    EXPECT_FALSE(Exists(book));

    delete item;
    item = nullptr;
    Bind([](RecordBuilder &b) { b.PabDefinition(1).PabReference(1).Text("chapter"); });
    ASSERT_TRUE(PrepareItemRecords(item));
    ZVPTestFailAllocation(1);  // the work buffer
    const std::string unbuffered = Export("", "unbuffered.epub");
    EXPECT_EQ(ZVPTestPendingAllocationFailure(), 0u);
    ZVPTestFailAllocation(0);
    EXPECT_EQ(item->last_status, ERR_MEMORY);
    EXPECT_EQ(item->last_error, 20014);
    EXPECT_FALSE(Exists(unbuffered));

    // A book that cannot be saved names why.
    const std::string nowhere = Export("", "missing-folder/book.epub");
    EXPECT_EQ(item->last_status, OSStatusFromErrno(ENOENT));
    EXPECT_EQ(item->last_error, 20014);
    EXPECT_FALSE(Exists(nowhere));
}

// A book whose save is cut at any byte, as a full disk or as a kill, leaves the user's
// earlier file of its name as it was (a full disk: the system's cause of the failed write in
// last_status); the next export clears what a kill left and writes the book.
TEST_F(ItemBook, ABookCutAtAnyByteLeavesTheEarlierFile) {
    Bind([](RecordBuilder &b) { b.PabDefinition(1).PabReference(1).Text("chapter").Paragraph(); });
    const std::string folder = env.path("books"), path = folder + "/book.epub";
    std::filesystem::create_directories(folder);
    auto exported = [&] {
        item->last_error = item->last_status = 0;
        item->ExportToEPub(path.c_str(), "", "", 0, nullptr);
        return long(item->last_status);
    };
    ASSERT_EQ(exported(), 0);
    zvtest::ForEachCut(zvtest::ReadFile(path).size(), [&](const zvtest::Cut &cut) {
        zvtest::WriteFile(path, "the user's");
        zvtest::RunCut(cut, exported, OSStatusFromErrno(EFBIG));
        EXPECT_EQ(zvtest::VisibleContents(folder), (std::map<std::string, std::string>{{"book.epub", "the user's"}}));
        // Only a killed writer with a named temporary leaves anything.
        EXPECT_EQ(zvtest::HasLeftovers(folder), cut.killed && cut.named);
        EXPECT_EQ(exported(), 0);
        EXPECT_FALSE(zvtest::HasLeftovers(folder));
        // A book again: its first entry, after the local header's 30 bytes, the stored "mimetype".
        EXPECT_EQ(zvtest::ReadFile(path).substr(30, 28), "mimetypeapplication/epub+zip");
    });
}

// Image resources take their entry names with blanks as "_" (a book's file names hold
// none); of two resources whose names then agree, the one met second is numbered, so that
// each picture is an entry of its own that its <img> names; a name that differs only in case
// finds the same resource, and its entry; a table cell's background names the entry of its
// picture too. epubcheck takes the book.
TEST_F(ItemBook, ImageResourceNamesHoldNoBlanks) {
    zvtest::Bytes red = zvtest::TinyGif();
    red[14] = red[15] = 0x00;  // the first colour red in place of white
    zvtest::AddImageResource(session.get(), db, "logo 2.gif");
    zvtest::AddImageResource(session.get(), db, "logo_2.gif", red);
    Bind([](RecordBuilder &b) {
        b.PabDefinition(1).PabReference(1).SharedImage("logo 2.gif").Text(" ").SharedImage("logo_2.gif").Text(" ");
        b.SharedImage("LOGO_2.GIF").Paragraph();
        // A table cell with the second picture as its background.
        const std::string background = "logo_2.gif";
        CDRESOURCE r{};
        r.Type = CDRESOURCE_TYPE_NAMEDELEMENT;
        r.ResourceClass = CDRESOURCE_CLASS_SHAREDIMAGE;
        r.Length1 = static_cast<WORD>(background.size());
        b.TableBegin(0).TableCell(0, 0, 0, 1440).Add(SIG_CD_BACKGROUNDRESOURCE, r, std::string(8, '\0') + background);
        b.PabReference(1).Text("cell").TableEnd();
    });
    const std::string book = Export();
    std::vector<std::string> resources;
    for (const zvtest::ZipListing &e : zvtest::ListZip(book)) {
        EXPECT_EQ(e.name.find(' '), std::string::npos) << e.name;
        if (e.name.starts_with("imageres/")) resources.push_back(e.name);
    }
    EXPECT_EQ(resources, (std::vector<std::string>{"imageres/logo_2.gif", "imageres/logo_2-2.gif"}));
    EXPECT_EQ(zvtest::ReadZipEntry(book, "imageres/logo_2.gif"), Text(zvtest::TinyGif()));
    EXPECT_EQ(zvtest::ReadZipEntry(book, "imageres/logo_2-2.gif"), Text(red));
    const std::string page = zvtest::ReadZipEntry(book, "xhtml/" + Unid() + ".html");
    std::vector<std::string> shown;
    for (size_t at = page.find("src=\"../imageres/"); at != std::string::npos; at = page.find("src=\"../imageres/", at + 1))
        shown.push_back(page.substr(at + 5, page.find('"', at + 5) - at - 5));
    EXPECT_EQ(shown, (std::vector<std::string>{"../imageres/logo_2.gif", "../imageres/logo_2-2.gif",
                                               "../imageres/logo_2-2.gif"}))
        << page;
    EXPECT_NE(page.find("background-image: url(../imageres/logo_2-2.gif);"), std::string::npos) << page;
    const std::string opf = zvtest::ReadZipEntry(book, "content.opf");
    for (const char *href : {"imageres/logo_2.gif", "imageres/logo_2-2.gif"})
        EXPECT_NE(opf.find(std::string("<item href=\"") + href + "\""), std::string::npos) << href << "\n" << opf;
    EXPECT_EQ(zvtest::BookConsistency(book, "", "content.opf", {"xhtml/" + Unid() + ".html"}), "");
    zvtest::EpubCheck check({book});
    if (!check.ran()) {
        if (check.required()) FAIL() << check.why();
        GTEST_SKIP() << check.why();
    }
    EXPECT_EQ(check.Problems(book), "") << check.Report(book);
}

// A picture of an item whose name holds a blank lies under an entry name without one, which
// its page names; a doclink to the note itself without an anchor leads to the page itself;
// epubcheck takes the book.
TEST_F(ItemBook, ABlankInTheItemsNameAndALinkToTheNoteItself) {
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    NOTELINK self{};
    DBREPLICAINFO replica{};
    NSFDbReplicaInfoGet(db, &replica);
    self.File = replica.ID;
    self.Note.File = oid.File;
    self.Note.Note = oid.Note;
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("picture ").Image(zvtest::TinyGif(), 4, 4).Paragraph();
    b.Text("to the top: ").Link(0, "this note").Paragraph();
    for (const zvtest::Bytes &value : b.Items())
        ASSERT_EQ(NSFItemAppend(note, 0, "Body Text", 9, TYPE_COMPOSITE, value.data() + 2,
                                static_cast<DWORD>(value.size() - 2)),
                  NOERROR);
    Append("$Links", TYPE_NOTELINK_LIST, zvtest::NoteLinkListValue({self}));
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    item = new TavixRTItem(session.get());
    ASSERT_EQ(item->ConnectBackend(note, "Body Text", 0), NOERROR);
    const std::string book = Export();
    std::string picture;
    for (const zvtest::ZipListing &e : zvtest::ListZip(book)) {
        EXPECT_EQ(e.name.find(' '), std::string::npos) << e.name;
        if (e.name.starts_with("images/")) picture = e.name;
    }
    ASSERT_FALSE(picture.empty());
    const std::string pageName = Unid() + ".html";
    const std::string page = zvtest::ReadZipEntry(book, "xhtml/" + pageName);
    EXPECT_NE(page.find("src=\"../" + picture + "\""), std::string::npos) << page;
    EXPECT_EQ(page.find("javascript:"), std::string::npos) << page;
    EXPECT_NE(page.find("href=\"" + pageName + "\""), std::string::npos) << page;
    EXPECT_EQ(zvtest::BookConsistency(book, "", "content.opf", {"xhtml/" + pageName}), "");
    zvtest::EpubCheck check({book});
    if (!check.ran()) {
        if (check.required()) FAIL() << check.why();
        GTEST_SKIP() << check.why();
    }
    EXPECT_EQ(check.Problems(book), "") << check.Report(book);
}

// The Base64 text of the n-th image goes to the "ActOnText" cache.
TEST_F(ItemBook, RetrieveImageForHTML) {
    const zvtest::Bytes png = FixtureImage("tiny.png");
    Bind([&](RecordBuilder &b) { b.PabDefinition(1).PabReference(1).Text("x").Image(png, 8, 8, CDIMAGETYPE_PNG); });
    struct Case {
        WORD number;
        int result;
    };
    for (const Case c : {Case{2, 0}, Case{0, 0}, Case{1, 1}}) {
        DWORD length = 99;
        EXPECT_EQ(item->RetrieveImageForHTML(c.number, &length), c.result) << c.number;
        const DWORD cached = session->LengthOfCachedStuff("ActOnText");
        EXPECT_EQ(length, c.result ? cached : 0u) << c.number;
        if (!c.result) {
            EXPECT_EQ(cached, 0u) << c.number;
            continue;
        }
        std::string text(cached, '\0');
        session->CopyFromCachedStuff(cached, "ActOnText", text.data());
        std::vector<BYTE> bytes(text.size());
        bytes.resize(B64ToBinaryL(text.c_str(), bytes.data(), static_cast<DWORD>(text.size())));
        EXPECT_EQ(Text(zvtest::Bytes(bytes.begin(), bytes.end())), Text(png));
    }
}

// Every body of the render corpus makes a book that epubcheck accepts, with every file
// its page refers to in the book and listed. Its page passes in an EPUB 3 package as well,
// as a collection's book holds it.
TEST_F(ItemBook, EveryCorpusBodyPassesEpubcheck) {
    std::vector<std::string> books, packages;
    for (const zvtest::RenderFixture &fixture : zvtest::RenderCorpus()) {
        SCOPED_TRACE(fixture.name);
        NewNote();
        ASSERT_EQ(NSFItemSetText(note, "Subject", fixture.name.c_str(), static_cast<WORD>(fixture.name.size())),
                  NOERROR);
        Bind(fixture);
        const std::string book = Export("", (zvtest::CorpusFileName(fixture.name) + ".epub").c_str());
        ASSERT_TRUE(Exists(book));
        const std::vector<zvtest::ZipListing> entries = zvtest::ListZip(book);
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries[0].name, "mimetype");
        EXPECT_EQ(entries[0].method, "Stored");
        EXPECT_EQ(zvtest::BookConsistency(book, "", "content.opf", {"xhtml/" + Unid() + ".html"}), "");
        books.push_back(book);
        packages.push_back(env.path(zvtest::CorpusFileName(fixture.name) + "-3.epub"));
    }
    std::vector<std::pair<std::string, std::string>> repacks;
    for (size_t i = 0; i < books.size(); ++i) repacks.emplace_back(books[i], packages[i]);
    ASSERT_TRUE(zvtest::RepackAsEpub3(repacks));
    std::vector<std::string> all = books;
    all.insert(all.end(), packages.begin(), packages.end());
    zvtest::EpubCheck check(all);
    if (!check.ran()) {
        if (check.required()) FAIL() << check.why();
        GTEST_SKIP() << check.why();
    }
    for (const std::string &book : all) EXPECT_EQ(check.Problems(book), "") << check.Report(book);
}
