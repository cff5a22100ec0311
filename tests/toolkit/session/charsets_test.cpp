/*
 * Checks the conversion of text to and from LMBCS and the mapping between charset names and
 * numeric ids. FromLMBCS and ToLMBCS each run one conversion into a prefilled buffer, check the
 * terminator and return just the bytes written, so the tests compare plain strings or hex dumps. A
 * round trip through both helpers covers text whose LMBCS form is not spelled out. The ASCII test
 * sets the converter against a direct NLS translation of the same bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/session/charsets.h"
#include "zvp/charset.h"

namespace {

// Taking each byte as unsigned char keeps 0xE9 from being sign-extended and printed as FFFFFFE9.
// Two digits, a space and the NUL fill b exactly; the last space is removed, and an empty string
// stays empty.
std::string Hex(const std::string &s) {
    std::string out;
    char b[4];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02X ", c);
        out += b;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

// A len of 0xFFFE is this helper's own mark for "use the string's size"; 0xFFFF is passed on,
// because the converter gives it a meaning of its own. destSize must be at least 1, since the
// terminator is read from dest[n].
std::string FromLMBCS(const std::string &lmbcs, WORD csid, WORD destSize = 256, WORD len = 0xFFFE) {
    // Filling with 'x' means that a NUL found at dest[n] was written by the converter.
    std::string dest(destSize, 'x');
    WORD n = ConvertFromLMBCS(nullptr, lmbcs.data(), len == 0xFFFE ? static_cast<WORD>(lmbcs.size()) : len,
                              dest.data(), destSize, csid, 1);
    EXPECT_EQ(dest[n], '\0');
    return dest.substr(0, n);
}

std::string ToLMBCS(const std::string &text, WORD csid, WORD destSize = 256, WORD len = 0xFFFE) {
    std::string dest(destSize, 'x');
    WORD n = ConvertToLMBCS(nullptr, text.data(), len == 0xFFFE ? static_cast<WORD>(text.size()) : len,
                            dest.data(), destSize, csid);
    EXPECT_EQ(dest[n], '\0');
    return dest.substr(0, n);
}

}  // namespace

TEST(Charsets, NamesToIds) {
    struct Case {
        const char *name;
        WORD id;
    } cases[] = {
        {"utf-8", 171}, {"UTF8", 171},      {"Utf-8", 171},         {"latin1", 32},       {"ISO_8859-1", 32},
        {"us", 31},     {"US-ASCII", 31},   {"windows-1252", 82},   {"cp1252", 82},       {"1252", 82},
        {"ANSI", 82},   {"windows-1251", 81}, {"windows-1250", 80}, {"windows-1255", 85}, {"gb2312", 27},
        {"iso-8859-9", 40}, {"ISO88597", 38}, {"TCVN3", 3338},      {"ISO-8859-2", 7},    {"x-unknown", 7},
        {"252", 7},     {"", 7},
    };
    // Passing 7 as the default shows which names are not recognised: "252" gives 7 although "1252"
    // gives 82, so part of a name is not enough.
    for (const Case &c : cases) EXPECT_EQ(CSIDFromString(c.name, 7), c.id) << c.name;
    EXPECT_EQ(CSIDFromString(nullptr, 9), 9);
}

TEST(Charsets, IdsToFirstName) {
    // Several names lead to 171, but the way back gives a single spelling, here "UTF-8" for an id
    // that "UTF8" also reaches.
    EXPECT_STREQ(CharsetFromCSID(171, "d"), "UTF-8");
    EXPECT_STREQ(CharsetFromCSID(38, "d"), "ISO88597");
    EXPECT_STREQ(CharsetFromCSID(256, "d"), "LMBCS10");
    EXPECT_STREQ(CharsetFromCSID(160, "d"), "UNICODE");
    EXPECT_STREQ(CharsetFromCSID(3338, "d"), "VISCII3");
    EXPECT_STREQ(CharsetFromCSID(85, "d"), "windows-1255");
    EXPECT_STREQ(CharsetFromCSID(0, "d"), "d");
    EXPECT_STREQ(CharsetFromCSID(81, "d"), "d");  // reached only through the fallback
}

TEST(Charsets, FromLMBCSToUTF8AndBack) {
    EXPECT_EQ(Hex(FromLMBCS("\x82", 171)), "C3 A9");                               // é
    // The literal is split before "b" because b is a hex digit and would otherwise be read as part
    // of the \xAC escape.
    EXPECT_EQ(Hex(FromLMBCS("a\x14\x20\xAC" "b", 171)), "61 E2 82 AC 62");         // €
    EXPECT_EQ(Hex(FromLMBCS("\x01\x26Hi\x01\x38", 171)), "E2 80 9C 48 69 E2 80 9D");  // “Hi”
    const std::string cjk = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4";  // 日本語 한국어
    std::string lmbcs = ToLMBCS(cjk, 171);
    // Without this check a converter that merely copied bytes both ways would pass the round trip
    // below.
    EXPECT_NE(lmbcs, cjk);
    EXPECT_EQ(FromLMBCS(lmbcs, 171), cjk);
    EXPECT_EQ(Hex(ToLMBCS("caf\xC3\xA9", 171)), "63 61 66 82");
}

TEST(Charsets, OtherSetsAndCopies) {
    EXPECT_EQ(Hex(FromLMBCS("\x82", 32)), "E9");                  // Latin-1
    EXPECT_EQ(Hex(FromLMBCS(ToLMBCS("\x80", 82), 171)), "E2 82 AC");  // windows-1252 €
    EXPECT_EQ(FromLMBCS("\x14\x20\xAC", 32), "?");                // no form in Latin-1
    // UTF-16LE puts a zero byte after each of these characters, so the result must be measured by
    // the returned count, not by the first NUL.
    EXPECT_EQ(Hex(FromLMBCS("A\x82", 160)), "41 00 E9 00");        // UTF-16LE
    // Base64 and unknown ids cannot be loaded: the bytes are copied.
    EXPECT_EQ(FromLMBCS("abc\x82", 3299), "abc\x82");
    EXPECT_EQ(ToLMBCS("abc\xC3", 0), "abc\xC3");
}

TEST(Charsets, LengthsAndRoom) {
    // 0xFFFF: up to the NUL; NULs at the end are left out.
    EXPECT_EQ(FromLMBCS(std::string("ab\x82\0zz", 6), 171, 256, 0xFFFF), "ab\xC3\xA9");
    // With an explicit length of 4, the two closing NULs are dropped and two characters remain.
    EXPECT_EQ(FromLMBCS(std::string("ab\0\0", 4), 171), "ab");
    EXPECT_EQ(ToLMBCS(std::string("ab\xC3\xA9\0zz", 7), 171, 256, 0xFFFF), "ab\x82");
    // The length counts bytes: what follows them is not taken in.
    EXPECT_EQ(ToLMBCS("\xC3\xA9\xC3\xA9tail", 171, 256, 4), "\x82\x82");
    EXPECT_EQ(FromLMBCS("\x82\x82tail", 171, 256, 2), "\xC3\xA9\xC3\xA9");
    // Output is cut at a character boundary to destSize - 1.
    EXPECT_EQ(FromLMBCS("a\x82\x82", 171, 5), "a\xC3\xA9");
    // A size of 4 leaves three bytes of text before the terminator. In the case above, size 5
    // leaves four: 'a' and one é take three, and the second é would need two more, so it is
    // dropped whole.
    EXPECT_EQ(FromLMBCS("abcdef", 999, 4), "abc");  // copy path
    EXPECT_EQ(ToLMBCS("", 171), "");
    char one[1] = {'x'};
    // A one-byte buffer has room for the terminator alone, so the count is 0 and the NUL is still
    // written.
    EXPECT_EQ(ConvertFromLMBCS(nullptr, "abc", 3, one, 1, 171, 1), 0);
    EXPECT_EQ(one[0], '\0');
    EXPECT_EQ(ConvertToLMBCS(nullptr, "abc", 3, nullptr, 10, 171), 0);
}

TEST(Charsets, TranslatesInPlace) {
    char buf[16] = "caf\x82";
    // The é grows from one byte to two, so output can overtake input in the shared buffer; the
    // converter must not read bytes it has already replaced.
    WORD n = ConvertFromLMBCS(nullptr, buf, 0xFFFF, buf, sizeof buf, 171, 1);
    EXPECT_EQ(std::string(buf, n), "caf\xC3\xA9");
}

// Plain ASCII into UTF-8 skips the platform's translation: the result is the same as the
// translation's, for each byte value in a text (controls and LMBCS group bytes take the
// translation), with the room cut short and for a text longer than a WORD length.
TEST(Charsets, PlainAsciiCopiesAsTheTranslationWrites) {
    NLS_PINFO utf8 = nullptr;
    ASSERT_EQ(NLS_load_charset(NLS_CS_UTF8, &utf8), NLS_SUCCESS);
    // Gives the expected result: NULs at the end are trimmed first, as the converter does, and one
    // byte of destSize is set aside for the terminator. room goes in as the capacity and comes
    // back as the number of bytes written.
    const auto translated = [&](const std::string &lmbcs, WORD destSize) {
        std::string in = lmbcs;
        while (!in.empty() && in.back() == '\0') in.pop_back();
        std::string out(destSize, '\0');
        WORD room = static_cast<WORD>(destSize - 1);
        NLS_translate(reinterpret_cast<const BYTE *>(in.data()), static_cast<WORD>(in.size()),
                      reinterpret_cast<BYTE *>(out.data()), &room, NLS_TRANSLATE_FROM_LMBCS | 0x80, utf8);
        return out.substr(0, room);
    };
    std::vector<std::string> texts = {"", "plain text", "tab\tand\r\nlines\n", std::string(300, 'q')};
    // Each byte value stands between two letters, so byte 0 is an inner NUL and is not trimmed
    // away.
    for (int b = 0; b < 256; ++b) texts.push_back("a" + std::string(1, static_cast<char>(b)) + "z");
    for (const std::string &text : texts) {
        SCOPED_TRACE(Hex(text.substr(0, 8)));
        // The 300-character text is cut at 255 by the first size and fits the second; 3 leaves two
        // bytes and 1 leaves none.
        for (WORD destSize : {WORD{256}, WORD{400}, WORD{3}, WORD{1}}) {
            EXPECT_EQ(FromLMBCS(text, NLS_CS_UTF8, destSize), translated(text, destSize)) << destSize;
        }
        EXPECT_EQ(ConvertFromLMBCSText(text, NLS_CS_UTF8), translated(text, 0xFFFF));
    }
    const std::string longText(0x10005, 'w');
    // The text has 65541 characters, and the result stops at 65534, the room that a destSize of
    // 0xFFFF leaves beside the terminator.
    EXPECT_EQ(ConvertFromLMBCSText(longText, NLS_CS_UTF8), std::string(0xFFFE, 'w'));
    NLS_unload_charset(utf8);
}
