// JSON text of the iteration export: values escaped and typed, lists as arrays, missing
// values by the definition's kind, the Boolean and numeric rules, special names, the frames
// of each flavour, document heads and chunk objects; json.loads reads every text.
#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

#include "collection_fixture.h"
#include "iteration_fixture.h"
#include "render/html/render_kit.h"
#include "zvp/time.h"

namespace {

using zvtest::Fields;

// Passed to GTEST_SKIP when the judge cannot run. The comparisons of the raw text come before that
// point in each test, so they still count without Python.
constexpr const char *kNoPython = "python3 is not available";

// Each test stores documents, defines the fields, exports and compares the exact text first. It
// then queues the texts with judge.Json, calls judge.Run once for the whole queue and reads the
// results with JsonText(i), where i is the position in the queue. A text queued earlier or later
// shifts these indexes.
class IterationJson : public zvtest::IterationTest {
protected:
    // The tests start with the UNID key switched on; those that compare objects without it set
    // include_unid back to 0.
    void SetUp() override {
        IterationTest::SetUp();
        Format(ITER_FORMAT_JSON);
        writer.include_unid = 1;
    }
    // The object of the only document of a plain export.
    std::string Object(const std::string &text) {
        // The frame is fixed text, including a Count of 1, so an export of two documents fails
        // here even when its objects are right.
        const std::string head = "{\"orvin-results\": {\n \"documents\":[";
        const std::string tail = "],\n \"Count\":1\n}}";
        EXPECT_EQ(text.substr(0, head.size()), head);
        // The EXPECT above does not stop the function. On a text shorter than the frame the
        // unsigned subtractions below would wrap, and substr could throw instead of the test
        // reporting a mismatch.
        if (text.size() < head.size() + tail.size()) return "";
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
        return text.substr(head.size(), text.size() - head.size() - tail.size());
    }
    // The writer keeps the UNID of the document it exported last, so this is read after the export
    // it belongs to and before the next one.
    std::string Unid() const { return writer.unid_text; }
};

TEST_F(IterationJson, ValuesAreEscapedAndListsBecomeArrays) {
    // The values cover the characters with a rule of their own: newline, slash, quote, backslash,
    // tab, carriage return and a control character. Ampersand and angle brackets are there to show
    // that they pass unchanged.
    const NOTEID id = Doc({{"Line", "line1\nline2"}, {"Slash", "a/b"}, {"Quote", "say \"hi\" \\o/"},
                           {"Plain", "x];[y"}, {"Amp", "R&D <i>"}, {"Tab", "a\tb\rc"}, {"Escape", "x\x1by"}});
    NOTEHANDLE n = Open(id);
    NSFItemAppendTextList(n, "List", "a", 1, TRUE);
    NSFItemAppendTextList(n, "List", "b", 1, TRUE);
    // A list of one entry is expected as a plain string, not as an array of one.
    NSFItemAppendTextList(n, "Single", "only", 4, TRUE);
    Save(n);
    // The keys come out in the order of the definition. Escape stands last so that the comparisons
    // can stop in front of it and still cover every other field.
    Define("List, Single, Line, Slash, Quote, Plain, Amp, Tab, Escape");
    const std::string text = Export({id});
    const std::string object = Object(text);
    // The newline becomes a break tag, the tab a space, and the carriage return disappears:
    // "a\tb\rc" gives "a bc". If the Escape key were missing, find would return npos, the whole
    // object would be compared and the test would fail.
    EXPECT_EQ(object.substr(0, object.find(",\"Escape\"")),
              "{\"UNID\":\"" + Unid() +
                  "\",\"List\":[\"a\",\"b\"],\"Single\":\"only\",\"Line\":\"line1<br />line2\","
                  "\"Slash\":\"a\\/b\",\"Quote\":\"say \\\"hi\\\" \\\\o\\/\",\"Plain\":\"x];[y\","
                  "\"Amp\":\"R&D <i>\",\"Tab\":\"a bc\"");
    // Control characters a JSON string may not hold are escaped (a literal is not translated).
    DefineFields({{"Main1Name", "Controls"}, {"Main1Type", "Literal"}, {"Main1Formula", "x\x1by\x0b\x1f"}});
    const std::string controls = Export({id});
    EXPECT_NE(controls.find("\"Controls\":\"x\\u001by\\u000b\\u001f\""), std::string::npos) << controls;
    // Queue order sets the indexes used below: 0 is the document's text, 1 the control characters.
    judge.Json(text);
    judge.Json(controls);
    if (!judge.Run()) GTEST_SKIP() << kNoPython;
    const std::string parsed = judge.JsonText(0);
    // The judge's text is the parsed value written again, without the export's layout. The escaped
    // slash therefore comes back as a plain one, while quotes and backslashes are still escaped.
    EXPECT_EQ(parsed.substr(0, parsed.find(",\"Escape\"")),
              "{\"orvin-results\":{\"documents\":[{\"UNID\":\"" + Unid() +
                  "\",\"List\":[\"a\",\"b\"],\"Single\":\"only\",\"Line\":\"line1<br />line2\","
                  "\"Slash\":\"a/b\",\"Quote\":\"say \\\"hi\\\" \\\\o/\",\"Plain\":\"x];[y\","
                  "\"Amp\":\"R&D <i>\",\"Tab\":\"a bc\"");
    EXPECT_NE(judge.JsonText(1).find("\\u001by\\u000b\\u001f"), std::string::npos) << judge.JsonText(1);
}

// A number list holding NaN and infinities: each entry is written as a single number is
// (those three as strings), so the array has one entry per number.
TEST_F(IterationJson, NumberListsWithNanAndInfinitiesKeepEveryEntry) {
    const NOTEID id = Doc({{"Subject", "Numbers"}});
    NOTEHANDLE n = Open(id);
    // The item is built as raw bytes: a RANGE header with its count of 4 and no ranges, then the
    // four doubles one after another. The count has to match the number of doubles appended.
    std::string list;
    const RANGE four{4, 0};
    list.append(reinterpret_cast<const char *>(&four), sizeof four);
    for (const double d : {std::nan(""), 1.0, 2.5, -HUGE_VAL}) list.append(reinterpret_cast<const char *>(&d), sizeof d);
    ASSERT_EQ(NSFItemAppend(n, 0, "VNums", 5, TYPE_NUMBER_RANGE, list.data(), static_cast<DWORD>(list.size())), NOERROR);
    Save(n);
    Define("VNums");
    const std::string text = Export({id});
    // JSON has no number for NaN or infinity, so a bare nan would make the array unreadable. Whole
    // numbers lose their fraction: 1.0 is written as 1.
    EXPECT_NE(text.find("\"VNums\":[\"nan\",1,2.5,\"-inf\"]"), std::string::npos) << text;
    judge.Json(text);
    if (!judge.Run()) GTEST_SKIP() << kNoPython;
    EXPECT_NE(judge.JsonText(0).find("\"VNums\":[\"nan\",1,2.5,\"-inf\"]"), std::string::npos) << judge.JsonText(0);
}

TEST_F(IterationJson, MissingValuesAndTheBooleanAndNumericRules) {
    const NOTEID id = Doc({{"Other", "o"}});
    NOTEHANDLE n = Open(id);
    Raw(n, "Score", TYPE_NUMBER, Number(250));
    Raw(n, "Low", TYPE_NUMBER, Number(-5));
    Raw(n, "Free", TYPE_NUMBER, Number(250));
    // The length is passed because a string made from the literal alone would end at the first
    // NUL. A NUL inside the text is expected as a space, while those at its ends are dropped.
    Raw(n, "Nul", TYPE_TEXT, std::string("a\0b", 3));
    Raw(n, "Ends", TYPE_TEXT, std::string("\0a\0", 3));
    // Only the leading number counts: the blank is skipped, -1.5e2 is read as -150 and "xyz" is
    // ignored. Text without a number, as in the next item, gives 0.
    Raw(n, "Numeric", TYPE_TEXT, std::string(" -1.5e2xyz"));
    Raw(n, "Nothing", TYPE_TEXT, std::string("none"));
    Save(n);
    // The numbers after N are the minimum and maximum. Score 250 is lowered to 100 and Low -5
    // raised to 0, Free has no limits and stays 250, and -150 lies above the minimum of -1000.
    Define("Flag{B}, Count{N}, Gone, Score{N0;100}, Low{N0;100}, Free{N}, Nul, Ends, Numeric{N-1000}, Nothing{N-1000}");
    collection.LogFile = std::fopen(env.path("export.log").c_str(), "w+");
    collection.LogLevel = 2;
    // With all_items off, a missing field without a kind is left out, but a missing Boolean is
    // still written as false and a missing number as 0.
    writer.all_items = 0;
    const std::string without = Export({id});
    EXPECT_EQ(Object(without), "{\"UNID\":\"" + Unid() +
                                   "\",\"Flag\":false,\"Count\":0,\"Score\":100,\"Low\":0,\"Free\":250,"
                                   "\"Nul\":\"a b\",\"Ends\":\"a\",\"Numeric\":-150,\"Nothing\":0}");
    // The log is still open and buffered, so it must be flushed before it is read back by name. It
    // is compared whole, which is why this happens before the second export can add lines; only
    // the two adjusted fields may appear in it.
    std::fflush(collection.LogFile);
    EXPECT_EQ(zvtest::ReadFile(env.path("export.log")),
              Unid() + " field 'Score' value of 250.000000 above maximum of 100.000000. Adjusted.\n" + Unid() +
                  " field 'Low' value of -5.000000 below minimum of 0.000000. Adjusted.\n");
    // Now the missing field without a kind is written too, as an empty string in its place between
    // Count and Score.
    writer.all_items = 1;
    const std::string with = Export({id});
    EXPECT_NE(with.find("\"Count\":0,\"Gone\":\"\",\"Score\""), std::string::npos) << with;
    judge.Json(without);
    judge.Json(with);
    if (!judge.Run()) GTEST_SKIP() << kNoPython;
    // The start of the object shows that the parser accepted the text; the values were compared
    // above.
    EXPECT_EQ(judge.JsonText(0).substr(0, 5), "{\"orv");
    EXPECT_EQ(judge.JsonText(1).substr(0, 5), "{\"orv");
}

TEST_F(IterationJson, TimesRangesReferencesAndFormulas) {
    const NOTEID id = Doc({{"Subject", "s"}});
    NOTEHANDLE n = Open(id);
    TIMEDATE t1{}, t2{};
    ZVPMakeTIMEDATE(2024, 3, 5, 9, 5, 3, 0, &t1);
    ZVPMakeTIMEDATE(2024, 3, 6, 10, 0, 0, 0, &t2);
    Raw(n, "When", TYPE_TIME, std::string(reinterpret_cast<const char *>(&t1), sizeof t1));
    // This header serves both lists below, each holding two single entries and no ranges.
    const RANGE two{2, 0};
    Raw(n, "Times", TYPE_TIME_RANGE,
        std::string(reinterpret_cast<const char *>(&two), sizeof two) +
            std::string(reinterpret_cast<const char *>(&t1), sizeof t1) +
            std::string(reinterpret_cast<const char *>(&t2), sizeof t2));
    Raw(n, "Numbers", TYPE_NUMBER_RANGE,
        std::string(reinterpret_cast<const char *>(&two), sizeof two) + Number(1.5) + Number(7));
    const WORD refs = 2;
    // In a UNID's text the second number of each pair comes first, so {1, 2}, {3, 4} is expected
    // as 00000002 00000001 00000004 00000003 without the blanks.
    const UNID a{{{1, 2}}, {{3, 4}}}, b{{{5, 6}}, {{7, 8}}};
    Raw(n, "Refs", TYPE_NOTEREF_LIST,
        std::string(reinterpret_cast<const char *>(&refs), sizeof refs) +
            std::string(reinterpret_cast<const char *>(&a), sizeof a) +
            std::string(reinterpret_cast<const char *>(&b), sizeof b));
    Save(n);
    // The part after the equals sign names the key of a formula's result. The result keeps its
    // type: the text is quoted, and the sum is the bare number 3.
    Define("When, Times, Numbers, Refs, Subject + \"!\"=Joined, 1+2=Sum");
    const std::string text = Export({id});
    const std::string object = Object(text);
    // A single time has a T between date and time, while the entries of a time list have a blank.
    // The time of day is not compared.
    EXPECT_NE(object.find("\"When\":\"2024-03-05T"), std::string::npos) << object;
    EXPECT_NE(object.find("\"Times\":[\"2024-03-05 "), std::string::npos) << object;
    EXPECT_NE(object.find("\"Numbers\":[1.5,7],\"Refs\":[\"00000002000000010000000400000003\",\""
                          "00000006000000050000000800000007\"],\"Joined\":\"s!\",\"Sum\":3}"),
              std::string::npos)
        << object;
    judge.Json(text);
    if (!judge.Run()) GTEST_SKIP() << kNoPython;
    EXPECT_EQ(judge.JsonText(0).find("ERROR"), std::string::npos) << judge.JsonText(0);
}

TEST_F(IterationJson, RuleAReadsTextAsATruthValue) {
    // The pairs mark the edges of the rule: "nope" is false but "not true" is true, "fast" is
    // false but "tf" is true, and unknown text such as "x" is true while empty text is false.
    struct Case {
        const char *text;
        bool truth;
    } cases[] = {{"Positive", true}, {"Off", false},     {"x", true},       {"1", true},     {"N", false},
                 {"Yes", true},      {"not true", true}, {"nope", false},   {"fast", false}, {"tf", true},
                 {"certain", true},  {"", false},        {"FALSE", false}};
    Fields items;
    std::string definitionText, expected;
    // Each text gets an item of its own, so one export covers all cases. The expected part starts
    // each entry with a comma because the UNID key stands before the first: case 0 adds
    // ,"F0":true.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string name = "F" + std::to_string(i);
        items.push_back({name, cases[i].text});
        definitionText += (i ? "," : "") + name + "{B}";
        expected += ",\"" + name + "\":" + (cases[i].truth ? "true" : "false");
    }
    const NOTEID id = Doc(items);
    Define(definitionText.c_str());
    const std::string text = Export({id});
    EXPECT_EQ(Object(text), "{\"UNID\":\"" + Unid() + "\"" + expected + "}");
    judge.Json(text);
    if (!judge.Run()) GTEST_SKIP() << kNoPython;
    EXPECT_EQ(judge.JsonText(0).find("ERROR"), std::string::npos) << judge.JsonText(0);
}

TEST_F(IterationJson, SpecialNamesOfTheDocumentsDatabase) {
    // The database lies in a subfolder so that its name and its path differ: archive.nsf against
    // mail/archive.nsf.
    ASSERT_EQ(mkdir(env.path("mail").c_str(), 0755), 0);
    zvtest::FixtureDb archive{env, "mail/archive.nsf"};
    UNID unid{};
    const NOTEID id = archive.Doc({{"Subject", "s"}}, &unid);
    // The special names are answered from the context's database, so it must be the archive before
    // the export runs.
    context.database = archive.h();
    // A special name without a title of its own is written with $ in place of #. An unknown one
    // gives an empty string, and the response count comes as a quoted string.
    Define("#DBName, #Responses, #Nothing, #DBPath=Path, #UNID=Id");
    const std::string text = Export({id});
    EXPECT_EQ(Object(text), "{\"UNID\":\"" + Unid() +
                                "\",\"$DBName\":\"archive.nsf\",\"$Responses\":\"-1\",\"$Nothing\":\"\","
                                "\"Path\":\"mail\\/archive.nsf\",\"Id\":\"" + zvtest::UnidText(unid) + "\"}");
    judge.Json(text);
    if (!judge.Run()) GTEST_SKIP() << kNoPython;
    EXPECT_NE(judge.JsonText(0).find("\"Path\":\"mail/archive.nsf\""), std::string::npos) << judge.JsonText(0);
}

TEST_F(IterationJson, LiteralsStayJsonValuesOrBecomeStrings) {
    const NOTEID id = Doc({{"Subject", "s"}});
    // L1 to L3 and L5 are complete JSON values and are written as they stand, so L5 gets no second
    // pair of quotes. L4 is plain text; L6 and L7 only begin like a number and an array, so each
    // becomes a string as a whole.
    DefineFields({{"Main1Name", "L1"}, {"Main1Type", "Literal"}, {"Main1Formula", "12"},
                  {"Main2Name", "L2"}, {"Main2Type", "Literal"}, {"Main2Formula", "true"},
                  {"Main3Name", "L3"}, {"Main3Type", "Literal"}, {"Main3Formula", "{\"a\":[1,\"x\"]}"},
                  {"Main4Name", "L4"}, {"Main4Type", "Literal"}, {"Main4Formula", "hello \"you\""},
                  {"Main5Name", "L5"}, {"Main5Type", "Literal"}, {"Main5Formula", "\"quoted\""},
                  {"Main6Name", "L6"}, {"Main6Type", "Literal"}, {"Main6Formula", "1e5x"},
                  {"Main7Name", "L7"}, {"Main7Type", "Literal"}, {"Main7Formula", "[1,"}});
    const std::string text = Export({id});
    EXPECT_EQ(Object(text), "{\"UNID\":\"" + Unid() +
                                "\",\"L1\":12,\"L2\":true,\"L3\":{\"a\":[1,\"x\"]},\"L4\":\"hello \\\"you\\\"\","
                                "\"L5\":\"quoted\",\"L6\":\"1e5x\",\"L7\":\"[1,\"}");
    judge.Json(text);
    if (!judge.Run()) GTEST_SKIP() << kNoPython;
    EXPECT_NE(judge.JsonText(0).find("\"L3\":{\"a\":[1,\"x\"]}"), std::string::npos) << judge.JsonText(0);
}

TEST_F(IterationJson, ObjectNameAndTheFramesOfEachFlavour) {
    const NOTEID a = Doc({{"Subject", "a"}}), b = Doc({{"Subject", "b"}}), c = Doc({{"Subject", "c"}});
    Define("Subject");
    writer.include_unid = 0;
    // A leading digit is dropped from the object's name, while the hyphen may stay.
    IterObjectName("9lives-export", writer.object_name);
    std::string text = Export({a, b, c});
    EXPECT_EQ(text.substr(0, 34), "{\"lives-export\": {\n \"documents\":[{");
    EXPECT_EQ(text.substr(text.size() - 16), "],\n \"Count\":3\n}}");
    // A name with no usable character falls back to the default, as a null one does. This also
    // resets the name that the plain cases below expect in their frame.
    IterObjectName("!!!", writer.object_name);
    EXPECT_STREQ(writer.object_name, "orvin-results");
    IterObjectName(nullptr, writer.object_name);
    EXPECT_STREQ(writer.object_name, "orvin-results");

    // One row per frame, with the text expected after parsing. @a and @b stand for the documents'
    // UNIDs, which are known only at run time.
    struct Case {
        WORD flavour;
        int single;
        int unid;
        std::string parsed;
    } cases[] = {
        {ITER_JSON_PLAIN, 0, 0,
         "{\"orvin-results\":{\"documents\":[{\"Subject\":\"a\"},{\"Subject\":\"b\"}],\"Count\":2}}"},
        {ITER_JSON_PLAIN, 1, 0, "{\"orvin-results\":{\"Subject\":\"a\"}}"},
        {ITER_JSON_CLOUDANT, 0, 1,
         "{\"docs\":[{\"_id\":\"@a\",\"Subject\":\"a\"},{\"_id\":\"@b\",\"Subject\":\"b\"}]}"},
        {ITER_JSON_MONGODB, 0, 1, "[{\"_id\":\"@a\",\"Subject\":\"a\"},{\"_id\":\"@b\",\"Subject\":\"b\"}]"},
        {ITER_JSON_WATSON, 0, 1, "[{\"UNID\":\"@a\",\"Subject\":\"a\"},{\"UNID\":\"@b\",\"Subject\":\"b\"}]"},
    };
    std::vector<std::string> unids;
    for (const Case &k : cases) {
        writer.flavour = k.flavour;
        writer.single = k.single;
        writer.include_unid = k.unid;
        // Pretty printing is switched on for one flavour; its line breaks and indents must vanish
        // in parsing, so the expected text has the same form as the others.
        writer.pretty = k.flavour == ITER_JSON_MONGODB;
        text = Export(k.single ? std::vector<NOTEID>{a} : std::vector<NOTEID>{a, b});
        judge.Json(text);
        // Only the first case stores a UNID. It exports a and then b, so the writer holds b's
        // afterwards; the second case exports a alone and would leave a's.
        if (unids.empty()) {
            unids.push_back(writer.unid_text);  // b's
        }
    }
    if (!judge.Run()) GTEST_SKIP() << kNoPython;
    // The three-document text above was not queued, so index i in the judge is case i.
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string want = cases[i].parsed;
        const std::string unidA = zvtest::UnidText(zvtest::UnidOf(db.h(), a));
        // The loop ends because a UNID's text is made of hexadecimal digits and brings no new
        // placeholder in.
        for (size_t at; (at = want.find("@a")) != std::string::npos;) want.replace(at, 2, unidA);
        for (size_t at; (at = want.find("@b")) != std::string::npos;) want.replace(at, 2, unids[0]);
        EXPECT_EQ(judge.JsonText(i), want) << i;
    }
}

TEST_F(IterationJson, DudiviDocumentHead) {
    const NOTEID memo = Doc({{"Form", "Memo"}, {"Subject", "s"}});
    const NOTEID quoted = Doc({{"Form", "Me\"mo\\x"}, {"Subject", "t"}, {"$UpdatedBy", "CN=Ann/O=Org"}});
    writer.flavour = ITER_JSON_DUDIVI;
    // The head of this flavour names the UNID by itself, even with the separate UNID key switched
    // off.
    writer.include_unid = 0;
    Define("Subject");
    const std::string text = Export({memo});
    char noteId[16];
    // The note ID is expected in lower-case hexadecimal without leading zeros.
    std::snprintf(noteId, sizeof noteId, "%lx", static_cast<unsigned long>(memo));
    // The expected head stops where the creation time begins, since that value changes with each
    // run. Unid() must be read here, before the second export replaces it.
    const std::string head = "[\n{\"@unid\":\"" + Unid() + "\", \"@noteid\":\"" + noteId + "\", \"@created\":\"";
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_NE(text.find("\", \"@modified\":\""), std::string::npos) << text;
    EXPECT_NE(text.find("\", \"@authors\":\"\", \"@form\":\"Memo\",\"Subject\":\"s\"}"), std::string::npos) << text;

    const std::string base(300, 'h');
    // The writer is given a bare pointer into base, so base has to outlive the export below. Its
    // 300 characters must appear whole, directly followed by the UNID.
    writer.href_base = base.c_str();
    const std::string other = Export({quoted});
    EXPECT_NE(other.find("{\"@href\":\"" + base + Unid() + "\", \"@unid\""), std::string::npos);
    EXPECT_NE(other.find("\"@authors\":\"CN=Ann\\/O=Org\", \"@form\":\"Me\\\"mo\\\\x\""), std::string::npos) << other;
    judge.Json(text);
    judge.Json(other);
    if (!judge.Run()) GTEST_SKIP() << kNoPython;
    EXPECT_EQ(judge.JsonText(0).substr(0, 11), "[{\"@unid\":\"");
    EXPECT_NE(judge.JsonText(1).find("\"@form\":\"Me\\\"mo\\\\x\""), std::string::npos) << judge.JsonText(1);
}

TEST_F(IterationJson, PrettyPrintPutsEachKeyOnALine) {
    const NOTEID id = Doc({{"Subject", "s"}, {"Form", "f"}});
    writer.pretty = 1;
    writer.flavour = ITER_JSON_MONGODB;
    Define("Subject, Form");
    const std::string text = Export({id});
    // The whole text is compared, so layout counts: the braces stand on lines of their own, each
    // key is indented by four blanks, and no comma follows the last one.
    EXPECT_EQ(text, "[\n{\n    \"_id\":\"" + Unid() + "\",\n    \"Subject\":\"s\",\n    \"Form\":\"f\"\n}\n]");
    judge.Json(text);
    if (!judge.Run()) GTEST_SKIP() << kNoPython;
    EXPECT_EQ(judge.JsonText(0), "[{\"_id\":\"" + Unid() + "\",\"Subject\":\"s\",\"Form\":\"f\"}]");
}

TEST_F(IterationJson, HeadsAndChunkObjectsWriteNoSeparatorWithoutAnEntryAfterIt) {
    const NOTEID id = Doc({{"Subject", "s"}});
    writer.flavour = ITER_JSON_MONGODB;
    writer.include_parent_unid = 1;
    // The document has no such item, so nothing follows the head. A comma written in advance would
    // stand before the closing brace and make the object invalid.
    Define("Gone");
    const std::string text = Export({id});
    EXPECT_EQ(text, "[\n{\"_id\":\"" + Unid() + "\", \"_id_parent\":\"00000000000000000000000000000000\"}]");
    judge.Json(text);

    // A chunk object and the attachment entries of a row, with names that need escaping.
    writer.repeat_mode = ITER_REPEAT_CHUNK;
    // The row functions are called directly and their text collects in waiting, so it is emptied
    // to hold this row alone. The UNID in the row is still that of the export above.
    waiting.clear();
    // The star in the target is replaced by the row's position: position 2 of 3 gives "Table 1.Row
    // 2".
    const iter_row chunk{ITER_ROW_CHUNK, 1, "Body", "Table 1.Row *", 2, 3, nullptr};
    WriteIterRowHead(&writer, &chunk, &output);
    WriteIterRowEnd(&writer, &output);
    // A copy is needed because waiting is emptied again for the attachment row.
    const std::string object = waiting;
    EXPECT_EQ(object, "{\"_id\":\"" + Unid() +
                          "\", \"_id_parent\":\"00000000000000000000000000000000\", \"RT_Field\":\"Body\", "
                          "\"target\":\"Table 1.Row 2\"}");
    writer.repeat_mode = ITER_REPEAT_ATTACHMENT;
    writer.include_unid = 0;
    waiting.clear();
    // A chunk's row head opens its object itself, but an attachment's only adds entries to one
    // already open, so the document head has to be written first.
    WriteIterJSONDocumentHead(&writer, &context, &output);
    // The quotes and the backslash in the name must be escaped and its newline becomes a break
    // tag, as in a field's value.
    const iter_row attachment{ITER_ROW_ATTACHMENT, 1, "say \"hi\"\\\n.pdf", nullptr, 1, 2, nullptr};
    WriteIterRowHead(&writer, &attachment, &output);
    WriteIterRowEnd(&writer, &output);
    EXPECT_EQ(waiting, "{\"_id_parent\":\"00000000000000000000000000000000\", "
                       "\"attname\":\"say \\\"hi\\\"\\\\<br />.pdf\", \"attpos\":1, \"attcount\":2}");
    judge.Json(object);
    judge.Json(waiting);
    if (!judge.Run()) GTEST_SKIP() << kNoPython;
    EXPECT_EQ(judge.JsonText(0).find("ERROR"), std::string::npos) << judge.JsonText(0);
    EXPECT_EQ(judge.JsonText(1).find("ERROR"), std::string::npos) << judge.JsonText(1);
    EXPECT_EQ(judge.JsonText(2), "{\"_id_parent\":\"00000000000000000000000000000000\","
                                 "\"attname\":\"say \\\"hi\\\"\\\\<br />.pdf\",\"attpos\":1,\"attcount\":2}");
}

}  // namespace

// Trimmed definitions cut JSON strings at their length in characters (a multi-byte one
// whole); a list cut after an entry keeps the entries before the cut; numbers stay whole.
TEST_F(IterationJson, TrimmedValuesAreCutAtTheirLength) {
    // The literal is split because the letter e is a hexadecimal digit and would otherwise be read
    // as part of the escape before it.
    const NOTEID id = DocToTrim(zvtest::ToLmbcs("Gr\xC3\xBC\xC3\x9F" "e"));
    writer.include_unid = 0;
    // T5 cuts "Quarterly report #1" to "Quart", while T without a number cuts nothing. T3 keeps
    // three characters of the word, which are four bytes in UTF-8. At 4 the list keeps one entry
    // and is written as a string, at 5 it keeps both as an array. A field defined twice is written
    // twice.
    Define("Subject{T5}, Subject{T}, Word{T3}, L{T4}, L{T5}, Count{T3}");
    const std::string text = Export({id});
    EXPECT_EQ(Object(text), "{\"Subject\":\"Quart\",\"Subject\":\"Quarterly report #1\",\"Word\":\"Gr\xC3\xBC\","
                            "\"L\":\"a<b\",\"L\":[\"a<b\",\"c\"],\"Count\":\"12345\"}");
    judge.Json(text);
    if (!judge.Run()) GTEST_SKIP() << kNoPython;
}
