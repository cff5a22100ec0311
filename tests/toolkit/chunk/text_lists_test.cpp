/*
 * Checks how a stored text list is joined into one string, both byte for byte and with translation
 * to a character set. List builds the stored form in memory, and the tests hand it to the join,
 * then compare the returned length with the bytes left in the buffer. The plain join runs from a
 * table of cases; the translating one loads a UTF-8 character set and unloads it at the end of its
 * test.
 */
#include "toolkit/chunk/text_lists.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zvp/charset.h"

namespace {

// A text-list value without its type word: entry count, lengths, texts.
std::vector<char> List(const std::vector<std::string> &entries) {
    // The header takes one word for the count and one per entry, so three entries need 2 + 2 * 3 =
    // 8 bytes; the texts follow with nothing between them.
    std::vector<char> list(2 + 2 * entries.size());
    WORD count = static_cast<WORD>(entries.size());
    std::memcpy(list.data(), &count, 2);
    for (size_t i = 0; i < entries.size(); ++i) {
        WORD length = static_cast<WORD>(entries[i].size());
        std::memcpy(list.data() + 2 + 2 * i, &length, 2);
    }
    for (const std::string &e : entries) list.insert(list.end(), e.begin(), e.end());
    return list;
}

struct JoinCase {
    std::vector<std::string> entries;
    const char *separator;
    WORD limit;
    std::string expected;
};

TEST(TextLists, JoinsEntriesWithinTheLimit) {
    using namespace std::string_literals;
    const JoinCase cases[] = {
        {{"a", "bc", "d"}, "xy", 100, "axybcxyd"},
        {{"a", "bc", "d"}, nullptr, 100, "a;bc;d"},
        {{"a", "bc", "d"}, "", 100, "a\0bc\0d"s},
        {{"a", "bc", "d"}, "xy", 8, "axybc"},  // "d" would end at 8, past 8 - 2
        {{""}, ";", 100, ""},
        {{"", ""}, ";", 100, ";"},
        {{}, ";", 100, ""},
        {{"a"}, "xy", 1, ""},  // no room for even a separator
    };
    for (const JoinCase &c : cases) {
        const std::vector<char> list = List(c.entries);
        // Eight guard bytes past the limit must still hold 'Z' after the call, which shows that
        // the join stayed within its limit.
        std::vector<char> dest(c.limit + 8, 'Z');
        // Starts at a value other than 0, so the check below shows that the call sets it.
        STATUS status = 1;
        const WORD length = ExtractTextList(list.data(), dest.data(), c.separator, c.limit, &status);
        EXPECT_EQ(status, 0);
        ASSERT_EQ(length, c.expected.size()) << c.expected;
        EXPECT_EQ(std::string(dest.data(), length), c.expected);
        EXPECT_EQ(dest[length], '\0');
        EXPECT_EQ(std::string(dest.data() + c.limit, 8), std::string(8, 'Z'));
    }
}

TEST(TextLists, TranslatesEachEntryWholeCharactersOnly) {
    NLS_PINFO utf8 = nullptr;
    ASSERT_EQ(NLS_load_charset(NLS_CS_UTF8, &utf8), NLS_SUCCESS);
    NLS_PINFO lmbcs = OSGetLMBCSCLS();
    const std::vector<char> list = List({"\x82", "b"});
    char dest[64];
    // The stored byte 0x82 becomes two bytes in UTF-8, so the length is 2 + 2 + 1 = 5.
    EXPECT_EQ(ExtractTextListCSID(list.data(), dest, ", ", sizeof dest, utf8, lmbcs, nullptr), 5);
    EXPECT_STREQ(dest, "\xC3\xA9, b");
    // Two accented letters (2 bytes stored, 4 written) with room for only one of them.
    const std::vector<char> two = List({"\x82\x82"});
    // A second letter would end at byte 4 and leave no room for the terminating zero.
    EXPECT_EQ(ExtractTextListCSID(two.data(), dest, ",", 4, utf8, lmbcs, nullptr), 2);
    EXPECT_STREQ(dest, "\xC3\xA9");
    // An empty separator adds nothing; without a character set the plain join.
    EXPECT_EQ(ExtractTextListCSID(list.data(), dest, "", sizeof dest, utf8, lmbcs, nullptr), 3);
    EXPECT_STREQ(dest, "\xC3\xA9"
                       "b");
    EXPECT_EQ(ExtractTextListCSID(list.data(), dest, "+", sizeof dest, nullptr, lmbcs, nullptr), 3);
    EXPECT_STREQ(dest, "\x82+b");
    NLS_unload_charset(utf8);
}

}  // namespace
