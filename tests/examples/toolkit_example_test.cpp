// The toolkit example run as a user runs it, on a scratch data directory: every file it
// says it writes is there and its reader takes it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <string>

#include "support/epub_check.h"
#include "support/python_script.h"
#include "support/scratch_env.h"

namespace {

using zvtest::ShellQuote;

// Python's readers over the example's output folder: the page's words (html5lib), the
// message (email: its subject and defects), the CSV rows and the JSON subjects.
const char kReaders[] = R"(import csv, email, html5lib, json, os, sys
from email import policy
out = sys.argv[1]
def words(html):
    body = html5lib.parse(html, namespaceHTMLElements=False).find('body')
    return ' '.join(' '.join(body.itertext()).split())
print(words(open(os.path.join(out, 'memo.html'), 'rb').read()))
msg = email.message_from_bytes(open(os.path.join(out, 'memo.eml'), 'rb').read(), policy=policy.default)
print(msg['Subject'], sum(len(p.defects) for p in msg.walk()), words(msg.get_body(('html',)).get_content()))
print(list(csv.reader(open(os.path.join(out, 'memos.csv'), newline=''))))
docs = json.load(open(os.path.join(out, 'memos.json')))['orvin-results']['documents']
print([d['Subject'] for d in docs], all('Quarterly figures' in d['Body'] for d in docs), end='')
)";

TEST(ToolkitExample, WritesWhatItSays) {
    zvtest::ScratchEnv env;
    const std::string out = env.path("out");
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    int status = 0;
    for (int run = 0; run < 2; ++run) {
        zvtest::RunCommand(ShellQuote(ZV_TOOLKIT_EXAMPLE) + " " + ShellQuote("=" + env.ini()) + " memos.nsf " +
                               ShellQuote(out),
                           &status);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const std::string page = "Quarterly figures Sales rose by 12% in the north. Region Units North 410 South 385";
    // The second run added a second memo, and the collection holds both.
    EXPECT_EQ(RunPythonScript("python3", kReaders, out),
              page + "\nQuarterly figures 0 " + page +
                  "\n[['Subject', 'From'], ['Quarterly figures', 'Alice Smith <alice@example.com>'], "
                  "['Quarterly figures', 'Alice Smith <alice@example.com>']]\n"
                  "['Quarterly figures', 'Quarterly figures'] True");
    const auto entries = zvtest::ListZip(out + "/memos.epub");
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().name, "mimetype");
    // A page for each of the two memos besides the navigation.
    size_t pages = 0;
    for (const auto &e : entries)
        pages += e.name.starts_with("EPUB/xhtml/") && e.name.ends_with(".xhtml") && e.name != "EPUB/xhtml/nav.xhtml";
    EXPECT_EQ(pages, 2u);
}

}  // namespace
