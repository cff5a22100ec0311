// CSV text of the iteration export: values quoted by their kind and separator, missing
// values keeping their column, the title row and row heads naming the same columns, the
// header block; Python's csv.reader reads every row back.
#include <string>
#include <vector>

#include "iteration_fixture.h"
#include "render/html/render_kit.h"

namespace {

using zvtest::Fields;
using Rows = std::vector<std::vector<std::string>>;

// Each test here works on state the shared fixture keeps: the writer settings, the context, the
// parsed definitions, the output that gathers in waiting, and the judge. The usual order is to set
// the format, read the definitions, export, compare the exact bytes, queue the text with the judge
// and run it.
class IterationCsv : public zvtest::IterationTest {};

// With a comma, a value is quoted when it holds the separator, a quote, CR or LF, so plain, the
// empty value and 3 stay bare. With "^" these seven values are quoted whatever they hold, even the
// empty one and the number. An inner quote is doubled in both cases: a"b becomes "a""b".
TEST_F(IterationCsv, TextValuesAreQuotedByTheSeparator) {
    const NOTEID id = Doc({{"A", "a,b"}, {"B", "a\"b"}, {"C", "plain"}, {"D", ""}, {"F", "a\rb"}, {"G", "l1\nl2"}});
    NOTEHANDLE n = Open(id);
    // Doc makes text items, so the number is added as raw bytes and needs the Save before the
    // export reads the note.
    Raw(n, "E", TYPE_NUMBER, Number(3));
    Save(n);
    const std::vector<std::string> fields = {"a,b", "a\"b", "plain", "", "3", "a\rb", "l1\nl2"};
    struct Case {
        const char *separator;
        std::string line;
    } cases[] = {
        {",", "\"a,b\",\"a\"\"b\",plain,,3,\"a\rb\",\"l1\nl2\"\n"},
        {"^", "\"a,b\"^\"a\"\"b\"^\"plain\"^\"\"^\"3\"^\"a\rb\"^\"l1\nl2\"\n"},
    };
    Format(ITER_FORMAT_CSV, true);  // Charset=UTF-8: text as it is
    Define("A,B,C,D,E,F,G");
    std::vector<size_t> judged;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.separator);
        Separator(k.separator);
        const std::string text = Export({id});
        EXPECT_EQ(text, k.line);
        // Csv only queues the text and returns its index; the rows can be asked for by that index
        // once Run has succeeded.
        judged.push_back(judge.Csv(text, k.separator));
    }
    // The byte comparisons come before this line, so a machine without Python still checks them
    // and skips just the reading back.
    if (!judge.Run()) GTEST_SKIP() << "python3 is not available";
    for (size_t i : judged) EXPECT_EQ(judge.Rows(i), Rows{fields});
}

// Without the UTF-8 setting, special characters become references before the CSV quoting is
// decided. The quotes around z turn into &quot;, so the field holds nothing that needs quoting and
// stays bare. The line break inside B is dropped, which joins "one" and "two".
TEST_F(IterationCsv, WithoutACharacterSetTextIsMarkup) {
    const NOTEID id = Doc({{"A", "x < y & \"z\""}, {"B", "one\r\ntwo"}});
    Format(ITER_FORMAT_CSV);
    Define("A,B");
    const std::string text = Export({id});
    EXPECT_EQ(text, "x &lt; y &amp; &quot;z&quot;,onetwo\n");
    judge.Csv(text, ",");
    if (!judge.Run()) GTEST_SKIP() << "python3 is not available";
    // The parentheses around Rows keep the commas inside its braces from being taken as separators
    // of macro arguments.
    EXPECT_EQ(judge.Rows(0), (Rows{{"x &lt; y &amp; &quot;z&quot;", "onetwo"}}));
}

// A text list's entries, and numbers: every entry of a number list, each number as the
// shortest text that reads back as the same number.
TEST_F(IterationCsv, ListEntriesAreTranslatedAndNumbersReadBackEqual) {
    const NOTEID id = Doc({{"A", "x"}});
    NOTEHANDLE n = Open(id);
    // The literal is split before the "e" because a hex escape takes in every hex digit that
    // follows, so \x9Fe would be read as one escape. The smiley lies outside the 16-bit range and
    // must come out as the single reference &#128512;, not as two surrogates.
    for (const std::string &entry : {std::string("a<b"), zvtest::ToLmbcs("Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80")})
        NSFItemAppendTextList(n, "L", entry.c_str(), static_cast<WORD>(entry.size()), TRUE);
    Raw(n, "Big", TYPE_NUMBER, Number(123456789));
    Raw(n, "Sum", TYPE_NUMBER, Number(0.1 + 0.2));
    // A number list is stored as this RANGE header, here two entries and no ranges, with the
    // doubles straight after it.
    const RANGE two{2, 0};
    Raw(n, "Numbers", TYPE_NUMBER_RANGE,
        std::string(reinterpret_cast<const char *>(&two), sizeof two) + Number(1.5) + Number(-7e-9));
    Save(n);
    Define("L, Big, Sum, Numbers");
    const std::string markup = Export({id});
    // List entries are joined with ";", which needs no quoting beside a comma separator. The sum
    // needs its 17 digits: 0.3 would read back as a different double.
    EXPECT_EQ(markup, "a&lt;b;Gr&#252;&#223;e &#128512;,123456789,0.30000000000000004,1.5;-7e-09\n");
    Format(ITER_FORMAT_CSV, true);  // Charset=UTF-8
    const std::string utf8 = Export({id});
    EXPECT_EQ(utf8, "a<b;Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80,123456789,0.30000000000000004,1.5;-7e-09\n");
    judge.Csv(utf8, ",");
    if (!judge.Run()) GTEST_SKIP() << "python3 is not available";
    const Rows rows = judge.Rows(0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::stod(rows[0][2]), 0.1 + 0.2);
}

// A missing item still fills its place, and the filler depends on the type and the separator. With
// a comma, Missing and Flag{B} are empty and Count{N} is 0. With "^", the missing text is "", the
// flag is "false" in quotes, and the count stays an unquoted 0. Titles are bare in both cases.
TEST_F(IterationCsv, MissingValuesKeepTheirColumn) {
    const NOTEID id = Doc({{"A", "x"}, {"C", "z"}});
    Format(ITER_FORMAT_CSV);
    writer.field_titles = 1;
    writer.all_items = 0;
    Define("A, Missing, Flag{B}, Count{N}, C");
    struct Case {
        const char *separator;
        std::string text;
    } cases[] = {
        {",", "A,Missing,Flag,Count,C\nx,,,0,z\n"},
        {"^", "A^Missing^Flag^Count^C\n\"x\"^\"\"^\"false\"^0^\"z\"\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.separator);
        Separator(k.separator);
        const std::string text = Export({id});
        EXPECT_EQ(text, k.text);
        judge.Csv(text, k.separator);
    }
    if (!judge.Run()) GTEST_SKIP() << "python3 is not available";
    // The judge numbers its texts in the order they were queued, so 0 is the comma export and 1
    // the "^" export.
    for (size_t i = 0; i < 2; ++i) {
        const Rows rows = judge.Rows(i);
        // This has to be an ASSERT, since the next lines index both rows.
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].size(), 5u);
        EXPECT_EQ(rows[1].size(), 5u);
    }
}

TEST_F(IterationCsv, LiteralsSpecialsAndVariablesInTheirColumns) {
    const NOTEID id = Doc({{"Name", "Ann"}});
    Format(ITER_FORMAT_CSV);
    writer.field_titles = 1;
    // The document has no item "Gone", so that column is empty. The fields are numbered without a
    // gap because a level ends at its first missing number.
    DefineFields({{"Main1Name", "Gone"},
                  {"Main2Name", "Note"},
                  {"Main2Type", "Literal"},
                  {"Main2Formula", "one, \"two\""},
                  {"Main3Name", "$$Keep"},
                  {"Main3Formula", "Name"},
                  {"Main4Name", "Plain"},
                  {"Main4Type", "Literal"},
                  {"Main4Formula", "three"}});
    const std::string text = Export({id});
    // The variable writes no column; the literal after a missing item keeps its value and
    // is quoted like any text.
    EXPECT_EQ(text, "Gone,Note,Plain\n,\"one, \"\"two\"\"\",three\n");
    judge.Csv(text, ",");
    if (!judge.Run()) GTEST_SKIP() << "python3 is not available";
    EXPECT_EQ(judge.Rows(0), (Rows{{"Gone", "Note", "Plain"}, {"", "one, \"two\"", "three"}}));
}

// The title row and the row head are written by separate functions, and this test calls them
// directly so that a column added to one and not the other shows up. No fields are written, so the
// data row ends after the link path and has no value for Subject.
TEST_F(IterationCsv, TitleRowAndRowHeadsNameTheSameColumns) {
    Format(ITER_FORMAT_CSV);
    writer.field_titles = 1;
    writer.include_unid = 1;
    writer.include_parent_unid = 1;
    writer.include_hash = 1;
    writer.include_repeat_info = 1;
    writer.link_path = 1;
    std::snprintf(writer.link_directory, sizeof writer.link_directory, "docs, old/");
    std::snprintf(writer.link_extension, sizeof writer.link_extension, ".htm");
    Define("Subject");
    const UNIVERSALNOTEID unid{{{1, 2}}, {{3, 4}}};
    // The row head gets only the writer and the row, so the UNID text and the link path must be
    // put into the writer before any head is written.
    IterDocumentTexts(&writer, &unid, 0);
    // The "*" of a chunk definition is replaced by the row's position: "Table 1.Row *" at position
    // 2 is written as "Table 1.Row 2". A row for a document without attachments shows 0 and 0
    // although its own position and count are 1, and 32 zeros for the hash.
    struct Case {
        WORD mode;
        iter_row row;
        std::vector<std::string> titles;
        std::vector<std::string> head;
    } cases[] = {
        // Chunk rows carry no hash: neither does their title row.
        {ITER_REPEAT_CHUNK,
         {ITER_ROW_CHUNK, 1, "Body", "Table 1.Row *", 2, 3, nullptr},
         {"RT_FIELD", "TARGET", "UNID", "PARENTUNID", "LINKPATH", "Subject"},
         {"Body", "Table 1.Row 2"}},
        {ITER_REPEAT_ATTACHMENT,
         {ITER_ROW_ATTACHMENT, 1, "say \"hi\", ok.pdf", nullptr, 1, 2, "0123456789abcdef0123456789abcdef"},
         {"ATTNAME", "ATTPOS", "ATTCOUNT", "MD5HASH", "UNID", "PARENTUNID", "LINKPATH", "Subject"},
         {"say \"hi\", ok.pdf", "1", "2", "0123456789abcdef0123456789abcdef"}},
        {ITER_REPEAT_ATTACHMENT,
         {ITER_ROW_NO_ATTACHMENTS, 1, nullptr, nullptr, 1, 1, nullptr},
         {"ATTNAME", "ATTPOS", "ATTCOUNT", "MD5HASH", "UNID", "PARENTUNID", "LINKPATH", "Subject"},
         {"-NoAttachments-", "0", "0", "00000000000000000000000000000000"}},
    };
    for (const Case &k : cases) {
        writer.repeat_mode = k.mode;
        // The output appends to waiting, so it is emptied for each case; otherwise a later case
        // would also hold the earlier rows.
        waiting.clear();
        WriteIterTitleRow(&writer, definitions.get(), &output);
        WriteIterRowHead(&writer, &k.row, &output);
        WriteIterRowEnd(&writer, &output);
        judge.Csv(waiting, ",");
    }
    if (!judge.Run()) GTEST_SKIP() << "python3 is not available";
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Rows rows = judge.Rows(i);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0], cases[i].titles);
        // The head of a row without fields: the repeat columns, hash, UNID, parent UNID and
        // link path (its comma quoted).
        std::vector<std::string> head = cases[i].head;
        // In the UNID text the second word of each pair comes first: {1, 2} and {3, 4} give
        // 00000002 00000001 00000004 00000003. No parent was given, so its column is filled with
        // zeros.
        head.insert(head.end(), {"00000002000000010000000400000003", "00000000000000000000000000000000",
                                 "docs, old/00000002000000010000000400000003.htm"});
        EXPECT_EQ(rows[1], head);
    }
}

TEST_F(IterationCsv, RepeatedItemsCarryTheirPosition) {
    const NOTEID id = Doc({{"Subject", "a;b"}, {"Form", "f"}});
    writer.field_titles = 1;
    writer.repeat_mode = ITER_REPEAT_ITEM;
    writer.repeat_items = 1;
    writer.include_repeat_info = 1;
    // The value comes from this list and not from the item's own "a;b". Rows count from 1, so row
    // 2 picks "b" and Pos1 is 2; Form is not in the list and keeps its value.
    iter_repeat_list lists[1] = {{{"a", "b"}, 1}};
    context.repeat_lists = lists;
    context.row = 2;
    Format(ITER_FORMAT_CSV);
    Define("Subject, Form");
    const std::string csv = Export({id});
    EXPECT_EQ(csv, "Subject,Pos1,Form\nb,2,f\n");
    // JSON: the position follows the value as a member of its own.
    writer.format = ITER_FORMAT_JSON;
    writer.flavour = ITER_JSON_MONGODB;
    context.row = 2;
    waiting.clear();
    iter_row row{};
    WriteIterRowHead(&writer, &row, &output);
    context.document = Open(id);
    // The test adds the object's opening brace itself, between the row head and the fields; the
    // closing one comes from the writers.
    IterAppend(&output, "{");
    WriteIterFields(&writer, &context, definitions.get(), &output);
    WriteIterRowEnd(&writer, &output);
    NSFNoteClose(context.document);
    EXPECT_EQ(waiting, "{\"Subject\":\"b\", \"Pos1\":2,\"Form\":\"f\"}");
    judge.Csv(csv, ",");
    judge.Json(waiting);
    if (!judge.Run()) GTEST_SKIP() << "python3 is not available";
    EXPECT_EQ(judge.Rows(0), (Rows{{"Subject", "Pos1", "Form"}, {"b", "2", "f"}}));
    // The judge's JSON text has no blanks between members, so the blank before "Pos1" in the
    // written text is gone here.
    EXPECT_EQ(judge.JsonText(1), "{\"Subject\":\"b\",\"Pos1\":2,\"Form\":\"f\"}");
}

TEST_F(IterationCsv, HeaderBlockAndByteOrderMark) {
    const NOTEID id = Doc({{"Subject", "s"}});
    Format(ITER_FORMAT_CSV);
    Define("Subject");
    const std::string text = Export({id}, nullptr, nullptr, "report.csv", 1);
    const std::string block = "Content-Type: text/csv; name=\"report.csv\"\r\nContent-Disposition: attachment; "
                              "filename=\"report.csv\"\r\n\r\n";
    // The byte order mark follows the blank line that ends the header block, so it is the first
    // thing in the CSV body.
    EXPECT_EQ(text, block + "\xEF\xBB\xBFs\n");
    // A name cannot end the header lines or their quoted values.
    EXPECT_EQ(Export({id}, nullptr, nullptr, "a\"b\r\nX: y.csv").substr(0, 38),
              "Content-Type: text/csv; name=\"abX: y.c");
}

}  // namespace

// A trimmed definition ({T5}) cuts a text or text-list value, from an item or a formula, at
// that many characters, never inside one (a reference of the markup counts as one, a
// multi-byte character as one); {T} cuts nothing; a number stays whole (quoted, as trimmed
// numbers are).
TEST_F(IterationCsv, TrimmedValuesAreCutAtTheirLength) {
    const NOTEID id = DocToTrim(zvtest::ToLmbcs("Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80"));
    // The word is six characters up to and including its blank, so T6 keeps that blank and T7 adds
    // the smiley as one character. A list is cut after joining: "a<b;c" at 3 gives "a<b", and at 5
    // it is whole.
    struct Case {
        const char *definitions;
        bool utf8;
        const char *line;
    } cases[] = {
        {"Subject{T5}, Subject{T}, Subject{T40}, Count{T3}", false,
         "Quart,Quarterly report #1,Quarterly report #1,\"12345\"\n"},
        {"Word{T3}, Word{T6}, Word{T7}, L{T3}, L{T5}", false,
         "Gr&#252;,Gr&#252;&#223;e ,Gr&#252;&#223;e &#128512;,a&lt;b,a&lt;b;c\n"},
        {"Word{T3}, Word{T6}, Word{T7}, L{T3}, Subject+\"!\"{T3}", true,
         "Gr\xC3\xBC,Gr\xC3\xBC\xC3\x9F" "e ,Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80,a<b,Qua\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.definitions);
        Format(ITER_FORMAT_CSV, k.utf8);
        Define(k.definitions);
        EXPECT_EQ(Export({id}), k.line);
    }
}
