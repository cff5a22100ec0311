#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zvp/charset.h"
#include "zvp/status.h"

namespace {

std::string Translate(WORD mode, const std::string &in, WORD room = 4000) {
    std::vector<char> out(room + 1, '#');
    WORD n = OSTranslate(mode, in.data(), static_cast<WORD>(in.size()), out.data(), room);
    EXPECT_LE(n, room);
    EXPECT_EQ(out[room], '#');  // nothing past the room
    return std::string(out.data(), n);
}

std::string ToUtf8(const std::string &lmbcs) { return Translate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs); }
std::string ToLmbcs(const std::string &utf8) { return Translate(OS_TRANSLATE_NATIVE_TO_LMBCS, utf8); }

NLS_PINFO Load(WORD csid) {
    NLS_PINFO info = nullptr;
    EXPECT_EQ(NLS_load_charset(csid, &info), NLS_SUCCESS) << csid;
    return info;
}

// NLS_translate into a buffer of `room` bytes; the status through *status.
std::string NlsTranslate(const std::string &in, WORD flags, NLS_PINFO info, WORD room, NLS_STATUS *status) {
    std::vector<BYTE> out(room + 1, 0xEE);
    WORD len = room;
    *status = NLS_translate(reinterpret_cast<const BYTE *>(in.data()), static_cast<WORD>(in.size()), out.data(), &len,
                            flags, info);
    EXPECT_LE(len, room);
    EXPECT_EQ(out[room], 0xEE);
    return std::string(reinterpret_cast<char *>(out.data()), len);
}

WORD StringBytes(const std::string &s, WORD chars, NLS_PINFO info) {
    // An exact-size copy without a NUL: reading past the characters asked for is caught.
    std::vector<BYTE> exact(s.begin(), s.end());
    WORD bytes = 0;
    EXPECT_EQ(NLS_string_bytes(exact.data(), chars, &bytes, info), NLS_SUCCESS);
    return bytes;
}

}  // namespace

// The LMBCS bytes that product code writes and matches, each checked both ways.
TEST(Lmbcs, FactsAgreeWithTheConverter) {
    struct Case {
        std::string lmbcs;
        std::string utf8;
    } cases[] = {
        {"A~", "A~"},
        {"\x82", "é"},
        {"\x9C", "£"},
        {"\x9F", "ƒ"},
        {"\xA8", "¿"},
        {"\xA9", "®"},
        {"\xAD", "¡"},
        {"\xB8", "©"},
        {"\xBD", "¢"},
        {"\xBE", "¥"},
        {"\xE1", "ß"},
        {"\xFF", "\u00A0"},
        {"\x09", "\t"},
        {std::string("\x00", 1), std::string("\x00", 1)},
        {"\x01\x07", "•"},
        {"\x01\x26", "“"},
        {"\x01\x28", "…"},
        {"\x01\x29", "–"},
        {"\x01\x2A", "—"},
        {"\x01\x38", "”"},
        {"\x01\x40", "Œ"},
        {"\x01\x76", "™"},
        {"\x01\x2B", "‘"},
        {"\x01\x2C", "’"},
        {"\x01\x41", "œ"},
        {"\x02\xA4", "Α"},
        {"\x02\xD6", "α"},
        {"\x06\xE6", "Š"},
        {"\x14\x20\xAC", "€"},
        {"\x14\x20\x02", "\u2002"},
        {"\x10\x93\xFA", "日"},      // Japanese group
        {"\x11\xC7\xD1", "한"},      // Korean group
        {"\x13\xC3\xC7", "们"},      // simplified Chinese group
        {"\x0B\xA1", "ก"},           // Thai group
    };
    NLS_PINFO lmbcs = OSGetLMBCSCLS();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(ToUtf8(c.lmbcs), c.utf8);
        EXPECT_EQ(ToLmbcs(c.utf8), c.lmbcs);
        EXPECT_EQ(StringBytes(c.lmbcs, 1, lmbcs), c.lmbcs.size() == 2 && c.lmbcs[0] == 'A' ? 1 : c.lmbcs.size());
        EXPECT_EQ(NLS_isleadbyte(static_cast<BYTE>(c.lmbcs[0]), lmbcs) == NLS_SUCCESS, c.lmbcs.size() >= 2 && c.lmbcs[0] != 'A');
    }
    // The traditional Chinese group carries Big5 bytes.
    EXPECT_EQ(ToUtf8("\x12\xBB\x79"), "語");
}

TEST(Lmbcs, RoundTripsAndTargets) {
    for (std::string text : {"café €", "日本語のテキスト、中文简体，한국어", "“quoted” – dash… ™ • ‹x›",
                             "mixed: Straße Ωμέγα 😀 end"}) {
        SCOPED_TRACE(text);
        std::string lmbcs = ToLmbcs(text);
        EXPECT_EQ(ToUtf8(lmbcs), text);
        // The same through a loaded UTF-8 set.
        NLS_PINFO utf8 = Load(NLS_CS_UTF8);
        NLS_STATUS st = 0;
        EXPECT_EQ(NlsTranslate(text, 8, utf8, 4000, &st), lmbcs);
        EXPECT_EQ(st, NLS_SUCCESS);
        EXPECT_EQ(NlsTranslate(lmbcs, 0x90, utf8, 4000, &st), text);
        EXPECT_EQ(st, NLS_SUCCESS);
        // And through UTF-16LE.
        std::string u16 = Translate(OS_TRANSLATE_LMBCS_TO_UNICODE, lmbcs);
        EXPECT_EQ(Translate(OS_TRANSLATE_UNICODE_TO_LMBCS, u16), lmbcs);
    }
    EXPECT_EQ(ToUtf8("\x82"), "\xC3\xA9");
    EXPECT_EQ(Translate(OS_TRANSLATE_LMBCS_TO_UNICODE, "\x14\x20\xAC" "A"), std::string("\xAC\x20" "A\x00", 4));
    // Latin-1: what it lacks is '?'.
    EXPECT_EQ(Translate(OS_TRANSLATE_LMBCS_TO_LATIN1, ToLmbcs("日é€x")), "?\xE9?x");
    EXPECT_EQ(Translate(OS_TRANSLATE_LATIN1_TO_LMBCS, "\xE9\xA0"), "\x82\xFF");
    NLS_PINFO latin1 = Load(NLS_CS_ISO88591);
    NLS_STATUS st = 0;
    EXPECT_EQ(NlsTranslate(ToLmbcs("日"), 0x90, latin1, 10, &st), "?");
    EXPECT_EQ(st, NLS_SUCCESS);
    NLS_PINFO unicode = Load(NLS_CS_UNICODE);
    EXPECT_EQ(NlsTranslate(ToLmbcs("日"), 0x90, unicode, 10, &st), "\xE5\x65");  // U+65E5, low byte first
    // Other sets of the table, both ways.
    struct Case {
        WORD csid;
        std::string bytes, utf8;
    } sets[] = {
        {38, "\xE1\xE2", "αβ"},           {81, "\xC4\xE0", "Да"},     {3308, "\xE4\xC1", "Да"},
        {28, "\x93\xFA\x96\x7B", "日本"}, {3301, "\xC6\xFC", "日"},   {3303, "\xC7\xD1", "한"},
        {26, "\xBB\x79", "語"},           {27, "\xC3\xC7", "们"},     {144, "\xA1", "ก"},
        {3276, "\x1B$BF|\x1B(B", "日"},   {170, "+ZeU-", "日"},       {82, "\x80", "€"},
        {256, "\x82", "é"},
        // Korean as Unified Hangul Code: EUC-KR's syllables and those beyond it; Big5 with
        // the Hong Kong characters.
        {3303, "\x8C\x63\xB9\xE6", "똠방"},   {26, "\x9D\xEF\x9D\xF7\xA4\xA4", "嘅咗中"},
    };
    for (const Case &c : sets) {
        SCOPED_TRACE(c.csid);
        NLS_PINFO info = Load(c.csid);
        EXPECT_EQ(NlsTranslate(c.bytes, 8, info, 100, &st), ToLmbcs(c.utf8));
        EXPECT_EQ(NlsTranslate(ToLmbcs(c.utf8), 0x90, info, 100, &st), c.bytes);
        EXPECT_EQ(NLS_unload_charset(info), NLS_SUCCESS);
    }
}

TEST(Lmbcs, OutputIsCutAtCharacterBoundaries) {
    const std::string text = "aé€日😀b";
    const std::string lmbcs = ToLmbcs(text);
    // Every whole-character prefix, for each room.
    std::vector<std::string> utf8Prefixes = {"", "a", "aé", "aé€", "aé€日", "aé€日😀", text};
    for (WORD room = 0; room <= text.size(); ++room) {
        std::string out = Translate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs, room);
        std::string best;
        for (const std::string &p : utf8Prefixes)
            if (p.size() <= room) best = p;
        EXPECT_EQ(out, best) << room;
    }
    for (WORD room = 0; room <= lmbcs.size(); ++room) {
        std::string out = Translate(OS_TRANSLATE_NATIVE_TO_LMBCS, text, room);
        EXPECT_EQ(ToLmbcs(ToUtf8(out)), out) << room;  // whole characters only
        EXPECT_EQ(lmbcs.compare(0, out.size(), out), 0);
        EXPECT_GT(out.size() + 6, room);  // nothing dropped that would have fitted
        // The identity set cuts the same way.
        NLS_STATUS st = 0;
        std::string same = NlsTranslate(lmbcs, 0x90, Load(NLS_CS_LMBCS), room, &st);
        EXPECT_EQ(same, out);
        EXPECT_EQ(st, room < lmbcs.size() ? NLS_BUFFER_TOO_SMALL : NLS_SUCCESS);
    }
    NLS_STATUS st = 0;
    EXPECT_EQ(NlsTranslate(lmbcs, 0x90, Load(NLS_CS_UTF8), 5, &st), "aé");
    EXPECT_EQ(st, NLS_BUFFER_TOO_SMALL);
    EXPECT_EQ(NlsTranslate(lmbcs, 0x90, Load(NLS_CS_UNICODE), 9, &st), std::string("a\0\xE9\0\xAC\x20\xE5\x65", 8));
    EXPECT_EQ(st, NLS_BUFFER_TOO_SMALL);
    // A shifting set ends its last whole character with the shift back.
    std::string jis = NlsTranslate(ToLmbcs("日本語"), 0x90, Load(3276), 11, &st);
    EXPECT_EQ(jis, "\x1B$BF|K\\\x1B(B");
    EXPECT_EQ(st, NLS_BUFFER_TOO_SMALL);
}

// Plain ASCII (with tabs and line ends) goes across the sets that share it byte for byte,
// cut at the room; sets that spell ASCII otherwise still convert it.
TEST(Lmbcs, PlainAsciiCrossesSetsThatShareIt) {
    std::string ascii = "<p>Plain \"mail\" & text:\tcolumns</p>\r\nline 2\n~\x7F";
    while (ascii.size() < 200) ascii += " more words";
    NLS_STATUS st = 0;
    for (int csid : {NLS_CS_UTF8, NLS_CS_ISO88591, 82, 31, NLS_CS_LMBCS}) {
        SCOPED_TRACE(csid);
        NLS_PINFO info = Load(csid);
        EXPECT_EQ(NlsTranslate(ascii, 0x90, info, 4000, &st), ascii);
        EXPECT_EQ(st, NLS_SUCCESS);
        EXPECT_EQ(NlsTranslate(ascii, 8, info, 4000, &st), ascii);
        EXPECT_EQ(NlsTranslate(ascii, 0x90, info, 50, &st), ascii.substr(0, 50));
        EXPECT_EQ(st, NLS_BUFFER_TOO_SMALL);
    }
    // One byte outside ASCII, wherever it stands, sends the whole text through the conversion.
    // (Seventy bytes: the steps of thirty-two, sixteen and eight bytes and the last few.)
    for (size_t at = 0; at < 70; ++at) {
        std::string mixed(70, 'a');
        mixed[at] = '\x82';  // e acute in LMBCS
        EXPECT_EQ(NlsTranslate(mixed, 0x90, Load(NLS_CS_UTF8), 4000, &st),
                  std::string(at, 'a') + "\xC3\xA9" + std::string(69 - at, 'a'))
            << at;
    }
    EXPECT_EQ(NlsTranslate("a+b", 0x90, Load(170), 100, &st), "a+-b");                       // UTF-7
    EXPECT_EQ(NlsTranslate("ab", 0x90, Load(NLS_CS_UNICODE), 100, &st), std::string("a\0b\0", 4));
    EXPECT_EQ(NlsTranslate("A", 0x90, Load(64), 100, &st), "\xC1");                           // EBCDIC
}

// Text whose blocks hold tabs, LFs and CRs beside one other byte below 0x20 or from 0x80 on,
// anywhere in the steps of thirty-two and sixteen bytes and the last few: into UTF-8 it
// comes out as the conversion through UTF-16 gives it (the copy of plain ASCII takes only
// text that reads the same).
TEST(Lmbcs, PlainAsciiCopyTakesOnlyTabLineEndsAndPrintables) {
    const auto utf8 = [](const std::string &utf16le) {
        std::string out;
        for (size_t i = 0; i + 1 < utf16le.size(); i += 2) {
            const unsigned u =
                static_cast<unsigned char>(utf16le[i]) | static_cast<unsigned char>(utf16le[i + 1]) << 8;
            if (u < 0x80) {
                out += static_cast<char>(u);
            } else if (u < 0x800) {
                out += static_cast<char>(0xC0 | u >> 6);
                out += static_cast<char>(0x80 | (u & 0x3F));
            } else {
                out += static_cast<char>(0xE0 | u >> 12);
                out += static_cast<char>(0x80 | (u >> 6 & 0x3F));
                out += static_cast<char>(0x80 | (u & 0x3F));
            }
        }
        return out;
    };
    std::string background;
    while (background.size() < 70) background += "\tx\r\n<a>\n";
    background.resize(70);
    NLS_STATUS st = 0;
    for (int b : {0x01, 0x08, 0x0B, 0x0C, 0x0E, 0x14, 0x1F, 0x09, 0x0A, 0x0D, 0x20, 0x7F, 0x82}) {
        for (size_t at = 0; at < background.size(); at += 3) {
            std::string text = background;
            text[at] = static_cast<char>(b);
            if (at + 1 < text.size() && b >= 0x80) text[at + 1] = 'a';  // a whole LMBCS character
            SCOPED_TRACE(testing::Message() << "byte " << b << " at " << at);
            const std::string wide = NlsTranslate(text, 0x90, Load(NLS_CS_UNICODE), 4000, &st);
            EXPECT_EQ(NlsTranslate(text, 0x90, Load(NLS_CS_UTF8), 4000, &st), utf8(wide));
        }
    }
}

// Every id of the toolkit's character-set table: the sets ICU converts load and carry text
// there and back (with the bytes they give "Aé"); Base64 and the sets without a converter fail.
TEST(Lmbcs, EveryIdOfTheCharsetTableLoadsWhenICUConvertsIt) {
    struct Case {
        WORD csid;
        const char *bytes;  // "Aé" in the set; nullptr: the id does not load
    } cases[] = {
        {171, "A\xC3\xA9"},         {32, "A\xE9"},              {31, "A?"},                 {170, "A+AOk-"},
        {3299, nullptr},            {3303, "A?"},               {23, nullptr},              {25, nullptr},
        {26, "A\x88m"},             {27, "A\xA8\xA6"},          {28, "A?"},                 {33, "A\xE9"},
        {34, "A\xE9"},              {35, "A\xE9"},              {36, "A?"},                 {37, "A?"},
        {38, "A?"},                 {39, "A?"},                 {40, "A\xE9"},              {64, "\xC1\x51"},
        {82, "A\xE9"},              {144, "A?"},                {160, "A\0\xE9\0"},         {256, "A\x82"},
        {257, "A\x82"},             {258, "A\x82"},             {2816, nullptr},            {2817, nullptr},
        {2832, nullptr},            {3072, "A?"},               {3275, nullptr},            {3276, "A?"},
        {3277, "A\x1B$(D+1\x1B(B"}, {3278, nullptr},            {3300, nullptr},            {3301, "A\x8F\xAB\xB1"},
        {3302, "A?"},               {3304, "A\xA8\xA6"},        {3305, nullptr},            {3306, "A\xE9"},
        {3307, "A\xE9"},            {3308, "A?"},               {85, "A?"},                 {3309, "A\x82"},
        {3310, "A\xE9"},            {3311, "A\xE9"},            {3312, nullptr},            {3313, nullptr},
        {3314, nullptr},            {3315, nullptr},            {3316, nullptr},            {3338, nullptr},
        {3356, "A?"},               {3357, "A?"},               {3358, "A?"},
    };
    const std::string lmbcs = "A\x82";
    for (const Case &c : cases) {
        NLS_PINFO info = OSGetLMBCSCLS();
        if (!c.bytes) {
            EXPECT_EQ(NLS_load_charset(c.csid, &info), ERR_NLS_CHARSET) << c.csid;
            EXPECT_EQ(info, nullptr);
            continue;
        }
        ASSERT_EQ(NLS_load_charset(c.csid, &info), NLS_SUCCESS) << c.csid;
        const std::string expected(c.bytes, c.csid == 160 ? 4 : std::char_traits<char>::length(c.bytes));
        NLS_STATUS st = 0;
        const std::string out = NlsTranslate(lmbcs, 0x90, info, 40, &st);
        EXPECT_EQ(out, expected) << c.csid;
        const bool lossless = expected.find('?') == std::string::npos;
        if (lossless) {
            EXPECT_EQ(NlsTranslate(out, 0x08, info, 40, &st), lmbcs) << c.csid;
        }
        EXPECT_EQ(NLS_unload_charset(info), NLS_SUCCESS);
    }
}

TEST(Lmbcs, LoadTableAndBadArguments) {
    for (WORD csid : {0, 3299, 23, 9999}) {
        NLS_PINFO info = OSGetLMBCSCLS();
        EXPECT_EQ(NLS_load_charset(csid, &info), ERR_NLS_CHARSET) << csid;
        EXPECT_EQ(info, nullptr);
    }
    EXPECT_EQ(NLS_load_charset(32, nullptr), NLS_BADPARM);
    EXPECT_EQ(OSGetLMBCSCLS(), OSGetLMBCSCLS());
    int foreign = 0;
    BYTE out[8];
    WORD len = sizeof out;
    EXPECT_EQ(NLS_translate(reinterpret_cast<const BYTE *>("a"), 1, out, &len, 0x90, &foreign), NLS_BADPARM);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(NLS_unload_charset(&foreign), NLS_BADPARM);
    len = 0;  // no room, nothing to translate: fine either way round
    EXPECT_EQ(NLS_translate(nullptr, 0, nullptr, &len, 0x90, Load(NLS_CS_UTF8)), NLS_SUCCESS);
    EXPECT_EQ(NLS_translate(reinterpret_cast<const BYTE *>("a"), 1, nullptr, &len, 0x90, Load(NLS_CS_UTF8)),
              NLS_BUFFER_TOO_SMALL);
    EXPECT_EQ(NLS_translate(reinterpret_cast<const BYTE *>("a"), 1, nullptr, &len, 0x90, OSGetLMBCSCLS()),
              NLS_BUFFER_TOO_SMALL);
    EXPECT_EQ(NLS_unload_charset(nullptr), NLS_BADPARM);
    WORD n = 0;
    EXPECT_EQ(NLS_string_bytes(reinterpret_cast<const BYTE *>("a"), 1, &n, &foreign), NLS_BADPARM);
    EXPECT_EQ(NLS_isalpha(reinterpret_cast<const BYTE *>("a"), nullptr), NLS_BADPARM);
    char o[4];
    EXPECT_EQ(OSTranslate(2, "a", 1, o, sizeof o), 0);
    EXPECT_EQ(OSTranslate(99, "a", 1, o, sizeof o), 0);
}

TEST(Lmbcs, MeasuringAndClassifying) {
    NLS_PINFO lmbcs = OSGetLMBCSCLS();
    // 1, 1, 3, 3, 6 (two Unicode-group units), 3 (after 日 the converter keeps the Japanese
    // group for Α), 1.
    const std::string s = ToLmbcs("aé€日😀Αb");
    const WORD sizes[] = {1, 1, 3, 3, 3, 3, 3, 1};
    WORD total = 0;
    for (WORD k = 0; k <= 8; ++k) {
        EXPECT_EQ(StringBytes(s, k, lmbcs), total) << k;
        if (k < 8) total += sizes[k];
    }
    WORD n = 0;
    EXPECT_EQ(NLS_string_bytes(reinterpret_cast<const BYTE *>(s.c_str()), 0xFFFF, &n, lmbcs), NLS_SUCCESS);
    EXPECT_EQ(n, s.size() + 1);
    EXPECT_EQ(NLS_string_chars(reinterpret_cast<const BYTE *>(s.data()), static_cast<WORD>(s.size()), &n, lmbcs),
              NLS_SUCCESS);
    EXPECT_EQ(n, 8);
    EXPECT_EQ(NLS_string_chars(reinterpret_cast<const BYTE *>(s.c_str()), 0xFFFF, &n, lmbcs), NLS_SUCCESS);
    EXPECT_EQ(n, 8);
    // Other sets: UTF-8 counts an emoji as one character, UTF-16LE stops at a 16-bit NUL.
    NLS_PINFO utf8 = Load(NLS_CS_UTF8), utf16 = Load(NLS_CS_UNICODE);
    EXPECT_EQ(StringBytes("😀é", 1, utf8), 4);
    EXPECT_EQ(StringBytes("😀é", 2, utf8), 6);
    const std::string u16("A\0\x3D\xD8\x00\xDE" "B\0", 8);
    EXPECT_EQ(StringBytes(u16, 2, utf16), 6);
    EXPECT_EQ(NLS_string_bytes(reinterpret_cast<const BYTE *>(std::string("A\0\0\x01\0\0", 6).data()), 0xFFFF, &n,
                               utf16),
              NLS_SUCCESS);
    EXPECT_EQ(n, 6);

    struct Alpha {
        std::string ch;
        bool letter;
    } alphas[] = {{"a", true}, {"Z", true}, {"1", false}, {" ", false}, {"\x82", true}, {"\x02\xD6", true},
                  {"\x01\x07", false}, {"\x10\x93\xFA", true}, {"\x14\x20\xAC", false}, {"\x9C", false}};
    for (const Alpha &a : alphas) {
        std::vector<BYTE> exact(a.ch.begin(), a.ch.end());
        EXPECT_EQ(NLS_isalpha(exact.data(), lmbcs), a.letter ? NLS_SUCCESS : NLS_NOTALPHA) << a.ch;
    }
    for (int b : {0x00, 0x09, 0x0A, 0x0D, 0x19, 0x41, 0x82, 0xFF})
        EXPECT_EQ(NLS_isleadbyte(static_cast<BYTE>(b), lmbcs), NLS_NOTLEADBYTE) << b;
    for (int b : {0x01, 0x02, 0x06, 0x0B, 0x10, 0x11, 0x12, 0x13, 0x14})
        EXPECT_EQ(NLS_isleadbyte(static_cast<BYTE>(b), lmbcs), NLS_SUCCESS) << b;
}

TEST(Lmbcs, CaseMapping) {
    // ASCII and group-1 letters change; characters of two or more bytes keep their bytes.
    const std::string upper = ToLmbcs("ÉCOLE ÀÖ Ñ Α ß 日 123");
    const std::string lower = ToLmbcs("école àö ñ Α ß 日 123");
    EXPECT_EQ(Translate(OS_TRANSLATE_UPPER_TO_LOWER, upper), lower);
    EXPECT_EQ(Translate(OS_TRANSLATE_LOWER_TO_UPPER, lower), upper);
    EXPECT_EQ(Translate(OS_TRANSLATE_UPPER_TO_LOWER, "\x02\xA4\x02\xD6"), "\x02\xA4\x02\xD6");
    EXPECT_EQ(Translate(OS_TRANSLATE_UPPER_TO_LOWER, "AB\x02\xA4" "C", 3), "ab");
}

TEST(Lmbcs, Compare) {
    struct Case {
        const char *a, *b;  // UTF-8, compared as LMBCS
        DWORD flags;
        int sign;
    } cases[] = {
        {"apple", "Apple", 0, 0}, {"apple", "Apple", 2, -1}, {"apple", "Apple", 1, 0}, {"apple", "Apple", 3, -1},
        {"résumé", "resume", 0, 0}, {"résumé", "resume", 2, 0}, {"résumé", "resume", 1, 1}, {"résumé", "resume", 3, 1},
        {"a", "b", 0, -1},         {"b", "a", 3, 1},             {"", "", 3, 0},          {"Zebra", "apple", 0, 1},
    };
    for (const Case &c : cases) {
        std::string a = ToLmbcs(c.a), b = ToLmbcs(c.b);
        int r = IntlTextCompare(reinterpret_cast<const BYTE *>(a.data()), static_cast<WORD>(a.size()),
                                reinterpret_cast<const BYTE *>(b.data()), static_cast<WORD>(b.size()), c.flags);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " / " << c.b << " flags " << c.flags;
    }
}
