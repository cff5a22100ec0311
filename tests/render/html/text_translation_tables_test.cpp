/*
 * Checks the static tables that turn symbol-font codes and LMBCS bytes into HTML entities, and the
 * two look-ups that answer from such data. The tables are read directly for their row counts,
 * order and chosen rows, while the look-ups are called with sample codes and compared with the
 * expected text. No session or render block is needed. A null answer means no replacement, and the
 * tests turn it into "(none)" so that it compares and prints like any other result.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "render/html/text_translation.h"
#include "zvp/charset.h"

namespace {

// Counts rows up to the first zero code, so a table without that end row would be read past its
// end. The count is added to *named without clearing it, so the caller must start it at zero.
int Rows(const symbol_entity *table, int *named = nullptr) {
    int n = 0;
    for (; table[n].code; ++n) {
        // The first row has no predecessor. From the second on, codes must rise strictly, so a
        // duplicate code fails as well as a misplaced one.
        if (n) {
            EXPECT_LT(table[n - 1].code, table[n].code) << "row " << n;
        }
        if (named && table[n].preferred) ++*named;
    }
    return n;
}

TEST(TextTranslationTables, SymbolTablesCoverTheirFontsInCodeOrder) {
    int named = 0;
    EXPECT_EQ(Rows(symbol_entities), 222);
    EXPECT_EQ(Rows(Wingding2_entities), 216);
    EXPECT_EQ(Rows(Wingding3_entities), 207);
    EXPECT_EQ(Rows(Webding_entities), 207);
    EXPECT_EQ(Rows(Symbol_entities, &named), 153);
    // 127 of the 153 rows carry a preferred form, which leaves 26 without one.
    EXPECT_EQ(named, 127);
    EXPECT_EQ(Symbol_entities[0].code, 0x22);
    // The row count is also the index of the end row, so the last real row is one before it.
    EXPECT_EQ(Webding_entities[Rows(Webding_entities) - 1].code, 0xF0);
}

TEST(TextTranslationTables, SymbolReplacementLookUp) {
    struct Case {
        BYTE code;
        WORD kind;
        int preferNames;
        const char *expected;
    } cases[] = {
        {0x21, SYMBOL_FONT_WINGDINGS, 1, "&#x1F589;"},
        {0x36, SYMBOL_FONT_WINGDINGS, 1, "&#x231B;"},
        {0xFE, SYMBOL_FONT_WINGDINGS, 0, "&#x1F5F9;"},
        {0x52, SYMBOL_FONT_WINGDINGS2, 1, "&#x2611;"},
        {0x21, SYMBOL_FONT_WINGDINGS3, 1, "&#x2B60;"},
        {0x22, SYMBOL_FONT_SYMBOL, 1, "&forall;"},
        {0x22, SYMBOL_FONT_SYMBOL, 0, "&#8704;"},
        {0x41, SYMBOL_FONT_SYMBOL, 1, "&Alpha;"},
        {0xC9, SYMBOL_FONT_SYMBOL, 1, "&sup;"},
        {0xF0, SYMBOL_FONT_SYMBOL, 1, "&euro;"},
        {0xF0, SYMBOL_FONT_SYMBOL, 0, "&#8364;"},
        {0xE1, SYMBOL_FONT_SYMBOL, 1, "&lang;"},
        {0x21, SYMBOL_FONT_SYMBOL, 1, nullptr},  // depicts itself
        {0xFF, SYMBOL_FONT_WINGDINGS, 1, nullptr},
        {0x22, SYMBOL_FONT_NONE, 1, nullptr},
        {0x22, 9, 1, nullptr},
    };
    for (const Case &c : cases) {
        const char *got = lookupSymbolReplacement(c.code, c.kind, c.preferNames);
        // The code is cast to int because a BYTE would be printed as a character.
        EXPECT_STREQ(got ? got : "(none)", c.expected ? c.expected : "(none)") << int(c.code) << " " << c.kind;
    }
}

TEST(TextTranslationTables, EntityTableHoldsTheHtmlEntitiesWithTheirLmbcsBytes) {
    int rows = 0;
    while (entities[rows].name) ++rows;
    EXPECT_EQ(rows, 252);
    EXPECT_STREQ(entities[0].name, "nbsp");
    EXPECT_STREQ(entities[96].name, "fnof");
    EXPECT_STREQ(entities[rows - 1].name, "euro");
    struct Case {
        const char *name;
        const char *lmbcs;
    } cases[] = {
        {"iexcl", "\xAD"},       {"pound", "\x9C"},         {"szlig", "\xE1"},         {"eacute", "\x82"},
        {"fnof", "\x9F"},        {"Alpha", "\x02\xA4"},     {"alpha", "\x02\xD6"},     {"bull", "\x01\x07"},
        {"trade", "\x01\x76"},   {"mdash", "\x01\x2A"},     {"ldquo", "\x01\x26"},     {"Scaron", "\x06\xE6"},
        {"ensp", "\x14\x20\x02"}, {"euro", "\x14\x20\xAC"}, {"quot", nullptr},         {"nbsp", nullptr},
    };
    for (const Case &c : cases) {
        const html_entity *row = entities;
        while (row->name && std::strcmp(row->name, c.name) != 0) ++row;
        // The search stops at the null name that ends the table. A missing entity must end the
        // test here, before that end row's bytes are read.
        ASSERT_NE(row->name, nullptr) << c.name;
        EXPECT_EQ(row->lmbcs ? std::string(row->lmbcs, row->lmbcs_length) : "(none)",
                  c.lmbcs ? c.lmbcs : "(none)")
            << c.name;
    }
}

TEST(TextTranslationTables, ExtendedLookUpFindsACharacterInAnyOfItsForms) {
    NLS_PINFO lmbcs = OSGetLMBCSCLS();
    struct Case {
        std::string bytes;
        const char *expected;
    } cases[] = {
        {"\x82", "eacute"},
        {"\x14\x20\xAC", "euro"},
        {"\x03\x80", "euro"},            // the euro sign of another group
        {"\x07", "bull"},                // a single byte b matches the row 0x01 b
        {"\x04\x9D", "zwnj"},            // an ignorable character matches its forms ...
        {"\x14\x20\x0C", "zwnj"},
        {std::string(1, '\0'), nullptr},  // ... but no other such character
        {"\x7F", nullptr},
        {"\x10\x93\xFA", nullptr},       // a Japanese character
    };
    for (const Case &c : cases) {
        for (int pass = 0; pass < 2; ++pass) {  // the second answer comes from the cache
            // The length is passed separately, so the single zero byte among the cases arrives as
            // one byte of text and not as an empty string.
            const char *got = lookupExtended(lmbcs, reinterpret_cast<const BYTE *>(c.bytes.data()),
                                             static_cast<WORD>(c.bytes.size()));
            EXPECT_STREQ(got ? got : "(none)", c.expected ? c.expected : "(none)") << c.bytes;
        }
    }
    // A null pointer yields no entity even when the length claims one byte.
    EXPECT_EQ(lookupExtended(lmbcs, nullptr, 1), nullptr);
}

}  // namespace
