// MIME and HTML bodies into rich text, on mails read from small message files: the HTML
// part converted (or the plain-text part as text), content the importer does not take kept
// as MIME, attachments the HTML does not name detached unless listed; cid images written to
// a folder with the HTML part pointing at them and still in its own charset and transfer
// encoding; attachment links reconciled with the attachments; an HTML item converted.
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "render/mime/mime_extract.h"
#include "render/mime/mime_fixture.h"
#include "render/mime/mime_import.h"
#include "support/python_script.h"
#include "toolkit/api/item_export.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/html_import_entry.h"
#include "toolkit/encode/attachments.h"
#include "tools/cddecode/cddecode.h"
#include "zvp/charset.h"
#include "zvp/object.h"
#include "zvp/ods.h"

namespace {

// A message with the given parts (each "headers\n\nbody"), as a mail file holds it.
std::string Message(const std::vector<std::string> &parts) {
    std::string m =
        "From a@x.example Mon Jan  1 00:00:00 2024\nFrom: a@x.example\nSubject: s\nMIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=\"b1\"\n\n";
    for (const std::string &p : parts) m += "--b1\n" + p + "\n";
    return m + "--b1--\n";
}
// Base64 of the bytes, one line.
std::string Base64(const std::string &bytes) {
    static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const unsigned v = static_cast<BYTE>(bytes[i]) << 16 |
                           (i + 1 < bytes.size() ? static_cast<BYTE>(bytes[i + 1]) << 8 : 0) |
                           (i + 2 < bytes.size() ? static_cast<BYTE>(bytes[i + 2]) : 0);
        out += k[v >> 18 & 63];
        out += k[v >> 12 & 63];
        out += i + 1 < bytes.size() ? k[v >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? k[v & 63] : '=';
    }
    return out;
}
const char kHtmlUtf8[] = "Content-Type: text/html; charset=utf-8\n\n";
const char kPlain[] = "Content-Type: text/plain; charset=utf-8\n\n";

class MimeImport : public MimeNoteTest {
protected:
    void TearDown() override {
        delete item;
        MimeNoteTest::TearDown();
    }
    // The message read into the note (saved) as MIME parts of "Body".
    void Mail(const std::vector<std::string> &parts) {
        const std::string path = env.path("in.eml");
        zvtest::WriteFile(path, Message(parts));
        ASSERT_EQ(ImportMIMEFile(session.get(), db, note, path.c_str(), nullptr), NOERROR);
    }
    void Attach(const char *name, const std::string &content) {
        const std::string path = env.path(name);
        zvtest::WriteFile(path, content);
        ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, path.c_str(), name, 0), NOERROR);
    }
    std::vector<std::string> Attachments() {
        attachment_info *chain = nullptr;
        CreateAttachmentChain(session.get(), note, 0, &chain, 0);
        std::vector<std::string> out;
        for (attachment_info *a = chain; a; a = a->next) out.push_back(a->stored_name);
        FreeAttachmentChain(chain);
        return out;
    }
    WORD BodyType() {
        WORD type = 0;
        NSFItemInfo(note, "Body", 4, nullptr, &type, nullptr, nullptr);
        return type;
    }
    // The rich-text "Body" decoded.
    std::string Decoded() {
        std::string out;
        BLOCKID id{}, value{};
        DWORD length = 0;
        for (STATUS s = NSFItemInfo(note, "Body", 4, &id, nullptr, &value, &length); s == NOERROR;) {
            auto *p = static_cast<BYTE *>(OSLockObject(value.pool)) + value.block;
            out += cddecode::DecodeCompositeValue(p, length);
            OSUnlockObject(value.pool);
            s = NSFItemInfoNext(note, id, "Body", 4, &id, nullptr, &value, &length);
        }
        return out;
    }
    // The texts of the rich-text "Body"'s text records, one after the other, as cddecode
    // quotes them (line breaks \0, tabs \t, other LMBCS bytes \xHH).
    std::string BodyText() {
        const std::string body = Decoded();
        std::string out;
        for (size_t at = body.find("text=\""); at != std::string::npos; at = body.find("text=\"", at)) {
            const size_t end = body.find("\"\n", at);
            out += body.substr(at + 6, end - at - 6);
            at = end;
        }
        return out;
    }
    // The text of each text record of the rich-text "Body", as stored.
    std::vector<std::string> TextRecords() {
        std::vector<std::string> texts;
        BLOCKID id{}, value{};
        DWORD length = 0;
        for (STATUS s = NSFItemInfo(note, "Body", 4, &id, nullptr, &value, &length); s == NOERROR;
             s = NSFItemInfoNext(note, id, "Body", 4, &id, nullptr, &value, &length)) {
            EnumCompositeBuffer(
                value, length,
                [](char *record, WORD signature, DWORD size, void *out) -> STATUS {
                    if (signature == SIG_CD_TEXT && size >= 8)
                        static_cast<std::vector<std::string> *>(out)->emplace_back(record + 8, size - 8);
                    return NOERROR;
                },
                &texts);
        }
        return texts;
    }
    // Binds an item to the note's MIME "Body", converting it.
    STATUS Convert() {
        item = new TavixRTItem(session.get());
        return item->ConnectBackend(note, "Body", 0);
    }
    // Binds an item to the MIME body as it is.
    void BindMime() {
        item = new TavixRTItem(session.get());
        ASSERT_EQ(item->ConnectMimeBackend(note, "Body", 0, nullptr), NOERROR);
    }
    // The HTML part as the extraction reads it back.
    std::string HtmlPart() {
        char *text = nullptr;
        DWORD length = 0;
        EXPECT_EQ(ExtractMimePart(note, "Body", "text/html", &text, &length, nullptr), NOERROR);
        std::string out = text ? std::string(text, length) : "";
        delete[] text;
        return out;
    }

    TavixRTItem *item = nullptr;
};

TEST_F(MimeImport, TheHtmlPartIsConvertedBeforeThePlainOne) {
    Mail({std::string(kPlain) + "plain words", std::string(kHtmlUtf8) + "<p>Hello <b>HTML</b></p>"});
    ASSERT_EQ(Convert(), NOERROR);
    EXPECT_EQ(BodyType(), TYPE_COMPOSITE);
    EXPECT_TRUE(item->IsConnected);
    const std::string body = Decoded();
    EXPECT_NE(body.find("face1/bold/10pt/color0 text=\"HTML\""), std::string::npos) << body;
    EXPECT_EQ(body.find("plain words"), std::string::npos);
}

TEST_F(MimeImport, PlainTextIsAppendedInPiecesAndKeepsTheAttachments) {
    std::string words;
    while (words.size() < 9000) words += "word" + std::to_string(words.size()) + " ";
    Mail({std::string(kPlain) + words});
    Attach("keep.txt", "kept");
    ASSERT_EQ(Convert(), NOERROR);
    EXPECT_EQ(BodyType(), TYPE_COMPOSITE);
    const std::string texts = BodyText();
    EXPECT_NE(texts.find("word0 "), std::string::npos);
    EXPECT_NE(texts.find(words.substr(words.size() - 20, 19)), std::string::npos);
    EXPECT_EQ(Attachments(), std::vector<std::string>{"keep.txt"});
}

// A plain-text mail comes out as its reader sees it: each line a line of the rich text,
// tabs as tabs, the characters of its charset in the platform's, no markup. Line ends of
// either kind; the one that closes the last line adds none.
TEST_F(MimeImport, PlainTextMailsKeepTheirLinesAndCharacters) {
    const struct {
        const char *name;
        std::string part;
    } cases[] = {
        {"utf-8 base64", "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\n" +
                             Base64("caf\xC3\xA9\tone\nline two\nthird \xC3\xBC\n")},
        {"iso-8859-1 quoted-printable",
         "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\n"
         "caf=E9\tone\nline two\nthird =FC"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        NSFItemDelete(note, "Body", 4);
        Mail({c.part});
        delete item;
        ASSERT_EQ(Convert(), NOERROR);
        EXPECT_EQ(BodyType(), TYPE_COMPOSITE);
        EXPECT_EQ(BodyText(), "caf\\x82\\tone\\0line two\\0third \\x81");
    }
}

// A long line of characters that take several bytes goes into records that each hold
// whole characters.
TEST_F(MimeImport, PlainTextPiecesEndBetweenCharacters) {
    std::string line;
    for (int i = 0; i < 3000; ++i) line += "\xE4\xB8\xAD";  // one CJK character, 3 bytes in UTF-8
    Mail({std::string(kPlain) + line});
    ASSERT_EQ(Convert(), NOERROR);
    char one[16];
    const WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, "\xE4\xB8\xAD", 3, one, sizeof one);
    ASSERT_GT(n, 1);
    const std::string character(one, n);
    size_t characters = 0;
    for (const std::string &text : TextRecords()) {
        ASSERT_EQ(text.size() % character.size(), 0u);
        for (size_t at = 0; at < text.size(); at += character.size()) ASSERT_EQ(text.substr(at, n), character);
        characters += text.size() / character.size();
    }
    EXPECT_EQ(characters, 3000u);
}

TEST_F(MimeImport, AnEmptyHtmlPartGivesWayToThePlainOne) {
    Mail({std::string(kPlain) + "plain words", std::string(kHtmlUtf8)});
    ASSERT_EQ(Convert(), NOERROR);
    EXPECT_EQ(BodyText(), "plain words");
}

TEST_F(MimeImport, ContentTheImporterDoesNotTakeStaysMime) {
    std::string nested;
    for (int i = 0; i < 9; ++i) nested += "<table><tr><td>";
    nested += "deep";
    for (int i = 0; i < 9; ++i) nested += "</td></tr></table>";
    const std::vector<std::vector<std::string>> mails = {
        {std::string(kHtmlUtf8) + nested},
        {std::string(kHtmlUtf8) + "<p>x</p>",
         "Content-Type: image/svg+xml\nContent-ID: <s1>\nContent-Disposition: inline\n\n<svg/>"},
    };
    for (const auto &parts : mails) {
        NSFItemDelete(note, "Body", 4);
        Mail(parts);
        delete item;
        EXPECT_EQ(Convert(), 14409);
        EXPECT_EQ(BodyType(), TYPE_MIME_PART);
        EXPECT_FALSE(item->IsConnected);
        EXPECT_FALSE(session->CachedStuffExists("CONTEXT8"));
    }
}

TEST_F(MimeImport, AttachmentsTheHtmlDoesNotNameGoUnlessListed) {
    Mail({std::string(kHtmlUtf8) + "<p>no links</p>"});
    Attach("a.txt", "a");
    Attach("b.txt", "b");
    ASSERT_EQ(Convert(), NOERROR);
    EXPECT_TRUE(Attachments().empty());

    NSFItemDelete(note, "Body", 4);
    Mail({std::string(kHtmlUtf8) + "<p>no links</p>"});
    Attach("a.txt", "a");
    Attach("b.txt", "b");
    SetList("$AKSynchAtt", {"A.TXT", "b.txt"});
    delete item;
    ASSERT_EQ(Convert(), NOERROR);
    EXPECT_EQ(Attachments(), (std::vector<std::string>{"a.txt", "b.txt"}));

    // A failed import marks nothing: nothing is detached after it.
    NSFItemDelete(note, "Body", 4);
    NSFItemDelete(note, "$AKSynchAtt", 11);
    Mail({std::string(kHtmlUtf8) + "<p class=\"x>broken</p>"});
    delete item;
    Convert();
    EXPECT_EQ(Attachments(), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(MimeImport, AnotherCharsetComesThroughAsPlatformText) {
    Mail({"Content-Type: text/html; charset=ISO-8859-1\nContent-Transfer-Encoding: quoted-printable\n\n"
          "<p>caf=E9</p>"});
    ASSERT_EQ(Convert(), NOERROR);
    EXPECT_NE(Decoded().find("text=\"caf\\x82\""), std::string::npos) << Decoded();
}

// A cid image written beside the export and the part pointing at it; the part keeps its
// charset and transfer encoding.
TEST_F(MimeImport, CidImagesGoToDiskAndThePartStillReads) {
    const std::string jpeg = "\xFF\xD8\xFF\xE0" + std::string(60, 'j');
    const std::string b64 = Base64(jpeg);
    // A part in a set ICU knows, and in one only the platform's table names ("ANSI").
    const struct {
        const char *transfer, *charset;
    } cases[] = {{"quoted-printable", "ISO-8859-1"}, {"base64", "ISO-8859-1"}, {"quoted-printable", "ANSI"}};
    for (const auto &c : cases) {
        const std::string transfer = c.transfer;
        SCOPED_TRACE(transfer + " " + c.charset);
        NSFItemDelete(note, "Body", 4);
        const std::string html = "<p>caf\xE9 <img src=\"cid:pic1@x\" alt=\"p\"></p>";
        const std::string encoded = transfer == "base64"
                                        ? Base64(html)
                                        : "<p>caf=E9 <img src=3D\"cid:pic1@x\" alt=3D\"p\"></p>";
        Mail({"Content-Type: text/html; charset=" + std::string(c.charset) + "\nContent-Transfer-Encoding: " + transfer +
                  "\n\n" + encoded,
              "Content-Type: image/jpeg; name=\"photo.jpg\"\nContent-Transfer-Encoding: base64\n"
              "Content-ID: <pic1@x>\nContent-Disposition: inline; filename=\"photo.jpg\"\n\n" + b64});
        const std::string dir = env.path("out-" + transfer + "-" + c.charset);
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        delete item;
        BindMime();
        int changed = 0;
        ASSERT_EQ(item->ConvertCIDToDisk((dir + "/").c_str(), &changed), NOERROR);
        EXPECT_EQ(changed, 1);
        // The image is named by its content id.
        EXPECT_EQ(zvtest::ReadFile(dir + "/pic1@x.jpg"), jpeg);
        const std::string part = HtmlPart();
        EXPECT_NE(part.find("src=\"pic1@x.jpg\""), std::string::npos) << part;
        EXPECT_NE(part.find("caf\xC3\xA9"), std::string::npos) << part;  // read in the part's set
    }
}

// What the part names after the conversion are files written into the folder, under names
// a file system takes (a content id of 300 characters cut, one with a path made plain); a
// reference to nothing written stays as it was. Inline attachments named in raw UTF-8 keep
// that name on disk.
TEST_F(MimeImport, CidReferencesNameOnlyFilesWritten) {
    const std::string gif = "GIF89a" + std::string(20, 'g');
    const std::string jpeg = "\xFF\xD8\xFF\xE0" + std::string(60, 'j');
    const std::string longId(300, 'c');
    const std::string umlaut = "\xC3\xBCmlaut\xE2\x82\xAC.txt";
    Mail({std::string(kHtmlUtf8) + "<p><img src=\"cid:" + longId + "\" alt=\"a\"><img src=\"cid:none\" alt=\"b\"></p>"
              "<table background=\"cid:../../bg.gif\"><tr><td>x</td></tr></table>",
          "Content-Type: image/jpeg\nContent-Transfer-Encoding: base64\nContent-ID: <" + longId + ">\n\n" + Base64(jpeg),
          "Content-Type: image/gif\nContent-Transfer-Encoding: base64\nContent-ID: <../../bg.gif>\n\n" + Base64(gif),
          "Content-Type: text/plain\nContent-Disposition: inline; filename=\"" + umlaut + "\"\n\numlaut"});
    const std::string dir = env.path("out") + "/";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    BindMime();
    int changed = 0;
    ASSERT_EQ(item->ConvertCIDToDisk(dir.c_str(), &changed), NOERROR);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(zvtest::ReadFile(dir + umlaut).substr(0, 6), "umlaut");
    // Every file name the part holds, each a file in the folder.
    const std::string part = HtmlPart();
    std::vector<std::string> named;
    for (const char *attribute : {"src=\"", "background=\""})
        for (size_t at = part.find(attribute); at != std::string::npos; at = part.find(attribute, at + 1)) {
            const size_t start = at + std::strlen(attribute);
            named.push_back(part.substr(start, part.find('"', start) - start));
        }
    ASSERT_EQ(named.size(), 3u) << part;
    EXPECT_EQ(named[0], std::string(251, 'c') + ".jpg");
    EXPECT_EQ(named[1], "cid:none");
    EXPECT_EQ(named[2].rfind(dir, 0), 0u) << named[2];
    EXPECT_EQ(named[2].find("..", dir.size()), std::string::npos) << named[2];
    EXPECT_EQ(zvtest::ReadFile(dir + named[0]), jpeg);
    EXPECT_EQ(zvtest::ReadFile(named[2]), gif);
    struct stat st;
    EXPECT_NE(stat(env.path("bg.gif").c_str(), &st), 0);
}

// The HTML export of such a mail: the page names the image file beside it, and the mail's
// header comes right after the body start tag.
TEST_F(MimeImport, TheHtmlExportOfAMailPointsAtItsImages) {
    Mail({"Content-Type: text/html; charset=utf-8\n\n<p>see <img src=\"cid:pic2\" alt=\"p\"></p>",
          "Content-Type: image/gif\nContent-Transfer-Encoding: base64\nContent-ID: <pic2>\n"
          "Content-Disposition: inline\n\nR0lGODlhAQABAAAAACw="});
    SetText("Subject", "Greetings");
    const std::string dir = env.path("page") + "/";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    BindMime();
    FILE *page = std::fopen((dir + "mail.htm").c_str(), "w+b");
    ASSERT_NE(page, nullptr);
    item->SaveAsHTMLInternal((dir + "mail.htm").c_str(), "HTML", ("BasePathname='" + dir + "'").c_str(), 0, nullptr,
                             nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0, page, nullptr, nullptr);
    std::fclose(page);
    const std::string html = zvtest::ReadFile(dir + "mail.htm");
    EXPECT_NE(html.find("src=\"pic2.gif\""), std::string::npos) << html;
    EXPECT_EQ(zvtest::ReadFile(dir + "pic2.gif").substr(0, 6), "GIF89a");
    const size_t body = html.find("<body>");
    ASSERT_NE(body, std::string::npos) << html;
    EXPECT_NE(html.find("Greetings", body), std::string::npos) << html;
    EXPECT_LT(html.find("Greetings", body), html.find("<p>", body)) << html;
}

// The HTML export of a mail with only a plain-text part renders its converted text: a
// reader of the page sees the mail's lines.
TEST_F(MimeImport, TheHtmlExportOfAPlainMailShowsItsText) {
    Mail({"Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
          "caf=C3=A9 one\nline two"});
    BindMime();
    const std::string path = env.path("mail.htm");
    FILE *page = std::fopen(path.c_str(), "w+b");
    ASSERT_NE(page, nullptr);
    item->SaveAsHTMLInternal(path.c_str(), "HTML", nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                             0, page, nullptr, nullptr);
    std::fclose(page);
    static const char kShown[] = R"(
import sys, html5lib
def shown(node):
    if node.tag.endswith('}br'): return '\n'
    return (node.text or '') + ''.join(shown(c) + (c.tail or '') for c in node)
body = html5lib.parse(open(sys.argv[1], 'rb').read()).find('{http://www.w3.org/1999/xhtml}body')
print(ascii(shown(body).strip()))
)";
    EXPECT_EQ(RunPythonScript("python3", kShown, path), "'caf\\xe9 one\\nline two'\n")
        << zvtest::ReadFile(path);
}

// A style sheet saved as a .css file resource of the database styles the HTML item.
TEST_F(MimeImport, HtmlItemsTakeTheRulesOfAStyleSheetResource) {
    const std::string css = "p { color: red; font-weight: bold }";
    char name[] = "site.css";
    TavixRTItem *resource = session->CreateDesignElement("File Resource", "", "mail.nsf", name, "");
    ASSERT_NE(resource, nullptr);
    ASSERT_EQ(resource->CreateFileResourceRichTextItemFromBuffer("css", reinterpret_cast<const BYTE *>(css.data()),
                                                                 static_cast<DWORD>(css.size())),
              NOERROR);
    ASSERT_EQ(resource->Save(), NOERROR);
    delete resource;
    SetText("HTML", "<p>styled</p>");
    item = new TavixRTItem(session.get());
    ASSERT_EQ(item->CreateBackend(note, "Body", 1), NOERROR);
    EXPECT_EQ(item->ConvertFromHTMLBackend(note, "HTML", "UseStyleSheet=site.css", 0, nullptr, 0), NOERROR);
    EXPECT_NE(Decoded().find("face1/bold/10pt/color2 text=\"styled\""), std::string::npos) << Decoded();
}

class Synchronize : public MimeImport {
protected:
    std::string Link(const std::string &file) {
        return "<a href=\"/mail.nsf/0/1/$File/" + file + "\">" + file + "</a>";
    }
    std::vector<std::string> SynchList() {
        std::vector<std::string> out;
        const WORD n = NSFItemGetTextListEntries(note, "$AKSynchAtt");
        for (WORD i = 0; i < n; ++i) {
            char entry[256];
            const WORD l = NSFItemGetTextListEntry(note, "$AKSynchAtt", i, entry, sizeof entry);
            out.emplace_back(entry, l);
        }
        return out;
    }
};

TEST_F(Synchronize, LinksAndAttachmentsAreBroughtTogether) {
    Mail({std::string(kHtmlUtf8) + "<p>" + Link("a.txt") + "</p>"});
    Attach("a.txt", "a");
    BindMime();
    int changed = -1;
    ASSERT_EQ(item->SynchronizeAttachments(0, 0, &changed), NOERROR);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(Attachments(), std::vector<std::string>{"a.txt"});
    EXPECT_NE(HtmlPart().find("$File/a.txt"), std::string::npos);
    EXPECT_TRUE(SynchList().empty());

    // An attachment without a link gets one, and its name goes into the list; once.
    Attach("b.txt", "b");
    delete item;
    BindMime();
    ASSERT_EQ(item->SynchronizeAttachments(0, 0, &changed), NOERROR);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(SynchList(), std::vector<std::string>{"b.txt"});
    EXPECT_NE(HtmlPart().find("OpenAttachment/"), std::string::npos) << HtmlPart();
    EXPECT_NE(HtmlPart().find("/Body/b.txt"), std::string::npos) << HtmlPart();
    delete item;
    BindMime();
    ASSERT_EQ(item->SynchronizeAttachments(0, 0, &changed), NOERROR);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(SynchList(), std::vector<std::string>{"b.txt"});
    EXPECT_EQ(Attachments(), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(MimeImport, HtmlItemsConvertWithThePrefixAddedToTheirOptions) {
    static std::string seen;
    const html_import_entries saved = gHtmlImportEntries;
    gHtmlImportEntries.from_body = [](body_context *, void *, const char *options, chunk_context *) -> STATUS {
        seen = options ? options : "(none)";
        return 0;
    };
    SetText("HTML", "<p>x</p>");
    struct Case {
        const char *properties;
        DWORD length;
        const char *prefix;
        const char *expected;
    } cases[] = {
        {"Size1=9", 0, "/img/", "Size1=9 LocalResourcePrefix='/img/'"},
        {"Size1=9 extra", 7, "/img/", "Size1=9 LocalResourcePrefix='/img/'"},
        {nullptr, 0, "/img/", "LocalResourcePrefix='/img/'"},
        {"Size1=9", 0, nullptr, "Size1=9"},
        {nullptr, 0, nullptr, "(none)"},
    };
    for (const Case &c : cases) {
        delete item;
        item = new TavixRTItem(session.get());
        ASSERT_EQ(item->CreateBackend(note, "Body", 1), NOERROR);
        seen.clear();
        item->ConvertFromHTMLBackend(note, "HTML", c.properties, c.length, c.prefix, c.prefix ? 5 : 0);
        EXPECT_EQ(seen, c.expected) << (c.properties ? c.properties : "(none)");
    }
    gHtmlImportEntries = saved;
    // Through the importer.
    delete item;
    item = new TavixRTItem(session.get());
    ASSERT_EQ(item->CreateBackend(note, "Body", 1), NOERROR);
    SetText("HTML", "<p>from <b>html</b></p>");
    EXPECT_EQ(item->ConvertFromHTMLBackend(note, "HTML", nullptr, 0, nullptr, 0), NOERROR);
    EXPECT_NE(Decoded().find("face1/bold/10pt/color0 text=\"html\""), std::string::npos) << Decoded();
}

}  // namespace

// A cid image part of the mail becomes a picture of the converted rich text.
TEST_F(MimeImport, CidImagePartsBecomePictures) {
    const std::string png = zvtest::ReadFile(std::string(ZV_FIXTURES_DIR) + "/render/tiny.png");
    ASSERT_FALSE(png.empty());
    Mail({std::string(kHtmlUtf8) + "<p>logo <img src=\"cid:logo@x\" alt=\"logo\"></p>",
          "Content-Type: image/png\nContent-Transfer-Encoding: base64\nContent-ID: <logo@x>\n"
          "Content-Disposition: inline; filename=\"logo.png\"\n\n" + Base64(png)});
    ASSERT_EQ(Convert(), NOERROR);
    EXPECT_EQ(BodyType(), TYPE_COMPOSITE);
    const std::string body = Decoded();
    EXPECT_NE(body.find("GRAPHIC"), std::string::npos) << body;
    EXPECT_EQ(body.find("STORAGELINK"), std::string::npos) << body;
}


// Mails exported as pages and converted into rich text: each page read by html5lib from
// its bytes alone, as a browser reads a file.
class MailPage : public MimeImport {
protected:
    // The message, one part or several, read into the note.
    void RawMail(const std::string &message) {
        NSFItemDelete(note, "Body", 4);
        const std::string path = env.path("in.eml");
        zvtest::WriteFile(path, "From a@x.example Mon Jan  1 00:00:00 2024\n" + message);
        ASSERT_EQ(ImportMIMEFile(session.get(), db, note, path.c_str(), nullptr), NOERROR);
    }
    // The body exported as a page into its own folder; the page's bytes.
    std::string Page(const std::string &name) {
        const std::string dir = env.path(name) + "/";
        EXPECT_EQ(mkdir(dir.c_str(), 0700), 0);
        delete item;
        BindMime();
        const std::string path = dir + "mail.htm";
        FILE *page = std::fopen(path.c_str(), "w+b");
        EXPECT_NE(page, nullptr);
        if (!page) return "";
        item->SaveAsHTMLInternal(path.c_str(), "HTML", ("BasePathname='" + dir + "'").c_str(), 0, nullptr, nullptr, 0,
                                 nullptr, nullptr, nullptr, nullptr, 0, page, nullptr, nullptr);
        std::fclose(page);
        return zvtest::ReadFile(path);
    }
    // The text of the page's body as html5lib reads the bytes, blanks collapsed.
    std::string Shown(const std::string &page) {
        const std::string path = env.path("shown.htm");
        zvtest::WriteFile(path, page);
        static const char kShown[] = R"(
import sys, html5lib
body = html5lib.parse(open(sys.argv[1], 'rb').read()).find('{http://www.w3.org/1999/xhtml}body')
text = ' '.join(''.join(body.itertext()).split()) if body is not None else ''
sys.stdout.buffer.write(text.encode('utf-8'))
)";
        return RunPythonScript("python3", kShown, path);
    }
    // The converted rich text's texts, one after the other, as UTF-8 (line breaks as LF).
    std::string RichText() {
        std::string out;
        for (const std::string &record : TextRecords()) {
            for (size_t at = 0; at <= record.size();) {
                size_t end = record.find('\0', at);
                if (end == std::string::npos) end = record.size();
                std::string line(3 * (end - at) + 16, '\0');
                line.resize(OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, record.data() + at,
                                        static_cast<WORD>(end - at), line.data(), static_cast<WORD>(line.size())));
                out += line;
                if (end < record.size()) out += '\n';
                at = end + 1;
            }
        }
        return out;
    }
};

// An HTML part too long for one item goes into an attachment of the note, whole: the page
// and the later conversion keep every paragraph, in a part stored as it is or in Base64.
TEST_F(MailPage, LongHtmlPartsStayWhole) {
    const struct {
        int paragraphs;
        bool base64;
    } cases[] = {{600, false}, {1600, false}, {1600, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.paragraphs) + (c.base64 ? " base64" : ""));
        std::string html = "<html><body>";
        for (int i = 0; i < c.paragraphs; ++i) html += "<p>paragraph " + std::to_string(i) + " of the mail</p>\n";
        html += "<p><img src=\"cid:pic2\" alt=\"p\"> last</p></body></html>";
        NSFItemDelete(note, "Body", 4);
        Mail({std::string("Content-Type: text/html; charset=utf-8\n") +
                  (c.base64 ? "Content-Transfer-Encoding: base64\n\n" + Base64(html) : "\n" + html),
              "Content-Type: image/gif\nContent-Transfer-Encoding: base64\nContent-ID: <pic2>\n"
              "Content-Disposition: inline\n\nR0lGODlhAQABAAAAACw="});
        SetText("Subject", "Greetings");
        const std::string page = Page("page" + std::to_string(c.paragraphs) + (c.base64 ? "b" : ""));
        const std::string shown = Shown(page);
        EXPECT_NE(shown.find("Greetings"), std::string::npos) << page.substr(0, 300);
        for (int i = 0; i < c.paragraphs; ++i) {
            const std::string words = "paragraph " + std::to_string(i) + " of the mail";
            ASSERT_NE(shown.find(words), std::string::npos) << words;
        }
        // Re-written once more, the part keeps one attachment of its own.
        delete item;
        BindMime();
        const std::string again = env.path("again" + std::to_string(c.paragraphs) + (c.base64 ? "b" : "")) + "/";
        ASSERT_EQ(mkdir(again.c_str(), 0700), 0);
        ASSERT_EQ(item->ConvertCIDToDisk(again.c_str(), nullptr), NOERROR);
        EXPECT_NE(HtmlPart().find("paragraph " + std::to_string(c.paragraphs - 1) + " of"), std::string::npos);
        const std::vector<std::string> held = Attachments();
        EXPECT_EQ(held.size(), c.paragraphs > 1000 ? 1u : 0u);
        for (const std::string &name : held) EXPECT_EQ(name.rfind("$MIME_PART", 0), 0u) << name;
        delete item;
        item = nullptr;
        ASSERT_EQ(Convert(), NOERROR);
        const std::string text = RichText();
        EXPECT_NE(text.find("paragraph 0 of the mail"), std::string::npos);
        EXPECT_NE(text.find("paragraph " + std::to_string(c.paragraphs - 1) + " of the mail"), std::string::npos);
        EXPECT_NE(text.find("last"), std::string::npos);
    }
}

// Deep nesting is re-written with bounded indentation: output and temp files stay small.
TEST_F(MailPage, DeepNestingRewritesInLittleSpace) {
    std::string html;
    for (int i = 0; i < 8000; ++i) html += "<dl>";
    html += "deep words";
    Mail({"Content-Type: text/html; charset=utf-8\n\n" + html});
    auto written = [] {
        std::FILE *io = std::fopen("/proc/self/io", "r");
        long long wchar = -1;
        if (io) {
            char line[128];
            while (std::fgets(line, sizeof line, io))
                if (std::sscanf(line, "wchar: %lld", &wchar) == 1) break;
            std::fclose(io);
        }
        return wchar;
    };
    const std::string dir = env.path("deep") + "/";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    BindMime();
    const long long before = written();
    int changed = 0;
    ASSERT_EQ(item->ConvertCIDToDisk(dir.c_str(), &changed), NOERROR);
    EXPECT_EQ(changed, 1);
    EXPECT_LT(written() - before, 1 << 20);
    const std::string part = HtmlPart();
    const size_t deep = part.find("deep");
    ASSERT_NE(deep, std::string::npos);
    EXPECT_EQ(part.find_first_not_of(" \n", deep + 4), part.find("words", deep));
}

// Nesting far past the tree's bound (lists, definition lists, their items, preformatted
// text; as deep as a 256 KB part of unclosed definition lists holds) is flattened alike in
// the page and in the conversion: every word reaches the page, as html5lib reads it, and
// the rich text, in order.
TEST_F(MailPage, DeepNestingKeepsEveryWord) {
    const struct {
        const char *open, *close;
        int levels;
    } cases[] = {
        {"<dl>", "", 65536}, {"<ul><li>", "</li></ul>", 1600}, {"<ol>", "</ol>", 1600}, {"<pre>", "</pre>", 1600},
        {"<dl><dd>", "</dd></dl>", 1600},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.open) + " " + std::to_string(c.levels));
        std::string html = "<html><body>";
        std::vector<std::string> words;
        for (int i = 0; i < c.levels; ++i) {
            html += c.open;
            if (i % 50 == 0 || i == c.levels - 1) {
                words.push_back("w" + std::to_string(i));
                html += words.back() + " ";
            }
        }
        html += "end";
        for (int i = 0; i < c.levels; ++i) html += c.close;
        const std::string part = "Content-Type: text/html; charset=utf-8\n\n" + html + "</body></html>";
        NSFItemDelete(note, "Body", 4);
        Mail({part});
        const std::string shown = Shown(Page("deep" + std::to_string(&c - cases)));
        // The conversion of the mail as it came (the page re-wrote its part).
        delete item;
        item = nullptr;
        NSFItemDelete(note, "Body", 4);
        Mail({part});
        ASSERT_EQ(Convert(), NOERROR);
        const std::string text = RichText();
        // Each word after the one before, whole (blocks stand for the blanks between them).
        auto next = [](const std::string &in, const std::string &word, size_t from) {
            size_t at = from;
            while ((at = in.find(word, at)) != std::string::npos && std::isdigit((unsigned char)in[at + word.size()]))
                ++at;
            return at;
        };
        size_t onPage = 0, inText = 0;
        for (const std::string &word : words) {
            onPage = next(shown, word, onPage);
            ASSERT_NE(onPage, std::string::npos) << word;
            inText = next(text, word, inText);
            ASSERT_NE(inText, std::string::npos) << word;
        }
    }
}

// A page holds the HTML decoded from the part's transfer encoding.
TEST_F(MailPage, EncodedHtmlPartsArePagesOfTheirText) {
    const std::string html = "<p>\xC2\xA1This <span style=\"color: red\">caf\xC3\xA9</span>&nbsp;is here</p>";
    const std::string qp =
        "<p>=C2=A1This <span style=3D\"color: red\">caf=C3=A9</span>&nb=\nsp;is here</p>";
    for (const std::string &part : {"Content-Transfer-Encoding: quoted-printable\n\n" + qp,
                                    "Content-Transfer-Encoding: base64\n\n" + Base64(html)}) {
        SCOPED_TRACE(part.substr(0, 40));
        RawMail("From: a@x.example\nSubject: s\nMIME-Version: 1.0\nContent-Type: multipart/alternative; "
                "boundary=\"b1\"\n\n--b1\nContent-Type: text/plain; charset=utf-8\n\nplain\n--b1\n"
                "Content-Type: text/html; charset=utf-8\n" + part + "\n--b1--\n");
        const std::string page = Page(part.substr(27, 6));
        EXPECT_EQ(page.find("=3D"), std::string::npos) << page;
        EXPECT_NE(Shown(page).find("\xC2\xA1This caf\xC3\xA9 is here"), std::string::npos) << page;
    }
}

// An HTML part of nothing but a line end gives way to the plain part on the page too.
TEST_F(MailPage, ABlankHtmlPartShowsThePlainText) {
    RawMail("From: a@x.example\nSubject: s\nMIME-Version: 1.0\nContent-Type: multipart/alternative; "
            "boundary=\"b1\"\n\n--b1\nContent-Type: text/plain; charset=utf-8\n\nthe plain words\n--b1\n"
            "Content-Type: text/html; charset=utf-8\n\n\r\n\n--b1--\n");
    const std::string page = Page("blank");
    EXPECT_NE(Shown(page).find("the plain words"), std::string::npos) << page;
}

// A page whose part named no charset but declared Latin-1 in its HTML holds the bytes its
// declaration names.
TEST_F(MailPage, ThePageDeclaresWhatItHolds) {
    Mail({"Content-Type: text/html\nContent-Transfer-Encoding: 8bit\n\n<html><head><meta http-equiv=\"Content-Type\" "
          "content=\"text/html; charset=iso-8859-1\"></head><body><p>Caf\xE9 au lait</p></body></html>"});
    const std::string page = Page("meta");
    EXPECT_NE(Shown(page).find("Caf\xC3\xA9 au lait"), std::string::npos) << page;
}

// Character sets the platform's table does not name (or names under another name) read as
// their text, in plain parts and in HTML parts; lines split after the translation.
TEST_F(MailPage, PartsOfEveryCharacterSetReadAsTheirText) {
    const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\nline two";
    const struct {
        const char *charset;
        std::string bytes;  // the part's body
        std::string expected;
    } cases[] = {
        {"KOI8-R", "\xF0\xD2\xC9\xD7\xC5\xD4 caf?\nline two",
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 caf?\nline two"},
        {"csKOI8R", "\xF0\xD2\xC9\xD7\xC5\xD4\nline two", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\nline two"},
        {"Shift_JIS", "\x93\xFA\x96\x7B\x8C\xEA\nline two", japanese},
        {"x-sjis", "\x93\xFA\x96\x7B\x8C\xEA\nline two", japanese},
        {"ISO-2022-JP", "\x1B$BF|K\\8l\x1B(B\nline two", japanese},
        {"utf-16", std::string("\xFF\xFE\x0A\x0D\n\0l\0", 8), std::string("\xE0\xB4\x8A\nl", 5)},
        {"utf-16le", std::string("\x0A\x0D\n\0l\0", 6), std::string("\xE0\xB4\x8A\nl", 5)},
        {"utf-16be", std::string("\x0D\x0A\0\n\0l", 6), std::string("\xE0\xB4\x8A\nl", 5)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.charset);
        NSFItemDelete(note, "Body", 4);
        Mail({std::string("Content-Type: text/plain; charset=") + c.charset +
              "\nContent-Transfer-Encoding: base64\n\n" + Base64(c.bytes)});
        delete item;
        item = nullptr;
        ASSERT_EQ(Convert(), NOERROR);
        EXPECT_EQ(RichText(), c.expected);
    }
    // HTML parts: the page and the rich text.
    const struct {
        const char *charset;
        std::string bytes, expected;
    } pages[] = {
        {"koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4 mir", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 mir"},
        {"iso-2022-jp", "\x1B$BF|K\\8l\x1B(B mir", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E mir"},
    };
    for (const auto &c : pages) {
        SCOPED_TRACE(c.charset);
        NSFItemDelete(note, "Body", 4);
        Mail({std::string("Content-Type: text/html; charset=") + c.charset + "\n\n<html><head><meta charset=\"" +
              c.charset + "\"></head><body><p>" + c.bytes + "</p></body></html>"});
        EXPECT_NE(Shown(Page(c.charset)).find(c.expected), std::string::npos);
        delete item;
        item = nullptr;
        ASSERT_EQ(Convert(), NOERROR);
        EXPECT_NE(RichText().find(c.expected), std::string::npos) << RichText();
    }
}

// A page in a set browsers do not know by its label (the DOS sets here), named by the part's
// headers or only by the page's <meta>, reads as its text: a browser would read those bytes
// as windows-1252.
TEST_F(MailPage, PagesInSetsBrowsersDoNotKnowReadAsTheirText) {
    const std::string bytes = "Gr\x81\xE1" "e aus Z\x81rich";  // the same in both sets
    const std::string expected = "Gr\xC3\xBC\xC3\x9F" "e aus Z\xC3\xBCrich";  // Grüße aus Zürich
    int page = 0;
    for (const char *label : {"IBM850", "cp850", "IBM437"}) {
        for (bool inHeaders : {true, false}) {
            SCOPED_TRACE(std::string(label) + (inHeaders ? " in the headers" : " in the meta only"));
            NSFItemDelete(note, "Body", 4);
            Mail({"Content-Type: text/html" + (inHeaders ? "; charset=" + std::string(label) : std::string()) +
                  "\n\n<html><head><meta charset=\"" + label + "\"><title>t</title></head><body><p>" + bytes +
                  "</p></body></html>"});
            const std::string shown = Shown(Page("dos" + std::to_string(page++)));
            EXPECT_NE(shown.find(expected), std::string::npos) << shown;
        }
    }
}
