// The character set of MIME text parts: sets that keep a shift state, an HTML part whose
// headers name no set (its <meta> then counts), and a UTF-16 page written for readers.
#include <string>

#include "mime_fixture.h"
#include "support/python_script.h"
#include "render/mime/icu_charsets.h"
#include "render/mime/mime_extract.h"
#include "render/mime/mime_part_export.h"
#include "toolkit/session/charsets.h"
#include "toolkit/session/meta_charset.h"
#include "zvp/charset.h"

namespace {

using namespace std::string_literals;

constexpr DWORD kHeaders = MIME_PART_HAS_HEADERS;
const std::string kSentence = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0\xE3\x81\xA7"
                              "\xE3\x81\x99\xE3\x80\x82";  // 日本語の文章です。

size_t Count(const std::string &text, const std::string &word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++n;
    return n;
}

std::string Encoded(const char *charset, const std::string &utf8) {
    std::string out;
    EXPECT_TRUE(Utf8ToIcu(charset, utf8, out)) << charset;
    return out;
}

class PartCharsets : public MimeNoteTest {
protected:
    // The part's text for the HTML import (UTF-8 for every set the decoder translates).
    std::string ForImport(const char *type = "text/html") {
        char *text = nullptr;
        DWORD length = 0;
        EXPECT_EQ(ExtractMimePart(note, "Body", type, &text, &length, nullptr), NOERROR);
        std::string out = text ? std::string(text, length) : "";
        delete[] text;
        return out;
    }
    std::string AsRichText() {
        char *text = nullptr;
        DWORD length = 0;
        EXPECT_EQ(ExtractMimeTextPart(note, "Body", &text, &length), NOERROR);
        std::string out = text ? std::string(text, length) : "";
        delete[] text;
        return ConvertFromLMBCSText(out, NLS_CS_UTF8);
    }
    void SetPart(const std::string &headers, const std::string &body) {
        NSFItemDelete(note, "Body", 4);
        AddPart(kHeaders, MIME_PART_BODY, "", headers, body);
    }
};

// A text in ISO-2022-JP switches sets by escapes: read in pieces, each piece after the
// first would start in ASCII and come out as raw JIS bytes.
TEST_F(PartCharsets, ShiftStateLastsAcrossTheWholePart) {
    std::string sentences;
    for (int i = 0; i < 453; ++i) sentences += kSentence;
    const std::string page = "<meta charset=\"ISO-2022-JP\"><p>" + sentences + "</p>";
    const std::string jis = Encoded("ISO-2022-JP", page);
    ASSERT_GT(jis.size(), 8192u);
    SetPart("Content-Type: text/html; charset=ISO-2022-JP\r\n\r\n", jis);
    EXPECT_EQ(Count(ForImport(), kSentence), 453u);
    SetPart("Content-Type: text/html; charset=ISO-2022-JP\r\nContent-Transfer-Encoding: base64\r\n\r\n", Base64Lines(jis));
    EXPECT_EQ(Count(ForImport(), kSentence), 453u);
    SetPart("Content-Type: text/plain; charset=\"iso-2022-jp\"\r\n\r\n", Encoded("ISO-2022-JP", sentences));
    EXPECT_EQ(Count(AsRichText(), kSentence), 453u);
    // Without a charset in its headers the page's own declaration counts: its escapes show
    // the seven-bit text is no UTF-8 text.
    SetPart("Content-Type: text/html\r\n\r\n", jis);
    EXPECT_EQ(Count(ForImport(), kSentence), 453u);
}

// Every Korean label reads Unified Hangul Code and every Big5 label Big5-HKSCS, as mail
// programs and browsers read them: the syllables EUC-KR lacks and the Hong Kong characters
// come back, in an HTML part for the import and in a plain part as rich text.
TEST_F(PartCharsets, KoreanAndBig5LabelsReadAsReadersReadThem) {
    const std::string korean = "\x8C\x63\xB9\xE6\xB0\xA2\xC7\xCF";  // 똠방각하: UHC, then EUC-KR
    const std::string hongKong = "\x9D\xEF\x9D\xF7\x9D\xF6\xA4\xA4";  // 嘅咗喺中
    const struct {
        const char *label;
        const std::string &bytes;
        const char *text;
    } cases[] = {
        {"euc-kr", korean, "똠방각하"},          {"EUC-KR", korean, "똠방각하"},
        {"ks_c_5601-1987", korean, "똠방각하"},  {"cseuckr", korean, "똠방각하"},
        {"korean", korean, "똠방각하"},          {"windows-949", korean, "똠방각하"},
        {"big5", hongKong, "嘅咗喺中"},          {"Big5-HKSCS", hongKong, "嘅咗喺中"},
        {"csbig5", hongKong, "嘅咗喺中"},        {"x-x-big5", hongKong, "嘅咗喺中"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        SetPart("Content-Type: text/html; charset=" + std::string(c.label) + "\r\n\r\n", "<p>" + c.bytes + "</p>");
        EXPECT_EQ(ForImport(), "<p>"s + c.text + "</p>");
        SetPart("Content-Type: text/plain; charset=\"" + std::string(c.label) + "\"\r\n\r\n", c.bytes);
        EXPECT_EQ(AsRichText(), c.text);
    }
}

TEST_F(PartCharsets, HtmlPartWithoutCharsetReadsItsMeta) {
    const std::string greeting = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\x91\xD0\xBE\xD0\xB1!";
    const std::string japanese = kSentence;
    const std::string chinese = "\xE4\xB8\xAD\xE6\x96\x87\xE9\xA1\xB5\xE9\x9D\xA2";                // 中文页面
    const std::string czech = "P\xC5\x99\xC3\xAD\xC5\xA1" "ern\xC4\x9B \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD";  // Příšerně žluťoučký
    struct Case {
        const char *set;
        std::string meta;
        std::string words;
    } cases[] = {
        {"windows-1251", "<meta charset=\"windows-1251\">", greeting},
        {"KOI8-R", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=KOI8-R\">", greeting},
        {"Shift_JIS", "<META CHARSET=Shift_JIS>", japanese},
        {"EUC-JP", "<!-- <meta charset=\"utf-8\"> --><meta content='text/html;charset=euc-jp' http-equiv=content-type>",
         japanese},
        {"GB2312", "<meta charset='gb2312'/>", chinese},
        {"ISO-8859-2", "<meta charset=\" iso-8859-2 \">", czech},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.set);
        const std::string page = "<html><head>" + c.meta + "</head><body><p>" + c.words + "</p></body></html>";
        SetPart("Content-Type: text/html\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n",
                QuotedPrintableOf(Encoded(c.set, page)));
        EXPECT_NE(ForImport().find("<p>" + c.words + "</p>"), std::string::npos);
    }
}

// What the meta may not change: a charset in the headers, UTF-8 bytes, a name that is no
// plain set name, and a plain-text part.
TEST_F(PartCharsets, MetaCountsOnlyForUndeclaredNonUtf8Html) {
    const std::string cyrillic = "\xCF\xF0\xE8";  // "При" in windows-1251
    struct Case {
        const char *name;
        std::string headers;
        std::string body;
        std::string text;
        const char *properties;
    } cases[] = {
        {"header names the set", "Content-Type: text/html; charset=ISO-8859-1\r\n\r\n",
         "<meta charset=windows-1251>" + cyrillic, "<meta charset=windows-1251>\xC3\x8F\xC3\xB0\xC3\xA8",
         "Charset='utf-8'"},
        {"valid utf-8", "Content-Type: text/html\r\n\r\n", "<meta charset=windows-1251>\xD0\x9F",
         "<meta charset=windows-1251>\xD0\x9F", ""},
        {"name with options", "Content-Type: text/html\r\n\r\n", "<meta charset=\"ibm-1251,swaplfnl\">" + cyrillic,
         "<meta charset=\"ibm-1251,swaplfnl\">&Iuml;&eth;&egrave;", ""},
        {"name with a folder", "Content-Type: text/html\r\n\r\n", "<meta charset=\"../x/koi8-r\">" + cyrillic,
         "<meta charset=\"../x/koi8-r\">&Iuml;&eth;&egrave;", ""},
        {"unknown set", "Content-Type: text/html\r\n\r\n", "<meta charset=x-none>" + cyrillic,
         "<meta charset=x-none>&Iuml;&eth;&egrave;", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetPart(c.headers, c.body);
        EXPECT_EQ(Hex(ForImport()), Hex(c.text));
        EXPECT_STREQ(replacementproperties, c.properties);
    }
    EXPECT_TRUE(IcuCharsetKnown("KOI8-R"));
    EXPECT_FALSE(IcuCharsetKnown("KOI8-R,swaplfnl"));
    EXPECT_FALSE(IcuCharsetKnown("/tmp/koi8-r"));
}

TEST(MetaCharset, FindsTheDeclaredName) {
    struct Case {
        std::string html;
        const char *name;  // nullptr: none found
    } cases[] = {
        {"<meta charset=utf-8>", "utf-8"},
        {"<head><meta name=x><meta\tcharset = \"KOI8-R\" /></head>", "KOI8-R"},
        {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset='Shift_JIS'\">", "Shift_JIS"},
        {"<meta content=\"text/html; charset=gb2312\">", nullptr},  // no http-equiv
        {"<!-- <meta charset=a> --><meta charset=b>", "b"},
        {"<metadata charset=a>", nullptr},
        {"<meta charset=", nullptr},
        {"<meta charset=\"   \">", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.html);
        meta_charset_span span;
        const bool found = FindMetaCharset(c.html, 0, &span);
        EXPECT_EQ(found, c.name != nullptr);
        if (found && c.name) {
            EXPECT_EQ(c.html.substr(span.at, span.length), c.name);
        }
    }
}

// A UTF-16 page goes out in UTF-8 with its declaration naming that: a page of NUL bytes
// made blanks under a UTF-16 declaration shows as raw markup.
TEST_F(PartCharsets, Utf16PageIsWrittenInUtf8) {
    const std::string page = "<html><head><meta charset=\"utf-16le\"></head><body><p>" + kSentence + "</p></body></html>";
    SetPart("Content-Type: text/html; charset=\"utf-16le\"\r\nContent-Transfer-Encoding: base64\r\n\r\n",
            Base64Lines(Encoded("UTF-16LE", page)));
    const std::string written = CaptureFile([&](FILE *file) { ExportMimePartsToFile(session.get(), note, "Body", file, 1); });
    EXPECT_EQ(written, "<html><head><meta charset=\"utf-8\"></head><body><p>" + kSentence + "</p></body></html>");
    // A page in another set stays in it.
    const std::string latin = "<meta charset=\"iso-8859-1\"><p>caf\xE9</p>";
    SetPart("Content-Type: text/html; charset=iso-8859-1\r\n\r\n", latin);
    EXPECT_EQ(CaptureFile([&](FILE *file) { ExportMimePartsToFile(session.get(), note, "Body", file, 1); }), latin);
}

// A page whose part names a set browsers do not know by that label, in its headers or only
// in its <meta>, is written in UTF-8 under a declaration that says so (one is added where
// the page has none); a page under a label browsers know stays byte for byte.
TEST_F(PartCharsets, PagesInSetsBrowsersDoNotKnowAreWrittenInUtf8) {
    const std::string text = "Gr\xC3\xBC" "ezi Z\xC3\xBC" "rich, caf\xC3\xA9";  // Grüezi Zürich, café: in every set here
    auto writtenAs = [&](const std::string &type, const char *label, const std::string &page) {
        SetPart("Content-Type: " + type + "\r\n\r\n", Encoded(label, page));
        return CaptureFile([&](FILE *file) { ExportMimePartsToFile(session.get(), note, "Body", file, 1); });
    };
    auto written = [&](const char *label, const std::string &page) {
        return writtenAs("text/html; charset=" + std::string(label), label, page);
    };
    for (const char *label : {"IBM850", "IBM437", "ibm-852", "hp-roman8", "x-mac-greek", "cp851"}) {
        SCOPED_TRACE(label);
        const std::string declared = "<html><head><meta charset=\"" + std::string(label) + "\"></head><body><p>" + text +
                                     "</p></body></html>";
        const std::string inUtf8 = "<html><head><meta charset=\"utf-8\"></head><body><p>" + text + "</p></body></html>";
        EXPECT_EQ(written(label, declared), inUtf8);
        EXPECT_EQ(writtenAs("text/html", label, declared), inUtf8);
        EXPECT_EQ(writtenAs("text/html", label,
                            "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=" + std::string(label) +
                                "\"><p>" + text + "</p>"),
                  "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"><p>" + text + "</p>");
        EXPECT_EQ(written(label, "<html><head><title>t</title></head><p>" + text + "</p></html>"),
                  "<html><head><meta charset=\"utf-8\"><title>t</title></head><p>" + text + "</p></html>");
        EXPECT_EQ(written(label, "<p>" + text + "</p>"), "<meta charset=\"utf-8\"><p>" + text + "</p>");
    }
    for (const char *label : {"iso-8859-1", "windows-1252", "macintosh", "KOI8-R", "ibm866", "iso-8859-2"}) {
        SCOPED_TRACE(label);
        const std::string page = "<meta charset=\"" + std::string(label) + "\"><p>" + text + "</p>";
        EXPECT_EQ(written(label, page), Encoded(label, page));
        EXPECT_EQ(writtenAs("text/html", label, page), Encoded(label, page));
    }
}

// The DOS sets' pages, as html5lib reads the bytes written (as a browser reads a file): the
// text whether the part's headers or only the page's <meta> name the set.
TEST_F(PartCharsets, PagesInDosSetsReadAsTheirText) {
    const std::string bytes = "Gr\x81\xE1" "e aus Z\x81rich";  // the same in both sets
    const std::string path = env.path("page.htm");
    static const char kShown[] = R"(
import sys, html5lib
body = html5lib.parse(open(sys.argv[1], 'rb').read()).find('{http://www.w3.org/1999/xhtml}body')
sys.stdout.buffer.write(''.join(body.itertext()).encode('utf-8'))
)";
    for (const char *label : {"IBM850", "cp850", "IBM437"}) {
        for (const std::string &type : {"text/html; charset=" + std::string(label), "text/html"s}) {
            SCOPED_TRACE(type + " " + label);
            SetPart("Content-Type: " + type + "\r\n\r\n",
                    "<html><head><meta charset=\"" + std::string(label) + "\"></head><body><p>" + bytes +
                        "</p></body></html>");
            zvtest::WriteFile(path, CaptureFile([&](FILE *file) {
                                  ExportMimePartsToFile(session.get(), note, "Body", file, 1);
                              }));
            EXPECT_EQ(RunPythonScript("python3", kShown, path), "Gr\xC3\xBC\xC3\x9F" "e aus Z\xC3\xBCrich");
        }
    }
}

// A page re-encoded to UTF-8 that declares no set gets its declaration behind its doctype
// and comments, in its head (never in a <header>): html5lib reads it in standards mode
// without a parse error, as the page read before, and finds the declaration in the head.
TEST_F(PartCharsets, AnAddedDeclarationKeepsThePageInStandardsMode) {
    const std::string text = "Gr\xC3\xBC" "ezi Z\xC3\xBC" "rich";
    const std::string path = env.path("declared.htm");
    static const char kRead[] = R"(
import sys, html5lib
p = html5lib.HTMLParser(namespaceHTMLElements=False)
doc = p.parse(open(sys.argv[1], 'rb').read())
metas = [m.get('charset') for m in doc.find('head').iter('meta')]
print(p.compatMode, len(p.errors), metas, ''.join(doc.find('body').itertext()).strip())
)";
    const std::string header = "<header>" + text + "</header>";
    const char *pages[] = {
        "<!DOCTYPE html>\n<!-- saved -->\n<html lang=\"de\"><body>%s</body></html>",
        "<!DOCTYPE html><!-- a --> <!-- b --><html><head>\n<title>t</title></head><body>%s</body></html>",
        "<!DOCTYPE html>\r\n<html><head\n><title>t</title></head><body>%s</body></html>",
        "<!doctype html><body>%s</body>",
        "<!DOCTYPE html><!--<head>--><html><body>%s</body></html>",
    };
    for (const char *form : pages) {
        std::string page(form);
        page.replace(page.find("%s"), 2, header);
        SCOPED_TRACE(page);
        SetPart("Content-Type: text/html; charset=IBM850\r\n\r\n", Encoded("IBM850", page));
        const std::string written = CaptureFile([&](FILE *file) { ExportMimePartsToFile(session.get(), note, "Body", file, 1); });
        EXPECT_EQ(written.find("<header><meta"), std::string::npos);
        zvtest::WriteFile(path, written);
        EXPECT_EQ(RunPythonScript("python3", kRead, path), "no quirks 0 ['utf-8'] " + text + "\n");
    }
}

}  // namespace
