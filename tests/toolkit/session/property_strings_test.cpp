/*
 * Checks the functions that read, test and remove values in property text such as Key=value, colon
 * headers and CSS declarations. Many tests are tables of text, key and expected result run in one
 * loop, with SCOPED_TRACE naming the failing row. PropertyReader is instead compared with the
 * plain readers over a grid of texts and keys, so the two must change together. Buffers are often
 * filled with a marker first, which shows both writes past the end and destinations that should
 * have stayed untouched.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "support/scratch_env.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/properties.h"

namespace {

std::string Repeat(char c, size_t n) { return std::string(n, c); }

}  // namespace

TEST(PropertyStrings, ExtractPropertyCases) {
    // 5,000 characters, well over the largest maximum of 4,095, so the value has to be cut.
    const std::string longValue = Repeat('v', 5000);
    const std::string longText = "Key=" + longValue + " Next=1";
    const std::string openQuote = "Title='" + Repeat('q', 5000);
    struct Case {
        std::string text;
        const char *key;
        // Counts the characters without the NUL: with 3, abcdef becomes abc and four bytes are
        // written.
        WORD maximum;
        int found;
        std::string value;
    };
    // A value that opens with one of the four quote marks runs to the next mark of the same kind,
    // so blanks and the other marks may stand inside; an unquoted one ends at a blank. The byte
    // before the key decides whether an occurrence counts, and the search goes on after one that
    // does not.
    const Case cases[] = {
        {"SourceFile='a b' Title=x", "Title=", 4095, 1, "x"},
        {"SourceFile='a b' Title=x", "SourceFile=", 4095, 1, "a b"},
        {"title=Yes", "TITLE=", 4095, 1, "Yes"},                 // keys ignore case
        {"SubTitle=x", "Title=", 4095, 0, ""},                   // a letter before the key
        {"Sub2Title=x", "Title=", 4095, 0, ""},                  // a digit before the key
        {"\"Title=x", "Title=", 4095, 0, ""},                    // a quote before the key
        {"|Title=x ~Title=y", "Title=", 4095, 0, ""},
        {"a;Title=x", "Title=", 4095, 1, "x"},                   // other punctuation lets it count
        {"Alt=Title=x", "Title=", 4095, 1, "x"},                 // a key inside a value counts
        {"SubTitle=a Title=b", "Title=", 4095, 1, "b"},          // the first occurrence that counts
        {"Title=1 Title=2", "Title=", 4095, 1, "1"},
        {"Title=", "Title=", 4095, 1, ""},                       // empty at the end
        {"Title= Other=1", "Title=", 4095, 1, ""},               // empty before a blank
        {"Title='' Other=1", "Title=", 4095, 1, ""},             // empty quoted
        {"Title=\"a 'b' c\" X=1", "Title=", 4095, 1, "a 'b' c"}, // other quotes inside
        {"Title=|a \"b\"| X=1", "Title=", 4095, 1, "a \"b\""},
        {"Title=~x~", "Title=", 4095, 1, "x"},
        {"Title='open to end", "Title=", 4095, 1, "open to end"},
        {openQuote, "Title=", 4095, 1, Repeat('q', 4095)},       // unclosed quote, cut
        {longText, "Key=", 4095, 1, Repeat('v', 4095)},          // cut at the maximum
        {"Key=abcdef", "Key=", 3, 1, "abc"},
        {"Key=\xE9t\xE9", "Key=", 4095, 1, "\xE9t\xE9"},         // bytes above 127 pass
        {"\xE9Key=1", "Key=", 4095, 1, "1"},
        {"Other=1", "Title=", 4095, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40) + " / " + c.key);
        // Larger than the biggest maximum plus its NUL, so a write that runs too far lands on a
        // marker instead of outside the buffer.
        std::string dest(8192, '#');
        int found = ExtractProperty_s(c.text.c_str(), c.key, dest.data(), c.maximum);
        EXPECT_EQ(found, c.found);
        if (found) {
            EXPECT_EQ(std::string(dest.c_str()), c.value);
            // A value of n characters fills 0 to n - 1 and the NUL stands at n, so n + 1 is the
            // first byte that must still hold the marker.
            EXPECT_EQ(dest[c.value.size() + 1], '#');  // nothing written past the NUL
        } else {
            EXPECT_EQ(dest[0], '#');  // untouched when absent
        }
    }
    char dest[8] = "keep";
    EXPECT_EQ(ExtractProperty(nullptr, "Title=", dest), 0);
    EXPECT_EQ(ExtractProperty("Title=x", nullptr, dest), 0);
    EXPECT_STREQ(dest, "keep");
    char big[4096];
    EXPECT_EQ(ExtractProperty(longText.c_str(), "Key=", big), 1);
    // The form without a maximum cuts at 4,095 characters, so a destination of 4,096 bytes is just
    // enough with the NUL.
    EXPECT_EQ(std::strlen(big), 4095u);
    EXPECT_EQ(ExtractEnvironmentVarOrProperty("A=1", "ZUVOWhatever", "A=", big), 1);
    EXPECT_STREQ(big, "1");
}

// A key read as a pair of its own counts only where a pair begins: never inside another
// pair's value, quoted or not.
TEST(PropertyStrings, PairPropertyOnlyWhereAPairBegins) {
    // Stricter than ExtractProperty_s, which finds the key inside Alt=Title=x. Here the text has
    // to be walked pair by pair, so that words inside some other value cannot switch anything on.
    // A bare word without an equals sign is stepped over.
    const struct {
        const char *text;
        int found;
        const char *value;
    } cases[] = {
        {"Delete=Yes", 1, "Yes"},
        {"  a=1 delete='Yes' b=2", 1, "Yes"},
        {"Alt='x Delete=Yes y'", 0, ""},                 // inside a quoted value
        {"Alt=|a b| Alt2=~Delete=Yes~ c=1", 0, ""},
        {"Alt=x;Delete=Yes", 0, ""},                     // inside an unquoted value
        {"Alt=Delete=Yes", 0, ""},
        {"SubDelete=Yes", 0, ""},
        {"indent Delete=Yes", 1, "Yes"},                 // after a bare word
        {"Alt='open Delete=Yes", 0, ""},                 // a quote that runs to the end
        {"Alt='x' Delete=", 1, ""},
        {"", 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Ten characters at most plus the NUL. The marker must survive when the key is not found.
        char value[11] = "#";
        EXPECT_EQ(ExtractPairProperty_s(c.text, "Delete=", value, 10), c.found);
        EXPECT_STREQ(value, c.found ? c.value : "#");
    }
    char value[11];
    EXPECT_EQ(ExtractPairProperty_s(nullptr, "Delete=", value, 10), 0);
    EXPECT_EQ(ExtractPairProperty_s("Delete=1", nullptr, value, 10), 0);
}

// The reader that notes the '=' places once must answer every key exactly as the plain
// readers do, whatever stands before, inside or around the key.
TEST(PropertyStrings, AReaderFindsWhatThePlainReadersFind) {
    const std::string texts[] = {
        "",
        "Title=x",
        "SourceFile='a b' Title=x",
        "title=Yes TITLE=No",
        "SubTitle=x Sub2Title=y \"Title=z |Title=w ~Title=v 'Title=u _Title=t",
        "a;Title=Yes",
        "Alt=Title=x",
        "Alt='Title=inside quoted' Title=after",
        "Title==x A=A=B= ==",
        "Title= Other=1 Title='' Flag=yes Flag=No",
        "Title=\"a 'b' c\" X=1 Y=|a \"b\"| Z=~x~",
        "Title='open to end Flag=Yes",
        "\xE9Key=1 K\xC9Y=2",
        "Switch=No\tSwitch=Yes Num=12345678901234567890123",
        "=Title= Title",
        "A= =A= a=b",
        // Characters 64 apart ('0' and 'p', '\xE2' and 'b') share a bit of the reader's
        // quick test; the key must still be found, or not, by what the text holds.
        "Key0=1 Map=2 B\xE2=3",
    };
    // Besides ordinary names there are keys with no equals sign, with one in the middle, with text
    // or a blank after it, and an empty key. A reader that works from noted '=' places has to
    // treat these specially, and still answer as a plain search does.
    const char *keys[] = {"Title=", "TITLE=", "title=", "Key=", "KEY=", "Flag=", "Switch=", "A=", "a=",
                          "B=", "=", "==", "Alt=", "Other=", "Num=", "X=", "Y=", "Z=", "Missing=",
                          "Title", "Title=x", "", "e=x ", "Key0=", "Keyp=", "KEYP=", "MAP=", "Bb=", "BA="};
    for (const std::string &text : texts) {
        // One reader serves all the keys, as it would in use, so a look-up that disturbed its
        // notes would spoil the answers after it. It is built from a pointer into text, which
        // outlives it.
        const PropertyReader reader(text.c_str());
        for (const char *key : keys) {
            SCOPED_TRACE("[" + text + "] / [" + key + "]");
            for (WORD maximum : {WORD(3), WORD(10), WORD(4095)}) {
                // Both buffers start alike and are compared whole, so a stray write past the
                // value, or into a destination that should stay untouched, fails as surely as a
                // wrong value.
                std::string plain(4200, '#'), indexed(4200, '#');
                EXPECT_EQ(reader.Extract_s(key, indexed.data(), maximum),
                          ExtractProperty_s(text.c_str(), key, plain.data(), maximum));
                EXPECT_EQ(indexed, plain);
            }
            // A null destination must give the same answer from both readers as well.
            EXPECT_EQ(reader.Extract_s(key, nullptr, 10), ExtractProperty_s(text.c_str(), key, nullptr, 10));
            char work[11], plainWork[11];
            // Both defaults are tried, because with only one a reader that wrongly fell back to it
            // could agree by chance.
            for (int fallback : {0, 1})
                EXPECT_EQ(reader.BOOL(key, work, fallback), ExtractPropertyBOOL(text.c_str(), key, plainWork, fallback));
            // The bit 0x4 starts clear in 0 and set in 0x14, where the other bit, 0x10, shows
            // whether unrelated flags survive.
            for (DWORD flags : {DWORD(0), DWORD(0x14)})
                EXPECT_EQ(reader.DWFlagsBOOL(key, nullptr, 0x4, flags),
                          ExtractPropertyDWFlagsBOOL(text.c_str(), key, nullptr, 0x4, flags));
            // A maximum of 2 makes nearly every number clamp, while 0xFFFF lets 16-bit values
            // through unchanged.
            for (WORD maximum : {WORD(2), WORD(0xFFFF)})
                EXPECT_EQ(reader.Word(key, work, 0, maximum, 1),
                          ExtractPropertyWORD(text.c_str(), key, plainWork, 0, maximum, 1));
        }
    }
    char dest[8] = "keep";
    EXPECT_EQ(PropertyReader(nullptr).Extract("Title=", dest), 0);
    EXPECT_EQ(PropertyReader("Title=x").Extract(nullptr, dest), 0);
    EXPECT_STREQ(dest, "keep");
}

TEST(PropertyStrings, SwitchesNumbersAndFlags) {
    char work[32];
    // Switches.
    EXPECT_EQ(ExtractPropertyBOOL("A=no", "A=", work, 1), 0);
    EXPECT_EQ(ExtractPropertyBOOL("A=No", "A=", work, 0), 0);
    // The default is 0 here and was 1 for the first case, so each result is the opposite of its
    // default and must come from the text.
    EXPECT_EQ(ExtractPropertyBOOL("A=YES", "A=", work, 0), 1);
    EXPECT_EQ(ExtractPropertyBOOL("A=Yes", "A=", work, 1), 1);
    EXPECT_EQ(ExtractPropertyBOOL("A=maybe", "A=", work, 0), 0);
    EXPECT_EQ(ExtractPropertyBOOL("A=", "A=", work, 1), 1);  // empty: the default
    EXPECT_EQ(ExtractPropertyBOOL("B=No", "A=", work, 1), 1);
    // The whole value is compared, so a word that merely begins with yes falls back to the
    // default. No work buffer is needed.
    EXPECT_EQ(ExtractPropertyBOOL("A=Yesterday", "A=", nullptr, 0), 0);

    // 16-bit numbers clamped to [1, 100].
    struct WordCase {
        const char *text;
        WORD expected;
    };
    // The number is reduced to 16 bits first and clamped after: -1 becomes 65,535 and ends at 100,
    // and 65,537 becomes 1. Text that is no number counts as 0 and is raised to 1, whereas an
    // empty value or a missing key gives the default of 7.
    const WordCase words[] = {
        {"N=50", 50}, {"N=0", 1}, {"N=250", 100}, {"N=-1", 100}, {"N=abc", 1},
        {"N=65537", 1},  // modulo 65,536
        {"N=", 7}, {"M=5", 7}, {"N=99999999999", 100},
    };
    for (const WordCase &c : words) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ExtractPropertyWORD(c.text, "N=", work, 1, 100, 7), c.expected);
    }
    // 32-bit numbers.
    EXPECT_EQ(ExtractPropertyDWORD("N=100000", "N=", work, 0, 0xFFFFFFFF, 3), 100000u);
    // As an unsigned number -1 is 4,294,967,295, so it is clamped to the maximum, not the minimum.
    EXPECT_EQ(ExtractPropertyDWORD("N=-1", "N=", work, 0, 5000000, 3), 5000000u);
    EXPECT_EQ(ExtractPropertyDWORD("N=99999999999999999999999", "N=", work, 10, 5000000, 3), 5000000u);
    EXPECT_EQ(ExtractPropertyDWORD("N=5", "N=", work, 10, 5000000, 3), 10u);
    // The default comes back as given, without clamping: 3 is below the minimum of 10.
    EXPECT_EQ(ExtractPropertyDWORD("", "N=", work, 10, 5000000, 3), 3u);

    // Bit flags: bit 4 over flags 5.
    EXPECT_EQ(ExtractPropertyWFlags("F=Yes", "F=", work, 4, 5, nullptr, nullptr), 5);
    EXPECT_EQ(ExtractPropertyWFlags("F=No", "F=", work, 4, 5, nullptr, nullptr), 1);
    // A word that is neither the yes-word nor the no-word leaves the flags as they were.
    EXPECT_EQ(ExtractPropertyWFlags("F=Maybe", "F=", work, 4, 5, "On", "Off"), 5);
    EXPECT_EQ(ExtractPropertyWFlags("F=Off", "F=", work, 4, 5, "On", "Off"), 1);
    // Bit 2 is not in 5, so setting it gives 7. The words ignore case.
    EXPECT_EQ(ExtractPropertyWFlags("F=on", "F=", work, 2, 5, "On", "Off"), 7);
    // The 16-bit form keeps the flags on an empty value; the 32-bit form further down clears the
    // bit when it is given no words of its own.
    EXPECT_EQ(ExtractPropertyWFlags("F=", "F=", work, 4, 5, nullptr, nullptr), 5);
    EXPECT_EQ(ExtractPropertyWFlagsBOOL("F=No", "F=", work, 4, 5), 1);
    EXPECT_EQ(ExtractPropertyWFlagsBOOL("F=Sure", "F=", work, 4, 5), 5);
    EXPECT_EQ(ExtractPropertyWFlagsBOOL("F=Yes", "F=", work, 2, 5), 7);
    // The bit lies above the low 16, so this would fail if the flags passed through a WORD.
    EXPECT_EQ(ExtractPropertyDWFlagsBOOL("F=Yes", "F=", work, 0x10000, 1), 0x10001u);
    EXPECT_EQ(ExtractPropertyDWFlagsBOOL("F=No", "F=", work, 1, 3), 2u);
    EXPECT_EQ(ExtractPropertyDWFlags("F=", "F=", work, 4, 5, nullptr, nullptr), 1u);  // empty clears
    EXPECT_EQ(ExtractPropertyDWFlags("F=", "F=", work, 4, 5, "On", "Off"), 5u);       // unless a no-word
    EXPECT_EQ(ExtractPropertyDWFlags("F=On", "F=", work, 2, 5, "On", "Off"), 7u);
    EXPECT_EQ(ExtractPropertyDWFlags("G=On", "F=", work, 2, 5, "On", "Off"), 5u);
}

TEST(PropertyStrings, FlagWordsAndAlphaTokens) {
    struct Case {
        const char *text;
        const char *word;
        int offset;  // -1: not found
    };
    // The word must stand alone: a letter, digit or underscore before it rules it out, and so does
    // a letter after it. At the very start of the text what follows is not checked, so cleaner
    // matches at 0 though "a cleaner" does not. In "unclean clean" the first occurrence is skipped
    // and the second found at 8.
    const Case flags[] = {
        {"a clean", "clean", 2},    {"a clean b", "CLEAN", 2}, {"unclean", "clean", -1},
        {"a cleaner", "clean", -1}, {"cleaner", "clean", 0},   {"x_clean", "clean", -1},
        {"x1clean", "clean", -1},   {"a-clean;", "clean", 2},  {"unclean clean", "clean", 8},
        {"HIDE_READ", "HIDE_READ", 0},
    };
    for (const Case &c : flags) {
        SCOPED_TRACE(c.text);
        const char *p = ExtractFlag(c.text, c.word);
        EXPECT_EQ(p ? int(p - c.text) : -1, c.offset);
    }
    EXPECT_EQ(ExtractFlag(nullptr, "x"), nullptr);

    const char *bold2 = "bold2";
    // A digit may follow the word but a letter may not, so bold2 is accepted and bolder is
    // refused.
    EXPECT_EQ(CheckAlphaToken(bold2, "bold"), bold2);
    EXPECT_EQ(CheckAlphaToken("bolder", "bold"), nullptr);
    EXPECT_EQ(CheckAlphaToken("xbold", "bold"), nullptr);
    const char *spaced = "font bold";
    EXPECT_EQ(CheckAlphaToken(spaced, "BOLD"), spaced + 5);
    EXPECT_EQ(CheckAlphaStart("xbold", "bold"), nullptr);
    // CheckAlphaStart looks only at what comes before: a digit there is allowed, and the letters
    // after the word do not matter.
    EXPECT_EQ(CheckAlphaStart("1bolder", "bold") != nullptr, true);

    const char *text = "Hello World";
    EXPECT_EQ(stristr(text, "WORLD"), text + 6);
    // An empty needle is found at the start of any text that has characters, but an empty text
    // gives null even then.
    EXPECT_EQ(stristr(text, ""), text);
    EXPECT_EQ(stristr("", ""), nullptr);
    EXPECT_EQ(stristr(text, "worlds"), nullptr);
    EXPECT_EQ(stristr(nullptr, "a"), nullptr);
}

// The first occurrence, ASCII letters in either case and every other byte as it is,
// wherever the first character of the needle recurs.
TEST(PropertyStrings, SearchWithoutCaseFindsTheFirstOccurrence) {
    struct Case {
        const char *text, *needle;
        // A failed partial match must restart one character on, not after the part that matched:
        // in aaaB the search for AB fails at 0 and 1 and succeeds at 2. The bytes C4 and E4 differ
        // by 0x20, as ASCII letter pairs do, yet they must not be treated as the same letter.
        long at;  // -1: not found
    } cases[] = {
        {"aaaB", "AB", 2},
        {"xXxY", "xy", 2},
        {"ImageHandling=DISK AttachmentHandling=disk", "attachmenthandling=", 19},
        {"=a= =b=", "=B", 4},
        {"a=1 A=2", "a=2", 4},
        {"\xC4rger \xE4rger", "\xE4R", 6},
        {"\xC4rger", "\xE4r", -1},
        {"ab", "abc", -1},
        {"abcab", "ABX", -1},
        {"1-2-3", "-3", 3},
        {"end", "D", 2},
    };
    for (const Case &c : cases) {
        const char *found = stristr(c.text, c.needle);
        EXPECT_EQ(found ? found - c.text : -1, c.at) << c.text << " / " << c.needle;
    }
}

TEST(PropertyStrings, EliminateProperty) {
    struct Case {
        const char *text;
        const char *key;
        int found;
        std::string after;
    };
    // An unquoted pair is cut out and the tail moves up. A quoted or empty one is overwritten with
    // blanks where it stands, so Title='x y' leaves 11 blanks plus the one that followed it. With
    // no closing quote only the six characters of the key are blanked. After a removal blanks at
    // the end are dropped, but when the key is missing the text stays exactly as it was.
    const Case cases[] = {
        {"Title=1 Overwrite=Yes SourceFile=x", "Overwrite=", 1, "Title=1 SourceFile=x"},
        {"Title=1 Overwrite=Yes SourceFile=x", "SourceFile=", 1, "Title=1 Overwrite=Yes"},
        {"Title='x y' Overwrite=Yes", "Title=", 1, "            Overwrite=Yes"},
        {"Title='x y Overwrite=Yes", "Title=", 1, "      'x y Overwrite=Yes"},  // no closing quote
        {"A=1 Title= B=2", "Title=", 1, "A=1        B=2"},
        {"A=1 Title=", "Title=", 1, "A=1"},
        {"\"Title=x B=1", "Title=", 1, "\"B=1"},  // quotes before the key do not stop it here
        {"SubTitle=x", "Title=", 0, "SubTitle=x"},
        {"A=1 B=2 \n", "C=", 0, "A=1 B=2 \n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.key);
        std::string buffer(c.text);
        // The function edits the text in place, so each case works on a writable copy with spare
        // NULs behind it.
        buffer.resize(buffer.size() + 8, '\0');
        EXPECT_EQ(EliminateProperty(buffer.data(), c.key), c.found);
        EXPECT_EQ(std::string(buffer.c_str()), c.after);
    }
    // A pair cut out of the middle leaves NULs where the tail stood.
    char text[] = "A=1 B=22 C=3";
    EliminateProperty(text, "B=");
    EXPECT_STREQ(text, "A=1 C=3");
    for (size_t i = 7; i < sizeof text; ++i) EXPECT_EQ(text[i], '\0');
}

TEST(PropertyStrings, SemiExtractEndsTheValueInPlace) {
    char text[] = "A='x y' B=12 C=end";
    char saved = '?';
    // The value is not copied: the byte that ends it, here the closing quote, is replaced by a NUL
    // and handed back in saved.
    char *v = SemiExtractProperty(text, "A=", &saved);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "x y");
    EXPECT_EQ(saved, '\'');
    // The caller has to put the byte back before the next search, or the text would end at the NUL
    // and B= would not be found.
    v[3] = saved;
    v = SemiExtractProperty(text, "B=", &saved);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "12");
    EXPECT_EQ(saved, ' ');
    v[2] = saved;
    EXPECT_STREQ(text, "A='x y' B=12 C=end");
    // The value runs to the end of the text, so there is no byte to save and replace, and the
    // function reports it as not found.
    EXPECT_EQ(SemiExtractProperty(text, "C=", &saved), nullptr);  // no blank after it
    EXPECT_EQ(SemiExtractProperty(text, "D=", &saved), nullptr);
    // A miss sets saved to NUL and leaves the text alone.
    EXPECT_EQ(saved, '\0');
    EXPECT_STREQ(text, "A='x y' B=12 C=end");
}

TEST(PropertyStrings, IterativePropertyFindsAQualifyingValueWithinItsBound) {
    const char *text = "Link='http://a b' Link=mailto:x Link=http://secure Link='ftp://z'";
    char dest[64];
    // The two strings after the key are conditions on the value: it must begin with the first and
    // contain the second, and null sets no condition. Values that do not qualify are passed over,
    // quoted or not.
    EXPECT_EQ(ExtractIterativeProperty(text, "Link=", "mailto:", nullptr, dest), 1);
    EXPECT_STREQ(dest, "mailto:x");
    // The first link begins with http but lacks "://s", so the search goes on to the third. Key
    // and beginning ignore case.
    EXPECT_EQ(ExtractIterativeProperty(text, "link=", "HTTP", "://s", dest), 1);
    EXPECT_STREQ(dest, "http://secure");
    EXPECT_EQ(ExtractIterativeProperty(text, "Link=", "ftp", nullptr, dest), 1);
    EXPECT_STREQ(dest, "ftp://z");
    EXPECT_EQ(ExtractIterativeProperty(text, "Link=", nullptr, nullptr, dest), 1);
    EXPECT_STREQ(dest, "http://a b");
    EXPECT_EQ(ExtractIterativeProperty(text, "Link=", "gopher", nullptr, dest), 0);
    // An empty beginning would suit any value, so the miss comes from the letter in front of the
    // key.
    EXPECT_EQ(ExtractIterativeProperty("XLink=a", "Link=", "", nullptr, dest), 0);

    // A value longer than the destination is cut, never written past it.
    std::string longText = "K=a K=b" + Repeat('x', 500);
    char small[9];
    std::memset(small, '#', sizeof small);
    char guard[4] = {'G', 'G', 'G', 'G'};
    // K=a fails the condition and the second value is cut to seven characters, b and six x, with
    // the NUL at index 7. Index 8 must keep its marker.
    EXPECT_EQ(ExtractIterativeProperty_s(longText.c_str(), "K=", "b", nullptr, small, 7), 1);
    EXPECT_STREQ(small, "bxxxxxx");
    EXPECT_EQ(small[8], '#');
    EXPECT_EQ(guard[0], 'G');
}

TEST(PropertyStrings, ColonDeclarations) {
    struct Case {
        const char *text;
        int strict;
        const char *key;
        WORD maximum;
        int found;
        std::string value;
    };
    // In the loose form the value stops at the next colon, so "a: b c: d" gives "b c"; the strict
    // form takes "hello: world" whole. Blanks and line ends around the value are dropped, and an
    // occurrence of the key with no colon after it is passed over. Here maximum counts the NUL, so
    // 4 yields three characters, unlike in ExtractProperty_s.
    const Case cases[] = {
        {"a: b c: d", 0, "a", 4095, 1, "b c"},
        {"Content-Type : text/html ; charset=x", 0, "content-type", 4095, 1, "text/html ; charset=x"},
        {"X-A: 1\nSubject:\t hello  \n", 0, "Subject", 4095, 1, "hello"},
        {"Subject:hello: world", 1, "Subject", 4095, 1, "hello: world"},
        {" Subject:hello", 1, "Subject", 4095, 0, ""},    // strict: at the very start
        {"Subject :hello", 1, "Subject", 4095, 0, ""},    // strict: colon right after
        {"Subject x Subject: y", 0, "Subject", 4095, 1, "y"},
        {"Subject:", 0, "Subject", 4095, 0, ""},          // nothing after the colon
        {"Subject: abcdef", 0, "Subject", 4, 1, "abc"},   // cut to maximum - 1
        {"Other: 1", 0, "Subject", 4095, 0, ""},
        {"Subject: 1", 0, "", 4095, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        char dest[4096] = "#";
        EXPECT_EQ(ExtractColonProperty_s(c.text, c.strict, c.key, dest, c.maximum), c.found);
        // The destination is compared only after a find, so this table makes no promise about its
        // content on a miss.
        if (c.found) {
            EXPECT_EQ(std::string(dest), c.value);
        }
    }
    char dest[4096];
    EXPECT_EQ(ExtractColonProperty("a: b", 0, "a", dest), 1);
    EXPECT_STREQ(dest, "b");
}

TEST(PropertyStrings, CSSDeclarations) {
    // The first "color" belongs to background-color and must be skipped because of the hyphen
    // before it. The later one has a blank before its colon, which is allowed.
    const char *css = "background-color: red; color : #00ff00 ;border:1px solid";
    EXPECT_EQ(CSSPropertyExists(css, "color"), 1);
    EXPECT_EQ(CSSPropertyExists(css, "COLOR"), 1);
    EXPECT_EQ(CSSPropertyExists(css, "border"), 1);
    EXPECT_EQ(CSSPropertyExists(css, "width"), 0);
    EXPECT_EQ(CSSPropertyExists("x-color:1", "color"), 0);
    // A name without a colon after it is no declaration.
    EXPECT_EQ(CSSPropertyExists("color red", "color"), 0);
    char dest[4096];
    EXPECT_EQ(ExtractCSSProperty(css, "color", dest), 1);
    // The value is everything between the colon and the semicolon, with the blanks on both sides.
    EXPECT_STREQ(dest, " #00ff00 ");  // leading blanks kept
    EXPECT_EQ(ExtractCSSProperty(css, "border", dest), 1);
    // The last declaration needs no semicolon; the end of the text closes it.
    EXPECT_STREQ(dest, "1px solid");
    EXPECT_EQ(ExtractCSSProperty(css, "width", dest), 0);

    std::string longCss = "font-family:" + Repeat('f', 300) + ";x:1";
    char small[17];
    small[16] = '#';
    // This maximum leaves out the NUL: 15 characters, the NUL at index 15, and the marker at 16
    // untouched.
    EXPECT_EQ(ExtractCSSProperty_s(longCss.c_str(), "font-family", small, 15), 1);
    EXPECT_EQ(std::string(small), Repeat('f', 15));
    EXPECT_EQ(small[16], '#');
}

TEST(PropertyStrings, PooledCopyOfAValue) {
    // Declared before the session so that the environment is still there when the session is
    // destroyed.
    zvtest::ScratchEnv env;
    auto session = std::make_unique<ZADLsiSession>();
    char *v = TavixAllocatePtrExtractProperty(session.get(), 9, "props", "A=1 Name='J Doe'", "Name=");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "J Doe");
    // The result is a pool block of its own, not the session's scratch buffer, so later use of
    // that buffer cannot change it. The caller releases it, as the last line does.
    EXPECT_NE(v, session->scratch1);
    // An empty value gives null just as a missing key does, so a caller cannot tell the two apart
    // here, whereas ExtractProperty_s returns 1 for an empty value.
    EXPECT_EQ(TavixAllocatePtrExtractProperty(session.get(), 9, "props", "Name= A=1", "Name="), nullptr);
    EXPECT_EQ(TavixAllocatePtrExtractProperty(session.get(), 9, "props", "A=1", "Name="), nullptr);
    EXPECT_EQ(TavixAllocatePtrExtractProperty(nullptr, 9, "props", "Name=x", "Name="), nullptr);
    TavixDeallocatePtr(session.get(), v);
}
