// Iteration definitions: field definitions read from a definition note, item definitions
// parsed from text, their selectors, output names, types and limits.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "collections/iteration_definitions.h"
#include "platform/db_fixture.h"
#include "support/scratch_env.h"
#include "zvp/note.h"

namespace {

using zvtest::Fields;

// Gives null a text of its own, so that a null and an empty string compare as different, and
// std::string is not built from a null pointer.
std::string Text(const char *text) { return text ? text : "<none>"; }

// Both helpers parse into the one context and return a reference to its Main table. A second call
// releases and refills that table, so entries and strings taken from an earlier call must not be
// used after it.
class IterationDefinitions : public ::testing::Test {
protected:
    void SetUp() override { session.InitializeProduct(); }
    void TearDown() override { ReleaseConvertContext13(context.get()); }

    // The Main field definitions of a definition note holding these items.
    iter_level_table &Fields_(const Fields &items, WORD format = 0) {
        NOTEID id = db.Doc(items);
        NOTEHANDLE note = 0;
        // EXPECT is used because the fatal ASSERT macros return without a value and cannot stand
        // in a function that returns a reference.
        EXPECT_EQ(NSFNoteOpen(db.h(), id, 0, &note), NOERROR);
        ReleaseConvertContext13(context.get());
        EXPECT_EQ(ParseIterFieldDefinitions(&session, note, "Main", 1, 20, format, &context->Main.count,
                                            context->Main.items),
                  0);
        // The note is closed before the table is handed back, so the tests read entries that have
        // to outlive the note they came from.
        NSFNoteClose(note);
        return context->Main;
    }
    // The item definitions of a text.
    iter_level_table &Items(const std::string &definitions, WORD format = 0) {
        ReleaseConvertContext13(context.get());
        // The parser takes a writable pointer, so it works on a copy and the comparison below can
        // tell whether the text changed.
        std::string copy = definitions;
        EXPECT_EQ(ParseIterItemDefinitions(&session, format, copy.data(), &context->Main.count, context->Main.items,
                                           &context->include_system_items),
                  0);
        EXPECT_EQ(copy, definitions);  // the caller's text is left as it was
        return context->Main;
    }

    // Members are built in this order and destroyed in reverse: the database is made inside the
    // scratch environment and so must come after it.
    zvtest::ScratchEnv env;
    zvtest::FixtureDb db{env, "definitions.nsf"};
    ZADLsiSession session;
    std::unique_ptr<_ConvertContext13> context = std::make_unique<_ConvertContext13>();
};

// Main1 and Main3 without Main2 give one entry, a name of blanks and tabs counts as a gap, and a
// level without Main1 is empty. Blanks and line ends around a name are cut off.
TEST_F(IterationDefinitions, AFieldLevelEndsAtItsFirstGap) {
    EXPECT_EQ(Fields_({{"Main1Name", "Subject"}, {"Main3Name", "Body"}}).count, 1);
    EXPECT_EQ(Fields_({{"Main1Name", "Subject"}, {"Main2Name", " \t "}, {"Main3Name", "Body"}}).count, 1);
    EXPECT_EQ(Fields_({{"Main2Name", "Subject"}}).count, 0);
    EXPECT_EQ(Fields_({{"Main1Name", " Subject\n"}, {"Main2Name", "Body"}}).count, 2);
    EXPECT_STREQ(context->Main.items[0].item_name, "Subject");
}

TEST_F(IterationDefinitions, FieldLengthsAndTypes) {
    // A length of 0, none at all, and one above the limit (70000) end as 65341, while 40 is kept.
    // A type may be a whole word or letters: "Trimmed" and "Time" share their first letter but set
    // different flags, and "bh" sets two. In "x}t" the unknown x is passed over and the brace ends
    // the type, so t has no effect. Integer differs from the other numeric types here in its
    // minimum of 0.
    struct Case {
        Fields extra;  // items beside Main1Name "Amount"
        DWORD flags;
        DWORD max_length;
        double minimum, maximum;
    } cases[] = {
        {{{"Main1Len", "0"}}, 0, 65341, -9999999.1, 9999999.1},
        {{}, 0, 65341, -9999999.1, 9999999.1},
        {{{"Main1Len", "70000"}}, 0, 65341, -9999999.1, 9999999.1},
        {{{"Main1Len", "40"}}, 0, 40, -9999999.1, 9999999.1},
        {{{"Main1Type", "Integer"}}, ITER_NUMERIC, 65341, 0, 9999999.1},
        {{{"Main1Type", "salary"}}, ITER_NUMERIC, 65341, -9999999.1, 9999999.1},
        {{{"Main1Type", "bh"}}, ITER_BOOLEAN | ITER_AS_HTML, 65341, -9999999.1, 9999999.1},
        {{{"Main1Type", "x}t"}}, 0, 65341, -9999999.1, 9999999.1},
        {{{"Main1Type", "N"}, {"Main1Len", "12"}}, ITER_NUMERIC, 12, -9999999.1, 9999999.1},
        {{{"Main1Type", "Trimmed"}}, ITER_TRIMMED, 65341, -9999999.1, 9999999.1},
        {{{"Main1Type", "Boolean"}}, ITER_BOOLEAN, 65341, -9999999.1, 9999999.1},
        {{{"Main1Type", "Date"}}, ITER_DATE, 65341, -9999999.1, 9999999.1},
        {{{"Main1Type", "Time"}}, ITER_TIME, 65341, -9999999.1, 9999999.1},
    };
    for (const Case &k : cases) {
        Fields items = {{"Main1Name", "Amount"}};
        items.insert(items.end(), k.extra.begin(), k.extra.end());
        SCOPED_TRACE(items.size() > 1 ? items[1].second : "no items");
        const iter_level_table &main = Fields_(items);
        // Stops here if the entry is missing, as the checks below read items[0].
        ASSERT_EQ(main.count, 1);
        EXPECT_EQ(main.items[0].flags, k.flags);
        EXPECT_EQ(main.items[0].max_length, k.max_length);
        EXPECT_DOUBLE_EQ(main.items[0].minimum, k.minimum);
        EXPECT_DOUBLE_EQ(main.items[0].maximum, k.maximum);
    }
}

TEST_F(IterationDefinitions, FieldKinds) {
    const iter_level_table &main = Fields_({
        {"Main1Name", "Price"}, {"Main1Type", "literal"}, {"Main1Formula", "12.50"},
        {"Main2Name", "Database"}, {"Main2Formula", "#DBName"},
        {"Main3Name", "Total"}, {"Main3Formula", "Price * 2"},
        {"Main4Name", "Broken"}, {"Main4Formula", "@Left("},  // dropped: the next takes its place
        {"Main5Name", "Body"}, {"Main5Formula", "Body[Everything$Text]{ignored}"},
        {"Main6Name", "$$Body"}, {"Main6Type", "H"}, {"Main6Formula", "Body [Everything]"},
        {"Main7Name", "$$Inline"}, {"Main7Formula", "Body"},
        {"Main8Name", "Form Name"},
    });
    // Eight fields give seven entries. The formula of Main4 does not compile, so it leaves no
    // entry but does not end the level either, and from e[3] on the index is two behind the field
    // number.
    ASSERT_EQ(main.count, 7);
    const _ITER_ITEM *e = main.items;
    EXPECT_STREQ(e[0].item_name, "Price");
    EXPECT_STREQ(e[0].literal_text, "12.50");
    // The whole flags word is compared, so an unexpected extra flag fails as well as a missing
    // one.
    EXPECT_EQ(e[0].flags, DWORD{ITER_LITERAL});

    // For a special the Formula gives the item name, and the field's own name moves to the label.
    // A computed field such as Total keeps its name and has no label.
    EXPECT_STREQ(e[1].item_name, "#DBName");
    EXPECT_STREQ(e[1].label, "Database");
    EXPECT_EQ(e[1].flags, DWORD{ITER_SPECIAL});

    EXPECT_STREQ(e[2].item_name, "Total");
    EXPECT_NE(e[2].compute, nullptr);
    EXPECT_EQ(e[2].label, nullptr);

    EXPECT_STREQ(e[3].item_name, "Body");
    EXPECT_STREQ(e[3].chunk_definition, "Everything");
    EXPECT_STREQ(e[3].property_name, "Text");
    EXPECT_EQ(e[3].flags, DWORD{ITER_TYPE_KNOWN | ITER_RICH_TEXT | ITER_CHUNK | ITER_PROPERTY});

    // "$$" names read the Formula's item and are rendered inline, unless a type says HTML.
    EXPECT_STREQ(e[4].item_name, "Body");
    // Only these two flags are compared, because the selector in the Formula sets chunk flags of
    // its own.
    EXPECT_EQ(e[4].flags & (ITER_AS_HTML | ITER_INLINE_RENDER), DWORD{ITER_AS_HTML});
    EXPECT_STREQ(e[5].item_name, "Body");
    EXPECT_EQ(e[5].flags, DWORD{ITER_INLINE_RENDER});

    // Without a Formula the name is both the item to read and the source of the output name, where
    // the blank becomes "_".
    EXPECT_STREQ(e[6].item_name, "Form Name");
    EXPECT_STREQ(e[6].label, "Form_Name");
}

TEST_F(IterationDefinitions, FieldArgumentsAreChecked) {
    // The 7 is a marker: a rejected call must leave the caller's count as it was.
    WORD count = 7;
    _ITER_ITEM *table = context->Main.items;
    // The cast gives the list one element type; a bare nullptr would have a type different from
    // the string literals and the loop would not compile. The nine characters of "TooLong12" are
    // more than a level name may have.
    for (const char *level : {static_cast<const char *>(nullptr), "", "TooLong12"})
        EXPECT_EQ(ParseIterFieldDefinitions(&session, 0, level, 1, 20, 0, &count, table), 1028);
    EXPECT_EQ(ParseIterFieldDefinitions(&session, 0, "Main", 1, 20, 0, nullptr, table), 1028);
    EXPECT_EQ(ParseIterFieldDefinitions(&session, 0, "Main", 1, 20, 0, &count, nullptr), 1028);
    EXPECT_EQ(count, 7);
    // An empty text is rejected like a null one, and does not count as a list of no definitions.
    std::string empty;
    EXPECT_EQ(ParseIterItemDefinitions(&session, 0, empty.data(), &count, table, nullptr), 1028);
    EXPECT_EQ(ParseIterItemDefinitions(&session, 0, nullptr, &count, table, nullptr), 1028);
}

TEST_F(IterationDefinitions, ItemDefinitionsOfEachKind) {
    const iter_level_table &main = Items("Subject,@Created,#DBName=Database,Body[Everything]{H}");
    ASSERT_EQ(main.count, 4);
    const _ITER_ITEM *e = main.items;
    EXPECT_STREQ(e[0].item_name, "Subject");
    EXPECT_EQ(e[0].flags, 0u);
    EXPECT_EQ(e[0].label, nullptr);
    // The number in a formula's made-up name is its place among all definitions: @Created is the
    // first formula but the second definition, hence Formula2.
    EXPECT_STREQ(e[1].item_name, "Formula2");
    EXPECT_NE(e[1].compute, nullptr);
    EXPECT_EQ(e[1].label, nullptr);
    EXPECT_STREQ(e[2].item_name, "#DBName");
    EXPECT_STREQ(e[2].label, "Database");
    EXPECT_EQ(e[2].flags, DWORD{ITER_SPECIAL});
    EXPECT_STREQ(e[3].item_name, "Body");
    EXPECT_STREQ(e[3].chunk_definition, "Everything");
    EXPECT_EQ(e[3].flags, 0x200Bu);
    EXPECT_DOUBLE_EQ(e[3].minimum, -9999999.1);
    EXPECT_DOUBLE_EQ(e[3].maximum, 9999999.1);
}

TEST_F(IterationDefinitions, ItemNamesFormulasAndOutputNames) {
    // An "=" outside brackets and quotes splits off the output name, but inside parentheses it
    // belongs to the formula. A name such as First-Name is taken as a formula because of its "-".
    // The label is set when an output name is given or the item name cannot be used as it is. A
    // character that does not fit becomes "$" in first place and "_" later: in JSON "!Total" gives
    // "$Total" and "a!b" gives "a_b". The rules depend on the format: "1st" is changed outside
    // JSON only, "new" in JSON only.
    struct Case {
        const char *text;
        WORD format;
        const char *item_name, *label;
        bool formula;
    } cases[] = {
        {"Subject = Title", 0, "Subject", "Title", false},
        {"a=b", 0, "a", "b", false},
        {"(a=b)", 0, "Formula1", nullptr, true},
        {"First-Name", 0, "Formula1", nullptr, true},
        {"@Created = Made On", 0, "Formula1", "Made_On", true},
        {"\"a,b\" + x", 0, "Formula1", nullptr, true},  // a quoted ',' does not end it
        {"Body[a,b=c]", 0, "Body", nullptr, false},    // nor one in a selector
        {"Form Name", 0, "Form Name", "Form_Name", false},
        {"1st", 0, "1st", "$st", false},
        {"1st", ITER_FORMAT_JSON, "1st", nullptr, false},
        {"new", ITER_FORMAT_JSON, "new", "_new", false},
        {"new", 0, "new", nullptr, false},
        {"#DBName", 0, "#DBName", "$DBName", false},
        {"#DB Path = Where", 0, "#DB Path ", "Where", false},
        {"!Total", 0, "!Total", nullptr, false},
        {"!Total", ITER_FORMAT_JSON, "!Total", "$Total", false},
        {"a!b", ITER_FORMAT_JSON, "a!b", "a_b", false},
        {"@Left(", 0, nullptr, nullptr, false},  // does not compile: an entry without name
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.text) + (k.format ? " (JSON)" : ""));
        const iter_level_table &main = Items(k.text, k.format);
        // The count is 1 even for "@Left(": here a formula that does not compile keeps its place
        // with a null name, while in a definition note such a field is dropped.
        ASSERT_EQ(main.count, 1);
        EXPECT_EQ(Text(main.items[0].item_name), Text(k.item_name));
        EXPECT_EQ(Text(main.items[0].label), Text(k.label));
        EXPECT_EQ(main.items[0].compute != nullptr, k.formula);
    }
}

TEST_F(IterationDefinitions, RichTextSelectors) {
    // After the chunk, "#" asks for a count, "$" for a property, "%" for a number, ":" gives fixed
    // text, and ">" and "<" enclose the start and end markers. In "Everything$Text>Name:><;<" the
    // start is "Name:" and the end is ";". Text between the markers is ignored, like the b in
    // ">a>b<c". Empty parts stay null, and "Body[]" is an ordinary item with no flags.
    struct Case {
        const char *text;
        DWORD flags;
        const char *chunk, *property, *literal, *start, *end;
    } cases[] = {
        {"Body[Everything#Graphic]", ITER_TYPE_KNOWN | ITER_RICH_TEXT | ITER_CHUNK | ITER_COUNT, "Everything",
         "Graphic", nullptr, nullptr, nullptr},
        {"Body[Everything$Text>Name:><;<]", ITER_TYPE_KNOWN | ITER_RICH_TEXT | ITER_CHUNK | ITER_PROPERTY,
         "Everything", "Text", nullptr, "Name:", ";"},
        {"Body[ Table 1 %Width ]", ITER_TYPE_KNOWN | ITER_RICH_TEXT | ITER_CHUNK | ITER_PROPERTY | ITER_NUMBER,
         "Table 1", "Width", nullptr, nullptr, nullptr},
        {"Body[Everything%graphic]", ITER_TYPE_KNOWN | ITER_RICH_TEXT | ITER_CHUNK | ITER_COUNT, "Everything",
         "graphic", nullptr, nullptr, nullptr},  // a number of a target type is a count
        {"Body[Everything:fixed text]", ITER_TYPE_KNOWN | ITER_RICH_TEXT | ITER_CHUNK, "Everything", nullptr,
         "fixed text", nullptr, nullptr},
        {"Body[Everything:]", ITER_TYPE_KNOWN | ITER_RICH_TEXT | ITER_CHUNK, "Everything", nullptr, nullptr,
         nullptr, nullptr},
        {"Body[Everything>]", ITER_TYPE_KNOWN | ITER_RICH_TEXT | ITER_CHUNK, "Everything", nullptr, nullptr,
         nullptr, nullptr},
        {"Body[#Graphic]", ITER_TYPE_KNOWN | ITER_RICH_TEXT | ITER_COUNT, nullptr, "Graphic", nullptr, nullptr,
         nullptr},
        // Open parts run to the end of the definition and no further.
        {"Body[Everything>from", ITER_TYPE_KNOWN | ITER_RICH_TEXT | ITER_CHUNK, "Everything", nullptr, nullptr,
         "from", nullptr},
        {"Body[Everything>a>b<c", ITER_TYPE_KNOWN | ITER_RICH_TEXT | ITER_CHUNK, "Everything", nullptr, nullptr,
         "a", "c"},
        {"Body[]", 0, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        const iter_level_table &main = Items(k.text);
        ASSERT_EQ(main.count, 1);
        const _ITER_ITEM &e = main.items[0];
        EXPECT_STREQ(e.item_name, "Body");
        EXPECT_EQ(e.flags, k.flags);
        EXPECT_EQ(Text(e.chunk_definition), Text(k.chunk));
        EXPECT_EQ(Text(e.property_name), Text(k.property));
        EXPECT_EQ(Text(e.literal_text), Text(k.literal));
        EXPECT_EQ(Text(e.start_text), Text(k.start));
        EXPECT_EQ(Text(e.end_text), Text(k.end));
    }

    // Markers belong to their own definition only.
    const iter_level_table &two = Items("Body[Everything$Text>Name:><;<], Body[Everything$Text]");
    ASSERT_EQ(two.count, 2);
    EXPECT_STREQ(two.items[0].start_text, "Name:");
    EXPECT_EQ(two.items[1].start_text, nullptr);
    EXPECT_EQ(two.items[1].end_text, nullptr);
}

TEST_F(IterationDefinitions, TypeLettersInBraces) {
    // Two bounds are sorted, so N100;5 gives 5 to 100; a single one is the minimum, and the
    // maximum keeps its default. Without a length max_length is 0, unlike in a definition note,
    // and 70000 is cut to 65341. An unknown letter is skipped but uses up one of the three places:
    // "xB" still sets the flag, "xyzB" does not reach it.
    struct Case {
        const char *text;
        DWORD flags;
        DWORD max_length;
        double minimum, maximum;
    } cases[] = {
        {"Score{N100;5}", ITER_NUMERIC, 0, 5, 100},
        {"Score{N0;100}", ITER_NUMERIC, 0, 0, 100},
        {"Score{N-2.5}", ITER_NUMERIC, 0, -2.5, 9999999.1},
        {"Note{T}", ITER_TRIMMED, 0, -9999999.1, 9999999.1},
        {"Note{T70000}", ITER_TRIMMED, 65341, -9999999.1, 9999999.1},
        {"Note{s40}", ITER_TRIMMED, 40, -9999999.1, 9999999.1},
        {"Flag{BHM}", ITER_BOOLEAN | ITER_AS_HTML | ITER_AS_MIME, 0, -9999999.1, 9999999.1},
        {"Flag{xB}", ITER_BOOLEAN, 0, -9999999.1, 9999999.1},
        {"Flag{xyzB}", 0, 0, -9999999.1, 9999999.1},  // three letters at most
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        const iter_level_table &main = Items(k.text);
        ASSERT_EQ(main.count, 1);
        EXPECT_EQ(main.items[0].flags, k.flags);
        EXPECT_EQ(main.items[0].max_length, k.max_length);
        EXPECT_DOUBLE_EQ(main.items[0].minimum, k.minimum);
        EXPECT_DOUBLE_EQ(main.items[0].maximum, k.maximum);
    }
    // The ";" between the bounds does not end the definition, and the text after the closing brace
    // and comma is read as the next one.
    EXPECT_STREQ(Items("Score{N1;9}, Next").items[1].item_name, "Next");
}

TEST_F(IterationDefinitions, SystemNamesAndTheLimitOfFiveHundred) {
    Items("Subject, Form");
    EXPECT_EQ(context->include_system_items, 0);
    // One system name anywhere in the list is enough to set the flag for the whole context.
    Items("Subject, $Revisions");
    EXPECT_EQ(context->include_system_items, 1);

    std::string many;
    // Makes F0 to F519, with a comma after the last one. The parser keeps the first 500 and still
    // returns 0, which Items checks, so the twenty beyond the limit are dropped without an error
    // and the last entry is F499.
    for (int i = 0; i < 520; ++i) many += "F" + std::to_string(i) + ",";
    const iter_level_table &main = Items(many);
    EXPECT_EQ(main.count, 500);
    EXPECT_STREQ(main.items[499].item_name, "F499");
}

}  // namespace
