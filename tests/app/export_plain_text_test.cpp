// Exports by the program with ZUVOIncludePlainText=1: each mail format (eml, mbox, mht)
// writes a multipart/alternative whose text/plain part, ahead of the text/html one, holds
// the memo's text as written, in its charset and encoding, and Python's email package
// reads every message without a defect. Without the setting the alternative holds the
// text/html part alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "support/output_counts.h"
#include "support/record_builder.h"
#include "zuvolinks_program.h"
#include "zvp/charset.h"

namespace {

// One line per message, sorted: its subject, its defects, the parts of its
// multipart/alternative in order, and the charset, transfer encoding and text of its
// text/plain part ("-" when it has none).
constexpr char kPlainTextJudge[] = R"(import sys, os, email, email.policy, mailbox
kind, path = sys.argv[1], sys.argv[2]
def read(f):
    return email.message_from_binary_file(f, policy=email.policy.default)
if kind == 'mbox':
    messages = list(mailbox.mbox(path, factory=read))
else:
    messages = [read(open(os.path.join(path, n), 'rb')) for n in os.listdir(path) if n.endswith(('.eml', '.htm'))]
lines = []
for m in messages:
    defects = sum(len(p.defects) for p in m.walk())
    alternative = [p for p in m.walk() if p.get_content_type() == 'multipart/alternative']
    kinds = ','.join(p.get_content_type() for p in alternative[0].iter_parts()) if alternative else '-'
    plain = m.get_body(('plain',))
    text = '-'
    if plain is not None:
        text = '%s|%s|%s' % (plain.get_content_charset(), plain.get('Content-Transfer-Encoding', '7bit'),
                             plain.get_content().strip())
    lines.append('%s|defects=%d|%s|%s' % (m['Subject'], defects, kinds, text))
sys.stdout.buffer.write('\n'.join(sorted(lines)).encode('utf-8') + b'\n')
)";

constexpr char kPlainAsciiText[] = "Code =41 stays, 2 + 2 = 4";
constexpr char kPlainCyrillicText[] = "Привет, мир";

class ExportPlainText : public zvtest::AppFixture {
protected:
    ExportPlainText() {
        DBHANDLE mail = 0;
        EXPECT_EQ(NSFDbCreate(env.path("mail/jdoe.nsf").c_str()), NOERROR);
        EXPECT_EQ(NSFDbOpen("mail/jdoe.nsf", &mail), NOERROR);
        char cyrillic[128];
        const WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, kPlainCyrillicText, sizeof kPlainCyrillicText - 1,
                                   cyrillic, sizeof cyrillic);
        const std::pair<const char *, std::string> memos[] = {{"Ascii", kPlainAsciiText},
                                                              {"Cyrillic", std::string(cyrillic, n)}};
        for (const auto &[subject, text] : memos) {
            NOTEHANDLE note = 0;
            EXPECT_EQ(NSFNoteCreate(mail, &note), NOERROR);
            zvtest::RecordBuilder body;
            body.PabDefinition(1).PabReference(1).Text(text).Paragraph();
            body.Text("Chart").Image(zvtest::TinyGif(), 1, 1).Paragraph();
            SentMemo(note, subject, body);
            EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
            NSFNoteClose(note);
        }
        NSFDbClose(mail);
        zvtest::WriteFile(env.path("judge.py"), kPlainTextJudge);
    }

    // Exports the database in the format with these NOTES.INI lines into a folder of its
    // own; what the judge says about the messages.
    std::string Export(const std::string &format, const std::string &ini) {
        env.writeIni(ini);
        const std::string out = env.path("out-" + format + "-" + std::to_string(++runs_));
        std::filesystem::create_directories(out);
        EXPECT_EQ(zvtest::RunZuvolinks(env.ini(),
                                       {"-fmt:" + format, "-dir:" + out, "-scope:all", "-export", "mail/jdoe.nsf"},
                                       env.path("stderr.txt")),
                  0)
            << zvtest::ReadFile(env.path("log.txt"));
        const bool mbox = format == "mbox";
        // Both memos, one message each (the mht export's files end in .htm).
        if (mbox) {
            EXPECT_ONE_OUTPUT_PER_DOCUMENT(zvtest::OutputKind::Mbox, out + "/jdoe.mbox", 2);
        } else {
            EXPECT_ONE_OUTPUT_PER_DOCUMENT(zvtest::OutputKind::Files, out, 2, format == "mht" ? ".htm" : "." + format);
        }
        const std::string command = "python3 '" + env.path("judge.py") + "' " + (mbox ? "mbox '" : "files '") + out +
                                    (mbox ? "/jdoe.mbox" : "") + "' 2>&1";
        std::string said;
        if (FILE *pipe = popen(command.c_str(), "r")) {
            char block[4096];
            for (size_t got; (got = std::fread(block, 1, sizeof block, pipe)) > 0;) said.append(block, got);
            pclose(pipe);
        }
        return said;
    }

private:
    int runs_ = 0;
};

TEST_F(ExportPlainText, EachMailFormatCarriesTheTextBesideTheHtml) {
    if (std::system("python3 -c 'import email' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 missing";
    // Each memo's text is its two paragraphs, the second the picture's caption. The memo of
    // single-byte text goes out in iso-8859-1 unless ZUVOQuotedPrintable asks for UTF-8;
    // the Cyrillic one always in UTF-8. The text part is quoted-printable either way, and
    // decodes to the text as written ("=41" stays as it is).
    struct Case {
        const char *ini;
        const char *asciiCharset;
    };
    const Case cases[] = {{"ZUVOIncludePlainText=1\n", "iso-8859-1"},
                          {"ZUVOIncludePlainText=1\nZUVOQuotedPrintable=1\n", "utf-8"}};
    for (const Case &c : cases) {
        const std::string expected =
            std::string("Ascii|defects=0|text/plain,text/html|") + c.asciiCharset + "|quoted-printable|" +
            kPlainAsciiText + "\nChart\nCyrillic|defects=0|text/plain,text/html|utf-8|quoted-printable|" +
            kPlainCyrillicText + "\nChart\n";
        for (const char *format : {"eml", "mbox", "mht"}) {
            SCOPED_TRACE(std::string(format) + " with " + c.ini);
            EXPECT_EQ(Export(format, c.ini), expected);
        }
    }
}

TEST_F(ExportPlainText, WithoutTheSettingTheAlternativeHoldsTheHtmlAlone) {
    if (std::system("python3 -c 'import email' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 missing";
    for (const char *format : {"eml", "mbox"}) {
        SCOPED_TRACE(format);
        EXPECT_EQ(Export(format, "ZUVOIncludePlainText=0\n"),
                  "Ascii|defects=0|text/html|-\nCyrillic|defects=0|text/html|-\n");
    }
}

}  // namespace
