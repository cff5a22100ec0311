// The Watson flavour's answer units: the document's own HTML or plain-text file named in its
// object, or the units inside the JSON, from templates prepared for the format with their
// "$$" variables replaced.
#include <string>
#include <vector>

#include "iteration_fixture.h"

namespace {

using zvtest::Fields;

constexpr const char *kNoPython = "python3 is not available";

// Keeps one document and an open definition note for all tests. A test sets its format first and
// prepares the templates afterwards, since their escaping depends on it.
class IterationWatson : public zvtest::IterationTest {
protected:
    void SetUp() override {
        IterationTest::SetUp();
        Format(ITER_FORMAT_JSON);
        writer.flavour = ITER_JSON_WATSON;
        writer.definition_note = 1;
        writer.include_unid = 1;
        // The values hold markup characters, quotes and a control character, so each output shows
        // which escaping it applies: "&" stays bare in the JSON member but becomes "&amp;" in an
        // HTML title.
        document = Doc({{"Subject", "Q&A <1>"}, {"Heading", "Main"}, {"Name", "Ann \"A\""}, {"Code", "x\x1by"}});
        // The titles name fields of the document, not texts: BodyTitle leads through Heading to
        // "Main", and BodyHdr wraps it as an h3. With IterHdr "none" the iteration's title is
        // written without a tag.
        definitionNote = Open(db.Doc({{"DocTitle", "Subject"},
                                      {"BodyTitle", "Heading"},
                                      {"BodyHdr", "H3"},
                                      {"IterationTitle", "Subject"},
                                      {"IterHdr", "none"}}));
        Define("Subject");
    }
    void TearDown() override {
        // The note is closed before the base fixture takes down what it was opened from.
        NSFNoteClose(definitionNote);
        IterationTest::TearDown();
    }
    // The templates as the export reads them (a NUL separates list entries).
    iter_watson Templates(const std::string &body, const std::string &iteration) {
        // The returned structure only points into these two members, so they must outlive the
        // export, and a second call replaces the templates of the first.
        bodyText = Prepared(body);
        iterationText = Prepared(iteration);
        return iter_watson{definitionNote, bodyText.c_str(), iterationText.c_str()};
    }
    std::string Prepared(const std::string &text) {
        std::vector<char> target(ZV_SEGMENT_SIZE);
        // The result depends on the format and the plain flag at the time of the call. The
        // returned length, not a terminator, tells how much of the buffer is filled.
        const size_t n = PrepareIterTemplate(text.data(), text.size(), target.data(), target.size(), writer.format,
                                             context.plain);
        return std::string(target.data(), n);
    }

    NOTEID document = 0;
    NOTEHANDLE definitionNote = 0;
    std::string bodyText, iterationText;
};

TEST_F(IterationWatson, HtmlUnitsGoToTheDocumentsOwnFile) {
    writer.format |= ITER_FORMAT_HTML;
    // The length is given because a string built from the literal alone would end at the NUL: 12
    // characters, the NUL and "bye" make 16.
    const iter_watson watson = Templates(std::string("Hello $$Name\0bye", 16), "Row of $$Name");
    const std::string text = Export({document}, env.path("out.json").c_str(), &watson);
    const std::string path = directory + writer.unid_text + ".htm";
    std::string escaped;
    // The JSON writes each slash of the path as "\/"; the parsed text further down has plain
    // slashes again.
    for (char c : path) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
    EXPECT_EQ(text, "[\n{\"UNID\":\"" + std::string(writer.unid_text) +
                        "\",\"Subject\":\"Q&A <1>\",\"answer_units\":[{\"pathname\":\"" + escaped + "\"}]}]");
    const std::string units = zvtest::ReadFile(path);
    EXPECT_EQ(units,
              "<?xml version='1.0' encoding='UTF-8' standalone='yes'?><html>\n<head>\n  <meta content=\"text/html; "
              "charset=UTF-8\" http-equiv=\"Content-Type\"/>\n<title>Q&amp;A &lt;1&gt;</title>\n</head>\n<body>\n"
              "<h3>Main</h3>\nHello Ann \"A\"\nbyeQ&amp;A &lt;1&gt;\nRow of Ann \"A\"</body></html>\n");
    judge.Json(text);
    if (!judge.Run()) GTEST_SKIP() << kNoPython;
    EXPECT_NE(judge.JsonText(0).find("\"answer_units\":[{\"pathname\":\"" + path + "\"}]}]"), std::string::npos)
        << judge.JsonText(0);
}

TEST_F(IterationWatson, PlainTextUnits) {
    writer.format |= ITER_FORMAT_PLAIN;
    const iter_watson watson = Templates("Hello $$Name", "");
    Export({document}, env.path("out.json").c_str(), &watson);
    // Title, heading and text are parted by blank lines and carry no entities. The empty iteration
    // template adds nothing, not even its title.
    EXPECT_EQ(zvtest::ReadFile(directory + writer.unid_text + ".txt"), "Q&A <1>\n\nMain\n\nHello Ann \"A\"");
}

TEST_F(IterationWatson, PureJsonUnitsAreObjectsOfTheList) {
    // The 21 characters include a NUL, a tab, a slash and a control character; another control
    // character comes in through $$Code, so replaced values are seen to be escaped as well as
    // template text.
    const iter_watson watson = Templates(std::string("Hi $$Name\0\t/ $$Code \x1f", 21), "Row");
    const std::string text = Export({document}, env.path("out.json").c_str(), &watson);
    const std::string unid = writer.unid_text;
    EXPECT_NE(text.find("\"answer_units\":[{\"id\":\"" + unid + "-1-1-m\", \"type\":\"body\",\"parent_id\":\"\","
                        "\"title\":\"Main\",\"direction\":\"ltr\",\"content\":[{\"media_type\":\"text/html\","
                        "\"text\":\"Hi Ann \\\"A\\\"<br>\\\\t\\/ x\\u001by \\u001f\"}]},{\"id\":\"" + unid +
                        "-1-1-i\", \"type\":\"\""),
              std::string::npos)
        << text;
    // Into a caller's buffer the template text does not go; the JSON stays whole.
    const std::string buffered = Export({document}, nullptr, &watson);
    EXPECT_NE(buffered.find("\"text\":\"\"}]}"), std::string::npos) << buffered;
    // The order of these two calls fixes the indexes used below: 0 is the file's text, 1 the
    // buffer's.
    judge.Json(text);
    judge.Json(buffered);
    if (!judge.Run()) GTEST_SKIP() << kNoPython;
    EXPECT_NE(judge.JsonText(0).find("\"text\":\"Hi Ann \\\"A\\\"<br>\\\\t/ x\\u001by \\u001f\""), std::string::npos)
        << judge.JsonText(0);
    EXPECT_EQ(judge.JsonText(1).find("ERROR"), std::string::npos) << judge.JsonText(1);
}

TEST_F(IterationWatson, TemplatesArePreparedForTheFormat) {
    // Eight characters, with the NUL and the line feed as two different line ends. HTML changes
    // only the NUL, while JSON gives both the same replacement.
    const std::string text("a\0b\n\"c\"\x0b", 8);
    writer.format = ITER_FORMAT_JSON | ITER_FORMAT_HTML;
    EXPECT_EQ(Prepared(text), std::string("a\nb\n\"c\"\x0b"));
    writer.format = ITER_FORMAT_JSON;
    EXPECT_EQ(Prepared(text), "a<br>b<br>\\\"c\\\"\\u000b");
    context.plain = 1;
    EXPECT_EQ(Prepared(text), "a\\\\nb\\\\n\\\"c\\\"\\u000b");
    // Escaping stops once the text and its growth would reach 65,341.
    EXPECT_EQ(Prepared(std::string(65340, '"')).size(), 2u);
}

}  // namespace
