// The importer's entries through the chunk (AppendHTML "IN" and "FILE", an imported text
// file) and directly: what the property string sets up in the import context, the statuses
// of missing input and parse errors, and the in-memory import's two phases.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <sstream>
#include <string>
#include <vector>

#include "emit_fixture.h"
#include "support/lmbcs_text.h"
#include "toolkit/session/posted_texts.h"
#include "import/html/html_processing.h"
#include "import/html/record_list.h"
#include "import/html/import_entries.h"
#include "import/html/import_services.h"
#include "import/html/parser.h"
#include "toolkit/session/charsets.h"
#include "toolkit/chunk/chunk_context.h"
#include "toolkit/chunk/engine_fixture.h"
#include "toolkit/chunk/html_import_entry.h"
#include "toolkit/session/segment_cache.h"
#include "zvp/charset.h"

using namespace enginetest;

namespace {

// What the walk saw of the context, taken when processing hands the body on.
struct Seen {
    bool walked = false;
    html_import_context fields;  // the plain fields; pointers are not followed
    std::string resource_prefix, resource_db_path, blank_alt, properties;
    BYTE item_size = 0;          // point size of the item's default text font
};
Seen *gSeen = nullptr;
html_import_services gRealServices;

void CaptureAndWalk(chunk_context *chunk, html_import_context *context, Node *node, WORD depth) {
    Seen &s = *gSeen;
    s.walked = true;
    std::memcpy(&s.fields, context, sizeof s.fields);
    s.resource_prefix = context->resource_prefix ? context->resource_prefix : "(null)";
    s.resource_db_path = context->resource_db_path ? context->resource_db_path : "(null)";
    s.blank_alt = context->blank_alt_string ? context->blank_alt_string : "(null)";
    s.properties = context->properties ? context->properties : "(null)";
    if (chunk && chunk->chunk && chunk->chunk->item) s.item_size = chunk->chunk->item->default_font[0];
    gRealServices.walk_body(chunk, context, node, depth);
}

class ImportEntries : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        options_ = gLumbrixOptions;
        item = new TavixRTItem(session.get());
        ASSERT_EQ(item->CreateBackend(note, "Body", 1), NOERROR);
        ASSERT_NE(item->default_chunk, nullptr);
        chunk = item->default_chunk;
        ZVPTestCaptureLog([](const char *line, void *lines) { static_cast<Lines *>(lines)->push_back(line); }, &log);
    }
    void TearDown() override {
        ZVPTestCaptureLog(nullptr, nullptr);
        if (gSeen) {
            gHtmlImportServices = gRealServices;
            gSeen = nullptr;
        }
        gLumbrixOptions = options_;  // a load's options outlive it
        EngineTest::TearDown();
    }

    // From here on the walk's view of each import's context is kept in `seen`.
    void Watch() {
        gRealServices = gHtmlImportServices;
        gHtmlImportServices.walk_body = &CaptureAndWalk;
        gSeen = &seen;
    }

    // The decoded records of "Body" that hold text: "font text" per line.
    std::vector<std::string> TextLines() {
        std::vector<std::string> out;
        for (const auto &[record, line] : DecodedRecords())
            if (record == "TEXT") out.push_back(line.substr(line.find("TEXT") + 5));
        return out;
    }
    bool Logged(const std::string &text) const {
        for (const std::string &line : log)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    std::string File(const std::string &name, const std::string &content) {
        const std::string path = env.path(name);
        zvtest::WriteFile(path, content);
        return path;
    }

    using Lines = std::vector<std::string>;
    zvtest::ScratchEnv env;
    TavixRTChunk *chunk = nullptr;
    Lines log;
    Seen seen;
    lumbrix_options options_{};
};

// The chunk's own record lines of "Body" from the first text on: "KIND rest".
TEST_F(ImportEntries, HtmlTextAnHtmlFileAndATextFileThroughTheChunk) {
    ASSERT_EQ(chunk->AppendHTML("IN", "<p>Hello <b>world</b></p>", nullptr), NOERROR);
    std::vector<std::string> texts = TextLines();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], "0xFF85 len=14 FontID=face1/plain/10pt/color0 text=\"Hello \"");
    EXPECT_EQ(texts.back(), "0xFF85 len=13 FontID=face1/bold/10pt/color0 text=\"world\"");

    const std::string page = File("page.htm", "<html><body><p>From <i>a file</i></p></body></html>");
    ASSERT_EQ(chunk->AppendHTML("FILE", page.c_str(), nullptr), NOERROR);
    texts = TextLines();
    EXPECT_EQ(texts.back(), "0xFF85 len=14 FontID=face1/italic/10pt/color0 text=\"a file\"");

    // Lines cut at CR or LF, a paragraph between lines and none after the last.
    const std::string notes = File("notes.txt", "one\r\ntwo\nthree");
    ASSERT_EQ(chunk->AppendImportFile(notes.c_str(), "Tavix.txt"), NOERROR);
    std::string tail;
    bool from = false;
    for (const auto &[record, line] : DecodedRecords()) {
        from = from || line.find("\"one\"") != std::string::npos;
        if (from) tail += (tail.empty() ? "" : " ") + record;
    }
    EXPECT_EQ(tail, "TEXT PARAGRAPH PABREFERENCE TEXT PARAGRAPH PABREFERENCE TEXT");
    const std::string body = Decoded();
    for (const char *line : {"one", "two", "three"})
        EXPECT_NE(body.find(std::string("text=\"") + line + "\""), std::string::npos) << line;
    EXPECT_FALSE(Logged("not available in this build"));
}

// The walk remembers what elements inherit; a style element in the body changes the rules,
// so what follows it is worked out anew while what came before keeps its look.
TEST_F(ImportEntries, AStyleElementInTheBodyReachesTheTextAfterIt) {
    const std::string page = File("styled.htm",
                                  "<html><head><style>span{color:black}</style></head><body><div><p>a</p>"
                                  "<style>div{font-style:italic}</style><p>b</p><p><span>c</span></p></div></body></html>");
    ASSERT_EQ(chunk->AppendHTML("FILE", page.c_str(), nullptr), NOERROR);
    std::string shown;
    for (const std::string &line : TextLines()) {
        for (const char *text : {"a", "b", "c"})
            if (line.find(std::string("text=\"") + text + "\"") != std::string::npos)
                shown += std::string(text) + (line.find("italic") != std::string::npos ? ":italic " : ":plain ");
    }
    EXPECT_EQ(shown, "a:plain b:italic c:italic ");
}

TEST_F(ImportEntries, MissingInputParseErrorsAndWarnings) {
    const std::string before = Decoded();
    const struct {
        const char *what;
        std::function<STATUS()> run;
    } missing[] = {
        {"html file", [&] { return chunk->AppendHTML("FILE", env.path("none.htm").c_str(), nullptr); }},
        {"text file", [&] { return chunk->AppendImportFile(env.path("none.txt").c_str(), "Tavix.txt"); }},
        {"no text", [&] { return chunk->AppendHTML("IN", "", nullptr); }},
        {"null text", [&] { return chunk->AppendHTML("IN", nullptr, nullptr); }},
    };
    for (const auto &m : missing) {
        chunk->error_detail = 0;
        EXPECT_EQ(m.run(), 259) << m.what;
        EXPECT_EQ(chunk->error_detail, HTML_IMPORT_DETAIL_NO_INPUT) << m.what;
    }
    // A value without its closing quote is a parse error: nothing is imported, and the message
    // posted (and logged) names the error and its line.
    {
        PostCapture posted;
        EXPECT_EQ(chunk->AppendHTML("IN", "<p>a</p>\n<p class=\"x>lost</p>", nullptr), 257);
        EXPECT_EQ(Decoded(), before);
        ASSERT_EQ(posted.texts.size(), 1u);
        EXPECT_NE(posted.texts[0].find("HTML import refused: the page has parse errors, the first at line 2: the "
                                       "page ends inside a quoted attribute value"),
                  std::string::npos)
            << posted.texts[0];
    }
    // Warnings alone (an unclosed element) import.
    EXPECT_EQ(chunk->AppendHTML("IN", "<p><b>kept", nullptr), NOERROR);
    EXPECT_NE(Decoded().find("\"kept\""), std::string::npos);
}

// A link to a place in the page around a picture alone writes no link; the page imports
// whole, from memory and from its file: status 0, its words stored and the picture as
// plain content. The page parses without a warning, which would hide a failed status.
TEST_F(ImportEntries, AnInPageLinkAroundAPictureAloneLosesNothing) {
    const std::string page =
        "<!DOCTYPE html>\n<html><head><title>T</title></head><body><h1 id=\"h\">H</h1>"
        "<p>x <a href=\"#h\"><img alt=\"top\" src=\"up.png\"></a></p></body></html>";
    cachedstuff_info *segment = session->CreateCachedStuff(sizeof(html_import_context), "CONTEXT8");
    ASSERT_NE(segment, nullptr);
    chunk_context work{};
    work.session = session.get();
    work.chunk = chunk;
    ASSERT_EQ(ImportHTMLInline(page.c_str(), 0, nullptr, &work, segment, HTML_INLINE_LOAD), NOERROR);
    auto *loaded = reinterpret_cast<html_import_context *>(segment->data);
    ASSERT_NE(loaded->lexer, nullptr);
    EXPECT_EQ(loaded->lexer->warnings, 0u);
    EXPECT_EQ(loaded->lexer->errors, 0u);
    segment->used = sizeof(html_import_context);
    ReleaseLoadedImportContext(session.get());

    zvtest::WriteFile(env.path("up.png"), zvtest::ReadFile(std::string(ZV_FIXTURES_DIR) + "/render/tiny.png"));
    const std::string path = File("page.htm", page);
    for (const bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "from the file" : "in memory");
        NSFItemDelete(note, "Body", 4);
        delete item;
        item = new TavixRTItem(session.get());
        ASSERT_EQ(item->CreateBackend(note, "Body", 1), NOERROR);
        chunk = item->default_chunk;
        const STATUS status =
            fromFile ? chunk->AppendHTML("FILE", path.c_str(), nullptr) : chunk->AppendHTML("IN", page.c_str(), nullptr);
        EXPECT_EQ(status, NOERROR);
        item->Commit();
        const std::string body = Decoded();
        EXPECT_NE(body.find("text=\"H\""), std::string::npos) << body;
        EXPECT_NE(body.find("text=\"x \""), std::string::npos) << body;
        EXPECT_EQ(body.find("HOTSPOTBEGIN"), std::string::npos) << body;
        EXPECT_EQ(body.find("LINKEXPORT"), std::string::npos) << body;
        // From the file the picture beside the page is stored with it.
        if (fromFile) {
            EXPECT_NE(body.find("GRAPHIC"), std::string::npos) << body;
        }
    }
}

TEST_F(ImportEntries, TheSizesAndHeadingFontsOfThePropertyString) {
    Watch();
    const struct {
        const char *properties;
        BYTE base;
    } bases[] = {{"", 10}, {"BasePtSize=0", 10}, {"BasePtSize=7", 8}, {"BasePtSize=12", 12}, {"BasePtSize=300", 16}};
    for (const auto &b : bases) {
        ASSERT_EQ(chunk->AppendHTML("IN", "<p>x</p>", b.properties), NOERROR) << b.properties;
        EXPECT_EQ(seen.fields.base_point_size, b.base) << b.properties;
        EXPECT_EQ(seen.item_size, b.base) << b.properties;
        EXPECT_EQ(FONT_SIZE(seen.fields.font_stack[0]), 10) << b.properties;
    }
    ASSERT_EQ(chunk->AppendHTML("IN", "<p>x</p>", "Size1=6 Size7=300"), NOERROR);
    EXPECT_EQ(seen.fields.html_font_sizes[0], 6);
    EXPECT_EQ(seen.fields.html_font_sizes[1], 10);
    EXPECT_EQ(seen.fields.html_font_sizes[6], 44);  // 300 kept in 8 bits

    ASSERT_EQ(chunk->AppendHTML("IN", "<p>x</p>", "H2Fmt='+Italic 14pt' H3Fmt= H4Fmt=Italic"), NOERROR);
    const FONTID *h = seen.fields.heading_fonts;
    EXPECT_EQ(h[0], FONT_MAKE(0, FONT_ATTRIB_BOLD, 0, 20));
    EXPECT_EQ(h[1], FONT_MAKE(0, FONT_ATTRIB_BOLD | FONT_ATTRIB_ITALIC, 0, 14));
    EXPECT_EQ(h[2], FONT_MAKE(0, FONT_ATTRIB_BOLD, 0, 12));
    EXPECT_EQ(h[3], FONT_MAKE(0, FONT_ATTRIB_ITALIC, 0, 10));
    EXPECT_EQ(h[5], FONT_MAKE(0, FONT_ATTRIB_BOLD, 0, 7));
}

TEST_F(ImportEntries, EditorsResourcesAndFlags) {
    Watch();
    struct Case {
        const char *properties;
        std::string prefix;
        DWORD editor;
    };
    const Case editors[] = {
        {"", "/images/", 0},
        {"LocalResourcePrefix=", "/images/", 0},
        {"AppsKalvexEditor=yes", "/CKEditor/", 1},
        {"AppsKalvexEditor=YES", "/images/", 1},
        {"AppsKalvexEditor=FCKeditor", "/FCKeditor/", 1},
        {"AppsKalvexEditor=FCKeditor LocalResourcePrefix='/pics/'", "/pics/", 1},
        {"AppsKalvexEditor=FCKeditor LocalResourcePrefix=", "/FCKeditor/", 1},  // empty counts as missing
    };
    for (const Case &c : editors) {
        ASSERT_EQ(chunk->AppendHTML("IN", "<p>x</p>", c.properties), NOERROR) << c.properties;
        EXPECT_EQ(seen.resource_prefix, c.prefix) << c.properties;
        EXPECT_EQ(seen.fields.editor_mode, c.editor) << c.properties;
        EXPECT_EQ(seen.fields.resolve_local_resources, c.editor) << c.properties;
    }

    // In-memory defaults: doclinks resolved, "*" for images without alternative text, the
    // database's path as base path, files attached.
    ASSERT_EQ(chunk->AppendHTML("IN", "<p>x</p>", "BlankAltString="), NOERROR);
    EXPECT_EQ(seen.fields.resolve_doclinks, 1u);
    EXPECT_EQ(seen.blank_alt, "*");
    EXPECT_EQ(std::string(seen.fields.base_path), "engine.nsf");
    EXPECT_EQ(seen.fields.import_flags & IMPORT_BASE_IS_FOLDER, 0);  // links take it in front
    EXPECT_EQ(seen.fields.auto_attach_files, 1u);
    EXPECT_EQ(std::string(seen.fields.image_view), "$AKIV");
    EXPECT_EQ(seen.fields.resource_db, db);
    EXPECT_EQ(seen.fields.preserve_image_notes + seen.fields.delete_image_notes + seen.fields.resolve_other_notes, 0u);

    ASSERT_EQ(chunk->AppendHTML("IN", "<p>x</p>",
                                "ResolveDoclinks=NO AutoAttachFiles=maybe PreserveImageNotes=Yes DeleteImageNotes=yes "
                                "ResolveOtherNotes=Yes BasePathname='c:\\web\\root' BlankAltString=picture"),
              NOERROR);
    EXPECT_EQ(seen.fields.resolve_doclinks, 0u);
    EXPECT_EQ(seen.fields.auto_attach_files, 0u);
    EXPECT_EQ(seen.fields.preserve_image_notes, 1u);
    EXPECT_EQ(seen.fields.delete_image_notes, 1u);
    EXPECT_EQ(seen.fields.resolve_other_notes, 1u);
    EXPECT_EQ(std::string(seen.fields.base_path), "c:/web/root");
    EXPECT_EQ(seen.blank_alt, "picture");
    // The options that read or delete other notes count only as pairs of their own, not
    // written inside another pair's value.
    ASSERT_EQ(chunk->AppendHTML("IN", "<p>x</p>", "BlankAltString='x DeleteImageNotes=Yes y' Title=a;ResolveOtherNotes=Yes"),
              NOERROR);
    EXPECT_EQ(seen.fields.delete_image_notes + seen.fields.resolve_other_notes, 0u);
    EXPECT_EQ(seen.blank_alt, "x DeleteImageNotes=Yes y");

    // A resource database opens by the value less its first character.
    ASSERT_EQ(mkdir(env.path("apps").c_str(), 0700), 0);
    ASSERT_EQ(NSFDbCreate("apps/pics.nsf"), NOERROR);
    ASSERT_EQ(chunk->AppendHTML("IN", "<p>x</p>", "DBResource=/apps/pics.nsf"), NOERROR);
    EXPECT_EQ(seen.resource_db_path, "/apps/pics.nsf");
    EXPECT_NE(seen.fields.resource_db, db);
    EXPECT_EQ(std::string(seen.fields.resource_replica).rfind("ReplicaID=", 0), 0u);
    EXPECT_EQ(std::strlen(seen.fields.resource_replica), 26u);
    EXPECT_EQ(std::string(seen.fields.image_view), "/apps/pics.nsf/$AKIV");
    // One that does not open: the item's database, the view name all the same, and (in
    // memory) none of the options read after the load.
    ASSERT_EQ(chunk->AppendHTML("IN", "<p>x</p>", "DBResource=/apps/none.nsf AppsKalvexEditor=yes"), NOERROR);
    EXPECT_EQ(seen.resource_db_path, "(null)");
    EXPECT_EQ(seen.fields.resource_db, db);
    EXPECT_EQ(std::string(seen.fields.image_view), "/apps/none.nsf/$AKIV");
    EXPECT_EQ(seen.fields.editor_mode, 0u);
    EXPECT_EQ(seen.blank_alt, "(null)");
    ASSERT_EQ(chunk->AppendHTML("IN", "<p>x</p>", "ImageView=Pictures DBResource=/apps/pics.nsf"), NOERROR);
    EXPECT_EQ(std::string(seen.fields.image_view), "Pictures");
}

// UseStyleSheet= names a file resource of the item's database; a style sheet saved as
// .css is one as much as any other.
TEST_F(ImportEntries, StyleSheetResourcesStyleTheImport) {
    const std::string css = "p { color: red; font-weight: bold }";
    for (const char *sheet : {"site.css", "site.txt"}) {
        SCOPED_TRACE(sheet);
        std::string name = sheet;
        TavixRTItem *resource = session->CreateDesignElement("File Resource", "", "engine.nsf", name.data(), "");
        ASSERT_NE(resource, nullptr);
        ASSERT_EQ(resource->CreateFileResourceRichTextItemFromBuffer(
                      name.c_str() + 5, reinterpret_cast<const BYTE *>(css.data()), static_cast<DWORD>(css.size())),
                  NOERROR);
        ASSERT_EQ(resource->Save(), NOERROR);
        delete resource;
        ASSERT_EQ(chunk->AppendHTML("IN", "<p>styled</p>", ("UseStyleSheet=" + name).c_str()), NOERROR);
        EXPECT_EQ(TextLines().back(), "0xFF85 len=14 FontID=face1/bold/10pt/color2 text=\"styled\"");
    }
    ASSERT_EQ(chunk->AppendHTML("IN", "<p>plain</p>", "UseStyleSheet=missing.css"), NOERROR);
    EXPECT_EQ(TextLines().back(), "0xFF85 len=13 FontID=face1/plain/10pt/color0 text=\"plain\"");
}

TEST_F(ImportEntries, FileAndBodyImportsReadTheirOwnKeys) {
    Watch();
    // The file import: its editor key, ResolveDoclinks=no ignored, the file's folder as base.
    const std::string windows = File("C:\\dir\\page.htm", "<p>x</p>");
    ASSERT_EQ(chunk->AppendHTML("FILE", windows.c_str(), "AppsKalvex=FCKeditor ResolveDoclinks=no IconPtSize=3"),
              NOERROR);
    EXPECT_EQ(std::string(seen.fields.base_path), env.dir() + "/C:\\dir\\");
    EXPECT_EQ(seen.fields.import_flags & IMPORT_BASE_IS_FOLDER, IMPORT_BASE_IS_FOLDER);  // links leave it out
    EXPECT_EQ(seen.fields.resolve_doclinks, 1u);
    EXPECT_EQ(seen.fields.import_flags & 1, 1);
    EXPECT_EQ(seen.resource_prefix, "/FCKeditor/");
    EXPECT_EQ(seen.fields.icon_point_size, 8u);
    ASSERT_EQ(chunk->AppendHTML("FILE", windows.c_str(), "AppsKalvexEditor=yes ResolveDoclinks=Yes IconPtSize=300"),
              NOERROR);
    EXPECT_EQ(seen.fields.editor_mode, 0u);
    EXPECT_EQ(seen.fields.resolve_doclinks, 1u);
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(env.dir().c_str()), 0);
    char working[4096];
    ASSERT_NE(getcwd(working, sizeof working), nullptr);
    File("bare.htm", "<p>x</p>");
    const STATUS bare = chunk->AppendHTML("FILE", "bare.htm", nullptr);
    const std::string bareBase = seen.fields.base_path;
    ASSERT_EQ(chunk->AppendHTML("FILE", "./bare.htm", nullptr), NOERROR);
    const std::string dotBase = seen.fields.base_path;
    ASSERT_EQ(chdir(here), 0);
    ASSERT_EQ(bare, NOERROR);
    // A name without a folder, or a relative path, has the working folder in front.
    EXPECT_EQ(bareBase, std::string(working) + "/");
    EXPECT_EQ(dotBase, std::string(working) + "/./");
    EXPECT_EQ(seen.fields.import_flags & IMPORT_BASE_IS_FOLDER, IMPORT_BASE_IS_FOLDER);
    EXPECT_EQ(seen.fields.resolve_doclinks, 0u);

    // The body import: HTML typed as text in the item's own body; "NO" clears there.
    zvtest::RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("<p>typed <b>HTML</b></p>");
    delete item;
    item = nullptr;
    NSFItemDelete(note, "Body", 4);
    Bind(b);
    chunk = item->default_chunk;
    ASSERT_EQ(chunk->AppendHTML("BodyContext", nullptr, "AppsKalvexEditor=x ResolveDoclinks=no"), NOERROR);
    EXPECT_EQ(seen.fields.editor_mode, 1u);
    EXPECT_EQ(seen.fields.resolve_doclinks, 0u);
    EXPECT_EQ(std::string(seen.fields.base_path), "");
    EXPECT_NE(seen.properties.find(" indent"), std::string::npos);
    EXPECT_NE(Decoded().find("face1/bold/10pt/color0 text=\"HTML\""), std::string::npos) << Decoded();
}

// The in-memory parse takes the option word indent; the caller's Charset= (or CharEncoding=)
// says what the text's bytes are in, raw text stays as it is, and the texts come out in the
// platform's character set.
TEST_F(ImportEntries, InMemoryParseReadsTheCallersCharsetAndRaw) {
    Watch();
    ASSERT_EQ(chunk->AppendHTML("IN", "<p>caf\xE9</p>", "Charset=iso-8859-1"), NOERROR);
    EXPECT_EQ(seen.fields.csid, NLS_CS_UTF8);
    EXPECT_NE(Decoded().find("text=\"caf\\x82\""), std::string::npos) << Decoded();
    // The caller's set wins over what the bytes would suggest: UTF-8 read as windows-1252.
    ASSERT_EQ(chunk->AppendHTML("IN", "<p>caf\xC3\xA9</p>", "Charset=iso-8859-1"), NOERROR);
    EXPECT_NE(Decoded().find("text=\"caf\\xC7\\xB8\""), std::string::npos) << Decoded();
    // Text already in the platform's character set stays as it is.
    ASSERT_EQ(chunk->AppendHTML("IN", "<p>caf\x82 au lait</p>", "CharEncoding='raw' "), NOERROR);
    EXPECT_EQ(seen.fields.csid, NLS_CS_LMBCS);
    EXPECT_NE(Decoded().find("text=\"caf\\x82 au lait\""), std::string::npos) << Decoded();
    // So does a letter whose last LMBCS byte is 0xFF, and the text after it.
    const std::string letters = zvtest::Lmbcs("\xD1\x8F\xD1\x8F"), page = "<p>" + letters + "z</p>";  // "яя"
    ASSERT_EQ(letters.back(), '\xFF');
    ASSERT_EQ(chunk->AppendHTML("IN", page.c_str(), "CharEncoding='raw' "), NOERROR);
    std::string shown;  // as the decoded records show the text's bytes
    for (unsigned char b : letters) {
        char hex[8];
        std::snprintf(hex, sizeof hex, b < 0x20 || b >= 0x80 ? "\\x%02X" : "%c", b);
        shown += hex;
    }
    EXPECT_NE(Decoded().find("text=\"" + shown + "z\""), std::string::npos) << shown << "\n" << Decoded();
    // UTF-8 is translated.
    ASSERT_EQ(chunk->AppendHTML("IN", "<p>th\xC3\xA9</p>", nullptr), NOERROR);
    EXPECT_NE(Decoded().find("text=\"th\\x82\""), std::string::npos) << Decoded();
}

// Phase 1 loads into the session's "CONTEXT8"; the chunk's next HTML text import converts
// that context instead of its own text, and the segment is then empty.
TEST_F(ImportEntries, ALoadedContextIsConvertedOnceThenFreed) {
    Watch();
    cachedstuff_info *segment = session->CreateCachedStuff(sizeof(html_import_context), "CONTEXT8");
    ASSERT_NE(segment, nullptr);
    chunk_context work{};
    work.session = session.get();
    work.chunk = chunk;
    ASSERT_EQ(ImportHTMLInline("<p>loaded</p>", 0, nullptr, &work, segment, HTML_INLINE_LOAD), NOERROR);
    EXPECT_FALSE(seen.walked);
    auto *loaded = reinterpret_cast<html_import_context *>(segment->data);
    ASSERT_NE(loaded->document, nullptr);
    segment->used = sizeof(html_import_context);
    // Left over from anything before: each import starts these afresh.
    std::strcpy(loaded->default_view_unid, "0123");
    loaded->link_closed = 1;
    ASSERT_EQ(chunk->AppendHTML("IN", "<p>ignored</p>", nullptr), NOERROR);
    EXPECT_TRUE(seen.walked);
    EXPECT_EQ(std::string(seen.fields.default_view_unid), "");
    EXPECT_EQ(seen.fields.link_closed, 0u);
    EXPECT_NE(Decoded().find("\"loaded\""), std::string::npos);
    EXPECT_EQ(Decoded().find("\"ignored\""), std::string::npos);
    EXPECT_EQ(segment->used, 0u);
    EXPECT_EQ(loaded->document, nullptr);
    ASSERT_EQ(chunk->AppendHTML("IN", "<p>next</p>", nullptr), NOERROR);
    EXPECT_NE(Decoded().find("\"next\""), std::string::npos);

    // A loaded context never converted is freed with the segment (the sanitizer build
    // checks nothing of its tree is left).
    ASSERT_EQ(ImportHTMLInline("<p>dropped</p>", 0, nullptr, &work, segment, HTML_INLINE_LOAD), NOERROR);
    segment->used = sizeof(html_import_context);
    ReleaseLoadedImportContext(session.get());
    EXPECT_FALSE(session->CachedStuffExists("CONTEXT8"));

    // Tables nested nine deep: 14409 and nothing loaded.
    std::string nested;
    for (int i = 0; i < 9; ++i) nested += "<table><tr><td>";
    nested += "deep";
    for (int i = 0; i < 9; ++i) nested += "</td></tr></table>";
    html_import_context *own = static_cast<html_import_context *>(std::calloc(1, sizeof(html_import_context)));
    cachedstuff_info plain{};
    plain.capacity = sizeof(html_import_context);
    plain.data = reinterpret_cast<BYTE *>(own);
    EXPECT_EQ(ImportHTMLInline(nested.c_str(), 0, nullptr, &work, &plain, HTML_INLINE_LOAD), 14409);
    EXPECT_EQ(own->document, nullptr);
    EXPECT_EQ(own->properties, nullptr);
    std::free(own);
    // A segment too small for a context is refused.
    cachedstuff_info small{};
    BYTE few[16];
    small.capacity = sizeof few;
    small.data = few;
    EXPECT_EQ(ImportHTMLInline("<p>x</p>", 0, nullptr, &work, &small, HTML_INLINE_LOAD), 263);
}

// A line size past the general text buffer is cut to it: a longer line comes in pieces and
// nothing is written past the buffer (the records go to an import's list here).
TEST_F(EmitTest, TextFileLinesAreCutToTheTextBuffer) {
    const std::string path = env.path("long.txt");
    zvtest::WriteFile(path, std::string(70000, 'x') + "\nend");
    ctx->paragraph_record[0] = static_cast<BYTE>(SIG_CD_PARAGRAPH);
    ctx->paragraph_record[1] = 2;
    RouteWriterToImport(&ctx->writer, import);
    ASSERT_EQ(ImportTextFile(path.c_str(), 0xFFFF, ctx.get()), NOERROR);
    RouteWriterToImport(&ctx->writer, nullptr);
    size_t xs = 0, paragraphs = 0;
    std::string last;
    for (record_storage *r : Records()) {
        if (r->signature == SIG_CD_PARAGRAPH) ++paragraphs;
        if (r->signature != SIG_CD_TEXT) continue;
        last = TextOf(r);
        xs += static_cast<size_t>(std::count(last.begin(), last.end(), 'x'));
    }
    EXPECT_EQ(xs, 70000u);
    EXPECT_EQ(last, "end");
    EXPECT_EQ(paragraphs, 2u);  // after the first piece, and before "end"
}

}  // namespace
