// nsftool import-html and import-mime: a page or a MIME body made rich text in a note, read
// back as the renderer shows it; failed imports leave the database as it was.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "toolkit_commands_fixture.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace {

using zvtest::ToolResult;
using zvtest::WriteFile;

class ImportCommands : public zvtest::ToolkitCommandTest {
protected:
    void SetUp() override { ASSERT_EQ(Nsftool({"create", "pages.nsf"}).code, 0); }

    // The words of the note's item as the HTML renderer shows them.
    std::string RenderedWords(const std::string &note, const std::string &item = "Body") {
        const std::string page = env.path("rendered-" + note + ".html");
        std::remove(page.c_str());
        Ok({"render", "pages.nsf", note, item, "--html", page, "Charset=UTF-8"});
        return PageWords(page);
    }
    WORD ItemType(const std::string &note, const char *item) {
        DBHANDLE db = 0;
        NOTEHANDLE h = 0;
        WORD type = 0;
        EXPECT_EQ(NSFDbOpen("pages.nsf", &db), NOERROR);
        if (NSFNoteOpen(db, static_cast<NOTEID>(std::stoul(note)), 0, &h) == NOERROR) {
            NSFItemInfo(h, item, static_cast<WORD>(std::strlen(item)), nullptr, &type, nullptr, nullptr);
            NSFNoteClose(h);
        }
        NSFDbClose(db);
        return type;
    }
    size_t NoteCount() {
        const std::string listing = Ok({"ls", "pages.nsf"});
        return static_cast<size_t>(std::count(listing.begin(), listing.end(), '\n'));
    }
};

const char kPage[] =
    "<!DOCTYPE html><html><head><meta charset='utf-8'><title>Report</title></head><body>"
    "<h1>Quarterly report</h1><p>Sales rose by <b>12%</b> in the <i>north</i>, said Zoë.</p>"
    "<table border='1'><tr><th>Region</th><th>Units</th></tr><tr><td>North</td><td>410</td></tr></table>"
    "<ul><li>first point</li><li>second point</li></ul><p>Ende gut, alles gut.</p></body></html>";

TEST_F(ImportCommands, AnImportedPageRendersBackToItsWords) {
    WriteFile(env.path("page.html"), kPage);
    const std::string id = Ok({"import-html", "pages.nsf", "new", "Body", env.path("page.html")});
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(ItemType(id, "Body"), TYPE_COMPOSITE);
    const std::string words = PageWords(env.path("page.html"));
    EXPECT_EQ(words, "Quarterly report Sales rose by 12% in the north, said Zoë. Region Units North 410 "
                     "first point second point Ende gut, alles gut.");
    EXPECT_EQ(RenderedWords(id), words);

    // A second import into the same item replaces it; another item of the note stays.
    WriteFile(env.path("second.html"), "<p>Only this now.</p>");
    ASSERT_EQ(Ok({"import-html", "pages.nsf", id, "Body", env.path("second.html")}), id);
    ASSERT_EQ(Ok({"import-html", "pages.nsf", id, "Notes", env.path("page.html")}), id);
    EXPECT_EQ(RenderedWords(id), "Only this now.");
    EXPECT_EQ(RenderedWords(id, "Notes"), words);
}

TEST_F(ImportCommands, OptionsReachTheImporter) {
    // Valid UTF-8 is read as UTF-8 when the caller names no encoding; CharEncoding= wins over
    // what the bytes look like, so the same page read as Latin-1 shows each byte as a letter.
    WriteFile(env.path("page.html"), "<p>Gr\xC3\xBC\xC3\xA9 aus dem Caf\xC3\xA9</p>");
    const std::string asUtf8 = Ok({"import-html", "pages.nsf", "new", "Body", env.path("page.html")});
    EXPECT_EQ(RenderedWords(asUtf8), "Grüé aus dem Café");
    const std::string asLatin1 =
        Ok({"import-html", "pages.nsf", "new", "Body", env.path("page.html"), "CharEncoding=latin1"});
    EXPECT_EQ(RenderedWords(asLatin1), "GrÃ¼Ã© aus dem CafÃ©");
}

// Faces named in Chinese and Japanese are kept, in the stored font table and in the page the
// note renders to (there as character references, as its text is written).
TEST_F(ImportCommands, FacesNamedBeyondAsciiAreKept) {
    WriteFile(env.path("faces.html"),
              "<html><head><meta charset=\"utf-8\"></head><body><p><span style=\"font-family:\xE5\xAE\x8B\xE4\xBD\x93\">"
              "song</span> <font face=\"\xEF\xBC\xAD\xEF\xBC\xB3 \xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF\">"
              "gothic</font></p></body></html>");  // 宋体, ＭＳ ゴシック
    const std::string id = Ok({"import-html", "pages.nsf", "new", "Body", env.path("faces.html")});
    const std::string page = env.path("faces-out.html");
    Ok({"render", "pages.nsf", id, "Body", "--html", page, "Charset=UTF-8"});
    const std::string html = zvtest::ReadFile(page);
    EXPECT_TRUE(Has(html, "font-family: &#23435;&#20307;; \">song")) << html;
    EXPECT_TRUE(Has(html, "font-family: &#65325;&#65331; &#12468;&#12471;&#12483;&#12463;; \">gothic")) << html;
}

TEST_F(ImportCommands, FailedImportsChangeNothing) {
    WriteFile(env.path("page.html"), kPage);
    const std::string id = Ok({"import-html", "pages.nsf", "new", "Body", env.path("page.html")});
    std::string nested;
    for (int i = 0; i < 9; ++i) nested += "<table><tr><td>";
    nested += "deep";
    for (int i = 0; i < 9; ++i) nested += "</td></tr></table>";
    WriteFile(env.path("nested.html"), nested);
    // Pages with parse errors, as mail programs write them: a value without its closing
    // quote, a declaration list that swallows a quote, a quote after a tag name.
    WriteFile(env.path("quote.html"), "<html><body>\n<p>one</p>\n<p title=\"a\"b\">x</p>\n</body></html>\n");
    WriteFile(env.path("style.html"), "<p>a</p>\n<p>b</p>\n<p>c</p>\n<p style=\"margin:0; color=\"#333333\">x</p>\n");
    WriteFile(env.path("tagquote.html"), "text <p\"x\">more\n");
    const std::string unclosed = "parse errors, the first at line ";
    ASSERT_EQ(mkdir(env.path("folder").c_str(), 0755), 0);
    const size_t notes = NoteCount();
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
    } cases[] = {
        {{"import-html", "pages.nsf", id, "Body", env.path("missing.html")}, 1, ": no such file"},
        {{"import-html", "pages.nsf", "new", "Body", env.path("missing.html")}, 1, ": no such file"},
        {{"import-html", "pages.nsf", id, "Body", env.path("folder")}, 1, ": is a directory"},
        {{"import-html", "pages.nsf", id, "Body", env.path("nested.html")}, 1, "content the importer does not support"},
        {{"import-html", "pages.nsf", "new", "Body", env.path("nested.html")}, 1, "content the importer does not support"},
        {{"import-html", "pages.nsf", id, "Body", env.path("quote.html")}, 1,
         unclosed + "3: an attribute value misses its closing quote"},
        {{"import-html", "pages.nsf", "new", "Body", env.path("style.html")}, 1,
         unclosed + "4: an attribute value misses its closing quote"},
        {{"import-html", "pages.nsf", "new", "Body", env.path("tagquote.html")}, 1, unclosed + "1: "},
        {{"import-html", "missing.nsf", "new", "Body", env.path("page.html")}, 1, "missing.nsf: File does not exist"},
        {{"import-html", "pages.nsf", "12x", "Body", env.path("page.html")}, 2, "is not a note id, UNID or 'new'"},
        {{"import-html", "pages.nsf", id, "$FILE", env.path("page.html")}, 2, "item $FILE belongs to the platform"},
        {{"import-html", "pages.nsf", id, "Body"}, 2, "usage: nsftool import-html"},
        {{"import-mime", "pages.nsf", id}, 1, "item Body: not a MIME body"},
        {{"import-mime", "pages.nsf", "0x7fff0000"}, 1, "Entry not found"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[2] + " " + c.args.back());
        const ToolResult r = Nsftool(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_TRUE(Has(r.err, c.message)) << r.err;
    }
    EXPECT_EQ(NoteCount(), notes);
    EXPECT_EQ(RenderedWords(id), PageWords(env.path("page.html")));
}

// A mail that arrived as MIME (here the add-in's own message of an imported page) goes
// back to rich text.
TEST_F(ImportCommands, AMimeBodyBecomesRichText) {
    WriteFile(env.path("page.html"),
              "<h1>Minutes</h1><p>We met on <b>Monday</b>, as <i>planned</i>.</p>"
              "<table><tr><td>Actions</td><td>3</td></tr></table><ul><li>one</li><li>two</li></ul>");
    const std::string source = Ok({"import-html", "pages.nsf", "new", "Body", env.path("page.html")});
    const std::string message = env.path("mail.eml");
    Ok({"render", "pages.nsf", source, "Body", "--mime", message});
    const std::string id = ImportedMail("pages.nsf", message);
    ASSERT_NE(id, "");
    ASSERT_EQ(ItemType(id, "Body"), TYPE_MIME_PART);

    const ToolResult r = Nsftool({"import-mime", "pages.nsf", id});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ItemType(id, "Body"), TYPE_COMPOSITE);
    EXPECT_EQ(RenderedWords(id), PageWords(env.path("page.html")));
    // Once rich text, the body is no MIME body to convert.
    EXPECT_EQ(Nsftool({"import-mime", "pages.nsf", id}).code, 1);
}

// A Greek mail in ISO-8859-7 or windows-1253 keeps every character through the import
// and the render: the tonos (0xB4, U+0384) stays the Greek sign and becomes no acute
// accent (U+00B4).
TEST_F(ImportCommands, GreekMailKeepsItsTonos) {
    for (const char *charset : {"iso-8859-7", "windows-1253"}) {
        SCOPED_TRACE(charset);
        const std::string message = env.path(std::string(charset) + ".eml");
        WriteFile(message, std::string("From a@example.com Thu Dec 17 10:00:00 2026\nFrom: a@example.com\n"
                                       "To: b@example.com\nSubject: Greek\nMIME-Version: 1.0\n"
                                       "Content-Type: multipart/alternative; boundary=\"b1\"\n\n--b1\n"
                                       "Content-Type: text/html; charset=") +
                               charset + "\nContent-Transfer-Encoding: 8bit\n\n<p>\xB4\xC1\xE8\xDE\xED\xE1 \xB4x</p>\n"
                                         "--b1--\n");
        const std::string id = ImportedMail("pages.nsf", message);
        ASSERT_NE(id, "");
        ASSERT_EQ(Nsftool({"import-mime", "pages.nsf", id}).code, 0);
        const std::string page = env.path(std::string(charset) + ".htm");
        Ok({"render", "pages.nsf", id, "Body", "--html", page, "Charset=UTF-8"});
        const std::string words = PageWords(page);
        EXPECT_NE(words.find("\xCE\x84\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1 \xCE\x84x"), std::string::npos) << words;
    }
}

}  // namespace
