// The character set of imported pages: a byte-order mark, valid UTF-8, the charset a page
// declares, windows-1252 for the rest, the caller's Charset= over all of them; pages in
// sets the parser has no reader for come into the item as their readers see them.
#include <unicode/ucnv.h>

#include <algorithm>
#include <string>
#include <vector>

#include "import/html/input_encoding.h"
#include "import/html/parser.h"
#include "render/html/render_kit.h"
#include "engine_import_fixture.h"

using namespace enginetest;

namespace {

TEST(DeclaredCharset, FromTheFirstMetaThatNamesOneBeforeTheBody) {
    const struct {
        const char *page;
        const char *charset;
    } cases[] = {
        {"<meta charset=\"Shift_JIS\">", "Shift_JIS"},
        {"<META CHARSET=euc-jp>", "euc-jp"},
        {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">", "windows-1251"},
        {"<meta content='text/html;charset = \"big5\"' http-equiv='content-type'>", "big5"},
        {"<meta name=\"content-type\" content=\"text/html; charset=iso-8859-2\">", "iso-8859-2"},
        // Not a declaration: a content without the content type, a commented meta, a
        // value that only looks like one, a meta after the body has begun.
        {"<meta name=\"description\" content=\"charset=koi8-r\"><meta charset=gbk>", "gbk"},
        {"<!-- <meta charset=big5> --><meta charset=utf-8>", "utf-8"},
        {"<p title=\"<meta charset=big5>\">x</p>", ""},
        {"<body><meta charset=big5>", ""},
        {"<meta http-equiv=\"content-type\" content=\"text/html\">", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.page);
        char name[32] = "x";
        const std::string page = c.page;
        EXPECT_EQ(DeclaredCharset(page.data(), page.size(), name, sizeof name), std::strlen(c.charset));
        EXPECT_STREQ(name, c.charset);
    }
    // A name longer than the room is cut to it.
    char small[4];
    EXPECT_EQ(DeclaredCharset("<meta charset=windows-1252>", 27, small, sizeof small), 3u);
    EXPECT_STREQ(small, "win");
}

TEST(InputCharsetFromName, NamesPagesUseForThePlatformsSets) {
    EXPECT_EQ(InputCharsetFromName("Shift_JIS", 9), 28);
    EXPECT_EQ(InputCharsetFromName(" \"UTF-8\" ", 9), NLS_CS_UTF8);
    EXPECT_EQ(InputCharsetFromName("ISO-8859-1", 10), 82);  // read as windows-1252, as browsers do
    EXPECT_EQ(InputCharsetFromName("ISO88592", 8), 33);     // a name of the system's own table
    EXPECT_EQ(InputCharsetFromName("x-unknown", 9), 0);
    EXPECT_EQ(InputCharsetFromName("", 0), 0);
}

class PageEncoding : public EngineImportTest {
protected:

    // Imports the page's bytes into a new "Body" (from a file, or in memory when `inMemory`)
    // and reads the stored text back as UTF-8, each text record followed by a blank.
    std::string Import(const std::string &bytes, bool inMemory, const char *properties = nullptr) {
        NSFItemDelete(note, "Body", 4);
        delete item;
        item = new TavixRTItem(session.get());
        EXPECT_EQ(item->CreateBackend(note, "Body", 1), NOERROR);
        STATUS status;
        if (inMemory) {
            status = item->default_chunk->AppendHTML("IN", bytes.c_str(), properties);
        } else {
            const std::string path = env.path("page.htm");
            zvtest::WriteFile(path, bytes);
            status = item->default_chunk->AppendHTML("FILE", path.c_str(), properties);
        }
        EXPECT_EQ(status, NOERROR);
        item->Commit();
        std::string text;
        body_context *body = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, 0, nullptr);
        if (!body) return text;
        for (record_storage *r = GetNextCDRecord(body, nullptr); r; r = GetNextCDRecord(body, r)) {
            if (r->signature != SIG_CD_TEXT || r->length <= 8) continue;
            const std::string_view lmbcs(reinterpret_cast<const char *>(r->data) + 8, r->length - 8);
            text += zvtest::FromLmbcs(lmbcs) + " ";
        }
        CleanupBodyContext(session.get(), body);
        TavixDeallocatePtr(session.get(), body);
        return text;
    }

};

const char kHead[] = "<html><head>";
const char kBody[] = "</head><body><p>";
const char kEnd[] = "</p><p>next</p></body></html>";

std::string Page(const std::string &meta, const std::string &text) { return kHead + meta + kBody + text + kEnd; }

// UTF-16 in bytes: each character of an ASCII or Latin-1 text as two, low byte first or
// high byte first.
std::string Utf16(const std::string &latin1, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : latin1) {
        const char pair[2] = {bigEndian ? '\0' : c, bigEndian ? c : '\0'};
        out.append(pair, 2);
    }
    return out;
}

TEST_F(PageEncoding, PagesAreReadInTheirOwnCharacterSet) {
    const struct {
        const char *name;
        std::string bytes;
        const char *shown;  // UTF-8
    } cases[] = {
        {"latin-1 declared", Page("<meta charset=\"iso-8859-1\">", "Gr\xFC\xDF" "e aus K\xF6ln \x80 5"),
         "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln \xE2\x82\xAC 5"},
        {"latin-1 undeclared", Page("", "Gr\xFC\xDF" "e aus K\xF6ln"), "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln"},
        {"Shift_JIS", Page("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\">",
                           "\x93\xFA\x96\x7B\x8C\xEA"),
         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        {"EUC-JP", Page("<meta charset=euc-jp>", "\xC6\xFC\xCB\xDC\xB8\xEC"), "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        {"windows-1251", Page("<meta charset=windows-1251>", "\xCF\xF0\xE8\xE2\xE5\xF2"),
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"windows-1250", Page("<meta charset=windows-1250>", "\xAF\xF3\xB3\xE6"), "\xC5\xBB\xC3\xB3\xC5\x82\xC4\x87"},
        {"Big5", Page("<meta charset=big5>", "\xA4\xA4\xA4\xE5"), "\xE4\xB8\xAD\xE6\x96\x87"},
        // Valid UTF-8 is UTF-8 whatever the page declares (it imported so before).
        {"UTF-8 declared otherwise", Page("<meta charset=iso-8859-1>", "caf\xC3\xA9"), "caf\xC3\xA9"},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + Page("", "caf\xC3\xA9"), "caf\xC3\xA9"},
        // A mark says UTF-8, so bytes that are none become replacement characters, the
        // markup after them intact.
        {"UTF-8 mark, latin-1 bytes", "\xEF\xBB\xBF" + Page("", "caf\xE9"), "caf\xEF\xBF\xBD"},
        {"UTF-16 little-endian", Utf16(Page("", "Gr\xFC\xDF" "e"), false), "Gr\xC3\xBC\xC3\x9F" "e"},
        {"UTF-16 big-endian", Utf16(Page("", "Gr\xFC\xDF" "e"), true), "Gr\xC3\xBC\xC3\x9F" "e"},
    };
    for (const auto &c : cases) {
        for (const bool inMemory : {false, true}) {
            if (inMemory && c.bytes.find('\0') != std::string::npos) continue;  // no text in memory holds it
            SCOPED_TRACE(std::string(c.name) + (inMemory ? " in memory" : " from a file"));
            EXPECT_EQ(Import(c.bytes, inMemory), std::string(c.shown) + " next ");
        }
    }
}

// The UTF-8 text in the charset `label`, through ICU's converter of that name.
std::string Encoded(const char *label, const std::string &utf8) {
    UErrorCode e = U_ZERO_ERROR;
    UConverter *c = ucnv_open(label, &e);
    EXPECT_TRUE(U_SUCCESS(e)) << label;
    if (U_FAILURE(e)) return {};
    std::string out(utf8.size() * 4 + 16, '\0');
    const int32_t n = ucnv_fromAlgorithmic(c, UCNV_UTF8, out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                                           static_cast<int32_t>(utf8.size()), &e);
    ucnv_close(c);
    EXPECT_TRUE(U_SUCCESS(e)) << label;
    out.resize(U_SUCCESS(e) ? static_cast<size_t>(n) : 0);
    return out;
}

// Every label a page may declare, the platform's sets and those read through ICU alike: the
// page's text comes back exactly. ISO-2022-JP is valid UTF-8 byte for byte; its escape
// sequences make the declaration win.
TEST_F(PageEncoding, EveryDeclaredLabelReadsBack) {
    const struct {
        const char *label;
        const char *text;
    } cases[] = {
        {"windows-1253", "Καλημέρα κόσμε"},  {"x-cp1253", "Ελλάδα"},
        {"windows-1254", "Günaydın İstanbul"}, {"windows-1256", "مرحبا بالعالم"},
        {"cp1256", "مرحبا"},                  {"windows-1257", "Labrīt, Rīga ąčę"},
        {"ISO-8859-11", "สวัสดีครับ"},        {"ISO-8859-13", "Ąžuolas ūsas"},
        {"ISO-8859-14", "Ŵŷ Ḃḟ ẁ"},           {"ISO-8859-15", "12 € Œuvre"},
        {"l9", "Œuf à 3 €"},                   {"csisolatin9", "ŠŽ šž €"},
        {"KOI8-U", "Добрий день, Україно ґ"}, {"macintosh", "Café ™ π"},
        {"x-mac-cyrillic", "Привет мир"},     {"IBM866", "Привет мир"},
        {"ISO-2022-JP", "日本語のテキスト"},
        // Sets read before ICU was asked.
        {"Shift_JIS", "日本語"},              {"EUC-JP", "日本語"},
        {"EUC-KR", "한국어 텍스트"},          {"GBK", "中文文本"},
        {"gb2312", "简体中文"},                {"Big5", "中文"},
        {"KOI8-R", "Привет мир"},             {"windows-1250", "Żółć gęślą"},
        {"windows-1251", "Привет мир"},       {"windows-1252", "café € naïve"},
        {"windows-1255", "שלום עולם"},        {"ISO-8859-2", "Żółć łódź"},
        {"ISO-8859-3", "Ħ ĝ ŭ ż"},            {"ISO-8859-4", "Ā ē ķ ŗ"},
        {"ISO-8859-5", "Привет"},             {"ISO-8859-6", "مرحبا"},
        {"ISO-8859-7", "Καλημέρα"},           {"ISO-8859-8", "שלום"},
        {"ISO-8859-9", "Günaydın"},           {"ISO-8859-10", "Ā Ŋ ŧ ĸ"},
    };
    for (const auto &c : cases) {
        const std::string text = Encoded(c.label, c.text);
        const std::string page = Page(std::string("<meta charset=\"") + c.label + "\">", text);
        for (const bool inMemory : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (inMemory ? " in memory" : " from a file"));
            EXPECT_EQ(Import(page, inMemory), std::string(c.text) + " next ");
        }
    }
}

// Every Korean label reads Unified Hangul Code and every Big5 label Big5-HKSCS, as browsers
// read them: the syllables EUC-KR lacks and the Hong Kong characters come back.
TEST_F(PageEncoding, KoreanAndBig5LabelsReadAsBrowsersReadThem) {
    const std::string korean = "\x8C\x63\xB9\xE6\xB0\xA2\xC7\xCF";  // 똠방각하: UHC, then EUC-KR
    const std::string hongKong = "\x9D\xEF\x9D\xF7\x9D\xF6\xA4\xA4";  // 嘅咗喺中
    for (const char *label : {"euc-kr", "cseuckr", "csksc56011987", "iso-ir-149", "korean", "ks_c_5601-1987",
                              "ks_c_5601-1989", "ksc5601", "ksc_5601", "windows-949"}) {
        SCOPED_TRACE(label);
        EXPECT_EQ(Import(Page(std::string("<meta charset=\"") + label + "\">", korean), false), "똠방각하 next ");
    }
    for (const char *label : {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}) {
        SCOPED_TRACE(label);
        EXPECT_EQ(Import(Page(std::string("<meta charset=\"") + label + "\">", hongKong), false), "嘅咗喺中 next ");
    }
}

// A set with shift states keeps its state over the whole page, however long: a text of
// shifted runs past the length the platform translates at once comes back whole, declared
// or named by the caller.
TEST_F(PageEncoding, ShiftStatesLastOverLongPages) {
    std::string sentences;
    for (int i = 0; i < 453; ++i) sentences += "日本語の文章です。";
    const struct {
        const char *label, *meta, *properties;
    } cases[] = {
        {"ISO-2022-JP", "<meta charset=\"ISO-2022-JP\">", nullptr},
        {"ISO-2022-JP", "", "Charset=ISO-2022-JP"},
        {"UTF-7", "", "Charset=UTF-7"},
    };
    for (const auto &c : cases) {
        const std::string page = Page(c.meta, Encoded(c.label, sentences));
        ASSERT_GT(page.size(), 8192u);
        for (const bool inMemory : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (c.properties ? " by the caller" : " declared") +
                         (inMemory ? " in memory" : " from a file"));
            // Text records cut a long run where they like: the words without the blanks
            // between records.
            std::string text = Import(page, inMemory, c.properties);
            text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
            EXPECT_EQ(text, sentences + "next");
        }
    }
}

// A declaration ICU would take as a converter's options or a folder is read as none, and
// a name nothing knows reads as windows-1252.
TEST_F(PageEncoding, DeclaredNamesOutsideEveryTableReadAsWindows1252) {
    for (const char *label : {"ISO_2022,locale=ja", "../iso-8859-15", "x-no-such-set"}) {
        SCOPED_TRACE(label);
        EXPECT_EQ(Import(Page(std::string("<meta charset=\"") + label + "\">", "\x80 caf\xE9"), false),
                  "\xE2\x82\xAC caf\xC3\xA9 next ");
    }
}

// A caller's Charset= or CharEncoding= says what the bytes are in, whatever they look like
// or declare; a name the parser has no reader for is translated all the same.
TEST_F(PageEncoding, TheCallersCharsetWins) {
    const std::string latin1 = Page("<meta charset=utf-8>", "caf\xE9");
    const std::string sjis = Page("", "\x93\xFA\x96\x7B\x8C\xEA");
    const std::string utf8 = Page("", "caf\xC3\xA9");
    for (const bool inMemory : {false, true}) {
        SCOPED_TRACE(inMemory ? "in memory" : "from a file");
        EXPECT_EQ(Import(latin1, inMemory, "Charset=iso-8859-1"), "caf\xC3\xA9 next ");
        EXPECT_EQ(Import(latin1, inMemory, "CharEncoding=latin1"), "caf\xC3\xA9 next ");
        EXPECT_EQ(Import(sjis, inMemory, "Charset=Shift_JIS"), "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E next ");
        // The named set decides even for bytes that would read as UTF-8.
        EXPECT_EQ(Import(utf8, inMemory, "Charset=windows-1252"), "caf\xC3\x83\xC2\xA9 next ");
    }
}

}  // namespace
