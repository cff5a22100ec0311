// Mail converted in place by the zuvolinks program and then exported: memos with a
// 12,000-character word, a 5,000-octet line of short words and a body too large for one
// MIME part item are converted into MIME parts saved in their notes (the mail road), then
// exported as .eml files. Python's email package (policy default) reads every message
// without a defect, no line passes 998 octets, and every text part decodes to the memo's
// text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "support/output_counts.h"
#include "support/python_script.h"
#include "support/record_builder.h"
#include "zuvolinks_program.h"
#include "zvp/time.h"

namespace {

// Per message, in the order of the subjects: the subject, "LONG" for a line over 998
// octets, each defect, and per text part its type, its transfer encoding and whether its
// decoded text (the HTML's without tags) holds every paragraph of the memo.
const char kCheck[] = R"PY(
import sys, os, re, html, json, email, email.policy
expected = json.load(open(sys.argv[1]))
folder = os.path.dirname(sys.argv[1]) + '/eml'
found = []
for name in sorted(os.listdir(folder)):
    raw = open(os.path.join(folder, name), 'rb').read()
    m = email.message_from_bytes(raw, policy=email.policy.default)
    lines = [str(m['Subject'])]
    if max(len(l.rstrip(b'\r')) for l in raw.split(b'\n')) > 998: lines.append('LONG')
    for p in m.walk():
        for d in p.defects: lines.append('DEFECT ' + type(d).__name__)
        if p.get_content_maintype() != 'text': continue
        text = p.get_content()
        if p.get_content_subtype() == 'html': text = html.unescape(re.sub(r'<[^>]*>', ' ', text))
        text = ' '.join(text.split())
        whole = all(' '.join(t.split()) in text for t in expected[str(m['Subject'])])
        lines.append(f"{p.get_content_type()} {p['Content-Transfer-Encoding']} {whole}")
    found.append('\n'.join(lines))
print('\n'.join(sorted(found)))
)PY";

class ConvertedMailLines : public zvtest::AppFixture {
protected:
    // A memo whose body holds the paragraphs.
    void Memo(DBHANDLE mail, const std::string &subject, const std::vector<std::string> &paragraphs) {
        NOTEHANDLE n = 0;
        ASSERT_EQ(NSFNoteCreate(mail, &n), NOERROR);
        SetText(n, "Form", "Memo");
        SetText(n, "Subject", subject);
        SetText(n, "From", "CN=Line Tester/O=Acme");
        SetText(n, "INetFrom", "tester@example.com");
        SetText(n, "SendTo", "reader@example.com");
        TIMEDATE posted;
        OSCurrentTIMEDATE(&posted);
        EXPECT_EQ(NSFItemSetTime(n, "PostedDate", &posted), NOERROR);
        zvtest::RecordBuilder body;
        body.PabDefinition(1).PabReference(1);
        for (const std::string &p : paragraphs) body.Text(p).Paragraph();
        for (const zvtest::Bytes &value : body.Items())
            EXPECT_EQ(NSFItemAppend(n, 0, "Body", 4, TYPE_COMPOSITE, value.data() + 2,
                                    static_cast<DWORD>(value.size() - 2)),
                      NOERROR);
        EXPECT_EQ(NSFNoteUpdate(n, 0), NOERROR);
        NSFNoteClose(n);
        std::string list;
        for (const std::string &p : paragraphs) list += std::string(list.empty() ? "" : ",") + "\"" + p + "\"";
        expected_ += std::string(expected_.empty() ? "" : ",") + "\"" + subject + "\":[" + list + "]";
    }
    std::string expected_;
};

TEST_F(ConvertedMailLines, ConvertedInPlaceThenExportedReadsExactly) {
    if (std::system("command -v python3 >/dev/null") != 0) GTEST_SKIP() << "python3 missing";
    std::string word;
    for (int i = 0; word.size() < 12000; ++i) word += "w" + std::to_string(i) + "-";
    std::string words;
    for (int i = 0; words.size() < 5000; ++i) words += "ab" + std::to_string(i % 97) + " ";
    words.pop_back();
    DBHANDLE mail = NewDatabase("mail/lines.nsf");
    Memo(mail, "Long word and line", {"Before " + word + " after", words});
    Memo(mail, "Large body", std::vector<std::string>(8, word));
    zvtest::WriteFile(env.path("expected.json"), "{" + expected_ + "}");

    ASSERT_EQ(zvtest::RunZuvolinks(env.ini(), {"-scope:all", "-convert", "mail/lines.nsf"}, env.path("convert.txt"),
                                   120),
              0)
        << zvtest::ReadFile(env.path("convert.txt"));
    // The conversion saved MIME parts in place of the rich text.
    const std::vector<NOTEHANDLE> documents = Documents(mail);
    ASSERT_EQ(documents.size(), 2u);
    for (NOTEHANDLE n : documents) {
        WORD type = 0;
        EXPECT_EQ(NSFItemInfo(n, "Body", 4, nullptr, &type, nullptr, nullptr), NOERROR);
        EXPECT_EQ(type, TYPE_MIME_PART);
    }
    const std::string eml = env.path("eml");
    ASSERT_EQ(std::system(("mkdir -p '" + eml + "'").c_str()), 0);
    ASSERT_EQ(zvtest::RunZuvolinks(env.ini(), {"-fmt:eml", "-dir:" + eml, "-scope:all", "-export", "mail/lines.nsf"},
                                   env.path("export.txt"), 120),
              0)
        << zvtest::ReadFile(env.path("export.txt"));
    EXPECT_ONE_OUTPUT_PER_DOCUMENT(zvtest::OutputKind::Files, eml, 2, ".eml");
    EXPECT_EQ(RunPythonScript("python3", kCheck, env.path("expected.json")),
              "Large body\ntext/html quoted-printable True\n"
              "Long word and line\ntext/html quoted-printable True\n");
}

}  // namespace
