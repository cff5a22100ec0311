// nsftool render: an item as an HTML page and a note as an Internet message, read by
// html5lib and by Python's email.
#include <string>
#include <vector>

#include "toolkit_commands_fixture.h"

namespace {

using zvtest::ToolResult;
using zvtest::WriteFile;

class RenderCommand : public zvtest::ToolkitCommandTest {};

// Python's email: the defects it finds, then the words of the HTML body.
const char kMessage[] = R"(import sys, email, html5lib
from email import policy
msg = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=policy.default)
defects = [d for part in msg.walk() for d in part.defects]
html = msg.get_body(('html',))
doc = html5lib.parse(html.get_content(), namespaceHTMLElements=False)
body = doc.find('body')
print(len(defects), msg['Subject'], '|', ' '.join(' '.join(body.itertext()).split()), end='')
)";

TEST_F(RenderCommand, AnItemAsAPageAndAsAMessage) {
    ASSERT_EQ(Nsftool({"create", "mail.nsf"}).code, 0);
    WriteFile(env.path("body.html"), "<p>Dear team,</p><p>the <b>figures</b> are in.</p>");
    const std::string id = Ok({"import-html", "mail.nsf", "new", "Body", env.path("body.html")});
    Ok({"put", "mail.nsf", id, "Form=Memo", "Subject=Figures", "From=Alice <alice@example.com>"});

    const std::string page = env.path("memo.html"), message = env.path("memo.eml");
    Ok({"render", "mail.nsf", id, "Body", "--html", page});
    EXPECT_EQ(PageWords(page), "Dear team, the figures are in.");
    Ok({"render", "mail.nsf", id, "Body", "--mime", message});
    EXPECT_EQ(RunPythonScript("python3", kMessage, message), "0 Figures | Dear team, the figures are in.");

    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
    } cases[] = {
        {{"render", "mail.nsf", id, "Missing", "--html", env.path("x.html")}, 1, "item Missing: Note item not found"},
        {{"render", "mail.nsf", id, "Body", "--html", env.path("x.html"), "--mime", env.path("x.eml")}, 2,
         "one of --html and --mime expected"},
        {{"render", "mail.nsf", id, "Body"}, 2, "--html OUT or --mime OUT expected"},
        {{"render", "mail.nsf", id, "--html", env.path("x.html")}, 2, "a database, a note and an item expected"},
        {{"render", "mail.nsf", id, "Body", "--html", env.path("")}, 1, ": is a directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        const ToolResult r = Nsftool(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_TRUE(Has(r.err, c.message)) << r.err;
    }
}

}  // namespace
