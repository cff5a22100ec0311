// Mail written quoted-printable (ZUVOQuotedPrintable=1, with ZUVOIncludePlainText=1) on
// every road the program writes it: the exports to files (eml, mbox, mht) and the mail it
// stores as MIME parts (the conversion in place, the archive copy, the forward). A memo
// whose text holds line ends of every kind, a passthrough <pre>, blanks before line ends,
// "=" and a long line reads in Python's email package (policy default) without a defect;
// each quoted-printable body keeps to RFC 2045 (lines of at most 76 characters, no blank
// before a line end, "=" only in escapes and soft breaks); the decoded text keeps every
// line of the memo apart, and the HTML's lines are those of the export without the
// setting.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app_fixture.h"
#include "render/mime/mime_part_export.h"
#include "support/output_counts.h"
#include "support/record_builder.h"
#include "toolkit/session/session.h"
#include "zuvolinks_program.h"

namespace {

// One line per text part of each message, sorted: the message's subject, the part's type
// and transfer encoding, "clean" or what in its quoted-printable body breaks RFC 2045, and
// its decoded text. The memo's text is its first line and a block of lines written one or
// more times: the HTML gives the distinct texts of its <pre> and of its text run with how
// often each stands there, and how often the long line; the plain text how often the block
// stands in it whole, and what is left beside it. Then one line per defect.
constexpr char kQuotedPrintableJudge[] = R"PY(import sys, os, re, email, email.policy, mailbox
kind, path = sys.argv[1], sys.argv[2]
long_line = ' '.join('w%d' % i for i in range(60))
block = 'one lf\ntwo crlf\nthree blanks  \nfour cr\nfive\n<pre>first line\n  second = line \nthird</pre>\n' + long_line
def read(f):
    return email.message_from_binary_file(f, policy=email.policy.default)
if kind == 'mbox':
    messages = [('', m) for m in mailbox.mbox(path, factory=read)]
else:
    messages = [(n, read(open(os.path.join(path, n), 'rb'))) for n in sorted(os.listdir(path))]
def rfc2045(raw):
    for line in raw.split(b'\n'):
        line = line[:-1] if line.endswith(b'\r') else line
        if len(line) > 76: return 'long line %r' % line
        if line.endswith((b' ', b'\t')): return 'blank before a line end %r' % line
        if re.search(rb'=(?![0-9A-F]{2}|$)', line): return 'bare "=" %r' % line
        if re.search(rb'[^\t\x20-\x7e]', line): return 'not 7-bit %r' % line
    return 'clean'
def shown(text):
    return text.replace('\n', '\\n')
def distinct(found):
    return '|'.join(sorted(set(shown(f) for f in found))) + ' x%d' % len(found)
out = []
for name, m in messages:
    # A message of stored parts alone is named by its file.
    subject = m['Subject'] or name[:-len('.eml')]
    for p in m.walk():
        for d in p.defects: out.append('DEFECT %s' % type(d).__name__)
        if p.get_content_maintype() != 'text': continue
        cte = p.get('Content-Transfer-Encoding', '-').strip().lower()
        check = rfc2045(p.get_payload(decode=False).encode('ascii', 'replace')) if cte == 'quoted-printable' else '-'
        text = p.get_content().replace('\r\n', '\n')
        if p.get_content_subtype() == 'html':
            text = 'pre=%s run=%s long=%d' % (distinct(re.findall(r'<pre>(.*?)</pre>', text, re.S)),
                                              distinct(re.findall(r'(one lf.*?)</span>', text, re.S)),
                                              text.count(long_line))
        else:
            rest = re.sub(r'\n+', '\n', text.replace(block, '')).strip()
            text = 'blocks=%d rest=%s' % (text.count(block), shown(rest)[:300])
        out.append('%s|%s %s %s %s' % (subject, p.get_content_type(), cte, check, text))
print('\n'.join(sorted(out)))
)PY";

class ExportQuotedPrintable : public zvtest::AppFixture {
protected:
    ExportQuotedPrintable() {
        DBHANDLE mail = NewDatabase("mail/jdoe.nsf");
        std::string longLine;
        for (int i = 0; i < 60; ++i) longLine += (i ? " w" : "w") + std::to_string(i);
        // The block once, and 150 times: a body that goes out in many flushes.
        for (const int blocks : {1, 150}) {
            NOTEHANDLE n = 0;
            EXPECT_EQ(NSFNoteCreate(mail, &n), NOERROR);
            zvtest::RecordBuilder body;
            body.PabDefinition(1).PabReference(1).Text("Say = and From here").Paragraph();
            for (int i = 0; i < blocks; ++i) {
                body.Text("one lf\ntwo crlf\r\nthree blanks  \nfour cr\rfive").Paragraph();
                body.HtmlBegin().Text("<pre>first line\n  second = line \nthird</pre>").HtmlEnd().Paragraph();
                body.Text(longLine).Paragraph();
            }
            SentMemo(n, blocks == 1 ? "Short" : "Long", body);
            EXPECT_EQ(NSFNoteUpdate(n, 0), NOERROR);
            EXPECT_EQ(NSFNoteClose(n), NOERROR);
        }
        NSFDbClose(mail);
        databases.pop_back();
        EXPECT_EQ(NSFDbCreate(env.path("mail.box").c_str()), NOERROR);
        EXPECT_EQ(NSFDbCreate(env.path("archive.nsf").c_str()), NOERROR);
        zvtest::WriteFile(env.path("judge.py"), kQuotedPrintableJudge);
    }

    // Runs the program with the settings (quoted-printable and the text part, or neither).
    void Run(bool qp, std::vector<std::string> args) {
        env.writeIni(std::string("ServerName=CN=Mail1/O=Acme\n") +
                     (qp ? "ZUVOQuotedPrintable=1\nZUVOIncludePlainText=1\n" : ""));
        ASSERT_EQ(zvtest::RunZuvolinks(env.ini(), std::move(args), env.path("stderr.txt")), 0)
            << zvtest::ReadFile(env.path("log.txt"));
    }
    // Exports the memos in the format into a folder of its own; what the judge says.
    std::string Export(const std::string &format, bool qp) {
        const std::string out = env.path(format + (qp ? "-qp" : ""));
        std::filesystem::create_directories(out);
        Run(qp, {"-fmt:" + format, "-dir:" + out, "-scope:all", "-export", "mail/jdoe.nsf"});
        // Both memos, one message each (the mht export's files end in .htm).
        if (format == "mbox") {
            EXPECT_ONE_OUTPUT_PER_DOCUMENT(zvtest::OutputKind::Mbox, out + "/jdoe.mbox", 2);
        } else {
            EXPECT_ONE_OUTPUT_PER_DOCUMENT(zvtest::OutputKind::Files, out, 2, format == "mht" ? ".htm" : "." + format);
        }
        return Judge(format == "mbox" ? "mbox" : "files", format == "mbox" ? out + "/jdoe.mbox" : out);
    }
    // The mails of a database stored as MIME parts, each written out as a message; what the
    // judge says.
    std::string Stored(const std::string &database) {
        DBHANDLE d = 0;
        EXPECT_EQ(NSFDbOpen(database.c_str(), &d), NOERROR);
        databases.push_back(d);
        const std::string out = env.path(database + ".out");
        std::filesystem::create_directories(out);
        ZADLsiSession session;
        session.InitializeProduct();
        for (NOTEHANDLE n : Documents(d)) {
            FILE *f = std::fopen((out + "/" + Text(n, "Subject") + ".eml").c_str(), "w");
            EXPECT_NE(f, nullptr);
            if (!f) break;
            ExportMimePartsToFile(&session, n, "Body", f, 0);
            std::fclose(f);
        }
        return Judge("files", out);
    }
    std::string Judge(const char *kind, const std::string &path) {
        const std::string command = "python3 '" + env.path("judge.py") + "' " + kind + " '" + path + "' 2>&1";
        std::string out;
        if (FILE *pipe = popen(command.c_str(), "r")) {
            char block[4096];
            for (size_t got; (got = std::fread(block, 1, sizeof block, pipe)) > 0;) out.append(block, got);
            pclose(pipe);
        }
        return out;
    }
};

TEST_F(ExportQuotedPrintable, EveryRoadKeepsEachLineEndInLinesOfAtMost76) {
    if (std::system("python3 -c 'import email' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 missing";
    // What the judge says of both memos when their parts decode as written: the HTML keeps
    // the line ends of the text run and of the <pre> wherever they stand, the plain text
    // holds every block whole.
    const auto expected = [](const std::string &encoding, bool plain) {
        std::string said;
        for (const auto &[memo, n] : {std::pair<std::string, std::string>{"Long", "150"}, {"Short", "1"}}) {
            said += memo + "|text/html " + encoding + R"( pre=first line\n  second = line \nthird x)" + n +
                    R"( run=one lf\ntwo crlf\nthree blanks&nbsp;&nbsp;\nfour cr\nfive x)" + n + " long=" + n + "\n";
            if (plain) said += memo + "|text/plain " + encoding + " blocks=" + n + " rest=Say = and From here\n";
        }
        return said;
    };
    // Without the setting, the HTML's lines are the same, and the files end every line in
    // LF: a CR alone in the text too, which readers would each take their own way.
    EXPECT_EQ(Export("eml", false), expected("- -", false));
    for (const auto &file : std::filesystem::directory_iterator(env.path("eml")))
        EXPECT_EQ(zvtest::ReadFile(file.path().string()).find('\r'), std::string::npos) << file.path();
    // So do the pages, which the render writes into the file itself: the CR alone is a LF.
    const std::string pages = env.path("htm");
    std::filesystem::create_directories(pages);
    Run(false, {"-fmt:htm", "-dir:" + pages, "-scope:all", "-export", "mail/jdoe.nsf"});
    int read = 0;
    for (const auto &file : std::filesystem::directory_iterator(pages)) {
        if (file.path().extension() != ".htm") continue;
        const std::string page = zvtest::ReadFile(file.path().string());
        EXPECT_EQ(page.find('\r'), std::string::npos) << file.path();
        EXPECT_NE(page.find("four cr\nfive"), std::string::npos) << page.substr(0, 2000);
        ++read;
    }
    EXPECT_EQ(read, 2);
    const std::string qp = expected("quoted-printable clean", true);
    for (const char *format : {"eml", "mbox", "mht"}) {
        SCOPED_TRACE(format);
        EXPECT_EQ(Export(format, true), qp);
    }
    // The mails it stores: forwarded into the mail box, copied into an archive, converted
    // in place.
    Run(true, {"-sendto:archive@example.com", "-scope:all", "-forward", "mail/jdoe.nsf"});
    EXPECT_EQ(Stored("mail.box"), qp);
    Run(true, {"-targetdb:archive.nsf", "-scope:all", "-archive", "mail/jdoe.nsf"});
    EXPECT_EQ(Stored("archive.nsf"), qp);
    Run(true, {"-scope:all", "-convert", "mail/jdoe.nsf"});
    EXPECT_EQ(Stored("mail/jdoe.nsf"), qp);
}

}  // namespace
