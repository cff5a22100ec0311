// Every single-byte character set the platform's table or ICU knows, its 256 bytes taken
// into rich text by every road a MIME text part or a page takes: an HTML part naming the
// set in its headers (as it stands, quoted-printable, Base64, binary), an HTML part naming
// it only in its <meta>, a plain-text part, and a page file through the HTML importer. Each
// road must give each byte's character as the set's converter reads it.
#include <unicode/ucnv.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mime_fixture.h"
#include "support/lmbcs_text.h"
#include "support/work_bound.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/session/charsets.h"
#include "toolkit/session/meta_charset.h"
#include "zvp/charset.h"
#include "zvp/ods.h"

namespace {

// One set: the name a mail gives it, and each byte's character (UTF-8) as its converter
// reads it.
struct SingleByteSet {
    std::string name;
    std::vector<std::string> chars;  // 256 entries
};

struct CloseConverter {
    void operator()(UConverter *c) const { ucnv_close(c); }
};

// Each byte as the named ICU converter reads it; empty when it is no single-byte set.
std::vector<std::string> IcuChars(UConverter *c) {
    if (ucnv_getMaxCharSize(c) != 1) return {};
    std::vector<std::string> chars;
    for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        UChar unit[4];
        UErrorCode e = U_ZERO_ERROR;
        ucnv_resetToUnicode(c);
        const int32_t n = ucnv_toUChars(c, unit, 4, &byte, 1, &e);
        if (U_FAILURE(e) || n != 1) return {};
        chars.push_back(zvtest::Utf8Of(unit[0]));
    }
    return chars;
}

// Each byte as the platform reads the set of that id; empty when it is no single-byte set.
std::vector<std::string> PlatformChars(WORD csid) {
    NLS_PINFO info = nullptr;
    if (NLS_load_charset(csid, &info) != NLS_SUCCESS || !info) return {};
    std::vector<std::string> chars;
    for (int b = 0; b < 256; ++b) {
        if (NLS_isleadbyte(static_cast<BYTE>(b), info) == NLS_SUCCESS) return {};
        const char byte = static_cast<char>(b);
        char lmbcs[16];
        const WORD n = ConvertToLMBCS(nullptr, &byte, 1, lmbcs, sizeof lmbcs, csid);
        chars.push_back(b == 0 ? std::string(1, '\0') : zvtest::FromLmbcs(std::string(lmbcs, n)));
    }
    return chars;
}

// A seven-bit set has no characters from 0x80 on (its decoder reads stray bytes there as
// Latin-1 references, a case of its own).
bool SevenBit(const std::vector<std::string> &chars) {
    for (int b = 0x80; b < 256; ++b)
        if (chars[b] != "\xEF\xBF\xBD") return false;
    return true;
}

// Every single-byte set: ICU's converters by the name mail gives them (their MIME name, else
// their IANA name, else ICU's own), then the sets of the platform's table by their first
// name. A name the platform's table maps to one of its sets is read as that set.
const std::vector<SingleByteSet> &Sets() {
    static const std::vector<SingleByteSet> sets = [] {
        std::map<std::string, SingleByteSet> byName;
        for (int32_t i = 0; i < ucnv_countAvailable(); ++i) {
            const char *canonical = ucnv_getAvailableName(i);
            UErrorCode e = U_ZERO_ERROR;
            const char *name = ucnv_getStandardName(canonical, "MIME", &e);
            e = U_ZERO_ERROR;
            if (!name) name = ucnv_getStandardName(canonical, "IANA", &e);
            if (!name) name = canonical;
            if (!PlainCharsetName(name)) continue;
            e = U_ZERO_ERROR;
            std::unique_ptr<UConverter, CloseConverter> c(ucnv_open(name, &e));
            if (U_FAILURE(e)) continue;
            std::vector<std::string> chars = IcuChars(c.get());
            if (const WORD csid = CSIDFromString(name, 0); csid && !chars.empty()) chars = PlatformChars(csid);
            if (!chars.empty() && !SevenBit(chars)) byName[name] = {name, chars};
        }
        for (const csid_charset_row *row = csid_charset_table; row->names[0] && *row->names[0]; ++row) {
            if (CSIDFromString(row->names[0], 0) != row->csid) continue;  // an id met before
            std::vector<std::string> chars = PlatformChars(row->csid);
            if (!chars.empty() && !SevenBit(chars)) byName[row->names[0]] = {row->names[0], chars};
        }
        std::vector<SingleByteSet> out;
        for (auto &[name, set] : byName) out.push_back(std::move(set));
        return out;
    }();
    return sets;
}

class SingleByteSets : public MimeNoteTest {
protected:
    // The texts of the item's text records, in UTF-8.
    std::string RichText(const char *item) {
        std::string texts;
        BLOCKID id{}, value{};
        DWORD length = 0;
        const WORD nameLength = static_cast<WORD>(std::strlen(item));
        for (STATUS s = NSFItemInfo(note, item, nameLength, &id, nullptr, &value, &length); s == NOERROR;
             s = NSFItemInfoNext(note, id, item, nameLength, &id, nullptr, &value, &length)) {
            EnumCompositeBuffer(
                value, length,
                [](char *record, WORD signature, DWORD size, void *out) -> STATUS {
                    if (signature == SIG_CD_TEXT && size >= 8) static_cast<std::string *>(out)->append(record + 8, size - 8);
                    return NOERROR;
                },
                &texts);
        }
        return zvtest::FromLmbcs(texts);
    }
    // The MIME body of one part made rich text in place.
    std::string Converted(const std::string &headers, const std::string &body) {
        NSFItemDelete(note, "Body", 4);
        AddPart(MIME_PART_HAS_HEADERS, MIME_PART_BODY, "", headers, body);
        TavixRTItem item(session.get());
        EXPECT_EQ(item.ConnectBackend(note, "Body", 0), NOERROR);
        return RichText("Body");
    }
    // The page file through the HTML importer.
    std::string Imported(const std::string &page) {
        const std::string path = env.path("page.html");
        zvtest::WriteFile(path, page);
        NSFItemDelete(note, "Page", 4);
        TavixRTItem item(session.get());
        EXPECT_EQ(item.CreateBackend(note, "Page", 1), NOERROR);
        if (!item.default_chunk) return "";
        EXPECT_EQ(item.default_chunk->AppendHTML("FILE", path.c_str(), nullptr), NOERROR);
        item.Commit();
        return RichText("Page");
    }
};

// The bytes of each set that stand for a visible character (no control, no blank), as a
// paragraph of a page in that set ("<" and "&" as numeric references), as plain text, and as the
// characters either gives.
struct Row {
    std::string markupBytes, plainBytes, text;
    bool asciiMarkup = true;  // the set writes markup in ASCII's bytes
    bool complete = true;     // the set has every character the page's markup needs
    std::string Markup(const SingleByteSet &set, const std::string &ascii) {
        std::string out;
        for (const char c : ascii) {
            size_t b = 0;
            while (b < 256 && set.chars[b] != std::string(1, c)) ++b;
            if (b == 256) complete = false;
            out += static_cast<char>(b);
        }
        return out;
    }
};

bool Visible(const std::string &c) {
    if (c.size() == 1) return static_cast<unsigned char>(c[0]) > 0x20 && c[0] != 0x7F;
    return !(c[0] == '\xC2' && static_cast<unsigned char>(c[1]) < 0xA0);  // C1 controls
}

Row RowOf(const SingleByteSet &set) {
    Row row;
    for (int b = 0x20; b < 0x7F; ++b) row.asciiMarkup = row.asciiMarkup && set.chars[b] == std::string(1, char(b));
    for (int b = 0; b < 256; ++b) {
        const std::string &c = set.chars[b];
        if (!Visible(c)) continue;
        row.plainBytes += static_cast<char>(b);
        row.text += c;
        row.markupBytes += c == "<" ? row.Markup(set, "&#60;") : c == "&" ? row.Markup(set, "&#38;") : std::string(1, char(b));
    }
    return row;
}

TEST_F(SingleByteSets, EveryByteKeepsItsCharacterOnEveryRoad) {
    const std::vector<SingleByteSet> &sets = Sets();
    ASSERT_GT(sets.size(), 100u);  // ICU's and the platform's, not a few picked by hand
    const size_t step = zvtest::kSanitizerBuild ? zvtest::kSanitizerShare : 1;
    for (size_t i = 0; i < sets.size(); i += step) {
        const SingleByteSet &set = sets[i];
        SCOPED_TRACE(set.name);
        Row row = RowOf(set);
        EXPECT_EQ(Converted("Content-Type: text/plain; charset=" + set.name + "\r\n\r\n", row.plainBytes), row.text)
            << "plain";
        // Upper-case markup: some sets have no small Latin letters; a few have no "<" or no
        // "/", and carry no page.
        const std::string head = row.Markup(set, "<HTML><HEAD></HEAD><BODY><P>");
        const std::string tail = row.Markup(set, "</P></BODY></HTML>");
        if (!row.complete) continue;
        const std::string page = head + row.markupBytes + tail;
        const std::string named = "Content-Type: text/html; charset=" + set.name + "\r\n";
        EXPECT_EQ(Converted(named + "\r\n", page), row.text) << "8bit";
        EXPECT_EQ(Converted(named + "Content-Transfer-Encoding: quoted-printable\r\n\r\n", QuotedPrintableOf(page)),
                  row.text)
            << "quoted-printable";
        EXPECT_EQ(Converted(named + "Content-Transfer-Encoding: base64\r\n\r\n", Base64Lines(page)), row.text)
            << "base64";
        EXPECT_EQ(Converted(named + "Content-Transfer-Encoding: binary\r\n\r\n", page), row.text) << "binary";
        // A reader finds a <meta> only in a set that writes markup in ASCII.
        if (!row.asciiMarkup) continue;
        const std::string declared = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=" +
                                     set.name + "\"></head><BODY><P>" + row.markupBytes + tail;
        EXPECT_EQ(Converted("Content-Type: text/html\r\n\r\n", declared), row.text) << "meta";
        EXPECT_EQ(Imported(declared), row.text) << "file";
    }
}

}  // namespace
