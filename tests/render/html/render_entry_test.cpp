// The chunk's render entry points end to end: format names and the document's start, MIME
// body parts with and without a caller's file, the output buffer's limit, the options the
// entries read themselves, events, EPUB entries, and every kit fixture in every form.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "render/html/render_entry.h"
#include "render/html/stream.h"
#include "render_kit.h"
#include "support/descriptor_limit.h"
#include "support/file_size_limit.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_context.h"
#include "toolkit/encode/zip_storage.h"
#include "toolkit/session/pool.h"
#include "toolkit/output_files/whole_file.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/object.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

namespace {

using zvtest::Bytes;
using zvtest::RecordBuilder;
using zvtest::RenderFixture;
using zvtest::RenderKit;
using zvtest::RenderResult;
using zvtest::RenderTarget;

// A body of raw HTML, which the driver renders itself, followed by two paragraph breaks.
RenderFixture RawBody(const std::string &html) {
    return {"raw", [html](RecordBuilder &b) { b.HtmlBegin().Text(html).HtmlEnd().Paragraph().Paragraph(); }, {}, {}};
}

// A private temporary directory for part files.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/zvrender_XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string Ini() const { return "$OrvinTempDirectory=" + path_ + "/\n"; }
    bool Empty() const { return std::filesystem::is_empty(path_); }
    std::string Path(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string Attachment(NOTEHANDLE note, const std::string &path) {
    BLOCKID item{};
    if (NSFItemInfo(note, "$FILE", 5, &item, nullptr, nullptr, nullptr) != NOERROR) return "<none>";
    if (NSFNoteExtractFile(note, item, path.c_str(), nullptr) != NOERROR) return "<not extracted>";
    return zvtest::ReadFile(path);
}

// The name under which the note's "$FILE" was stored.
std::string StoredName(NOTEHANDLE note) {
    BLOCKID value{};
    DWORD length = 0;
    if (NSFItemInfo(note, "$FILE", 5, nullptr, nullptr, &value, &length) != NOERROR) return "<none>";
    const BYTE *data = OSLockBlock(BYTE, value);
    FILEOBJECT object{};
    ZVPFileObjectRead(data + 2, &object);
    std::string name(reinterpret_cast<const char *>(data) + 2 + FILEOBJECT_CANONICAL_SIZE, object.FileNameLength);
    OSUnlockBlock(value);
    return name;
}

// A format name, a property string and a target to render a fixture with.
struct RenderForm {
    const char *format;
    const char *properties;
    RenderTarget target;
};

std::string WithoutLineEnds(std::string text) {
    std::erase(text, '\n');
    std::erase(text, '\r');
    return text;
}

}  // namespace

TEST(RenderEntry, FormatNamesChooseTheKindAndOnlyMarkupStartsWithHtml) {
    RenderKit kit(RawBody("x"));
    const struct {
        const char *format;
        const char *expected;
    } cases[] = {
        {"HTML", "<html><body>x<br>"},
        {"HTML 4.01 Transitional", "<html><body>x<br>"},
        {"XHTML 1.0 Strict", "<html><body>x<br />"},
        {"xhtml", "<html><body>x<br />"},
        {"Foo", "<html><body>x<br>"},
        {"Plain Text", "x\r\n\r\n"},
        {"passthrough", "x\r\n\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        const RenderResult result = kit.Render(c.format, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.text, c.expected);
    }
}

TEST(RenderEntry, AMimeBodyPastTheFlushPointIsAttachedAsItsPartFile) {
    TempDir temp;
    const std::string body(7000, 'a');
    RenderKit kit(RawBody(body), temp.Ini());
    const RenderResult result = kit.Render("HTML", "", {.mime = true});
    EXPECT_EQ(result.status, 0);
    ASSERT_EQ(result.part_file.rfind("$MIME_PART_", 0), 0u) << result.part_file;
    EXPECT_EQ(result.text, "");
    EXPECT_TRUE(temp.Empty()) << "the part file stayed on disk";
    EXPECT_EQ(StoredName(kit.note()), result.part_file);
    const std::string attached = Attachment(kit.note(), temp.Path("extracted.htm"));
    EXPECT_EQ(WithoutLineEnds(attached), "<html><body>" + body + "<br>");
}

TEST(RenderEntry, AMimeBodyForACallersFileMakesNoPartFile) {
    TempDir temp;
    const std::string body(7000, 'b');
    RenderKit kit(RawBody(body), temp.Ini());
    const RenderResult result = kit.Render("HTML", "", {.mime = true, .caller_file = true});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.name_untouched);
    EXPECT_EQ(WithoutLineEnds(result.file_text), "<html><body>" + body + "<br>");
    EXPECT_NE(NSFItemInfo(kit.note(), "$FILE", 5, nullptr, nullptr, nullptr, nullptr), NOERROR);
    EXPECT_TRUE(temp.Empty());
}

TEST(RenderEntry, ASmallMimeBodyStaysInTheCallersBuffer) {
    RenderKit kit(RawBody("<p>small</p>"));
    const RenderResult result = kit.Render("HTML", "", {.mime = true});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.part_file, "");
    EXPECT_FALSE(result.name_untouched);  // its first bytes were zeroed
    EXPECT_EQ(WithoutLineEnds(result.text), "<html><body><p>small</p><br>");
    EXPECT_NE(NSFItemInfo(kit.note(), "$FILE", 5, nullptr, nullptr, nullptr, nullptr), NOERROR);
}

TEST(RenderEntry, WithoutAnEventBlockABodyLargerThanTheBufferStopsWith263) {
    const std::string body(10000, 'c');
    RenderKit kit(RawBody(body));
    const RenderResult result = kit.Render("HTML", "OutputToEvent=No", {.buffer_size = 4000});
    EXPECT_EQ(result.status, 263);
    EXPECT_EQ(result.text.size(), 3500u);
    EXPECT_EQ(result.text, ("<html><body>" + body).substr(0, 3500));
}

TEST(RenderEntry, TheLinkExtensionAndThePostscriptComeFromThePropertyText) {
    RenderKit kit(RawBody("x"));
    const std::string seventy(70, 'e');
    const RenderResult first = kit.Render("HTML", "CacheContext=Yes Postscript=\"<!-- end -->\" Extension=." + seventy);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.text, "<html><body>x<br><!-- end -->");
    const xml_properties *cached = kit.session()->priv->cached_render_options;
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(std::string(cached->extension), "." + seventy.substr(0, 62));

    // Renders of other property strings parse their own; the cached block stays as parsed.
    const RenderResult last = kit.Render("HTML", "Extension=");
    EXPECT_EQ(std::string(cached->extension), "." + seventy.substr(0, 62));
    EXPECT_EQ(last.text, "<html><body>x<br>");
    EXPECT_EQ(kit.Render("HTML", "CacheContext=Yes Postscript=\"<!-- end -->\" Extension=." + seventy).text,
              first.text);
}

TEST(RenderEntry, GenerateHTMLReturnsNullForAnEmptyRender) {
    RenderKit kit({"empty", [](RecordBuilder &b) { b.PabDefinition(1); }, {}, {}});
    auto *chunk = new TavixRTChunk(kit.session(), kit.item());
    EXPECT_EQ(chunk->GenerateHTML("", "Plain Text", "", 0, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(chunk->status, 0);
    char *html = chunk->GenerateHTML("", "HTML", "", 0, nullptr, nullptr, nullptr);
    ASSERT_NE(html, nullptr);
    EXPECT_STREQ(html, "<html><body>");
    TavixDeallocatePtr(kit.session(), html);
    EXPECT_EQ(chunk->priv->render_options, nullptr);
    delete chunk;
}

TEST(RenderEntry, OutputEventsGoToTheHandlerAndAFailingOneFailsTheRender) {
    const std::string body(1000, 'd');
    RenderKit kit(RawBody(body));
    const RenderResult result = kit.Render("HTML", "OutputToEvent=100 OutputAllToEvent=Yes");
    EXPECT_EQ(result.status, 0);
    EXPECT_GT(result.events.size(), 5u);
    std::string all;
    for (const std::string &block : result.events) all += block;
    EXPECT_EQ(all, "<html><body>" + body + "<br>");

    // A chunk without a handler has nowhere to deliver the blocks.
    auto *chunk = new TavixRTChunk(kit.session(), kit.item());
    char *text = chunk->GenerateHTML("", "HTML", "OutputToEvent=100", 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(chunk->status, 257);
    TavixDeallocatePtr(kit.session(), text);
    delete chunk;
}

TEST(RenderEntry, MimeCallersGetTheirLinkIconsAndEvaluationNoteBack) {
    RenderKit kit(RawBody("x"));
    auto *chunk = new TavixRTChunk(kit.session(), kit.item());
    kit.item()->evaluation_note = 0;
    LONG icons[4] = {1, 0, 1, 0};
    LONG fifth = 42;
    char buffer[1000];
    DWORD length = sizeof buffer;
    char name[64];
    chunk->GenerateHTMLToMime(0, 1, "HTML", "", 0, buffer, &length, 1, name, nullptr, nullptr, nullptr, nullptr,
                              nullptr, icons, &fifth, nullptr, nullptr, 0);
    EXPECT_EQ(chunk->status, 0);
    EXPECT_EQ(std::vector<LONG>(icons, icons + 4), (std::vector<LONG>{1, 0, 1, 0}));
    EXPECT_EQ(fifth, 42);
    EXPECT_EQ(kit.item()->evaluation_note, 0u);
    EXPECT_EQ(length, std::strlen(buffer));
    delete chunk;
}

TEST(RenderEntry, AnEPubDocumentBecomesOneArchiveEntry) {
    RenderKit kit(RawBody("<p>chapter</p>"));
    zipstorage zip(kit.session());
    ASSERT_EQ(TavixStartZip(&zip, 0, nullptr), 0);
    const RenderResult result = kit.Render("XHTML", "", {.zip = &zip, .zip_entry = "chapter1.xhtml"});
    EXPECT_EQ(result.status, 0);
    TavixStopZip(&zip);
    ASSERT_EQ(TavixStartUnzip(&zip), 0);
    TavixCreateZipItemStorage(&zip, 0);
    ASSERT_NE(zip.entries, nullptr);
    EXPECT_STREQ(zip.entries->name, "chapter1.xhtml");
    ASSERT_EQ(TavixUnzipFile(&zip, zip.entries, 0, 0), 0);
    EXPECT_EQ(WithoutLineEnds(std::string(reinterpret_cast<char *>(zip.entries->data), zip.entries->length)),
              "<?xml version='1.0' encoding='utf-8'?><html xmlns=\"http://www.w3.org/1999/xhtml\" "
              "xmlns:epub=\"http://www.idpf.org/2007/ops\" xml:lang=\"en\"><head><title>chapter1.xhtml</title></head>"
              "<body><div class='RTBody'><p>chapter</p><br /></div></body></html>");
    TavixStopUnzip(&zip);
}

// Every fixture of the kit in every form renders with status 0 and gives its memory back.
class EveryFixture : public ::testing::TestWithParam<RenderFixture> {};

TEST_P(EveryFixture, RendersInEveryFormAndReleasesItsMemory) {
    TempDir temp;
    RenderKit kit(GetParam(), temp.Ini());
    const RenderForm forms[] = {
        {"HTML", "", {}},
        {"XHTML", "CacheContext=Yes", {}},
        {"Plain Text", "", {}},
        {"Passthrough", "", {.mime = true}},
        {"HTML", "ContentTransferEncoding=quoted-printable OutputToEvent=200", {.mime = true}},
        {"HTML", "", {.mime = true, .caller_file = true}},
    };
    const DWORD before = zvtest::PoolBlocksInUse(kit.session());
    for (const auto &form : forms) {
        SCOPED_TRACE(std::string(form.format) + " " + form.properties);
        EXPECT_EQ(kit.Render(form.format, form.properties, form.target).status, 0);
    }
    kit.session()->CleanupXMLProperties(nullptr);  // the cached block
    EXPECT_EQ(zvtest::PoolBlocksInUse(kit.session()), before);
    EXPECT_TRUE(temp.Empty());
}

// A render's chunk operation state comes from the pool with the parts that only writing
// actions use left as the last user left them: every fixture (nested tables among them)
// renders the same after blocks of that state's size were filled with a pattern.
TEST_P(EveryFixture, RendersTheSameOverAChunkStateLeftDirty) {
    RenderKit kit(GetParam());
    ZADLsiSession *session = kit.session();
    const RenderForm forms[] = {
        {"HTML", "", {}},
        {"HTML", "", {.mime = true}},
    };
    for (const auto &form : forms) {
        SCOPED_TRACE(form.target.mime ? "mime" : "html");
        TavixFreeUpExcess(session, 1, 0);  // the clean render gets fresh blocks
        const RenderResult clean = kit.Render(form.format, form.properties, form.target);
        ASSERT_EQ(clean.status, 0);
        std::vector<BYTE *> blocks;
        for (int i = 0; i < 4; ++i) {
            BYTE *block = TavixAllocatePtr(session, __LINE__, "dirty", static_cast<int>(sizeof(chunk_context)), 0);
            ASSERT_NE(block, nullptr);
            for (size_t b = 0; b < sizeof(chunk_context); ++b) block[b] = static_cast<BYTE>(0xA5 ^ b);
            blocks.push_back(block);
        }
        for (BYTE *block : blocks) TavixDeallocatePtr(session, block);
        const RenderResult dirty = kit.Render(form.format, form.properties, form.target);
        EXPECT_EQ(dirty.status, 0);
        EXPECT_EQ(dirty.text, clean.text);
        EXPECT_EQ(dirty.file_text, clean.file_text);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EveryFixture, ::testing::ValuesIn(zvtest::RenderFixtures()),
                         [](const auto &info) { return zvtest::TestNameOf(info.param); });

TEST(RenderEntry, AFailedAllocationIsReportedNeverACutBody) {
    TempDir temp;
    const std::string body(7000, 'f');
    RenderKit kit(RawBody(body), temp.Ini());
    const std::string full = "<html><body>" + body + "<br>";
    for (const bool mime : {false, true}) {
        int failures = 0;
        for (DWORD n = 1; n < 200; ++n) {
            TavixFreeUpExcess(kit.session(), 1, 0);  // fresh blocks come from the platform
            ZVPTestFailAllocation(n);
            const RenderResult result = kit.Render("HTML", "", {.mime = mime});
            const bool failed = ZVPTestPendingAllocationFailure() == 0;
            ZVPTestFailAllocation(0);
            if (!failed) break;
            ++failures;
            SCOPED_TRACE(std::string(mime ? "MIME, " : "") + "allocation " + std::to_string(n));
            if (!mime) {
                if (result.status == 0) {
                    EXPECT_EQ(result.text, full);
                }
            } else if (result.status) {
                EXPECT_EQ(result.part_file, "");  // a cut body is never attached
            } else {
                EXPECT_NE(result.part_file, "");
            }
        }
        EXPECT_GT(failures, 3);
        EXPECT_TRUE(temp.Empty());
    }
}

// The render's own output buffer comes from the pool as its last user left it: text and
// markup in every form, kept in the buffer, flushed into a file again and again, or wrapped,
// come out the same after a block of the buffer's size was filled with letters.
TEST(RenderEntry, AnOutputBufferLeftDirtyByAnEarlierUserChangesNothing) {
    RenderKit kit(RenderFixture{"paragraphs", [](RecordBuilder &b) {
                                    for (int i = 0; i < 400; ++i)
                                        b.Text("Paragraph " + std::to_string(i) + " of <some> words & more").Paragraph();
                                }, {}, {}});
    ZADLsiSession *session = kit.session();
    auto dirtyPool = [&] {
        std::vector<BYTE *> blocks;
        for (int i = 0; i < 8; ++i) {
            BYTE *block = TavixAllocatePtr(session, __LINE__, "dirty", ZV_SEGMENT_SIZE, 0);
            ASSERT_NE(block, nullptr);
            std::memset(block, 'Z', ZV_SEGMENT_SIZE);
            blocks.push_back(block);
        }
        for (BYTE *block : blocks) TavixDeallocatePtr(session, block);
    };
    const RenderForm forms[] = {
        {"HTML", "", {}},
        {"HTML", "", {.caller_file = true}},
        {"HTML", "MaxLineLength=80", {.caller_file = true}},
        {"Plain Text", "", {.caller_file = true}},
    };
    for (const auto &form : forms) {
        SCOPED_TRACE(std::string(form.format) + " " + form.properties);
        TavixFreeUpExcess(session, 1, 0);  // the clean render gets fresh blocks
        const RenderResult clean = kit.Render(form.format, form.properties, form.target);
        ASSERT_EQ(clean.status, 0);
        ASSERT_GT(clean.text.size() + clean.file_text.size(), size_t{12000});
        dirtyPool();
        const RenderResult dirty = kit.Render(form.format, form.properties, form.target);
        EXPECT_EQ(dirty.status, 0);
        EXPECT_EQ(dirty.text, clean.text);
        EXPECT_EQ(dirty.file_text, clean.file_text);
        EXPECT_EQ(dirty.text.find('Z'), std::string::npos);
        // Every paragraph once: no text of an earlier flush comes out again.
        const std::string all = WithoutLineEnds(clean.text + clean.file_text);
        for (const char *paragraph : {"Paragraph 0 ", "Paragraph 199 ", "Paragraph 399 "}) {
            const size_t at = all.find(paragraph);
            EXPECT_NE(at, std::string::npos) << paragraph;
            EXPECT_EQ(all.find(paragraph, at + 1), std::string::npos) << paragraph;
        }
    }
}

// A style sheet of the kit's database: a file resource "site.css" holding css.
static void AddStyleSheet(RenderKit &kit, const std::string &css) {
    char name[] = "site.css";
    TavixRTItem *sheet = kit.session()->CreateDesignElement("File Resource", "", "render.nsf", name, "");
    ASSERT_NE(sheet, nullptr);
    for (const Bytes &value : RecordBuilder().FileData(css, static_cast<DWORD>(css.size())).Items())
        ASSERT_EQ(NSFItemAppend(sheet->Handle, 0, "$FileData", 9, TYPE_COMPOSITE, value.data() + 2,
                                static_cast<DWORD>(value.size() - 2)),
                  NOERROR);
    ASSERT_EQ(NSFNoteUpdate(sheet->Handle, 0), NOERROR);
    delete sheet;
}

TEST(RenderEntry, MailFieldsComeFromTheirServiceAndStyleSheetsFromTheirFileResource) {
    RenderKit kit(RawBody("x"));
    const std::string css = "p { color: red; }";
    AddStyleSheet(kit, css);

    static size_t room = 0;
    static std::string loaded;
    const RenderEntryServices saved = gRenderEntryServices;
    gRenderEntryServices.wrap_mail_fields = [](TavixRTItem *, const char *, char *destination, size_t size, int mode) {
        room = size;
        std::snprintf(destination, size, "<div>fields %d</div>", mode);
        return STATUS{0};
    };
    gRenderEntryServices.parse_and_load_css = [](xml_properties *, const char *text, WORD length) {
        loaded.assign(text, length);
        return STATUS{0};
    };
    const RenderResult wrapped = kit.Render("HTML", "WrapMailFields=Yes UseStyleSheet=missing.css");
    EXPECT_EQ(wrapped.status, 0);
    EXPECT_EQ(wrapped.text, "<html><div>fields 1</div><body>x<br>");
    EXPECT_EQ(room, ZV_SEGMENT_SIZE - 6);
    EXPECT_EQ(loaded, "");  // a sheet that cannot be found is left out
    EXPECT_EQ(kit.Render("HTML", "UseStyleSheet=site.css").text, "<html><body>x<br>");
    EXPECT_EQ(loaded, css);
    gRenderEntryServices = saved;
}

// A style sheet exported beside the page that the system does not let be written (a full
// disk, no descriptor left) fails the render as a renderer's such failure does: the render
// says so, the set of files beside its page fails, and the user's file at the sheet's path
// stays. A sheet that cannot be found, or a path that names no folder, is only left out.
TEST(RenderEntry, AStyleSheetTheSystemDoesNotLetBeExportedFailsTheRender) {
    RenderKit kit(RawBody("x"));
    const std::string css = "p { color: red; }\n" + std::string(5000, ' ');
    AddStyleSheet(kit, css);
    const std::string folder = kit.env().path("out"), path = folder + "/site.css";
    std::filesystem::create_directories(folder);
    zvtest::WriteFile(path, "the user's");
    using Outcome = std::pair<WORD, int>;  // the render's status, the commit of its files
    auto render = [&](const std::string &properties) {
        zvfiles::SideFiles files;
        RenderResult result;
        {
            zvfiles::SideFiles::Scope scope(&files);
            result = kit.Render("HTML", properties);
        }
        return Outcome{result.status, files.Commit()};
    };
    const std::string exported = "UseStyleSheet=site.css ExportStylesheet=" + path;

    const pid_t child = zvtest::ForkWithFileSizeLimit(100, false);
    ASSERT_GE(child, 0);
    if (child == 0) _exit(render(exported) == Outcome{ERR_IO, EFBIG} ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a full disk did not fail the render";
    EXPECT_EQ(zvtest::ReadFile(path), "the user's");

    Outcome noDescriptor;
    {
        zvtest::NoFreeDescriptor none;
        noDescriptor = render(exported);
    }
    EXPECT_EQ(noDescriptor, (Outcome{ERR_IO, EMFILE}));
    EXPECT_EQ(zvtest::ReadFile(path), "the user's");

    EXPECT_EQ(render("UseStyleSheet=missing.css ExportStylesheet=" + path), (Outcome{0, 0}));
    EXPECT_EQ(render("UseStyleSheet=site.css ExportStylesheet=" + folder + "/none/site.css"), (Outcome{0, 0}));
    EXPECT_EQ(zvtest::ReadFile(path), "the user's");
    EXPECT_EQ(render(exported), (Outcome{0, 0}));
    EXPECT_EQ(zvtest::ReadFile(path), css);
}
