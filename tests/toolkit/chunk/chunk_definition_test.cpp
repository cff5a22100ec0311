/*
 * Checks how the text of a chunk definition becomes a chain of clauses and how that chain is
 * printed back in canonical form. Most tests parse a text, compare the clause members or the
 * printed text, and free the chain. The clauses come from the session's pool, so each test must
 * free what it parsed before TearDown counts the blocks still in use. A failed parse gives a null
 * pointer and must leave nothing allocated either.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "support/scratch_env.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/chunk/chunk_definition.h"
#include "toolkit/chunk/target_types.h"
#include "toolkit/session/pool.h"

namespace {

class ChunkDefinition : public ::testing::Test {
protected:
    // Declared before the session so that it is created first and destroyed last.
    zvtest::ScratchEnv env_;
    std::unique_ptr<ZADLsiSession> session_ = std::make_unique<ZADLsiSession>();

    // The canonical text of a definition, or "<fails>".
    std::string Canonical(const char *text, DWORD *single = nullptr, chunkdef_info *previous = nullptr) {
        // The clause passed as previous is only consulted by the parser. It does not become part
        // of the returned chain, so the caller still owns it and frees it.
        chunkdef_info *chain = ParseDefinition(session_.get(), 0, previous, text, single);
        // There is no chain to free after a failure; whatever the parser allocated before failing
        // must already have been given back.
        if (!chain) return "<fails>";
        char out[ZV_SCRATCH_SIZE];
        TavixRTChunk::CalculateDefinition(chain, out);
        FreeChunkDefinition(session_.get(), chain);
        return out;
    }

    void TearDown() override {
        DWORD count = 0, bytes = 0, inUse = 0, inUseBytes = 0;
        // Runs after every test, failing parses included, so a clause or qualifier text that the
        // parser forgets on an error path fails the test that caused it.
        TavixCheckAllocated(session_.get(), &count, &bytes, &inUse, &inUseBytes);
        EXPECT_EQ(inUse, 0u) << "clauses or qualifier texts left allocated";
    }
};

TEST_F(ChunkDefinition, CanonicalTexts) {
    struct Case {
        const char *text;
        const char *canonical;
    };
    // A missing index becomes 1, and a plural or an alias is printed as the standard keyword. A
    // range whose end is not above its start collapses to the start, so "3-1" prints as 3. An
    // empty place between commas counts as 0, an open range keeps its start alone, and empty
    // pieces between semicolons are dropped.
    const Case cases[] = {
        {"table 2;row 3", "Table 2; Row 3"},
        {"after section *", "After Section *"},
        {"ends with graphic 1-3", "Ends With Graphic 1-3"},
        {"Tables", "Table 1"},
        {"Table", "Table 1"},
        {"Tables 3", "Table 3"},
        {"Everything", "Everything"},
        {"everything", "Everything"},
        {"EVERYTHING 2", "Everything"},
        {"Graphic 1,3,5-7", "Graphic 1,3,5-7"},
        {"Graphic 2-2", "Graphic 2"},
        {"Graphic 3-1", "Graphic 3"},
        {"Table 1; Row 2; Column 3", "Table 1; Row 2; Column 3"},
        {"Table 1;", "Table 1"},
        {"Table 1;;Graphic 2", "Table 1; Graphic 2"},
        {"   Table 4", "Table 4"},
        {"Start Table", "Starts With Table 1"},
        {"Starts With Table 1", "Starts With Table 1"},
        {"Ends With Graphic 2", "Ends With Graphic 2"},
        {"End Graphic 2", "Ends With Graphic 2"},
        {"Inside Table 1", "Inside Table 1"},
        {"Outside Hotspot 2", "Outside Hotspot 2"},
        {"Before Table 1", "Before Table 1"},
        {"Contains Button 1", "Button 1"},
        {"GraphicHotspot 1", "GraphicHotspot 1"},
        {"ImageHotspot 1", "GraphicHotspot 1"},
        {"TextParagraph 2", "TextParagraph 2"},
        {"Texts", "Text 1"},
        {"ParagraphList 1", "ParagraphList 1"},
        {"LayoutRegion 1", "LayoutRegion 1"},
        {"Ignored 1", "Ignored 1"},
        {"HorizontalRule 1", "HR 1"},
        {"Table Name 3", "Table 3"},  // a qualifier word without a text is passed over
        {"Text 1,,2", "Text 1,0,2"},
        {"Text 5-", "Text 5"},
        {"Text 1-,3", "Text 1,3"},
    };
    for (const Case &c : cases) EXPECT_EQ(Canonical(c.text), c.canonical) << c.text;
}

TEST_F(ChunkDefinition, FailingDefinitions) {
    // Each text breaks one rule, and the whole definition fails even if an earlier clause was
    // good, as in "Table 1; " with its blank last piece.
    const char *const cases[] = {
        "Row 2",                   // a row needs a table or column clause before it
        "Column 1",
        "Section 1; Column 1",
        "Inside Table 1; Row 2",   // the clause before must have no position word
        "Table 1; ",               // the last piece holds only a blank
        "Inside",                  // no target word
        "Inside Foo 1",            // unknown target
        "Foo",
        "",
        "Text 'a;b' 1",            // the quoted ';' splits the text
    };
    for (const char *text : cases) EXPECT_EQ(Canonical(text), "<fails>") << text;
    // A null text and a null session are both refused with a null result.
    EXPECT_EQ(ParseDefinition(session_.get(), 0, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(ParseDefinition(nullptr, 0, nullptr, "Table 1", nullptr), nullptr);
}

TEST_F(ChunkDefinition, ClauseFields) {
    // Starts at a value the parser does not produce, so the 0 expected below must have been
    // written by the call.
    DWORD single = 7;
    chunkdef_info *c = ParseDefinition(session_.get(), 0, nullptr, "Everything", &single);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->position, CHUNKDEF_EVERYTHING);
    EXPECT_EQ(c->target_type, TARGET_EVERYTHING);
    EXPECT_EQ(c->index_count, 0u);
    EXPECT_EQ(c->next, nullptr);
    EXPECT_EQ(single, 0u);
    FreeChunkDefinition(session_.get(), c);

    c = ParseDefinition(session_.get(), 0, nullptr, "Graphic 1,3,5-7", &single);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->position, CHUNKDEF_CONTAINS);
    EXPECT_EQ(c->target_type, TARGET_GRAPHIC);
    ASSERT_EQ(c->index_count, 3u);
    EXPECT_EQ(c->index_start[0], 1u);
    // A single index is stored with an end of 0, not with the end equal to the start; only a real
    // range such as 5-7 fills both. Code that walks the indexes has to treat 0 as "no range".
    EXPECT_EQ(c->index_end[0], 0u);
    EXPECT_EQ(c->index_start[2], 5u);
    EXPECT_EQ(c->index_end[2], 7u);
    FreeChunkDefinition(session_.get(), c);
}

TEST_F(ChunkDefinition, QualifierTextsKeepTheirCase) {
    struct Case {
        const char *text;
        WORD kind;
        const char *qualifier;
        const char *canonical;
    };
    // Double quotes, single quotes and bars all delimit a text, and the printer writes double
    // quotes whichever was used. A delimiter inside another pair is ordinary text, and a missing
    // closing quote lets the text run to the end. An empty text still counts as a qualifier, so
    // its pointer must not be null.
    const Case cases[] = {
        {"Text \"Hello World\"", QUALIFIER_EXACT, "Hello World", "Text \"Hello World\" 1"},
        {"text 'Hello World' 2", QUALIFIER_EXACT, "Hello World", "Text \"Hello World\" 2"},
        {"Text |a\"b| *", QUALIFIER_EXACT, "a\"b", "Text \"a\"b\" *"},
        {"Text Starts 'Dear'", QUALIFIER_STARTS, "Dear", "Text Starts \"Dear\" 1"},
        {"Text Ends 'ly' 3", QUALIFIER_ENDS, "ly", "Text Ends \"ly\" 3"},
        {"Text Substring 'mid'", QUALIFIER_SUBSTR, "mid", "Text Substring \"mid\" 1"},
        {"Field Name 'Subject'", QUALIFIER_NAME, "Subject", "Field Name \"Subject\" 1"},
        {"Table ID 'main'", QUALIFIER_ID, "main", "Table ID \"main\" 1"},
        {"Text Font 'Bold Red' *", QUALIFIER_FONT, "Bold Red", "Text Font \"Bold Red\" *"},
        {"Text NotFont 'Bold'", QUALIFIER_NOTFONT, "Bold", "Text NotFont \"Bold\" 1"},
        {"Text 'open ended", QUALIFIER_EXACT, "open ended", "Text \"open ended\" 1"},
        {"Text '' 1", QUALIFIER_EXACT, "", "Text \"\" 1"},
    };
    for (const Case &c : cases) {
        chunkdef_info *chain = ParseDefinition(session_.get(), 0, nullptr, c.text, nullptr);
        ASSERT_NE(chain, nullptr) << c.text;
        EXPECT_EQ(chain->qualifier_kind, c.kind) << c.text;
        ASSERT_NE(chain->qualifier_text, nullptr) << c.text;
        EXPECT_STREQ(chain->qualifier_text, c.qualifier) << c.text;
        EXPECT_EQ(chain->quoted, 1u) << c.text;
        char out[ZV_SCRATCH_SIZE];
        TavixRTChunk::CalculateDefinition(chain, out);
        EXPECT_STREQ(out, c.canonical) << c.text;
        FreeChunkDefinition(session_.get(), chain);
    }
}

TEST_F(ChunkDefinition, CanonicalTextsParseAgainToTheSameText) {
    const char *const texts[] = {"Starts With Table 1", "Ends With Graphic 2", "GraphicHotspot 1",
                                 "Table 1; Row 2; Column 3", "Inside Section 2; Text Starts \"ab\" 1,4-6",
                                 "After Table *"};
    for (const char *text : texts) {
        // The first pass shows that these texts are already canonical; the second feeds the
        // printer's own output back to the parser, so the two must agree on position words,
        // qualifiers and index lists.
        std::string once = Canonical(text);
        EXPECT_EQ(once, text);
        EXPECT_EQ(Canonical(once.c_str()), once);
    }
}

TEST_F(ChunkDefinition, TextInTheScratchStringItself) {
    // The input lies in a buffer that the session's own routines use for work, so the parser must
    // cope with its source text and its scratch space being the same memory.
    std::strcpy(session_->scratch1, "Text 'Mixed Case' 2");
    chunkdef_info *chain = ParseDefinition(session_.get(), 0, nullptr, session_->scratch1, nullptr);
    ASSERT_NE(chain, nullptr);
    EXPECT_STREQ(chain->qualifier_text, "Mixed Case");
    // Printing overwrites the text that was parsed. The result is right only if the chain no
    // longer depends on that buffer.
    TavixRTChunk::CalculateDefinition(chain, session_->scratch1);
    EXPECT_STREQ(session_->scratch1, "Text \"Mixed Case\" 2");
    FreeChunkDefinition(session_.get(), chain);
}

TEST_F(ChunkDefinition, SingleTargetFlag) {
    struct Case {
        const char *text;
        DWORD single;
    };
    // The flag is 1 only when the definition can name one target: a position word, a star, a list
    // or a true range clears it. "Table 2-2" counts as single because the range collapses to one
    // index.
    const Case cases[] = {{"Table 1; Row 2", 1}, {"Text 1", 1},    {"Table *", 0},    {"Table 1-2", 0},
                          {"Table 1,2", 0},      {"Inside Table 1", 0}, {"Everything", 0}, {"Table 2-2", 1}};
    for (const Case &c : cases) {
        // 9 is neither possible answer, so the test notices if the flag is left unwritten.
        DWORD single = 9;
        ASSERT_NE(Canonical(c.text, &single), "<fails>") << c.text;
        EXPECT_EQ(single, c.single) << c.text;
    }
}

TEST_F(ChunkDefinition, RowAndColumnConsultTheClauseBefore) {
    chunkdef_info *table = ParseDefinition(session_.get(), 0, nullptr, "Table 1", nullptr);
    chunkdef_info *inside = ParseDefinition(session_.get(), 0, nullptr, "Inside Table 1", nullptr);
    ASSERT_NE(table, nullptr);
    ASSERT_NE(inside, nullptr);
    // "Row 2" fails on its own, and is accepted here because the previous clause is a table. The
    // same clause serves two calls, which shows that parsing does not take it over.
    EXPECT_EQ(Canonical("Row 2", nullptr, table), "Row 2");
    EXPECT_EQ(Canonical("Column 1", nullptr, table), "Column 1");
    // The previous clause names a table, but its position word rules it out as the parent of a
    // row.
    EXPECT_EQ(Canonical("Row 2", nullptr, inside), "<fails>");
    FreeChunkDefinition(session_.get(), table);
    FreeChunkDefinition(session_.get(), inside);
}

TEST_F(ChunkDefinition, LimitsOfTheScratchAndTheIndexSlots) {
    // Builds "Text 1,2,...,100", which fills the index slots exactly; one more index makes the
    // whole definition fail instead of being dropped.
    std::string indexes = "Text 1";
    for (int i = 2; i <= 100; ++i) indexes += "," + std::to_string(i);
    EXPECT_NE(Canonical(indexes.c_str()), "<fails>");
    EXPECT_EQ(Canonical((indexes + ",101").c_str()), "<fails>");
    // An index too large for 32 bits is held at the highest value, 4294967295, and does not wrap
    // round.
    EXPECT_EQ(Canonical("Text 99999999999"), "Text 4294967295");

    // The clause is valid and the rest is only blanks, so it is the length beyond the scratch size
    // that makes this fail.
    std::string longText = "Table 1" + std::string(ZV_SCRATCH_SIZE, ' ');
    EXPECT_EQ(Canonical(longText.c_str()), "<fails>");

    // The printer cuts at the room it is given.
    chunkdef_info *chain = ParseDefinition(session_.get(), 0, nullptr, "Table 12; Row 3", nullptr);
    ASSERT_NE(chain, nullptr);
    // Room for seven characters and the terminator: "Table 12; Row 3" is cut to "Table 1". A cut
    // text may thus still look like a valid definition of another target.
    char small[8];
    TavixRTChunk::CalculateDefinition(chain, small, sizeof small);
    EXPECT_STREQ(small, "Table 1");
    // A null chain stands for the whole item and prints as "Everything", cut here to seven
    // characters.
    TavixRTChunk::CalculateDefinition(nullptr, small, sizeof small);
    EXPECT_STREQ(small, "Everyth");
    FreeChunkDefinition(session_.get(), chain);
}

TEST_F(ChunkDefinition, HTMLVariant) {
    struct Case {
        const char *text;
        const char *qualifier;  // NULL: none
        DWORD quoted;
        const char *canonical;
    };
    // This variant stores the text in upper case and leaves the qualifier kind unset, so the
    // printer omits it. Without an index before the text the index becomes a star. The closing
    // brace is removed, and the text marked as quoted, only when an index comes first: "2 {abc} "
    // gives ABC, but "{abc} " gives "ABC}".
    const Case cases[] = {
        {"Text 'abc'", "ABC", 0, "Text *"},
        {"Text {abc} ", "ABC}", 0, "Text *"},
        {"Text 2 {abc} ", "ABC", 1, "Text 2"},
        {"Text 2 'abc'", "ABC", 0, "Text 2"},
        {"Table 3", nullptr, 0, "Table 3"},
    };
    for (const Case &c : cases) {
        chunkdef_info *chain = ParseHTMLDefinition(session_.get(), 0, nullptr, c.text, nullptr);
        ASSERT_NE(chain, nullptr) << c.text;
        EXPECT_EQ(chain->qualifier_kind, QUALIFIER_NONE);
        if (c.qualifier) {
            ASSERT_NE(chain->qualifier_text, nullptr) << c.text;
            EXPECT_STREQ(chain->qualifier_text, c.qualifier) << c.text;
        } else {
            EXPECT_EQ(chain->qualifier_text, nullptr) << c.text;
        }
        EXPECT_EQ(chain->quoted, c.quoted) << c.text;
        char out[ZV_SCRATCH_SIZE];
        TavixRTChunk::CalculateDefinition(chain, out);
        EXPECT_STREQ(out, c.canonical) << c.text;
        FreeChunkDefinition(session_.get(), chain);
    }
    // The HTML parser refuses this target, while the ordinary parser accepts the same text.
    EXPECT_EQ(ParseHTMLDefinition(session_.get(), 0, nullptr, "TaggedText 1", nullptr), nullptr);
    chunkdef_info *tagged = ParseDefinition(session_.get(), 0, nullptr, "TaggedText 1", nullptr);
    EXPECT_NE(tagged, nullptr);
    FreeChunkDefinition(session_.get(), tagged);
}

TEST_F(ChunkDefinition, ChunkChainLookup) {
    EXPECT_EQ(GetChunkDefFromChunk(nullptr), nullptr);
    TavixRTChunk chunk{session_.get(), nullptr};
    EXPECT_EQ(GetChunkDefFromChunk(&chunk), nullptr);
    // The test does not free this chain itself. The chunk goes out of scope before TearDown counts
    // the blocks, so the chain has to be released along with it.
    chunk.priv->chain = ParseDefinition(session_.get(), 0, nullptr, "Text 1", nullptr);
    EXPECT_EQ(GetChunkDefFromChunk(&chunk), chunk.priv->chain);
}

TEST_F(ChunkDefinition, KeywordTableTriesLongerWordsFirst) {
    // No keyword begins with one tried before it, so every keyword selects its own type.
    for (int i = 0; i < CHUNKDEF_KEYWORD_COUNT; ++i)
        for (int j = 0; j < i; ++j) {
            std::string earlier = chunkdef_keyword_table[j].keyword, later = chunkdef_keyword_table[i].keyword;
            // rfind with position 0 gives 0 only if the later word begins with the earlier one. If
            // "Graphic" were tried before "GraphicHotspot", the longer word would be taken as a
            // graphic, so a new keyword must go ahead of any shorter one it begins with.
            EXPECT_NE(later.rfind(earlier, 0), 0u) << later << " is shadowed by " << earlier;
        }
}

}  // namespace
