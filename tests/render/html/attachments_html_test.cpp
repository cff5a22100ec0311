// File hotspots in every attachment mode: links to the server, files extracted to disk and
// linked (and never outside the attachment directory), notes naming the file, references
// to MIME parts, and suppressed attachments.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "markup_check.h"
#include "render/html/attachments_html.h"
#include "render/html/stream.h"
#include "render_kit.h"
#include "toolkit/encode/attachment_index.h"
#include "toolkit/output_files/output_names.h"
#include "toolkit/session/session.h"
#include "support/other_user.h"
#include "toolkit/api/rtitem.h"
#include "zvp/cdrecords.h"
#include "zvp/note.h"
#include "zvp/object.h"
#include "zvp/status.h"

namespace {

namespace fs = std::filesystem;
using zvtest::DrivenRender;
using zvtest::FileHotspot;
using zvtest::MarkupFault;
using zvtest::RecordBuilder;

const std::string kContent = std::string("%PDF-1.4\n\x01\x02\x00\xff binary\n", 22) + std::string(3000, 'z');

// Attaches kContent to the rendered note under `stored`.
void Attach(DrivenRender &d, const std::string &stored) {
    const std::string source = d.kit().env().path("source.bin");
    std::ofstream(source, std::ios::binary) << kContent;
    ASSERT_EQ(NSFNoteAttachFile(d.kit().note(), "$FILE", 5, source.c_str(), stored.c_str(), 0), 0);
}

std::string UnidOf(NOTEHANDLE note) {
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    char text[33];
    std::snprintf(text, sizeof text, "%.8X%.8X%.8X%.8X", unsigned(oid.File.Innards[1]), unsigned(oid.File.Innards[0]),
                  unsigned(oid.Note.Innards[1]), unsigned(oid.Note.Innards[0]));
    return text;
}

std::string ReadFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A fresh folder for one test's files, removed afterwards.
struct TempDir {
    fs::path path;
    TempDir() {
        char pattern[] = "/tmp/zvattXXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path); }
};

std::string Disk(const fs::path &dir) { return "AttachmentHandling=DISK AttachmentDirectory=" + dir.string(); }

std::string Rendered(DrivenRender &d) {
    EXPECT_EQ(d.Run(XSTREAM_CONTINUED), 0);
    const std::string html = d.Text();
    EXPECT_EQ(MarkupFault(html), "") << html;
    return html;
}

TEST(Attachments, TheDefaultModeLinksToTheFileOnTheServer) {
    DrivenRender d(FileHotspot(std::string("report.pdf\0", 11)), "HTML", "AttachmentHandling=LINK");
    delete[] d.item()->database_path;
    d.item()->database_path = new char[sizeof "mail/x.nsf"];
    std::memcpy(d.item()->database_path, "mail/x.nsf", sizeof "mail/x.nsf");
    const std::string html = Rendered(d);
    const std::string href = "<a href=\"/mail/x.nsf/0/" + UnidOf(d.kit().note()) + "/$FILE/report.pdf\">";
    const size_t at = html.find(href);
    ASSERT_NE(at, std::string::npos) << html;
    EXPECT_LT(html.find("icon", at), html.find("</a>", at)) << html;  // the icon is the link's content
}

TEST(Attachments, DiskModeExtractsTheFileAndLinksIt) {
    TempDir temp;
    const fs::path dir = temp.path / "att";
    DrivenRender d(FileHotspot(std::string("report.pdf\0Quarterly report.pdf\0", 33)), "HTML", Disk(dir));
    Attach(d, "report.pdf");
    const std::string html = Rendered(d);
    EXPECT_EQ(ReadFile(dir / "report.pdf"), kContent);
    EXPECT_NE(html.find("<a href=\"./report.pdf\">Quarterly report.pdf"), std::string::npos) << html;
}

// Two attachments stored under one name, each shown by a hotspot: each is written with its
// own bytes, the second as "same-2.txt", and each hotspot links its own file. A third
// hotspot of the name shows the first file again.
TEST(Attachments, SameNamedAttachmentsEachGetAFileOfTheirOwn) {
    TempDir temp;
    const fs::path dir = temp.path / "att";
    const std::string names("same.txt\0", 9);
    DrivenRender d(
        [&](RecordBuilder &b) {
            b.PabDefinition(1).PabReference(1);
            for (int i = 0; i < 3; ++i)
                b.HotspotBegin(SIG_CD_HOTSPOTBEGIN, HOTSPOTREC_TYPE_FILE, 0, names).Text("icon").HotspotEnd(SIG_CD_HOTSPOTEND);
            b.Paragraph();
        },
        "HTML", Disk(dir));
    const std::string first(41, 'a'), second(46, 'b');
    for (const std::string *content : {&first, &second}) {
        const std::string source = d.kit().env().path("source.bin");
        std::ofstream(source, std::ios::binary) << *content;
        ASSERT_EQ(NSFNoteAttachFile(d.kit().note(), "$FILE", 5, source.c_str(), "same.txt", 0), 0);
    }
    const std::string html = Rendered(d);
    EXPECT_EQ(ReadFile(dir / "same.txt"), first);
    EXPECT_EQ(ReadFile(dir / "same-2.txt"), second);
    const size_t one = html.find("<a href=\"./same.txt\">"), two = html.find("<a href=\"./same-2.txt\">");
    ASSERT_NE(one, std::string::npos) << html;
    ASSERT_NE(two, std::string::npos) << html;
    EXPECT_LT(one, two);
    EXPECT_NE(html.find("<a href=\"./same.txt\">", two), std::string::npos) << html;
}

// Attachments whose names differ only in case: each hotspot links a file holding the bytes
// of the attachment of exactly its name, whichever the note holds first and whether or not
// a hotspot shows the other.
TEST(Attachments, EachHotspotLinksTheAttachmentOfExactlyItsName) {
    const struct {
        std::vector<std::pair<std::string, std::string>> attached;  // in item order
        std::vector<std::string> hotspots;
        std::vector<std::pair<std::string, std::string>> links;  // file linked, its bytes
    } cases[] = {
        {{{"Report.TXT", "not shown"}, {"report.txt", "shown"}}, {"report.txt"}, {{"report.txt", "shown"}}},
        {{{"Report.TXT", "upper"}, {"report.txt", "lower"}},
         {"report.txt", "Report.TXT"},
         {{"report.txt", "lower"}, {"Report-2.TXT", "upper"}}},
        {{{"report.txt", "lower"}, {"Report.TXT", "upper"}}, {"Report.TXT"}, {{"Report.TXT", "upper"}}},
    };
    int round = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(round++);
        TempDir temp;
        const fs::path dir = temp.path / "att";
        DrivenRender d(
            [&](RecordBuilder &b) {
                b.PabDefinition(1).PabReference(1);
                for (const std::string &name : c.hotspots)
                    b.HotspotBegin(SIG_CD_HOTSPOTBEGIN, HOTSPOTREC_TYPE_FILE, 0, name + '\0')
                        .Text("icon")
                        .HotspotEnd(SIG_CD_HOTSPOTEND);
                b.Paragraph();
            },
            "HTML", Disk(dir));
        for (const auto &[name, content] : c.attached) {
            const std::string source = d.kit().env().path("source.bin");
            std::ofstream(source, std::ios::binary) << content;
            ASSERT_EQ(NSFNoteAttachFile(d.kit().note(), "$FILE", 5, source.c_str(), name.c_str(), 0), 0);
        }
        const std::string html = Rendered(d);
        size_t at = 0;
        for (const auto &[file, content] : c.links) {
            at = html.find("<a href=\"./" + file + "\">", at);
            ASSERT_NE(at, std::string::npos) << file << html;
            EXPECT_EQ(ReadFile(dir / file), content) << file;
        }
    }
}

// The link names the file written whatever URL characters its name holds: a percent sign,
// a question mark or a number sign is percent-encoded as bytes beyond ASCII are (and blanks
// with "URLEncodeFilenames=", which the render entries turn on), so that it reads as part
// of the name and not as an escape, a query or a fragment. The file keeps its name on disk.
TEST(Attachments, DiskLinksNameTheWrittenFileWhateverItsNameHolds) {
    const struct {
        const char *stored;  // platform text
        const char *file;    // on disk (UTF-8)
        const char *href;
    } cases[] = {
        {"100%.txt", "100%.txt", "./100%25.txt"},
        {"a?b#c.txt", "a?b#c.txt", "./a%3Fb%23c.txt"},
        {"na\x8Bve name.txt", "na\xC3\xAFve name.txt", "./na%C3%AFve%20name.txt"},
        {"%2e%2e%2fencoded.txt", "%2e%2e%2fencoded.txt", "./%252e%252e%252fencoded.txt"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        TempDir temp;
        const fs::path dir = temp.path / "att";
        DrivenRender d(FileHotspot(std::string(c.stored) + '\0'), "HTML", Disk(dir) + " URLEncodeFilenames=Yes");
        Attach(d, c.stored);
        const std::string html = Rendered(d);
        EXPECT_EQ(ReadFile(dir / c.file), kContent);
        EXPECT_NE(html.find(std::string("<a href=\"") + c.href + "\">"), std::string::npos) << html;
    }
}

// A name in the platform's character set lands on disk in UTF-8 and reaches the link
// percent-encoded; control characters in it become "_" on disk and in the shown text.
TEST(Attachments, DiskNamesAreUtf8WithoutControlCharacters) {
    TempDir temp;
    const fs::path dir = temp.path / "att";
    const std::string stored = "Pr\x81" "f\tbericht\r.csv";  // platform text of "Prüf", a tab and a CR
    DrivenRender d(FileHotspot(stored + '\0'), "HTML", Disk(dir));
    Attach(d, stored);
    const std::string html = Rendered(d);
    EXPECT_EQ(ReadFile(dir / "Pr\xC3\xBC" "f_bericht_.csv"), kContent);
    EXPECT_NE(html.find("<a href=\"./Pr%C3%BCf_bericht_.csv\">Pr&uuml;f_bericht_.csv"), std::string::npos) << html;
}

TEST(Attachments, AStoredNameNeverLeavesTheAttachmentDirectory) {
    for (const char *stored : {"../../x", "..\\..\\x", "/etc/x", "sub/../../x", ".."}) {
        SCOPED_TRACE(stored);
        TempDir temp;
        const fs::path root = temp.path;
        const fs::path dir = root / "a" / "b";
        DrivenRender d(FileHotspot(std::string(stored) + '\0'), "HTML", Disk(dir));
        Attach(d, stored);
        Rendered(d);
        const std::string expected = std::string(stored) == ".." ? "attachment" : "x";
        EXPECT_EQ(ReadFile(dir / expected), kContent);
        for (const auto &entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_regular_file()) {
                EXPECT_EQ(entry.path().parent_path(), dir) << entry.path();
            }
        }
    }
}

// A stored name longer than a file name may be finds its attachment whole; the file is
// written under the name cut to 255 bytes with its extension kept, and linked by it.
TEST(Attachments, ALongStoredNameIsWrittenUnderANameTheFileSystemTakes) {
    TempDir temp;
    const fs::path dir = temp.path / "att";
    std::string stored;
    while (stored.size() < 300) stored += "quarterly-report-";
    stored += ".pdf";
    DrivenRender d(FileHotspot(stored + '\0'), "HTML", Disk(dir));
    Attach(d, stored);
    const std::string html = Rendered(d);
    const std::string file = stored.substr(0, 251) + ".pdf";
    EXPECT_EQ(ReadFile(dir / file), kContent);
    EXPECT_NE(html.find("<a href=\"./" + file + "\">"), std::string::npos) << html;
}

// Every name the file could take was given to other files of the run (the running
// export's namer): the file is not written, nor linked, the render fails by the cause, and
// the file that holds the name keeps its bytes.
TEST(Attachments, AFileLeftNoNameOfItsOwnIsNotWrittenAndFailsTheRender) {
    TempDir temp;
    const fs::path dir = temp.path / "att";
    fs::create_directories(dir);
    std::ofstream(dir / "report.pdf") << "another file's";
    DrivenRender d(FileHotspot(std::string("report.pdf\0", 11)), "HTML", Disk(dir));
    Attach(d, "report.pdf");
    zvfiles::OutputNames names;
    for (unsigned n = 1; n <= zvfiles::OutputNames::kMostNumbers + 1; ++n) {
        const std::string name = (dir / NumberedFileName("report.pdf", n)).string();
        ASSERT_EQ(names.Give("file " + std::to_string(n), name), name);
    }
    d.session()->priv->output_names = &names;
    EXPECT_EQ(d.Run(XSTREAM_CONTINUED), OSStatusFromErrno(EEXIST));
    d.session()->priv->output_names = nullptr;
    EXPECT_EQ(d.Text().find("<a"), std::string::npos) << d.Text();
    EXPECT_EQ(ReadFile(dir / "report.pdf"), "another file's");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(Attachments, ADirectoryThatCannotBeMadeWritesNoAnchor) {
    TempDir temp;
    const fs::path blocker = temp.path / "blocker";
    std::ofstream(blocker) << "a file, not a folder";
    DrivenRender d(FileHotspot(std::string("report.pdf\0", 11)), "HTML", Disk(blocker / "sub"));
    const std::string html = Rendered(d);
    EXPECT_EQ(html.find("<a"), std::string::npos) << html;
    EXPECT_NE(html.find("report.pdf"), std::string::npos) << html;
}

TEST(Attachments, NotesAndReferencesNameTheFile) {
    const struct {
        const char *name;
        const char *properties;
        const char *expected;
    } cases[] = {
        {"name mode", "AttachmentHandling=NAME", "File:</span><i>(See attached file: 'Report &amp; more')</i>"},
        {"name mode with a message", "AttachmentHandling=NAME SeeAttachedMsg=Enclosed:",
         "<i>(Enclosed:'Report &amp; more')</i>"},
        {"reference without links", "AttachmentHandling=REF", "<i>(Attached file: 'Report &amp; more')</i>"},
        {"reference with links", "AttachmentHandling=REF AttachmentLinks=Yes",
         "<a href=\"r.pdf\" title=\"Report &amp; more\"><img border=\"0\" alt=\"Report &amp; more\" src=\"ATTIMG_1.gif\"></a>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DrivenRender d(FileHotspot(std::string("r.pdf\0Report & more\0", 21)), "HTML", c.properties);
        const std::string html = Rendered(d);
        EXPECT_NE(html.find(c.expected), std::string::npos) << html;
    }
}

TEST(Attachments, SuppressedAttachmentsWriteNothingOfTheHotspot) {
    DrivenRender d(FileHotspot(std::string("r.pdf\0", 6)), "HTML", "SuppressAttachments=Yes");
    const std::string html = Rendered(d);
    EXPECT_EQ(html.find("icon"), std::string::npos) << html;
    EXPECT_EQ(html.find("r.pdf"), std::string::npos) << html;
    EXPECT_NE(html.find("after"), std::string::npos) << html;
    EXPECT_EQ(d.ctx->hotspot_depth, 0);
}

TEST(Attachments, LongNamesAreCutToTheirTexts) {
    const std::string name(300, '&');
    DrivenRender d(FileHotspot(name + '\0'), "HTML", "AttachmentHandling=REF");
    const std::string html = Rendered(d);
    for (const auto &text : d.ctx->attachment_names) EXPECT_LT(strnlen(text, sizeof text), sizeof text);
    EXPECT_NE(html.find("&amp;&amp;"), std::string::npos);
}

TEST(Attachments, PlainFileNames) {
    const struct {
        const char *in, *out;
    } cases[] = {{"report.pdf", "report.pdf"}, {"../../x", "x"}, {"a\\b\\c.txt", "c.txt"}, {"C:evil", "evil"},
                 {"..", "attachment"},         {"dir/", "attachment"}, {"", "attachment"}};
    std::string cut = std::string(250, 'a') + "\xC3\xA9" + std::string(50, 'b') + ".docx";
    EXPECT_EQ(hotspot::DiskFileName(cut), std::string(250, 'a') + ".docx");  // never half a character
    EXPECT_EQ(hotspot::DiskFileName("dir/" + std::string(300, 'x')), std::string(255, 'x'));
    for (const auto &c : cases) {
        char name[256];
        std::snprintf(name, sizeof name, "%s", c.in);
        hotspot::PlainFileName(name);
        EXPECT_STREQ(name, c.out) << c.in;
    }
}

// An attachment folder the user named outside any output's folder is itself the user's
// choice; below it, each part is reached from its descriptor: another account's link at
// the note's sub-folder there (a folder that account may write) has nothing written through
// it, for the attachment nor the picture.
TEST(Attachments, AnotherAccountsLinkBelowTheNamedFolderHasNothingWrittenThroughIt) {
    TempDir temp;
    const fs::path dir = temp.path / "att", target = temp.path / "target";
    ASSERT_EQ(zvtest::MakeOthersFolder(dir.string()), "");
    ASSERT_TRUE(fs::create_directory(target));  // a folder only this account may write
    DrivenRender d(
        [](RecordBuilder &b) {
            b.PabDefinition(1).PabReference(1).Image(zvtest::TinyGif(), 32, 32).Paragraph();
            b.FileHotspot("report.pdf").Paragraph();
        },
        "HTML",
        Disk(dir) + " AttachmentUNIDAsFolder=Yes ImageHandling=Disk ImageDirectory=" + dir.string() +
            " ImageUNIDAsFolder=Yes");
    Attach(d, "report.pdf");
    const std::string unid = UnidOf(d.kit().note());
    ASSERT_EQ(zvtest::AsUnprivilegedUser([&]() -> std::string {
                  return ::symlink(target.c_str(), (dir / unid).c_str()) == 0 ? "" : "no link";
              }),
              "");
    d.Run(XSTREAM_CONTINUED);
    for (const auto &entry : fs::recursive_directory_iterator(target)) ADD_FAILURE() << "written through the link: " << entry.path();
    EXPECT_TRUE(fs::is_symlink(dir / unid));
}

}  // namespace
