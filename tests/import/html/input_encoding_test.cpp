// The character set of imported pages: a byte-order mark, valid UTF-8, the charset a page
// declares, windows-1252 for the rest, the caller's Charset= over all of them; pages in
// sets the parser has no reader for come into the item as their readers see them.
#include <string>
#include <vector>

#include "import/html/input_encoding.h"
#include "import/html/parser.h"
#include "render/html/render_kit.h"
#include "toolkit/chunk/engine_fixture.h"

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

class PageEncoding : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        options_ = gLumbrixOptions;
    }
    void TearDown() override {
        gLumbrixOptions = options_;  // a load's options outlive it
        EngineTest::TearDown();
    }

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

    zvtest::ScratchEnv env;
    lumbrix_options options_{};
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
