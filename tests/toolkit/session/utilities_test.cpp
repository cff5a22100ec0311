/*
 * Checks the free-standing helpers: choosing a delimiter, formatting an id, looking names up in
 * sorted tables, testing for hex, filling in a replacement pattern and creating directories. Most
 * take their input as arguments and need no session; the debug level and directory tests work in a
 * scratch environment. The lookups stop early on sorted tables, so the tests also walk the real
 * tables to check their order. Where a helper writes to a caller's buffer, a '#' placed behind the
 * permitted end shows whether it wrote too far.
 */
#include <gtest/gtest.h>

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "log_capture.h"
#include "support/scratch_env.h"
#include "toolkit/session/utilities.h"

// The candidates are tried in the order ' then " then | then ~, and the first one absent from the
// value is returned.
TEST(Utilities, ChooseDelimiterPicksAQuoteTheValueLacks) {
    EXPECT_EQ(ChooseDelimiter("plain", 5), '\'');
    EXPECT_EQ(ChooseDelimiter("it's", 4), '"');
    EXPECT_EQ(ChooseDelimiter("it's \"x\"", 8), '|');
    EXPECT_EQ(ChooseDelimiter("it's \"x\" a|b", 12), '~');
    // With length 0 nothing is examined, so the quote in the text does not matter and the first
    // candidate is returned.
    EXPECT_EQ(ChooseDelimiter("it's", 0), '\'');
    EXPECT_EQ(ChooseDelimiter("ab'", 2), '\'');   // only the first length characters count
    EXPECT_EQ(ChooseDelimiter("a\0'", 3), '\'');  // nor anything past the NUL
    EXPECT_EQ(ChooseDelimiter(nullptr, 5), '\'');
}

TEST(Utilities, UnidTextIsTheFourWordsInFixedWidthUpperCaseHex) {
    const DWORD words[][4] = {{0, 0, 0, 0},
                              {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
                              {0x12345678u, 0x9ABCDEF0u, 0x0000000Au, 0xA0000000u},
                              {1, 0x10u, 0x100u, 0xdeadbeefu}};
    for (const auto &w : words) {
        ORIGINATORID oid{};
        // Word 1 of each pair is printed before word 0. The third row therefore reads
        // 123456789ABCDEF00000000AA0000000.
        oid.File.Innards[1] = w[0];
        oid.File.Innards[0] = w[1];
        oid.Note.Innards[1] = w[2];
        oid.Note.Innards[0] = w[3];
        oid.Sequence = 0x77777777u;  // not part of the text
        char expected[33];
        std::snprintf(expected, sizeof expected, "%.8X%.8X%.8X%.8X", w[0], w[1], w[2], w[3]);
        // The text needs 32 digits and a NUL, 33 bytes in all. The extra byte holds the guard.
        char text[34];
        text[33] = '#';
        FormatUnidText(oid.File, oid.Note, text);
        EXPECT_STREQ(text, expected);
        EXPECT_EQ(text[33], '#');
    }
}

TEST(Utilities, JavaScriptReservedWords) {
    EXPECT_EQ(ValidJSVarname("class"), 0);
    // The comparison is case-sensitive, so a word that differs only in case is a valid name.
    EXPECT_EQ(ValidJSVarname("Class"), 1);
    EXPECT_EQ(ValidJSVarname("NaN"), 0);
    EXPECT_EQ(ValidJSVarname("Infinity"), 0);
    EXPECT_EQ(ValidJSVarname("yield"), 0);
    EXPECT_EQ(ValidJSVarname("myVar"), 1);
    EXPECT_EQ(ValidJSVarname(nullptr), 0);
    // Every word of the table is found by the sorted scan.
    int count = 0;
    for (const char *const *w = javascript_restricted_table; *w; ++w, ++count) {
        EXPECT_EQ(ValidJSVarname(*w), 0) << *w;
        if (w != javascript_restricted_table) {
            // Strictly increasing in byte order, which puts capitals before small letters. A word
            // added out of place could be missed because the scan stops early, and a duplicate
            // fails here too.
            EXPECT_LT(std::string(w[-1]), std::string(*w));
        }
    }
    EXPECT_EQ(count, JAVASCRIPT_RESTRICTED_COUNT);
}

TEST(Utilities, ContentTypes) {
    struct Case {
        const char *name;
        const char *type;
    };
    // The type is chosen by the text after the last dot, whatever its case, so archive.tar.gz is
    // looked up as gz. Anything not found gets the octet-stream type.
    const Case cases[] = {
        {"REPORT.PDF", "application/pdf"},
        {"archive.tar.gz", "application/x-gzip"},
        {"a.unknown", "application/octet-stream"},
        {"data.cdf", "application/x-cdf"},
        {"zip", "application/zip"},       // no dot: the whole name
        {"zip.", "application/octet-stream"},  // ends in a dot: the whole name, unknown
        {"book.DOCX", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"x.z", "application/x-compress"},
        {"page.htm", "text/html"},
        {"a.acx", "application/internet-property-stream"},  // first row
        {"", "application/octet-stream"},
        {nullptr, "application/octet-stream"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_STREQ(LookupContentType(c.name), c.type);
    }
    // The table is in order, so that the sorted scan finds every row's first entry.
    int count = 0;
    for (const content_type_entry *row = content_type_table; row->extension; ++row, ++count) {
        if (row != content_type_table) {
            // Equal neighbours are allowed, since an extension may have more than one row. The
            // lookup returns the first of them.
            EXPECT_LE(strcasecmp(row[-1].extension, row->extension), 0) << row->extension;
        }
        std::string name = std::string("f.") + row->extension;
        // Left out because a lookup returns just the first cdf row, which the cases above already
        // check.
        if (std::string(row->extension) != "cdf") {
            EXPECT_STREQ(LookupContentType(name.c_str()), row->content_type);
        }
    }
    EXPECT_EQ(count, CONTENT_TYPE_COUNT);
}

TEST(Utilities, PropertyRowLookup) {
    struct Row {
        const char *name;
        int id;
    };
    // The null name ends the table. The last real row is out of order on purpose: "Aardvark" sorts
    // before "Alpha", so the scan gives up at the first row and does not reach it.
    const Row rows[] = {{"Alpha", 1}, {"beta", 2}, {"Gamma", 3}, {"Aardvark", 4}, {nullptr, 0}};
    auto find = [&](const char *name) {
        // The table is passed untyped with its row size, so the lookup steps by that size and
        // reads the name from the start of each row. The name pointer must stay the first member.
        auto *row = static_cast<const Row *>(LookupPropertyRow(rows, sizeof(Row), name));
        return row ? row->id : 0;
    };
    EXPECT_EQ(find("ALPHA"), 1);
    EXPECT_EQ(find("Beta"), 2);
    EXPECT_EQ(find("gamma"), 3);
    EXPECT_EQ(find("Delta"), 0);
    EXPECT_EQ(find("Aardvark"), 0);  // out of order: the scan has stopped before it
    EXPECT_EQ(find(nullptr), 0);
}

TEST(Utilities, CaseChanges) {
    // An array rather than a pointer to a literal, because both functions change the text in
    // place. The byte \xC9 lies outside ASCII and must come through unchanged.
    char text[] = "Mixed Case 123 \xC9";
    EXPECT_STREQ(strupr(text), "MIXED CASE 123 \xC9");
    EXPECT_STREQ(strlwr(text), "mixed case 123 \xC9");
}

TEST(Utilities, HexTests) {
    // A positive length limits the test to that many characters, so the "zz" is not seen. Length 0
    // means the whole text, and there it fails.
    EXPECT_EQ(IsAllHex("00AFzz", 4), 1);
    EXPECT_EQ(IsAllHex("00AFzz", 0), 0);
    EXPECT_EQ(IsAllHex("0123456789abcdefABCDEF", 0), 1);
    // Empty text counts as all hex, since no character fails the test, while a null pointer gives
    // 0.
    EXPECT_EQ(IsAllHex("", 0), 1);
    EXPECT_EQ(IsAllHex("ab", 10), 1);  // the scan ends at the end of the text
    EXPECT_EQ(IsAllHex("0x1F", 0), 0);
    EXPECT_EQ(IsAllHex(nullptr, 0), 0);
}

TEST(Utilities, ReplacementPatterns) {
    const char *source = "John Smith";
    // Start and end offsets in pairs: group 1 is 0 to 4, "John", and group 2 is 5 to 10, "Smith".
    // A pair of -1 marks a group that took no part in the match.
    const LONG groups[] = {0, 10, 0, 4, 5, 10, -1, -1};  // whole match, two groups, an unmatched one
    struct Case {
        const char *pattern;
        int count;
        std::string result;
    };
    // The count is the highest group number that may be used, not the number of pairs: with 3, $3
    // is still a group, and with 1, $2 is ordinary text. An empty or null pattern gives the whole
    // match.
    const Case cases[] = {
        {"$2-$1", 3, "Smith-John"},
        {"$1$", 3, "John$"},            // a trailing '$' is copied
        {"\\$1", 3, "\\$1"},            // escaped
        {"[$x]", 3, "[John Smith]"},    // '$' before a non-digit: group 0, swallowing the character
        {"$3.", 3, "."},                // unmatched group: nothing
        {"$2", 1, "$2"},                // above the group count: copied as it stands
        {"", 3, "John Smith"},
        {nullptr, 3, "John Smith"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern ? c.pattern : "(null)");
        char target[REGEX_TARGET_SIZE];
        DWORD n = GenerateBufferFromRegexPattern(target, source, 0, 0, groups, c.count, c.pattern);
        EXPECT_EQ(std::string(target), c.result);
        EXPECT_EQ(n, c.result.size());
    }
    // The bounded form cuts and never writes past the target.
    char small[8];
    small[7] = '#';
    DWORD n = GenerateBufferFromRegexPattern_s(small, 7, source, 0, 0, groups, 3, "$0 and $0");
    // A size of 7 includes the NUL, so 6 characters fit and "John Smith and John Smith" is cut to
    // "John S". The result is the length written, not the length wanted.
    EXPECT_EQ(n, 6u);
    EXPECT_STREQ(small, "John S");
    EXPECT_EQ(small[7], '#');
}

TEST(Utilities, DebugLevelComesFromTheSettings) {
    zvtest::ScratchEnv env("ZuvoDebug=3\n");
    EXPECT_EQ(CheckDebugLevel(), 3);
    env.writeIni("");
    // The level drops to 0 as soon as the settings are emptied, so it is read on each call and not
    // remembered.
    EXPECT_EQ(CheckDebugLevel(), 0);
}

TEST(Utilities, MakeDirectoryCreatesMissingLevels) {
    zvtest::ScratchEnv env;
    std::string path = env.path("a/b/c");
    LogCapture log;
    EXPECT_EQ(MakeDirectoryIfNecessary(path.c_str()), 1);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(MakeDirectoryIfNecessary(path.c_str()), 1);  // exists already
    // A trailing slash is accepted and does not count as a further, nameless level.
    EXPECT_EQ(MakeDirectoryIfNecessary((env.path("d/e") + "/").c_str()), 1);
    EXPECT_EQ(::access(env.path("d/e").c_str(), F_OK), 0);
    // Finding a directory already there is a success too, so none of the three calls may log
    // anything.
    EXPECT_TRUE(log.lines.empty());
}

TEST(Utilities, MakeDirectoryReportsFailures) {
    zvtest::ScratchEnv env;
    zvtest::WriteFile(env.path("file"), "x");
    LogCapture log;
    // "file" is a regular file, so no directory can be made below it. Creation stops at the first
    // level that fails, file/sub, and the message names that level rather than the full path. One
    // failure gives one line.
    std::string underFile = env.path("file/sub/dir");
    EXPECT_EQ(MakeDirectoryIfNecessary(underFile.c_str()), 0);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "Failed to create directory '" + env.path("file/sub") + "' with error code -1");

    std::string tooLong = env.path(std::string(300, 'x') + "/y");
    EXPECT_EQ(MakeDirectoryIfNecessary(tooLong.c_str()), 0);
    ASSERT_EQ(log.lines.size(), 2u);
    // A path over the length limit is reported with its full text and a different message, which
    // tells it apart from a failed creation.
    EXPECT_EQ(log.lines[1], "Failed to create directory '" + tooLong + "' as it exceeded length allowed");
    EXPECT_EQ(MakeDirectoryIfNecessary(nullptr), 0);
}
