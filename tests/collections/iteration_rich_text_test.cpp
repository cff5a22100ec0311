// Rich-text fields of the iteration export: rendered once into their column whether the
// renderer writes into the export's file, its hook or its own buffer; written to files of
// their own; as MIME in the Dudivi flavour; cut at the CSV size limit; captured into "$$"
// variables; chunk properties; and a fault thrown meanwhile.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "iteration_fixture.h"
#include "render/html/render_kit.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "zvp/object.h"

namespace {

using zvtest::Fields;
using Rows = zvtest::CsvRowList;

// Only the checks after judge.Run() depend on Python; those placed before it have already run when
// a test skips with this reason.
constexpr const char *kNoPython = "python3 is not available";

// Each search resumes one character past the last hit, so overlapping hits count too: "aa" occurs
// twice in "aaa". The tests rely on an exact 1 to tell a value written once from one written
// twice.
size_t Count(const std::string &text, const std::string &word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

// It lives outside the fixture because the hook is a free function that cannot reach the test
// object.
std::string gHooked;  // what reached the collection's ActOnText hook
// One export may deliver its text in several pieces; they are joined in order of arrival, each by
// its given length rather than up to a terminator.
WORD Hook(TavixCollection *, const char *text, WORD length) {
    gHooked.append(text, length);
    return 0;
}

// Lets a test build a document once and run the same export against each destination by looping
// over a number.
class IterationRichText : public zvtest::IterationTest {
protected:
    void SetUp() override {
        // The base fixture is set up first; gHooked outlives a single test, so text left by an
        // earlier one has to go.
        IterationTest::SetUp();
        gHooked.clear();
    }
    // A document with a Subject, a Form and a Body of these paragraphs.
    NOTEID BodyDoc(const std::vector<std::string> &paragraphs, const char *subject = "s") {
        const NOTEID id = Doc({{"Subject", subject}, {"Form", "f"}});
        NOTEHANDLE n = Open(id);
        // The body is appended to the reopened note and saved before the id is handed out, because
        // the exports are given ids, not handles.
        zvtest::AppendBody(n, "Body", paragraphs);
        Save(n);
        return id;
    }
    // The export to the destination: 0 the buffer, 1 a file, 2 the collection's hook.
    std::string ExportTo(int destination, const std::vector<NOTEID> &ids) {
        // The event flag and the hook are set for this one export and taken back afterwards, so
        // that the next call with another destination does not still write to the hook.
        if (destination == 2) {
            output.to_event = 1;
            collection.ActOnText = &Hook;
            Options("OutputToEvent='Yes' OutputAllToEvent='Yes'");
            gHooked.clear();
            const std::string rest = Export(ids);
            output.to_event = 0;
            collection.ActOnText = nullptr;
            // Text that came back by the ordinary way is added after the hooked text. A value
            // delivered both ways therefore appears twice and fails a count of 1.
            return gHooked + rest;
        }
        // Replaces the event options that an earlier call with destination 2 may have left.
        Options("");
        return destination == 1 ? Export(ids, env.path("out.txt").c_str()) : Export(ids);
    }
};

// Its quotes, commas and line ends (a second paragraph) are quoted as CSV and JSON want
// them, with either separator, and as plain text too: Python reads every value whole.
TEST_F(IterationRichText, ABodyIsWrittenOnceInItsColumnWhereverTheRendererWrites) {
    const NOTEID id = BodyDoc({"one \"two\" three, four", "five"});
    std::vector<size_t> csv, json;
    std::vector<std::string> separators;
    for (int destination = 0; destination < 3; ++destination) {
        SCOPED_TRACE(destination);
        for (const char *separator : {"^", ","})
            for (const bool plain : {false, true}) {
                // A fresh state for each run keeps the last run's settings out of this one;
                // format, separator and titles must therefore be set after it, not before.
                writer = iter_writer_state{};
                Format(ITER_FORMAT_CSV, true);
                Separator(separator);
                writer.field_titles = 1;
                context.plain = plain ? 1 : 0;
                Define("Subject, Body, Form");
                const std::string text = ExportTo(destination, {id});
                // The word stands once in the body, so a count of 2 would mean the rendering was
                // also written outside its column, and 0 that it was lost.
                EXPECT_EQ(Count(text, "three"), 1u) << text;
                // The judge only queues the text here and returns its index; the parsed rows can
                // be asked for after judge.Run().
                csv.push_back(judge.Csv(text, separator));
                separators.push_back(std::string(separator) + (plain ? " plain" : ""));
            }
        // The plain flag belongs to the context, which the reset of the writer does not touch, so
        // it is cleared by hand before the JSON run.
        context.plain = 0;

        writer = iter_writer_state{};
        writer.format = ITER_FORMAT_JSON;
        IterObjectName(nullptr, writer.object_name);
        Define("Subject, Body, Form");
        const std::string object = ExportTo(destination, {id});
        EXPECT_EQ(Count(object, "three"), 1u) << object;
        json.push_back(judge.Json(object));
    }
    if (!judge.Run()) GTEST_SKIP() << kNoPython;
    for (size_t i = 0; i < csv.size(); ++i) {
        // Each destination adds four CSV runs in the order "^", "^ plain", ",", ", plain". Index
        // 6, for example, is destination 1 (6 / 4) with the comma and markup.
        SCOPED_TRACE(std::to_string(i / 4) + " " + separators[i]);
        const Rows rows = judge.Rows(csv[i]);
        // The title row and one document: the line end inside the body must stay within its quoted
        // value and not start a third row.
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0], (std::vector<std::string>{"Subject", "Body", "Form"}));
        ASSERT_EQ(rows[1].size(), 3u);
        EXPECT_EQ(rows[1][0], "s");
        // The label is the separator alone (one character) for markup and has " plain" added for
        // plain text, so its length tells the two apart.
        const bool plain = separators[i].size() > 1;
        // Markup carries the quotes as entities. In plain text they are real characters, which the
        // CSV writer had to double and the reader has turned back into single ones.
        const std::string first = plain ? "one \"two\" three, four" : "one &quot;two&quot; three, four";
        EXPECT_NE(rows[1][1].find(first), std::string::npos) << rows[1][1];
        EXPECT_NE(rows[1][1].find("five"), std::string::npos) << rows[1][1];
        EXPECT_EQ(rows[1][2], "f");
    }
    for (size_t i = 0; i < json.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string parsed = judge.JsonText(json[i]);
        // The markup must begin right after the opening quote of its own member; the check for
        // Form below shows that the value was also closed before the next member.
        EXPECT_NE(parsed.find("\"Subject\":\"s\",\"Body\":\"<html>"), std::string::npos) << parsed;
        EXPECT_NE(parsed.find("one &quot;two&quot; three, four"), std::string::npos) << parsed;
        EXPECT_NE(parsed.find("\",\"Form\":\"f\"}"), std::string::npos) << parsed;
    }
}

// Plain text keeps the characters of the rich text, translated as text values are: into the
// export's character set (JSON always UTF-8), or without one as markup text.
TEST_F(IterationRichText, PlainTextIsInTheExportsCharacterSet) {
    // The literal is split before the "e" because a hex escape takes in every hex digit that
    // follows, and "\x9Fe" would be read as one number.
    const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80 a<b";
    const NOTEID id = BodyDoc({zvtest::ToLmbcs(text), "two"});
    struct Case {
        WORD format;
        bool charset;
        std::string value;  // as the reader gives it
    } cases[] = {
        {ITER_FORMAT_CSV, false, "Gr&#252;&#223;e &#128512; a&lt;b\ntwo\n"},
        {ITER_FORMAT_CSV, true, text + "\ntwo\n"},
        {ITER_FORMAT_JSON, false, ""},  // UTF-8 (below)
    };
    std::vector<size_t> judged;
    for (const Case &c : cases)
        for (int destination = 0; destination < 2; ++destination) {
            SCOPED_TRACE(std::to_string(c.format) + (c.charset ? " charset " : " ") + std::to_string(destination));
            writer = iter_writer_state{};
            Format(c.format, c.charset);
            IterObjectName(nullptr, writer.object_name);
            Define("Body[Plain Text]=Plain");
            const std::string out = ExportTo(destination, {id});
            judged.push_back(c.format == ITER_FORMAT_CSV ? judge.Csv(out, ",") : judge.Json(out));
        }
    if (!judge.Run()) GTEST_SKIP() << kNoPython;
    for (size_t i = 0; i < judged.size(); ++i) {
        SCOPED_TRACE(i);
        const Case &c = cases[i / 2];
        if (c.format == ITER_FORMAT_CSV) {
            const Rows rows = judge.Rows(judged[i]);
            ASSERT_EQ(rows.size(), 1u);
            ASSERT_EQ(rows[0].size(), 1u);
            std::string value = rows[0][0];  // a file takes the line ends as LF alone
            // Dropping the carriage returns lets one expected value serve both the buffer and the
            // file.
            value.erase(std::remove(value.begin(), value.end(), '\r'), value.end());
            EXPECT_EQ(value, c.value);
        } else {
            // The judge's text shows characters beyond ASCII as escapes: U+1F600 becomes the pair
            // d83d and de00. The "<" stays as it is, since JSON plain text is not turned into
            // markup, and the line ends keep both CR and LF.
            EXPECT_NE(judge.JsonText(judged[i]).find("\"Plain\":\"Gr\\u00fc\\u00dfe \\ud83d\\ude00 a<b\\r\\ntwo\\r\\n\""),
                      std::string::npos)
                << judge.JsonText(judged[i]);
        }
    }
}

TEST_F(IterationRichText, AnEmptyRenderingIsAnEmptyValue) {
    const NOTEID id = BodyDoc({});
    context.plain = 1;  // plain text of an empty body is nothing at all
    for (int destination = 0; destination < 3; ++destination) {
        SCOPED_TRACE(destination);
        writer = iter_writer_state{};
        Format(ITER_FORMAT_JSON);
        writer.flavour = ITER_JSON_MONGODB;
        Define("Body, Form");
        const std::string text = ExportTo(destination, {id});
        // With no text from the renderer the quotes must still be written, for a member without a
        // value would not be JSON.
        EXPECT_NE(text.find("{\"Body\":\"\",\"Form\":\"f\"}"), std::string::npos) << text;
    }
}

TEST_F(IterationRichText, FieldsToFilesOfTheirOwn) {
    const NOTEID id = BodyDoc({"hello \"world\""});
    Format(ITER_FORMAT_CSV);
    context.rt_files = ITER_RT_FILES_HTML;
    Define("Subject, Body");
    const std::string text = ExportTo(0, {id});
    // The file is named after the document's UNID, which the export leaves in the writer. The path
    // can be put together only after the export, and holds for its last document.
    const std::string path = env.dir() + "/" + writer.unid_text + "_Body.htm";
    EXPECT_EQ(text, "s," + path + "\n");
    // The file holds the XHTML as a reader takes it, not the row's encoding.
    const std::string html = zvtest::ReadFile(path);
    EXPECT_NE(html.find("<span style=\"font-size"), std::string::npos) << html;
    EXPECT_NE(html.find("hello &quot;world&quot;"), std::string::npos) << html;

    Format(ITER_FORMAT_JSON);
    context.rt_files = ITER_RT_FILES_MIME;
    std::string archive = zvtest::ReadFile(env.dir() + "/" + writer.unid_text + "_Body.mht");
    ExportTo(0, {id});
    archive = zvtest::ReadFile(env.dir() + "/" + writer.unid_text + "_Body.mht");
    EXPECT_NE(archive.find("MIME-Version: 1.0"), std::string::npos) << archive.substr(0, 400);
    // "contentType" is a key of the JSON form of MIME. The row format is JSON here, yet the file
    // has to hold an ordinary MIME archive.
    EXPECT_EQ(archive.find("\"contentType\""), std::string::npos);
}

TEST_F(IterationRichText, TheDudiviFlavourWritesTheMimeWritersJsonForm) {
    const NOTEID id = BodyDoc({"memo \"text\""});
    NOTEHANDLE n = Open(id);
    // The file's name holds quotes, and the name it is attached under holds quotes and a
    // backslash, so the MIME headers carry characters that JSON must escape.
    const std::string file = env.path("notes \"q\".txt");
    zvtest::WriteFile(file, "attached");
    // The attachment is what makes the document's MIME a multipart with an attachment disposition,
    // as checked below, so the test stops if it fails.
    ASSERT_EQ(NSFNoteAttachFile(n, "$FILE", 5, file.c_str(), "say \"hi\\ \".txt", 0), NOERROR);
    Save(n);
    Format(ITER_FORMAT_JSON);
    writer.flavour = ITER_JSON_DUDIVI;
    Define("Subject, Body");
    std::vector<size_t> judged;
    for (int destination = 0; destination < 2; ++destination) {
        const std::string text = ExportTo(destination, {id});
        EXPECT_NE(text.find("\"Body\": {"), std::string::npos) << text;
        EXPECT_NE(text.find("\"type\":\"multipart\""), std::string::npos) << text;
        EXPECT_NE(text.find("\"contentDisposition\":\"attachment;"), std::string::npos) << text;
        judged.push_back(judge.Json(text));
    }
    // Item 0 is Subject and item 1 is Body, the rich-text field that this flavour turns to MIME.
    EXPECT_TRUE(definitions->Main.items[1].flags & ITER_AS_MIME);
    if (!judge.Run()) GTEST_SKIP() << kNoPython;
    for (size_t i : judged) {
        const std::string parsed = judge.JsonText(i);
        // The tests take the word ERROR in the judge's answer as a text that did not parse.
        EXPECT_EQ(parsed.find("ERROR"), std::string::npos) << parsed;
        EXPECT_NE(parsed.find("memo &quot;text&quot;"), std::string::npos) << parsed;
    }
}

TEST_F(IterationRichText, ACsvValueCutAtTheRenderersLimit) {
    // One paragraph of 40,000 characters is longer than the 32,666 that the value may have at the
    // end of this test.
    const NOTEID id = BodyDoc({std::string(40000, 'v')});
    Format(ITER_FORMAT_CSV);
    Define("Subject, Body");
    Options("RaiseErrorOnFieldSizeLimit='Yes'");
    const std::string text = Export({id}, env.path("out.csv").c_str());
    EXPECT_EQ(collection.LastToolkitStatus, 20034);
    judge.Csv(text, ",");
    // Cleared by hand so that the 0 expected after the second export, which runs without the
    // option, is not confused with the status of the first.
    collection.LastToolkitStatus = 0;
    Options("");
    Export({id}, env.path("out.csv").c_str());
    EXPECT_EQ(collection.LastToolkitStatus, 0);
    if (!judge.Run()) GTEST_SKIP() << kNoPython;
    const Rows rows = judge.Rows(0);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].size(), 2u);
    // The upper bound proves the cut; the lower one proves that the value was filled nearly to the
    // limit and not dropped. Judged is the text of the first export, the one that raised the
    // status.
    EXPECT_LE(rows[0][1].size(), 32666u);
    EXPECT_GT(rows[0][1].size(), 32000u);
}

TEST_F(IterationRichText, AVariableCapturesItsRenderingAndTheHookStays) {
    const NOTEID id = BodyDoc({"for the variable"});
    Format(ITER_FORMAT_JSON);
    writer.flavour = ITER_JSON_MONGODB;
    // The variable comes before the field of the same content, so a capture that failed to give
    // the output back would swallow the Body member after it.
    DefineFields({{"Main1Name", "$$Body"}, {"Main1Formula", "Body"}, {"Main2Name", "Body"}});
    // Static because the callback below captures nothing; cleared since it keeps its value when
    // the test is repeated in one process.
    static std::string variable;
    variable.clear();
    each = [](NOTEHANDLE note) {
        char text[4096] = {};
        NSFItemGetText(note, "$$Body", text, sizeof text);
        variable = text;
    };
    const std::string text = ExportTo(2, {id});
    EXPECT_EQ(variable.substr(0, 6), "<html>");
    // The capture holds the bare markup: it starts at "<html>" without an opening quote and must
    // not end in the closing quote of a JSON value.
    EXPECT_NE(variable.back(), '"');
    EXPECT_NE(variable.find("for the variable"), std::string::npos);
    // The variable wrote no member; the field after it and the rest of the export still
    // reached the export's hook.
    EXPECT_EQ(Count(text, "for the variable"), 1u) << text;
    EXPECT_EQ(text.find("$$"), std::string::npos) << text;
    judge.Json(text);
    if (!judge.Run()) GTEST_SKIP() << kNoPython;
    // Body is the first member of the object, so the variable left neither a name nor a stray
    // comma before it.
    EXPECT_EQ(judge.JsonText(0).substr(0, 10), "[{\"Body\":\"");
}

TEST_F(IterationRichText, AFaultWhileAFieldIsHandledLeavesTheRowWithoutIt) {
    const NOTEID id = BodyDoc({"never"});
    Format(ITER_FORMAT_CSV);
    Define("Subject, Body, Form");
    // This flag has the export call ActOnResult for the rich-text field, and the exception is
    // thrown from there.
    context.rich_text_event = 1;
    collection.ActOnResult = [](TavixCollection *, TavixRTItem *) -> WORD { throw std::runtime_error("hook"); };
    collection.LogFile = std::fopen(env.path("export.log").c_str(), "w+");
    collection.LogLevel = 2;
    const std::string text = ExportTo(0, {id});
    // The failed field keeps its place as an empty column. Without the second comma "f" would move
    // under Body.
    EXPECT_EQ(text, "s,,f\n");
    EXPECT_EQ(collection.ExportErrorState, 42);
    // The log is still open, so its buffered lines must be flushed before the file is read by
    // name.
    std::fflush(collection.LogFile);
    const std::string log = zvtest::ReadFile(env.path("export.log"));
    // The line starts with the 32 digits of the UNID and " (", which makes 34 characters.
    EXPECT_EQ(log.substr(0, 34), std::string(writer.unid_text) + " (");
    EXPECT_NE(log.find("): Catastrophic error while generating HTML for Body field at "), std::string::npos) << log;
}

TEST_F(IterationRichText, AChunkRowRendersItsOwnTarget) {
    const NOTEID id = BodyDoc({"first part", "second part"});
    Format(ITER_FORMAT_CSV);
    writer.repeat_mode = ITER_REPEAT_CHUNK;
    context.repeat_body = "Body";
    context.repeat_chunk = "Paragraph *";
    context.plain = 1;
    Define("Body");
    // Row 2 goes first and row 1 after it: an export that ignored the row, or kept the target of
    // the previous one, would show the wrong paragraph.
    context.row = 2;
    const std::string second = ExportTo(0, {id});
    EXPECT_NE(second.find("second part"), std::string::npos) << second;
    EXPECT_EQ(second.find("first part"), std::string::npos) << second;
    context.row = 1;
    const std::string first = ExportTo(0, {id});
    EXPECT_NE(first.find("first part"), std::string::npos) << first;
    EXPECT_EQ(first.find("second part"), std::string::npos) << first;
}

TEST_F(IterationRichText, CountsAndChunkProperties) {
    const NOTEID id = BodyDoc({"Name: Ann; more", "second"});
    LONG paragraphs = 0;
    {
        NOTEHANDLE n = Open(id);
        TavixRTItem item(&session);
        ASSERT_EQ(item.ConnectBackend(n, "Body", 0), 0);
        // The expected number comes from the toolkit's own count on the same item, so the test
        // does not assume that two paragraphs of text make a count of 2.
        paragraphs = item.default_chunk->GetCount("Paragraph");
        NSFNoteClose(n);
    }
    ASSERT_GT(paragraphs, 0);
    Format(ITER_FORMAT_CSV);
    // The text between the markers; a start text that does not occur gives an empty value;
    // rule B reads the 'n' of "Name" as false; the count of paragraphs.
    Define("Body[Everything$Text>Name:><;<]=Who, Body[Everything$Text>Nobody>]=None, "
           "Body[Everything$Text]{B}=Flag, Body[Everything#Paragraph]=Paragraphs");
    const std::string text = ExportTo(0, {id});
    // From "Name: Ann; more" the text between "Name:" and ";" is " Ann", which arrives without its
    // leading blank. "Nobody" does not occur, hence the empty second column.
    EXPECT_EQ(text, "Ann,,false," + std::to_string(paragraphs) + "\n") << text;
}

}  // namespace
