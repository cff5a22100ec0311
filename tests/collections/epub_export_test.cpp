// The EPUB book of a collection: the file name check, what the options decide, the pages
// of the documents and their images, the package document, the navigation control file,
// the navigation document and the contents pages, read back from the archive.
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <set>

#include "support/file_size_limit.h"
#include "epub_fixture.h"
#include "fixtures/render/corpus.h"
#include "support/image_resources.h"
#include "support/python_script.h"
#include "toolkit/session/posted_texts.h"
#include "toolkit/output_files/whole_file.h"
#include "zvp/design.h"

namespace zvtest {

namespace {

// A valid 1 x 1 PNG.
const Bytes &OnePixelPng() {
    static const Bytes png = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00, 0x00,
        0x0c, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0xc9,
        0xfe, 0x92, 0xef, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    return png;
}

// "8-4-4-4-12" of 32 hexadecimal digits.
std::string Dashed(const std::string &hex) {
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

// The navPoint tags of a navigation control file in order: "O" for a start tag, "C" for an
// end tag.
std::string PointTags(const std::string &ncx) {
    std::string tags;
    for (const std::string &t : Found(ncx, "<(/?)navPoint")) tags += t.empty() ? "O" : "C";
    return tags;
}

std::vector<std::string> Only(const std::vector<std::string> &ids, const std::string &prefix) {
    std::vector<std::string> out;
    for (const std::string &id : ids)
        if (id.rfind(prefix, 0) == 0) out.push_back(id);
    return out;
}

}  // namespace

class EpubExport : public EpubTest {
protected:
    // The pages of a memo's two books.
    struct PageBooks {
        std::string item, collection;
    };
    // The two books of a memo (outside the collection) whose Body is the page imported from
    // the HTML file: the item's book "<name>-item.epub" and the book of a collection of that
    // memo alone "<name>.epub", added to books. Each export must succeed and list every
    // file of its book; the memo's page in each book is returned.
    PageBooks BooksOfPage(const std::string &name, const std::string &html, std::vector<std::string> &books) {
        PageBooks pages;
        const UNID unid = Memo(Fields{{"Subject", name}}, {[&](TavixRTItem &, TavixRTChunk *chunk) {
                                   EXPECT_EQ(chunk->AppendHTML("FILE", html.c_str(), ""), 0);
                               }},
                               false);
        NOTEHANDLE note = 0;
        EXPECT_EQ(NSFNoteOpenByUNID(db.h(), &unid, 0, &note), NOERROR);
        if (!note) return pages;
        {
            TavixRTItem item(&session);
            EXPECT_EQ(item.ConnectBackend(note, "Body", 0), NOERROR);
            books.push_back(Path(name + "-item.epub"));
            item.ExportToEPub(books.back().c_str(), "", "", 0, nullptr);
            EXPECT_EQ(item.last_error, 0);
            const std::string page = "xhtml/" + UnidText(unid) + ".html";
            EXPECT_EQ(BookConsistency(books.back(), "", "content.opf", {page}), "");
            pages.item = Entry(books.back(), page);
        }
        NSFNoteClose(note);
        TavixCollection one(&session);
        EXPECT_EQ(one.AddDoc("", "export.nsf", UnidText(unid).c_str()), 1u);
        books.push_back(Path(name + ".epub"));
        one.ExportToEPub(books.back().c_str(), "", "", 0, nullptr, nullptr, nullptr);
        EXPECT_EQ(one.LastStatus, 0);
        EXPECT_EQ(Consistency(books.back()), "");
        pages.collection = Entry(books.back(), PageOf(unid));
        return pages;
    }
    // epubcheck finds no error and no warning in any of the books; skipped where it is
    // missing, unless it is required there.
    static void ExpectCheckerTakes(const std::vector<std::string> &books) {
        EpubCheck check(books);
        if (!check.ran()) {
            if (check.required()) FAIL() << check.why();
            GTEST_SKIP() << check.why();
        }
        for (const std::string &b : books) EXPECT_EQ(check.Problems(b), "") << b << "\n" << check.Report(b);
    }
    // Titles the collection without sorting it, so that levels and links can be set on
    // the entries (the export then keeps their order).
    void Titled(const std::string &properties = "") {
        ASSERT_EQ(c.SortCollection(nullptr, nullptr, nullptr, ("Sort=No " + properties).c_str()), 0);
    }
    std::vector<tavix_collection *> Entries() {
        std::vector<tavix_collection *> out;
        for (tavix_collection *e = c.EntryHead; e; e = e->next) out.push_back(e);
        return out;
    }
    void Levels(const std::vector<WORD> &levels) {
        auto entries = Entries();
        ASSERT_EQ(entries.size(), levels.size());
        for (size_t i = 0; i < levels.size(); ++i) entries[i]->indent_level = levels[i];
    }
    static collection_annotation *Note(tavix_collection *e) { return static_cast<collection_annotation *>(e->data); }
    // A form whose layout shows the label before the Body.
    void LabelledForm(const char *name, const char *label) {
        const NOTEID id = db.Design(NOTE_CLASS_FORM, name, "");
        NOTEHANDLE form = 0;
        ASSERT_EQ(NSFNoteOpen(db.h(), id, 0, &form), NOERROR);
        RecordBuilder b;
        b.PabDefinition(1).PabReference(1).Text(label);
        b.Begin(SIG_CD_FIELD).Field("Body", TYPE_COMPOSITE).End(SIG_CD_FIELD).Paragraph();
        Put(form, "$Body", b);
        ASSERT_EQ(NSFNoteUpdate(form, 0), NOERROR);
        NSFNoteClose(form);
    }
    void Delete(const UNID &unid) {
        NOTEID id = 0;
        ASSERT_EQ(NSFDbGetNoteInfoByUNID(db.h(), &unid, &id, nullptr, nullptr, nullptr), NOERROR);
        ASSERT_EQ(NSFNoteDelete(db.h(), id, 0), NOERROR);
    }
};

TEST_F(EpubExport, FileNamesAreCheckedByTheirExtension) {
    Memo("One");
    struct Case {
        const char *file;
        bool refused;
    };
    for (const Case &k : {Case{"x.Json", true}, Case{"x.HTML", true}, Case{"a.epub", false}, Case{"a.txt", false},
                          Case{"noextension", false}}) {
        LogCapture log;
        c.LastStatus = c.LastToolkitStatus = 0;
        const std::string book = Export("", k.file);
        if (k.refused) {
            const std::string dot = std::strrchr(k.file, '.');
            EXPECT_TRUE(Logged(log, "ORVIN: Invalid extension '" + dot + "' for EPUB file. Should be '.epub'")) << k.file;
            EXPECT_EQ(c.LastStatus, 1028) << k.file;
            EXPECT_EQ(c.LastToolkitStatus, 20017) << k.file;
            EXPECT_FALSE(fs::exists(book)) << k.file;
        } else {
            EXPECT_EQ(c.LastStatus, 0) << k.file;
            ASSERT_FALSE(EntryNames(book).empty()) << k.file;
            EXPECT_EQ(EntryNames(book).front(), "mimetype");
        }
    }
    // No name: "export.epub" in the session's temporary directory.
    const std::string fallback = std::string(temp_directory) + "export.epub";
    std::remove(fallback.c_str());
    c.ExportToEPub(nullptr, "", "", 0, nullptr, nullptr, nullptr);
    EXPECT_TRUE(HasEntry(fallback, "EPUB/content.opf"));
    std::remove(fallback.c_str());
}

TEST_F(EpubExport, NothingIsWrittenWithoutEntriesOrAFirstDatabase) {
    TavixCollection empty(&session);
    empty.ExportToEPub(Path("empty.epub").c_str(), "", "", 0, nullptr, nullptr, nullptr);
    EXPECT_FALSE(fs::exists(Path("empty.epub")));
    EXPECT_EQ(empty.LastStatus, 0);

    // The first document's database is gone.
    UNID unid{};
    TavixCollection lost(&session);
    {
        FixtureDb gone{env, "gone.nsf"};
        gone.Doc(Fields{{"Subject", "lost"}}, &unid);
        ASSERT_EQ(lost.AddDoc("", "gone.nsf", UnidText(unid).c_str()), 1u);
        lost.CloseAllDatabases();
    }
    ASSERT_EQ(std::remove(env.path("gone.nsf").c_str()), 0);
    lost.ExportToEPub(Path("lost.epub").c_str(), "", "", 0, nullptr, nullptr, nullptr);
    EXPECT_FALSE(fs::exists(Path("lost.epub")));
    EXPECT_EQ(lost.LastStatus, 0);
    EXPECT_EQ(lost.LastToolkitStatus, 0);
}

TEST_F(EpubExport, PackageFileThatCannotBeWrittenIsReportedAndLeftOut) {
    Memo("One");
    LogCapture log;
    const std::string book = Path("missing-folder/book.epub");
    c.ExportToEPub(book.c_str(), "", "", 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(c.LastStatus, ERR_SYSTEM + ENOENT);  // named by its cause
    EXPECT_TRUE(Logged(log, book + " (No such file or directory)")) << ::testing::PrintToString(log.lines);
    EXPECT_FALSE(fs::exists(book));
}

// The names in the folder of path.
std::set<std::string> NamesBeside(const std::string &path) {
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(fs::path(path).parent_path())) names.insert(e.path().filename());
    return names;
}

// Nothing but temporaries among the names of the folder of path that are not in before.
void OnlyTemporariesBeside(const std::string &path, const std::set<std::string> &before) {
    for (const std::string &name : NamesBeside(path)) {
        if (!before.count(name)) {
            EXPECT_TRUE(zvfiles::IsTemporaryName(name)) << name;
        }
    }
}

// A book export killed after its first n bytes (the file size limit ends the writer there)
// leaves the book of the export before it as it was, byte for byte, and no cut book under
// its name; the next export clears any temporary the kill left (where the file system makes
// no unnamed files, a kill leaves one).
TEST_F(EpubExport, AKilledExportLeavesTheEarlierBookWhole) {
    for (int i = 0; i < 6; ++i) Memo("Memo " + std::to_string(i));
    const std::string book = Export();
    ASSERT_EQ(c.LastStatus, 0);
    std::string earlier = ReadFile(book);
    const std::set<std::string> names = NamesBeside(book);
    struct NamedTemporaries {
        explicit NamedTemporaries(bool named) { zvfiles::testing::RefuseUnnamedTemporaries(named); }
        ~NamedTemporaries() { zvfiles::testing::RefuseUnnamedTemporaries(false); }
    };
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporaries" : "unnamed temporaries");
        NamedTemporaries temporaries(named);
        for (rlim_t bytes : {rlim_t{1}, rlim_t{100}, rlim_t{4000}, rlim_t{earlier.size() - 10}}) {
            SCOPED_TRACE(bytes);
            const pid_t child = zvtest::ForkWithFileSizeLimit(bytes, true);
            ASSERT_GE(child, 0);
            if (child == 0) {
                c.ExportToEPub(book.c_str(), "", "", 0, nullptr, nullptr, nullptr);
                _exit(0);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
            EXPECT_TRUE(ReadFile(book) == earlier) << "the earlier book was changed";
            OnlyTemporariesBeside(book, names);
        }
        if (named) {
            EXPECT_NE(NamesBeside(book), names);
        }
        c.LastStatus = 0;
        EXPECT_EQ(Consistency(Export()), "");
        EXPECT_EQ(c.LastStatus, 0);
        EXPECT_EQ(NamesBeside(book), names);
        // The book now there is the earlier one of the next round (its date may differ by
        // the second it was written in).
        earlier = ReadFile(book);
    }
}

// A collection none of whose documents can be rendered (their form is in no database, the
// document is gone) gives no book, which would have nothing to list, and says so; without
// the form the documents there make a book.
TEST_F(EpubExport, NoBookWhenNoDocumentCanBeRendered) {
    Memo(Fields{{"Subject", "one"}, {"Form", "Gone"}});
    Delete(Memo(Fields{{"Subject", "deleted"}}));
    Memo(Fields{{"Subject", "two"}, {"Form", "Gone"}});
    LogCapture log;
    const std::string book = Path("book.epub");
    c.ExportToEPub(book.c_str(), "", "", 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(c.LastStatus, 546);
    EXPECT_TRUE(Logged(log, "No document of the collection could be rendered to the EPUB file " + book))
        << ::testing::PrintToString(log.lines);
    EXPECT_FALSE(fs::exists(book));

    c.LastStatus = 0;
    EXPECT_EQ(Consistency(Export("RenderWithForm=No", "plain.epub")), "");
    EXPECT_EQ(c.LastStatus, 0);
}

TEST_F(EpubExport, OptionsAreTheCallersAndMessagesAreRestored) {
    Memo("One");
    char options[] = "TitlePage='Book'";
    const std::string before = options;
    GlobalSuppressMessages = 0;
    c.ExportToEPub(Path("book.epub").c_str(), "", options, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(std::string(options), before);
    EXPECT_EQ(GlobalSuppressMessages, 0);
    EXPECT_TRUE(HasEntry(Path("book.epub"), "EPUB/xhtml/titlepage.xhtml"));
}

TEST_F(EpubExport, IncludeTocDecidesTheContentsButTheNavigationStays) {
    for (int i = 0; i < 4; ++i) Memo("Memo " + std::to_string(i));
    struct Case {
        const char *options;
        bool toc;
    };
    for (const Case &k : {Case{"IncludeTOC=0", true}, Case{"IncludeTOC=''", true}, Case{"IncludeTOC=No", false},
                          Case{"IncludeTOC=5", false}, Case{"IncludeTOC=4", true}}) {
        const std::string book = Export(k.options);
        const std::string opf = Opf(book), ncx = Ncx(book);
        const auto spine = Spine(opf);
        EXPECT_EQ(std::count(spine.begin(), spine.end(), "html_toc"), k.toc ? 1 : 0) << k.options;
        EXPECT_EQ(Count(ncx, "xhtml/nav.xhtml"), k.toc ? 1u : 0u) << k.options;
        // The navigation document is always in the book, listed as such and named by the guide.
        EXPECT_TRUE(HasEntry(book, "EPUB/xhtml/nav.xhtml")) << k.options;
        EXPECT_EQ(Count(opf, "href=\"xhtml/nav.xhtml\" id=\"html_toc\" media-type=\"application/xhtml+xml\" "
                             "properties=\"nav\""),
                  1u)
            << k.options;
        EXPECT_NE(opf.find("<reference href=\"xhtml/nav.xhtml\" type=\"toc\""), std::string::npos) << k.options;
    }
}

TEST_F(EpubExport, IdentifierIsTheLastRenderedDocumentsUnid) {
    const UNID one = Memo("One");
    std::string book = Export();
    EXPECT_NE(Opf(book).find("<dc:identifier id=\"uuid_id\">" + Dashed(UnidText(one)) + "</dc:identifier>"),
              std::string::npos);
    EXPECT_NE(Ncx(book).find("<meta content=\"" + Dashed(UnidText(one)) + "\" name=\"dtb:uid\"/>"), std::string::npos);
}

TEST_F(EpubExport, EmbeddedPicturesAreWrittenAndListedByTheirKind) {
    const UNID unid = RecordMemo("Pictures", [](RecordBuilder &b) {
        b.PabDefinition(1).PabReference(1).Text("png:").Image(OnePixelPng(), 1, 1, CDIMAGETYPE_PNG);
    });
    const std::string book = Export();
    std::vector<std::string> images;
    for (const std::string &n : EntryNames(book))
        if (n.rfind("EPUB/images/", 0) == 0) images.push_back(n);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_TRUE(std::regex_match(images[0], std::regex("EPUB/images/" + UnidText(unid) + "-Body[0-9]+_[0-9a-f]+\\.png")))
        << images[0];
    const std::string href = images[0].substr(5);
    EXPECT_NE(Opf(book).find("<item href=\"" + href + "\" id=\"imgemb1\" media-type=\"image/png\"/>"), std::string::npos)
        << Opf(book);
    EXPECT_NE(Entry(book, PageOf(unid)).find("../" + href), std::string::npos);
}

TEST_F(EpubExport, RenderWithFormChoosesTheItemOrTheForm) {
    LabelledForm("Memo-EPUB", "Book form: ");
    NOTEHANDLE note = 0;
    ASSERT_EQ(NSFNoteCreate(db.h(), &note), NOERROR);
    NSFItemSetText(note, "Form", "Memo", 4);
    NSFItemSetText(note, "Subject", "Both", 4);
    for (const char *name : {"Body", "BodyEpub"}) {
        TavixRTItem item(&session);
        ASSERT_EQ(item.CreateBackend(note, name, 1), NOERROR);
        const std::string text = std::string("text of ") + name;
        item.default_chunk->AppendText(text.data(), static_cast<WORD>(text.size()), nullptr);
        ASSERT_EQ(item.Save(), NOERROR);
    }
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    NSFNoteClose(note);
    const UNID both{oid.File, oid.Note};
    ASSERT_EQ(c.AddDoc("", "export.nsf", UnidText(both).c_str()), 1u);
    const UNID plain = Memo("Plain");

    struct Case {
        const char *options;
        const char *shows;
        const char *hides;
    };
    for (const Case &k : {Case{"RenderWithForm=No", "text of BodyEpub", "Book form"},
                          Case{"RenderWithForm=Yes", "Book form:", "Subject:"},
                          Case{"RenderWithForm=Exact", "Subject:", "Book form"}}) {
        const std::string page = Entry(Export(k.options), PageOf(both));
        EXPECT_NE(page.find(k.shows), std::string::npos) << k.options << "\n" << page;
        EXPECT_EQ(page.find(k.hides), std::string::npos) << k.options << "\n" << page;
    }
    // Without "BodyEpub": "Body".
    const std::string page = Entry(Export("RenderWithForm=No"), PageOf(plain));
    EXPECT_NE(page.find("About Plain"), std::string::npos) << page;
    EXPECT_EQ(page.find("bgcolor"), std::string::npos) << page;
}

TEST_F(EpubExport, EachPageHasItsOwnFormsColour) {
    // Tab tables, whose header cells take the page's colour.
    ColourForm(db.h(), MemoForm("Coloured"), 0xe0, 0xf1, 0xff);
    auto tabs = [](TavixRTItem &item, TavixRTChunk *) {
        RecordBuilder b;
        b.PabDefinition(1).PreTableBegin(2, 1, 4).TableBegin(0);
        for (int r = 0; r < 2; ++r) b.TableCell(BYTE(r), 0, 0, 4320).TableLabel("Tab").PabReference(1).Text("row");
        b.TableEnd();
        NSFItemDelete(item.Handle, "Body", 4);
        Put(item.Handle, "Body", b);
        item.ReconnectBackendInternal();
    };
    const UNID coloured = Memo(Fields{{"Subject", "Coloured"}, {"Form", "Coloured"}}, {tabs});
    const UNID white = Memo(Fields{{"Subject", "White"}}, {tabs});
    for (const char *options : {"RenderWithForm=Exact", "RenderWithForm=Yes"}) {
        const std::string book = Export(options);
        const std::string first = Entry(book, PageOf(coloured)), second = Entry(book, PageOf(white));
        EXPECT_NE(first.find("background:#e0f1ff;"), std::string::npos) << options << first;
        EXPECT_EQ(second.find("e0f1ff"), std::string::npos) << options << second;
        EXPECT_NE(second.find("background:rgb(255,255,255);"), std::string::npos) << options << second;
    }
}

TEST_F(EpubExport, ProgressIsPostedAtTheInterval) {
    for (int i = 0; i < 25; ++i) Memo("Memo " + std::to_string(i));
    PostCapture posted;
    Export("ReportInterval=10 IncludeTOC=No");
    std::vector<std::string> progress;
    for (const std::string &t : posted.texts)
        if (t.find("rendered to EPUB") != std::string::npos) progress.push_back(t);
    EXPECT_EQ(progress, (std::vector<std::string>{"10 of 25 rendered to EPUB", "20 of 25 rendered to EPUB",
                                                  "25 of 25 rendered to EPUB"}));
}

TEST_F(EpubExport, FrontAndEndPagesAndLinkIcons) {
    const UNID target = Memo("Target");
    Memo(Fields{{"Subject", "Linking"}}, {Paragraph("see"), LinkTo(target, "the target")});
    TavixRTItem loose(&session);  // not connected
    std::string book = Export("", "loose.epub", &loose, nullptr);
    EXPECT_FALSE(HasEntry(book, "EPUB/xhtml/FrontPages.xhtml"));
    std::string opf = Opf(book);
    EXPECT_EQ(opf.find("frontpages"), std::string::npos);
    EXPECT_EQ(opf.find("FrontPages"), std::string::npos);
    for (const char *icon : {"doclink", "viewlink", "dblink", "anchorlink"}) {
        EXPECT_TRUE(HasEntry(book, std::string("EPUB/icons/") + icon + ".gif")) << icon;
        EXPECT_NE(opf.find(std::string("<item href=\"icons/") + icon + ".gif\" id=\"" + icon + "\""), std::string::npos)
            << icon;
    }

    // Connected front and end pages.
    NOTEHANDLE note = 0;
    ASSERT_EQ(NSFNoteCreate(db.h(), &note), NOERROR);
    TavixRTItem front(&session), end(&session);
    ASSERT_EQ(front.CreateBackend(note, "Front", 1), NOERROR);
    front.default_chunk->AppendText("Before all", 10, nullptr);
    ASSERT_EQ(end.CreateBackend(note, "End", 1), NOERROR);
    end.default_chunk->AppendText("After all", 9, nullptr);
    book = Export("", "pages.epub", &front, &end);
    opf = Opf(book);
    EXPECT_NE(Entry(book, "EPUB/xhtml/FrontPages.xhtml").find("Before all"), std::string::npos);
    EXPECT_NE(Entry(book, "EPUB/xhtml/EndPages.xhtml").find("After all"), std::string::npos);
    const auto spine = Spine(opf);
    ASSERT_FALSE(spine.empty());
    EXPECT_EQ(spine.back(), "endpages");
    EXPECT_NE(std::find(spine.begin(), spine.end(), "frontpages"), spine.end());
    EXPECT_EQ(Consistency(book), "");
    NSFNoteClose(note);
}

TEST_F(EpubExport, TocPositionPlacesTheNavigationOnce) {
    for (int i = 0; i < 5; ++i) Memo("Memo " + std::to_string(i));
    using V = std::vector<std::string>;
    struct Case {
        const char *options;
        V order;
    };
    for (const Case &k : {Case{"TOCPositionAfter=2", V{"html1", "html2", "html_toc", "html3", "html4", "html5"}},
                          Case{"TOCPositionAfter=5", V{"html1", "html2", "html3", "html4", "html5", "html_toc"}},
                          Case{"TOCPositionAfter=9", V{"html1", "html2", "html3", "html4", "html5", "html_toc"}},
                          Case{"", V{"html_toc", "html1", "html2", "html3", "html4", "html5"}}}) {
        const std::string opf = Opf(Export(k.options));
        EXPECT_EQ(Only(ItemIds(opf), "html"), k.order) << k.options;
        EXPECT_EQ(Only(Spine(opf), "html"), k.order) << k.options;
    }
}

TEST_F(EpubExport, TitlesOfTheBook) {
    Memo("R&D notes");
    std::string book = Export();
    EXPECT_NE(Opf(book).find("<dc:title>R&amp;D notes</dc:title>"), std::string::npos) << Opf(book);
    EXPECT_NE(Ncx(book).find("<text>R&amp;D notes</text>"), std::string::npos);

    Memo("Two");
    Memo("Three");
    book = Export("", "three.epub");
    EXPECT_NE(Opf(book).find("<dc:title>EPub File: " + book + "</dc:title>"), std::string::npos) << Opf(book);
    EXPECT_NE(Ncx(book).find("<docTitle>\r\n    <text>Untitled collection</text>"), std::string::npos) << Ncx(book);

    book = Export("dc:title='Tom & Jerry' TOCTitle='A & \"B\"'", "named.epub");
    EXPECT_NE(Opf(book).find("<dc:title>Tom &amp; Jerry</dc:title>"), std::string::npos);
    EXPECT_NE(Ncx(book).find("<text>A &amp; &quot;B&quot;</text>"), std::string::npos) << Ncx(book);
    EXPECT_NE(Nav(book).find("<h1>A &amp; &quot;B&quot;</h1>"), std::string::npos) << Nav(book);
    // The flat plain navigation always has its heading.
    EXPECT_NE(Nav(Export("", "plain.epub")).find("<h1>Table of Contents</h1>"), std::string::npos);
}

TEST_F(EpubExport, DocumentsWithoutAPageAreListedNowhereAndEachPageOnce) {
    const UNID target = Memo("Target");
    const UNID gone = Memo("Gone");
    const UNID linking = Memo(Fields{{"Subject", "Linking"}}, {LinkTo(target, "to the target")});
    Delete(gone);
    // The target a second time, as a linked document.
    NOTEID id = 0;
    ASSERT_EQ(NSFDbGetNoteInfoByUNID(db.h(), &linking, &id, nullptr, nullptr, nullptr), NOERROR);
    NOTELINK link{};
    DBREPLICAINFO info{};
    NSFDbReplicaInfoGet(db.h(), &info);
    link.File = info.ID;
    link.Note = target;
    SetLinks(db.h(), id, {link});
    c.MaxDocs = 10;
    c.AddLinked("");
    size_t targets = 0;
    for (const tavix_collection *e : Entries()) targets += SameUnid(e->link.Note, target);
    ASSERT_EQ(targets, 2u);

    const std::string book = Export();
    const std::string opf = Opf(book), ncx = Ncx(book);
    EXPECT_EQ(Count(opf, UnidText(target)), 1u) << opf;
    EXPECT_EQ(Count(opf, UnidText(gone)), 0u);
    EXPECT_EQ(Count(ncx, UnidText(gone)), 0u);
    EXPECT_EQ(Count(Nav(book), UnidText(gone)), 0u);
    EXPECT_EQ(Only(Spine(opf), "html").size(), 3u);  // the navigation and two pages
    EXPECT_EQ(Consistency(book), "");
}

TEST_F(EpubExport, ImageResourcesLieInTheirDatabasesFolder) {
    AddImageResource(&session, db.h(), "logo.png", OnePixelPng(), 1, 1);
    AddImageResource(&session, db.h(), "chart");
    const UNID unid = RecordMemo("Resources", [](RecordBuilder &b) {
        b.PabDefinition(1).PabReference(1).Text("a").SharedImage("logo.png").Text("b").SharedImage("chart");
    });
    const std::string book = Export();
    const std::string opf = Opf(book), page = Entry(book, PageOf(unid));
    EXPECT_TRUE(HasEntry(book, "EPUB/imageres/db1/logo.png"));
    EXPECT_TRUE(HasEntry(book, "EPUB/imageres/db1/chart.gif"));
    EXPECT_TRUE(std::regex_search(opf, std::regex("<item href=\"imageres/db1/logo.png\" id=\"imgres[0-9]+\" "
                                                  "media-type=\"image/png\"/>")))
        << opf;
    EXPECT_TRUE(std::regex_search(opf, std::regex("<item href=\"imageres/db1/chart.gif\" id=\"imgres[0-9]+\" "
                                                  "media-type=\"image/gif\"/>")))
        << opf;
    EXPECT_NE(page.find("../imageres/db1/logo.png"), std::string::npos) << page;
    EXPECT_NE(page.find("../imageres/db1/chart.gif"), std::string::npos) << page;
    EXPECT_EQ(Consistency(book), "");
}

// Two image resources whose entry names would agree once blanks are "_" are two entries:
// the one the pages name first takes the plain name and the other is numbered, every page
// (whatever order it names them in) refers to each under its own entry, and a name that
// differs only in case finds the same resource. epubcheck takes the book.
TEST_F(EpubExport, ImageResourcesWhoseNamesAgreeAreEntriesOfTheirOwn) {
    Bytes red = TinyGif();
    red[14] = red[15] = 0x00;  // the first colour red in place of white
    AddImageResource(&session, db.h(), "logo 2.gif");
    AddImageResource(&session, db.h(), "logo_2.gif", red);
    const UNID first = RecordMemo("First", [](RecordBuilder &b) {
        b.PabDefinition(1).PabReference(1).Text("a").SharedImage("logo 2.gif").Text("b").SharedImage("logo_2.gif");
    });
    const UNID second = RecordMemo("Second", [](RecordBuilder &b) {
        b.PabDefinition(1).PabReference(1).Text("a").SharedImage("LOGO_2.GIF").Text("b").SharedImage("logo 2.gif");
    });
    const std::string book = Export();
    EXPECT_EQ(Entry(book, "EPUB/imageres/db1/logo_2.gif"), std::string(TinyGif().begin(), TinyGif().end()));
    EXPECT_EQ(Entry(book, "EPUB/imageres/db1/logo_2-2.gif"), std::string(red.begin(), red.end()));
    for (const std::string &name : EntryNames(book)) EXPECT_EQ(name.find(' '), std::string::npos) << name;
    EXPECT_EQ(Found(Entry(book, PageOf(first)), "<img src=\"(\\.\\./imageres/[^\"]*)\""),
              (std::vector<std::string>{"../imageres/db1/logo_2.gif", "../imageres/db1/logo_2-2.gif"}));
    EXPECT_EQ(Found(Entry(book, PageOf(second)), "<img src=\"(\\.\\./imageres/[^\"]*)\""),
              (std::vector<std::string>{"../imageres/db1/logo_2-2.gif", "../imageres/db1/logo_2.gif"}));
    const std::string opf = Opf(book);
    for (const char *href : {"imageres/db1/logo_2.gif", "imageres/db1/logo_2-2.gif"})
        EXPECT_EQ(Count(opf, std::string("<item href=\"") + href + "\""), 1u) << href << "\n" << opf;
    EXPECT_EQ(Consistency(book), "");
    ExpectCheckerTakes({book});
}

TEST_F(EpubExport, CategoriesInTheContentsPagesAndTheControlFile) {
    Memo(Fields{{"Subject", "first"}, {"Cat1", "Sales"}});
    Memo(Fields{{"Subject", "second"}, {"Cat1", "none"}, {"Cat2", "2024"}});
    Titled("Category1=Cat1 Category2=Cat2");
    ASSERT_TRUE(c.CategoryHead && c.CategoryHead->next);
    c.CategoryHead->next->category1[0] = '\0';  // a category of its second text alone
    const std::string book = Export();
    const std::string ncx = Ncx(book);
    // Each category's points share its page and its play order.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(ncx, m, std::regex("<navPoint id=\"olsx-\\d+\" playOrder=\"(\\d+)\">\\s*<navLabel>\\s*"
                                                     "<text>n/a</text>\\s*</navLabel>\\s*<content src=\"(xhtml/toc\\d"
                                                     "\\.xhtml)\"/>\\s*<navPoint id=\"olsx-\\d+\" playOrder=\"(\\d+)\">"
                                                     "\\s*<navLabel>\\s*<text>2024</text>\\s*</navLabel>\\s*<content "
                                                     "src=\"(xhtml/toc\\d\\.xhtml)\"/>\\s*</navPoint>\\s*</navPoint>")))
        << ncx;
    EXPECT_EQ(m[1], m[3]);
    EXPECT_EQ(m[2], m[4]);
    EXPECT_NE(ncx.find("<text>Sales</text>"), std::string::npos);
    // Play orders count the targets, without gaps.
    std::vector<int> orders;
    for (const std::string &o : Found(ncx, "playOrder=\"(\\d+)\"")) orders.push_back(std::stoi(o));
    orders.erase(std::unique(orders.begin(), orders.end()), orders.end());
    for (size_t i = 0; i < orders.size(); ++i) EXPECT_EQ(orders[i], static_cast<int>(i + 1)) << ncx;

    std::string headings;
    for (int n : {1, 2}) headings += Entry(book, "EPUB/xhtml/toc" + std::to_string(n) + ".xhtml");
    EXPECT_NE(headings.find("<h2>Contents - Sales</h2>"), std::string::npos) << headings;
    EXPECT_NE(headings.find("<h2>Contents - [n/a] / 2024</h2>"), std::string::npos) << headings;
    // The plain categorised navigation lists the pages, without a heading of its own.
    const std::string nav = Nav(book);
    EXPECT_EQ(nav.find("<h1>"), std::string::npos) << nav;
    EXPECT_EQ(Found(nav, "<li[^>]*><a href=\"(toc\\d\\.xhtml)\">"), (std::vector<std::string>{"toc1.xhtml", "toc2.xhtml"}))
        << nav;
}

TEST_F(EpubExport, ControlFilePointsNestByLevel) {
    for (int i = 0; i < 4; ++i) Memo("Memo " + std::to_string(i));
    Titled();
    Levels({0, 1, 1, 0});
    std::string book = Export("Expand=2");
    // The contents point, then the first point around the two level-1 points.
    EXPECT_EQ(PointTags(Ncx(book)), "OC" "OOCOCC" "OC");
    const std::string nav = Nav(book);
    const std::string list = nav.substr(nav.find("<ol>"), nav.rfind("</ol>") + 5 - nav.find("<ol>"));
    std::string shape;
    for (const std::string &t : Found(list, "(<ol>|</ol>|<li>|</li>)")) shape += t;
    EXPECT_EQ(shape, "<ol><li><ol><li></li><li></li></ol></li><li></li></ol>") << nav;

    // The first level only by default; each item closed before the next.
    book = Export("", "default.epub");
    EXPECT_EQ(PointTags(Ncx(book)), "OC" "OC" "OC");
    EXPECT_EQ(Count(Nav(book), "<li>"), 2u);

    // A level two below the one before nests as one below it.
    Levels({0, 2, 2, 0});
    book = Export("Expand=3", "deep.epub");
    std::string deep;
    const std::string nav2 = Nav(book);
    for (const std::string &t : Found(nav2, "(<ol>|</ol>|<li>|</li>)")) deep += t;
    EXPECT_EQ(deep, "<ol><li><ol><li></li><li></li></ol></li><li></li></ol>") << nav2;

    // Linked entries of level 1 after entries of level 0 that are not: no point waits for
    // the other pass, and no point is pushed without one left open.
    Levels({0, 1, 0, 1});
    auto entries = Entries();
    Note(entries[1])->linked_from = entries[0];
    Note(entries[3])->linked_from = entries[0];
    book = Export("Expand=2", "linked.epub");
    EXPECT_EQ(PointTags(Ncx(book)), "OC" "OC" "OC" "OC" "OC") << Ncx(book);
    // Linked entries are not in the navigation document.
    EXPECT_EQ(Count(Nav(book), "<li>"), 2u);
}

TEST_F(EpubExport, DeepLevelsStayWellFormed) {
    for (int i = 0; i < 36; ++i) Memo("Memo " + std::to_string(i));
    Titled();
    std::vector<WORD> levels;
    for (WORD i = 0; i < 36; ++i) levels.push_back(i);
    Levels(levels);
    const std::string book = Export("Expand=40");
    const std::string ncx = Ncx(book), tags = PointTags(ncx);
    EXPECT_EQ(std::count(tags.begin(), tags.end(), 'O'), 37);
    EXPECT_EQ(std::count(tags.begin(), tags.end(), 'C'), 37);
    // Beyond the 32nd level the points keep its indentation.
    const std::string last = UnidText(Entries().back()->link.Note);
    const auto lines = LinesWith(ncx, last);
    ASSERT_EQ(lines.size(), 1u);
    const auto lines31 = LinesWith(ncx, UnidText(Entries()[31]->link.Note));
    ASSERT_EQ(lines31.size(), 1u);
    EXPECT_EQ(lines[0].find('<'), lines31[0].find('<'));
    const std::string nav = Nav(book);
    EXPECT_EQ(Count(nav, "<ol>"), Count(nav, "</ol>"));
    EXPECT_EQ(Count(nav, "<li>"), Count(nav, "</li>"));
}

TEST_F(EpubExport, EntryLabels) {
    auto entry = [this](const std::string &title, WORD level, bool linked) {
        const NOTELINK link{};
        auto *e = new tavix_collection(&c, &link, 1);  // the collection owns it
        auto *a = Note(e);
        std::snprintf(a->title, sizeof a->title, "%s", title.c_str());
        a->linked_from = linked ? e : nullptr;
        e->indent_level = level;
        return e;
    };
    const std::string title62(62, 't'), title54(54, 'u');
    const std::string nbsp = "&#160;&#160;&#160;";
    struct Case {
        std::string title;
        WORD level;
        bool linked;
        bool page;
        std::string label;
    };
    for (const Case &k : {
             Case{title62, 1, false, true, (nbsp + title62).substr(0, 70) + "&#8230;"},  // 80 characters
             Case{title54, 1, false, true, nbsp + title54},                             // exactly 72
             Case{"short", 2, false, true, nbsp + nbsp + "short"},
             Case{"short", 2, false, false, "short"},
             Case{"linked", 1, true, true, "Link: linked"},
             // The cut moves back to the start of a reference it would split.
             Case{std::string(50, 'v') + "&amp;&amp;", 1, false, true, nbsp + std::string(50, 'v') + "&#8230;"},
         }) {
        EXPECT_EQ(zvcollections::EntryLabel(entry(k.title, k.level, k.linked), k.page), k.label) << k.title;
    }
}

TEST_F(EpubExport, ThemedPagesSeparateEntriesUnlessTheNextIsDeeper) {
    for (int i = 0; i < 3; ++i) Memo(Fields{{"Subject", "Memo " + std::to_string(i)}, {"Cat1", "One"}});
    Titled("Category1=Cat1");
    Levels({0, 1, 0});
    const std::string book = Export("UseTheme=Blue");
    const std::string page = Entry(book, "EPUB/xhtml/toc1.xhtml");
    // Rows: entry, entry, separator, entry (none after the last).
    std::string rows;
    for (const std::string &r : Found(page, "(<a href=|'></td></tr>)")) rows += r == "<a href=" ? "E" : "S";
    EXPECT_EQ(rows, "EESE") << page;
    EXPECT_EQ(page.find("cellspacing"), std::string::npos);
    EXPECT_TRUE(HasEntry(book, "EPUB/icons/titlebarLeft.jpg"));
    EXPECT_TRUE(HasEntry(book, "EPUB/icons/GradientTitleBar.jpg"));
    EXPECT_NE(Nav(book).find("<nav epub:type=\"toc\""), std::string::npos);
}

// Every kind of book checked by epubcheck in one run of the checker.
// A book's attached files and their icons are entries of plain, unique names (blanks before
// and dots after a name dropped, a name of nothing but dots left out), found by hrefs that
// percent-encode them; rendered through the form, the document's files are in its book.
TEST_F(EpubExport, AttachedFilesHavePlainNamesAndEncodedHrefs) {
    const std::string file = env.path("content");
    WriteFile(file, "content");
    auto attach = [&](const std::vector<std::string> &names) {
        return [=](TavixRTItem &, TavixRTChunk *chunk) {
            for (const std::string &name : names) chunk->AppendFileAttachment(file.c_str(), name.c_str(), 0, nullptr);
            chunk->AppendNewLines(0, 1);
        };
    };
    const UNID first = Memo(Fields{{"Subject", "first"}}, {attach({"%2e%2e%2fencoded.txt", " lead.txt", "lead.txt", "."})});
    const UNID second = Memo(Fields{{"Subject", "second"}}, {attach({"%2e%2e%2fencoded.txt"})});
    for (const char *options : {"", "RenderWithForm=No AttachmentHandling=Link"}) {
        SCOPED_TRACE(options);
        const std::string book = Export(options);
        const std::string folder = "EPUB/xhtml/" + UnidText(first) + "/";
        for (const char *entry : {"%2e%2e%2fencoded.txt", "lead.txt", "lead-2.txt", "%2e%2e%2fencoded.gif", "lead.gif"})
            EXPECT_TRUE(HasEntry(book, folder + entry)) << entry;
        EXPECT_TRUE(HasEntry(book, "EPUB/xhtml/" + UnidText(second) + "/%2e%2e%2fencoded.txt"));
        for (const std::string &name : EntryNames(book)) EXPECT_NE(name.back(), '.') << name;
        EXPECT_EQ(Entry(book, folder + "lead-2.txt"), "content");
        const std::string opf = Opf(book);
        EXPECT_NE(opf.find("href=\"xhtml/" + UnidText(first) + "/%252e%252e%252fencoded.gif\""), std::string::npos)
            << opf;
        if (options[0]) {
            const std::string page = Entry(book, PageOf(first));
            EXPECT_NE(page.find("<img src=\"" + UnidText(first) + "/%252e%252e%252fencoded.gif\""), std::string::npos)
                << page;
        }
        EXPECT_EQ(Consistency(book), "");
    }
}

// Attached files whose names a book's entry may not hold are written under plain, unique
// names; the page's icon names exactly the icon entry written, which the manifest lists
// like the icon of a plain name, and epubcheck finds every reference.
TEST_F(EpubExport, RenamedAttachedFilesAreLinkedByTheirPage) {
    const std::string file = env.path("content");
    WriteFile(file, "content");
    const std::vector<std::string> names = {"tab\tand\rreturn.csv", "a?b#c.txt", "x:y.txt", "dot..dot.txt",
                                            "notes with blanks.txt", "page.html", "photo.png"};
    const UNID unid = Memo(Fields{{"Subject", "odd names"}}, {[&](TavixRTItem &, TavixRTChunk *chunk) {
                               for (const std::string &name : names)
                                   chunk->AppendFileAttachment(file.c_str(), name.c_str(), 0, nullptr);
                               chunk->AppendNewLines(0, 1);
                           }});
    const std::string folder = UnidText(unid) + "/";
    // A book's file names hold no blanks; the manifest lists each file under the type of its
    // extension, but none as a picture or page of the book.
    const std::vector<std::string> entries = {"tab_and_return.csv", "a_b_c.txt", "y.txt", "dot._dot.txt",
                                              "notes_with_blanks.txt", "page.html", "photo.png"};
    const std::vector<std::string> types = {"application/octet-stream", "text/plain", "text/plain", "text/plain",
                                            "text/plain", "text/html", "application/octet-stream"};
    const std::vector<std::string> icons = {"tab_and_return.gif", "a_b_c.gif", "y.gif", "dot._dot.gif",
                                            "notes_with_blanks.gif", "page.gif", "photo.gif"};
    std::vector<std::string> books;
    for (const char *options : {"AttachmentHandling=Link", "RenderWithForm=No AttachmentHandling=Link"}) {
        SCOPED_TRACE(options);
        books.push_back(Export(options, std::strstr(options, "Form=No") ? "plain.epub" : "form.epub"));
        const std::string &book = books.back();
        for (const std::string &entry : entries) EXPECT_EQ(Entry(book, "EPUB/xhtml/" + folder + entry), "content") << entry;
        const std::string page = Entry(book, PageOf(unid));
        std::vector<std::string> shown;
        for (const std::string &icon : icons) shown.push_back(folder + icon);
        EXPECT_EQ(Found(page, "<img src=\"([^\"]*)\""), shown) << page;
        const std::string opf = Opf(book);
        for (size_t i = 0; i < entries.size(); ++i)
            EXPECT_EQ(Found(opf, "<item href=\"xhtml/" + folder + entries[i] + "\" id=\"file[0-9]+\" media-type=\"([^\"]+)\""),
                      std::vector<std::string>{types[i]})
                << entries[i] << "\n" << opf;
        for (const std::string &icon : icons) {
            EXPECT_TRUE(HasEntry(book, "EPUB/xhtml/" + folder + icon)) << icon;
            EXPECT_NE(opf.find("href=\"xhtml/" + folder + icon + "\""), std::string::npos) << icon << "\n" << opf;
        }
        EXPECT_EQ(Consistency(book), "");
    }
    ExpectCheckerTakes(books);
}

// An empty attached file shown by a file hotspot is an entry of the book, of no bytes, beside
// its icon, and the book passes epubcheck.
TEST_F(EpubExport, AnEmptyAttachedFileIsInTheBook) {
    const std::string empty = env.path("empty");
    WriteFile(empty, "");
    const UNID unid = Memo(Fields{{"Subject", "empty file"}}, {[&](TavixRTItem &, TavixRTChunk *chunk) {
                               chunk->AppendFileAttachment(empty.c_str(), "empty.txt", 0, nullptr);
                               chunk->AppendNewLines(0, 1);
                           }});
    LogCapture log;
    const std::string book = Export("AttachmentHandling=Link");
    EXPECT_EQ(c.LastStatus, 0);
    EXPECT_FALSE(Logged(log, "Unable to add")) << ::testing::PrintToString(log.lines);
    const std::string folder = "EPUB/xhtml/" + UnidText(unid) + "/";
    EXPECT_TRUE(HasEntry(book, folder + "empty.txt"));
    EXPECT_EQ(Entry(book, folder + "empty.txt"), "");
    EXPECT_TRUE(HasEntry(book, folder + "empty.gif"));
    EXPECT_EQ(Consistency(book), "");
    ExpectCheckerTakes({book});
}

// A book the file system does not take whole fails the export as the other exports fail:
// "the disk is full" (or the system's text) in the log and as the status, whichever entry
// was being written, and the user's earlier book stays as it was.
TEST_F(EpubExport, ABookThatCannotBeWrittenFailsWithTheSystemsReason) {
    for (int i = 0; i < 3; ++i) Memo("Memo " + std::to_string(i));
    {
        LogCapture log;
        c.ExportToEPub("/dev/full", "", "", 0, nullptr, nullptr, nullptr);
        EXPECT_EQ(c.LastStatus, ERR_DISK_FULL);
        EXPECT_TRUE(Logged(log, "Unable to write the EPUB file /dev/full (the disk is full)"))
            << ::testing::PrintToString(log.lines);
    }
    c.LastStatus = 0;
    const size_t whole = fs::file_size(Export("", "whole.epub"));
    ASSERT_EQ(c.LastStatus, 0);
    const std::string book = Path("book.epub");
    WriteFile(book, "the user's");
    for (rlim_t limit : {rlim_t{10}, rlim_t{whole / 2}, rlim_t{whole - 10}}) {
        SCOPED_TRACE(limit);
        const pid_t child = zvtest::ForkWithFileSizeLimit(limit, false);
        ASSERT_GE(child, 0);
        if (child == 0) {
            LogCapture log;
            c.LastStatus = 0;
            c.ExportToEPub(book.c_str(), "", "", 0, nullptr, nullptr, nullptr);
            const bool named = Logged(log, "Unable to write the EPUB file " + book + " (File too large)");
            _exit(c.LastStatus == ERR_SYSTEM + EFBIG && named ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_TRUE(ReadFile(book) == "the user's");
        for (const std::string &name : NamesBeside(book)) {
            EXPECT_FALSE(zvfiles::IsTemporaryName(name)) << name;
        }
    }
}

// URLs of hotspots in a page hold nothing a URL cannot: quotes, angle brackets, controls and
// characters beyond ASCII percent-encoded (escapes the URL has stay, '&' as markup).
TEST_F(EpubExport, UrlsOfHotspotsAreEncoded) {
    const UNID unid = RecordMemo("Links", [](RecordBuilder &b) {
        b.PabDefinition(1).PabReference(1);
        for (const std::string &url : {std::string("https://example.com/\"onmouseover=\"alert(1)"),
                                      "http://x/a%20b c?q=" + ToLmbcs("\xC3\xA9") + "&r=<1>"}) {
            b.HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, 11, 0x1000, url);
            b.Text("link").HotspotEnd();
        }
        b.Paragraph();
    });
    const std::string page = Entry(Export(), PageOf(unid));
    EXPECT_EQ(Found(page, "<a href=\"([^\"]*)\""),
              (std::vector<std::string>{"https://example.com/%22onmouseover=%22alert(1)",
                                        "http://x/a%20b%20c?q=%C3%A9&amp;r=%3C1%3E"}))
        << page;
}

// Titling options of an export apply to a collection an earlier export titled; without them
// the collection keeps its titles and its order.
TEST_F(EpubExport, TitlingOptionsApplyToATitledCollection) {
    Memo(Fields{{"Subject", "b"}, {"Cat1", "Sales"}});
    Memo(Fields{{"Subject", "a"}, {"Cat1", "Support"}});
    Export("", "first.epub");
    ASSERT_EQ(c.CategoryHead, nullptr);
    const std::string book = Export("Category1=Cat1", "categories.epub");
    ASSERT_NE(c.CategoryHead, nullptr);
    EXPECT_TRUE(HasEntry(book, "EPUB/xhtml/toc2.xhtml"));
    EXPECT_NE(Nav(book).find("Support"), std::string::npos);
    EXPECT_EQ(std::string(Note(c.EntryHead)->title), "b");
    // The caller's own order holds in an export without such options.
    ASSERT_EQ(c.SortCollection(nullptr, nullptr, nullptr, "Cat1Sort=Descending"), 0);
    ASSERT_EQ(std::string(Note(c.EntryHead)->title), "a");
    Export("", "kept.epub");
    EXPECT_EQ(std::string(Note(c.EntryHead)->title), "a");
    Export("Cat1Sort=Ascending", "sorted.epub");
    EXPECT_EQ(std::string(Note(c.EntryHead)->title), "b");
}

// Characters XML forbids (a NUL, controls) in a title or subject are left out of every
// file of the book.
TEST_F(EpubExport, TitlesHoldNoCharacterXmlForbids) {
    const UNID unid = Memo(Fields{{"Subject", ToLmbcs("tab\x1F" "bell\x07") + std::string(1, '\0') + "end"}},
                           {Paragraph("body")});
    const std::string book = Export("TitlePage=Book");
    for (const std::string &entry : {PageOf(unid), std::string("EPUB/xhtml/nav.xhtml"), std::string("EPUB/toc.ncx"),
                                     std::string("EPUB/content.opf")}) {
        const std::string text = Entry(book, entry);
        EXPECT_NE(text.find("tabbell"), std::string::npos) << entry << "\n" << text;
        EXPECT_EQ(text.find("&#0;"), std::string::npos) << entry;
        for (const char control : {'\x1F', '\x07', '\0'}) EXPECT_EQ(text.find(control), std::string::npos) << entry;
    }
}

// A link into another page of the book leads to the anchor when that page's document holds
// it, and to the page when it lacks it.
TEST_F(EpubExport, LinksIntoAnotherPageNeedItsAnchor) {
    const UNID target = Memo(Fields{{"Subject", "Target"}}, {[](TavixRTItem &, TavixRTChunk *chunk) {
                                 chunk->AppendAnchor("kept", 4);
                                 chunk->AppendText("anchored words", 14, nullptr);
                                 chunk->AppendNewLines(0, 1);
                             }});
    DBREPLICAINFO info{};
    NSFDbReplicaInfoGet(db.h(), &info);
    char replica[17];
    std::snprintf(replica, sizeof replica, "%.8X%.8X", info.ID.Innards[1], info.ID.Innards[0]);
    const std::string note = UnidText(target);
    const UNID linking = Memo(Fields{{"Subject", "Linking"}}, {[&](TavixRTItem &, TavixRTChunk *chunk) {
                                  for (const char *anchor : {"kept", "gone"}) {
                                      const std::string text = std::string("to ") + anchor;
                                      chunk->AppendLink(text.c_str(), 0, replica, "00000000000000000000000000000000",
                                                        note.c_str(), nullptr, 0, nullptr, 0, anchor, 0);
                                      chunk->AppendNewLines(0, 1);
                                  }
                              }});
    for (const char *options : {"RenderWithForm=No", ""}) {
        SCOPED_TRACE(options);
        const std::string book = Export(options);
        const std::string page = Entry(book, PageOf(linking));
        // The anchor the target lacks: the link goes to its page.
        EXPECT_EQ(Found(page, "<a href=\"([^\"]*)\""), (std::vector<std::string>{note + ".xhtml#kept", note + ".xhtml"}))
            << page;
        for (const char *text : {"to kept", "to gone"}) EXPECT_NE(page.find(text), std::string::npos) << text << "\n" << page;
        EXPECT_NE(Entry(book, PageOf(target)).find("<span id=\"kept\"></span>"), std::string::npos);
    }
}

// Every page of the import fixtures, imported into a memo, makes an item's book and a
// collection's book that epubcheck takes without an error or a warning: a link to another
// page of the page's own site, or to an anchor the page lacks, is its text, the item's book
// (EPUB 2) shows the text of form controls, a picture's border and spacing are CSS, and
// every file of each book is listed.
TEST_F(EpubExport, EveryImportedPageMakesBooksTheCheckerTakes) {
    std::vector<fs::path> pages;
    for (const auto &file : fs::directory_iterator(std::string(ZV_FIXTURES_DIR) + "/import/pages"))
        if (file.path().extension() == ".html") pages.push_back(file.path());
    std::sort(pages.begin(), pages.end());
    ASSERT_GE(pages.size(), 27u);
    std::vector<std::string> books;
    for (const fs::path &path : pages) {
        SCOPED_TRACE(path.stem().string());
        BooksOfPage(path.stem().string(), path.string(), books);
    }
    ExpectCheckerTakes(books);
}

// Reads lines "<page>\t<book>\t<entry>" after a first line naming scripts/check-import, and
// prints, for each book whose entry lacks some of the words the page shows, in order, how
// many it holds and the words it lacks. The words are check-import's: the page read as a
// browser reads it, its hidden content (its sheets' too) left out, text running on across
// inline elements; the entry is read as XML, by the same rules. A book may add words (a form
// control written as its text); a link it writes as its text with " (<URL>)" after it has
// that URL left out first, so that the text after the link runs on as on the page.
constexpr char kBookHoldsPageWords[] = R"py(
import difflib, importlib.machinery, importlib.util, os, re, sys, urllib.parse, zipfile
import xml.etree.ElementTree as ET
first, *lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
loader = importlib.machinery.SourceFileLoader("check_import", first)
spec = importlib.util.spec_from_loader(loader.name, loader)
ci = importlib.util.module_from_spec(spec)
loader.exec_module(ci)
shown = {}
def page(path):
    if path not in shown:
        with open(path, "rb") as f:
            doc = ci.read_as_a_browser(f.read())
        ci.mark_sheet_hidden(doc)
        body = ci.body_of(doc)
        links = {urllib.parse.unquote(a.get("href")) for a in body.iter("a") if a.get("href")}
        shown[path] = ci.visible_words(body), links
    return shown[path]
def entry_words(book, entry, links):
    with zipfile.ZipFile(book) as z:
        root = ET.fromstring(z.read(entry))
    def unlinked(text):
        return re.sub(r" \(([^()\s]+)\)", lambda m: "" if urllib.parse.unquote(m.group(1)) in links else m.group(0), text)
    for e in root.iter():
        e.tag = e.tag.rpartition("}")[2]
        e.text, e.tail = e.text and unlinked(e.text), e.tail and unlinked(e.tail)
    ci.mark_sheet_hidden(root)
    # The renderer writes a hyphen before a digit as a dash or minus sign.
    return [w.replace("\u2212", "-").replace("\u2012", "-") for w in ci.visible_words(ci.body_of(root))]
for line in lines:
    path, book, entry = line.split("\t")
    want, links = page(path)
    got = entry_words(book, entry, links)
    held = ci.held_in_order(want, got)
    if held == len(want):
        continue
    matcher = difflib.SequenceMatcher(None, want, got, autojunk=False)
    matched = {b.a + k for b in matcher.get_matching_blocks() for k in range(b.size)}
    missing = [w for i, w in enumerate(want) if i not in matched]
    print(f"{os.path.basename(book)}: {held} of {len(want)} words in order, lacking {missing}")
)py";

// Every word each page of the import fixtures shows, as scripts/check-import reads the page,
// is in the page of its document in the item's book and in the collection's book, in order.
TEST_F(EpubExport, EveryImportedPagesWordsAreInItsBooks) {
    if (std::system("python3 -c 'import html5lib' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 with html5lib missing";
    const fs::path fixtures = ZV_FIXTURES_DIR;
    std::string books = (fixtures / "../../scripts/check-import").lexically_normal().string() + "\n";
    std::vector<fs::path> pages;
    for (const auto &file : fs::directory_iterator(fixtures / "import/pages"))
        if (file.path().extension() == ".html") pages.push_back(file.path());
    std::sort(pages.begin(), pages.end());
    ASSERT_GE(pages.size(), 27u);
    for (const fs::path &path : pages) {
        const std::string name = path.stem().string();
        SCOPED_TRACE(name);
        const UNID unid = Memo(Fields{{"Subject", name}}, {[&](TavixRTItem &, TavixRTChunk *chunk) {
                                   EXPECT_EQ(chunk->AppendHTML("FILE", path.c_str(), ""), 0);
                               }},
                               false);
        NOTEHANDLE note = 0;
        ASSERT_EQ(NSFNoteOpenByUNID(db.h(), &unid, 0, &note), NOERROR);
        {
            TavixRTItem item(&session);
            ASSERT_EQ(item.ConnectBackend(note, "Body", 0), NOERROR);
            const std::string book = Path(name + "-item.epub");
            item.ExportToEPub(book.c_str(), "", "", 0, nullptr);
            EXPECT_EQ(item.last_error, 0);
            books += path.string() + "\t" + book + "\txhtml/" + UnidText(unid) + ".html\n";
        }
        NSFNoteClose(note);
        TavixCollection one(&session);
        ASSERT_EQ(one.AddDoc("", "export.nsf", UnidText(unid).c_str()), 1u);
        const std::string book = Path(name + ".epub");
        one.ExportToEPub(book.c_str(), "", "", 0, nullptr, nullptr, nullptr);
        EXPECT_EQ(one.LastStatus, 0);
        books += path.string() + "\t" + book + "\t" + PageOf(unid) + "\n";
    }
    WriteFile(Path("books.txt"), books);
    EXPECT_EQ(RunPythonScript("python3", kBookHoldsPageWords, Path("books.txt")), "");
}

// Pages from elsewhere that books once got wrong make an item's book and a collection's
// book that epubcheck takes without an error or a warning: a Javadoc anchor "clone()", a
// Word bookmark "_heading=", the same anchor twice (DocBook), a "Jump to:" table of header
// cells alone (texinfo), a link to "#", a link into an anchor the page lacks, and a list
// whose item holds a table whose header cell holds a table (lists in cells take no item of
// the list outside), and links to other pages of the site (their text reads as text, their
// URL after it); every word of each page is in both books.
TEST_F(EpubExport, PagesFromElsewhereMakeBooksTheCheckerTakes) {
    const struct {
        const char *name;
        const char *html;
        std::vector<const char *> words;
    } cases[] = {
        {"javadoc", "<p><a href=\"#clone()\">clone</a></p><h3><a name=\"clone()\">clone()</a></h3><p>Copies it.</p>",
         {"clone", "clone()", "Copies"}},
        {"word", "<p><a href=\"#_heading=h.tyjcwt\">Intro</a></p><h1><a name=\"_heading=h.tyjcwt\"></a>Introduction</h1>",
         {"Intro", "Introduction"}},
        {"docbook", "<p><a href=\"#x\">see x</a></p><a name=\"x\"></a><h3><a name=\"x\"></a>Section x</h3>",
         {"see", "Section"}},
        {"texinfo", "<table><tr><th>Jump to:</th><th><a href=\"#A\">A</a></th></tr></table><p><a name=\"A\">Aardvark</a></p>",
         {"Jump", "Aardvark"}},
        {"top", "<p><a href=\"#\">Top</a> and <a href=\"#gone\">gone</a></p>", {"Top", "gone"}},
        {"list", "<ol><li>one<table><tr><th>head<table><tr><td>inner</td></tr></table></th></tr></table></li><li>two</li></ol>",
         {"one", "head", "inner", "two"}},
        {"fuzzed", "<ol><table><th><table><tr><td>cell</td></tr></table></th></table></ol>", {"cell"}},
        {"site", "<p>See <a href=\"other.html\">the other page</a> and <a href=\"a&amp;b.html#x\">this</a> now</p>",
         {"See", "the other page", "(other.html)", "this", "(a&amp;b.html#x)", "now"}},
    };
    std::vector<std::string> books;
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        const std::string file = env.path(std::string(k.name) + ".html");
        WriteFile(file, std::string("<html><body>") + k.html + "</body></html>");
        const PageBooks pages = BooksOfPage(k.name, file, books);
        for (const std::string *page : {&pages.item, &pages.collection})
            for (const char *word : k.words) EXPECT_NE(page->find(word), std::string::npos) << word << "\n" << *page;
        const std::string &page = pages.collection;
        EXPECT_EQ(page.find("javascript:"), std::string::npos) << page;
        // Links written as text: no link's look stays.
        if (std::string(k.name) == "site") {
            EXPECT_EQ(page.find("underline"), std::string::npos) << page;
        }
    }
    ExpectCheckerTakes(books);
}

TEST_F(EpubExport, BooksPassTheChecker) {
    AddImageResource(&session, db.h(), "logo.png", OnePixelPng(), 1, 1);
    AddImageResource(&session, db.h(), "chart");
    AddImageResource(&session, db.h(), "logo.gif");  // the corpus's shared picture
    const UNID target = Memo(Fields{{"Subject", "R&D notes"}, {"Cat1", "Sales"}});
    const UNID pictures = RecordMemo(Fields{{"Subject", "Pictures"}, {"Cat2", "2024"}},
                                     RenderFixture{"Pictures", [](RecordBuilder &b) {
                                                       b.PabDefinition(1).PabReference(1).Text("pictures");
                                                       b.Image(OnePixelPng(), 1, 1, CDIMAGETYPE_PNG);
                                                       b.Image(TinyGif(), 1, 1);
                                                       b.SharedImage("logo.png").SharedImage("chart");
                                                       b.SharedImage("missing.gif");  // shown by its text
                                                   }, {}, {}});
    Attach(pictures, "notes.txt", "attached text");
    Memo(Fields{{"Subject", "Linking"}, {"Cat1", "Sales"}}, {Paragraph("see"), LinkTo(target, "the notes")});
    Memo(Fields{{"Subject", ToLmbcs("Zero\u200Bwidth \U0001F469\u200D\U0001F4BB \x1F") + std::string(1, '\0') + "x"}},
         {Paragraph(ToLmbcs("zero\u200Bwidth \U0001F469\u200D\U0001F4BB"))});
    for (const RenderFixture &f : RenderCorpus()) RecordMemo(Fields{{"Subject", f.name}, {"Cat1", "Corpus"}}, f);
    const std::string cover = env.path("cover.png");
    WriteFile(cover, std::string(OnePixelPng().begin(), OnePixelPng().end()));

    NOTEHANDLE note = 0;
    ASSERT_EQ(NSFNoteCreate(db.h(), &note), NOERROR);
    TavixRTItem front(&session), end(&session);
    ASSERT_EQ(front.CreateBackend(note, "Front", 1), NOERROR);
    front.default_chunk->AppendText("Before all", 10, nullptr);
    ASSERT_EQ(end.CreateBackend(note, "End", 1), NOERROR);
    end.default_chunk->AppendText("After all", 9, nullptr);

    const std::string common = "TitlePage='R&D <book>' BookProducedBy='Me & co' ";
    std::vector<std::string> books;
    auto book = [&](const std::string &name, const std::string &options, bool pages = false) {
        books.push_back(Export(common + options, name, pages ? &front : nullptr, pages ? &end : nullptr));
        EXPECT_EQ(Consistency(books.back()), "") << name;
        const auto names = EntryNames(books.back());
        ASSERT_FALSE(names.empty()) << name;
        EXPECT_EQ(names.front(), "mimetype");
        EXPECT_EQ(names.back(), "EPUB/toc.ncx");
        EXPECT_EQ(ListZip(books.back()).front().method, "Stored");
    };
    book("flat.epub", "CoverImg='" + cover + "'", true);
    book("flat-themed.epub", "UseTheme=Blue CoverImgRes='logo.png' Threadmap=Yes");
    book("no-toc.epub", "IncludeTOC=No TOCPositionAfter=2");
    book("categories.epub", "Category1=Cat1 Category2=Cat2 TOCTitle='A & \"B\"'", true);
    book("categories-themed.epub", "Category1=Cat1 Category2=Cat2 UseTheme=Blue TOCPositionAfter=3");
    book("exact.epub", "RenderWithForm=Exact Expand=3");

    ExpectCheckerTakes(books);
    NSFNoteClose(note);
}

}  // namespace zvtest
