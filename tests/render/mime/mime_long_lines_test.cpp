// Lines of exported mail with the real renderer: a body whose HTML holds a line longer
// than a message may carry goes out quoted-printable, and its long words come back whole;
// a body without such a line goes out as the renderer wrote it.
#include <gtest/gtest.h>

#include <string>

#include "mime_fixture.h"
#include "render/html/render_kit.h"
#include "toolkit/api/rtitem.h"

namespace {

std::string ExportBody(const std::string &text, const std::string &name) {
    const zvtest::RenderFixture fixture{
        "text", [&](zvtest::RecordBuilder &b) { b.PabDefinition(1).PabReference(1).Text(text).Paragraph(); }, {}, {}};
    zvtest::RenderKit kit(fixture);
    const std::string path = ::testing::TempDir() + name;
    kit.item()->ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
    return path;
}

// The transfer encoding of the HTML part, the longest line of the file, and whether the
// decoded HTML holds the word whole.
const char kScript[] =
    "import sys, email, email.policy\n"
    "raw = open(sys.argv[1], 'rb').read()\n"
    "m = email.message_from_bytes(raw, policy=email.policy.strict)\n"
    "word = open(sys.argv[1] + '.word').read()\n"
    "html = m.get_body(('html',))\n"
    "print(html['Content-Transfer-Encoding'], max(len(l) for l in raw.split(b'\\n')) <= 998,\n"
    "      word in html.get_content())\n";

TEST(MimeLongLines, ALongWordGoesOutQuotedPrintableAndStaysWhole) {
    if (!HavePython()) GTEST_SKIP() << "python3 missing";
    struct Case {
        size_t length;
        const char *expected;
    };
    for (const Case c : {Case{12000, "quoted-printable True True\n"}, Case{300, "None True True\n"}}) {
        SCOPED_TRACE(c.length);
        std::string word;
        for (int i = 0; word.size() < c.length; ++i) word += "w" + std::to_string(i) + "-";
        const std::string path = ExportBody("Before " + word + " after", "long" + std::to_string(c.length) + ".eml");
        zvtest::WriteFile(path + ".word", word);
        EXPECT_EQ(RunPythonScript("python3", kScript, path), c.expected);
    }
}

}  // namespace
