#include "render/mime/mime_import.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "mime_fixture.h"
#include "render/mime/mime_part_export.h"
#include "toolkit/encode/attachments.h"
#include "zvp/memory.h"

namespace {

const char kMessage[] =
    "From alice@x.example Mon Jan  1 00:00:00 2024\n"
    "Subject: Quarterly numbers\n"
    "To: Bob Jones <bob@y.example>,\n"
    "\tCarol <carol@y.example>\n"
    "From: Alice <alice@x.example>\n"
    "X-Mailer: test\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed;\n"
    " boundary=\"outer b\"\n"
    "\n"
    "This is a multi-part message in MIME format.\n"
    "--outer b\n"
    "Content-Type: multipart/alternative; boundary=inner\n"
    "\n"
    "--inner\n"
    "Content-Type: text/plain; charset=utf-8\n"
    "Content-Transfer-Encoding: quoted-printable\n"
    "\n"
    "Hello =C3=A9\n"
    "  indented line\n"
    "-- \n"
    "signature\n"
    "--inner\n"
    "Content-Type: text/html; charset=utf-8\n"
    "\n"
    "<p>Hello</p>\n"
    "--inner--\n"
    "--outer b\n"
    "Content-Type: application/octet-stream; name=\"d.bin\"\n"
    "Content-Transfer-Encoding: base64\n"
    "Content-Disposition: attachment; filename=\"d.bin\"\n"
    "\n"
    "AAECAwQF\n"
    "--outer b--\n";

class ImportTest : public MimeNoteTest {
protected:
    STATUS Import(const std::string &content) {
        const std::string path = env.path("in.mbox");
        zvtest::WriteFile(path, content);
        return ImportMIMEFile(session.get(), db, note, path.c_str(), nullptr);
    }
    // Part types of the Body items, in order.
    std::vector<int> PartTypes() {
        std::vector<int> types;
        for (const StoredPart &part : StoredParts()) types.push_back(part.type);
        return types;
    }
    // The note written out again: header lines from its items, then its stored parts.
    std::string Exported() {
        std::string headers;
        for (auto [header, item] : {std::pair{"Subject", "Subject"}, {"To", "SendTo"}, {"From", "Principal"}})
            if (!Text(item).empty()) headers += std::string(header) + ": " + Text(item) + "\n";
        return headers + "MIME-Version: 1.0\n" +
               CaptureFile([&](FILE *file) { ExportMimePartsToFile(session.get(), note, "Body", file, 0); });
    }
    // Python's report, without the headers a note does not keep.
    std::string Report(const std::string &message, const char *name) {
        const std::string path = env.path(name);
        zvtest::WriteFile(path, message);
        std::string report = PythonEmailReport(path);
        std::string kept;
        for (size_t at = 0; at < report.size();) {
            size_t end = report.find('\n', at);
            std::string line = report.substr(at, end - at);
            at = end == std::string::npos ? report.size() : end + 1;
            if (line.rfind("HEADER ", 0) == 0 && line.rfind("HEADER From:", 0) && line.rfind("HEADER To:", 0) &&
                line.rfind("HEADER Subject:", 0))
                continue;
            kept += line + "\n";
        }
        return kept;
    }
};

TEST_F(ImportTest, MailboxMessageBecomesItemsAndParts) {
    ASSERT_EQ(Import(kMessage), NOERROR);
    EXPECT_EQ(Text("Subject"), "Quarterly numbers");
    EXPECT_EQ(Text("SendTo"), "Bob Jones <bob@y.example>, Carol <carol@y.example>");
    EXPECT_EQ(Text("Principal"), "Alice <alice@x.example>");
    EXPECT_EQ(Text("$NoteHasNativeMIME"), "1");
    EXPECT_TRUE(NSFItemIsPresent(note, "MIME_Version", 12));
    // mixed prolog, alternative prolog, plain, html, alternative epilog, attachment, mixed epilog
    EXPECT_EQ(PartTypes(), (std::vector<int>{1, 1, 2, 2, 3, 2, 3}));

    if (!HavePython()) GTEST_SKIP() << "python3 is missing";
    const std::string original = Report(kMessage + std::string(kMessage).find('\n') + 1, "original.eml");
    EXPECT_EQ(original.find("DEFECT"), std::string::npos) << original;
    EXPECT_NE(original.find("text/plain|" + Hex("Hello \xC3\xA9\n  indented line\n-- \nsignature")), std::string::npos)
        << original;
    EXPECT_EQ(Report(Exported(), "exported.eml"), original);
}

TEST_F(ImportTest, LargeBodiesAreKeptInAttachments) {
    std::string big;
    for (int i = 0; i < 1500; ++i) big += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAx\n";
    const std::string message = "From x Mon Jan  1 00:00:00 2024\nSubject: big\n"
                                "Content-Type: multipart/mixed; boundary=b\n\n--b\n"
                                "Content-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\n" +
                                big + "--b--\n";
    ASSERT_EQ(Import(message), NOERROR);
    char name[256] = "$MIME_PART_1";
    EXPECT_EQ(FileAttachmentExistsFromInternal(note, name, 0, 0), 1);
    if (!HavePython()) GTEST_SKIP() << "python3 is missing";
    EXPECT_EQ(Report(Exported(), "big.eml"), Report(message.substr(message.find('\n') + 1), "big-original.eml"));
}

TEST_F(ImportTest, MessagesItCannotImport) {
    EXPECT_EQ(ImportMIMEFile(session.get(), 0, 0, env.path("in.mbox").c_str(), nullptr), ERR_NOT_FOUND);
    EXPECT_EQ(ImportMIMEFile(session.get(), db, note, nullptr, nullptr), ERR_NOT_FOUND);
    EXPECT_EQ(ImportMIMEFile(session.get(), db, note, env.path("missing.mbox").c_str(), nullptr), 275);

    struct Case {
        const char *content;
        const char *logged;
    } cases[] = {
        {"Subject: no separator\nContent-Type: multipart/mixed; boundary=b\n\n--b--\n", "DBG: Missing Content-Type line"},
        {"From x\nSubject: plain\n\nbody\n", "DBG: Missing Content-Type line"},
        {"From x\nSubject: plain\nContent-Type: text/plain\n\nbody\n",
         "DBG: Missing boundary in 'Content-Type: text/plain '"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content);
        LogCapture log;
        EXPECT_EQ(Import(c.content), ERR_NOT_FOUND);
        EXPECT_EQ(log.lines, std::vector<std::string>{c.logged});
        EXPECT_FALSE(NSFItemIsPresent(note, "Body", 4));
    }
    // Header items read before the failure stay.
    EXPECT_EQ(Text("Subject"), "plain");
}

TEST_F(ImportTest, LineReaders) {
    const std::string path = env.path("lines.txt");
    zvtest::WriteFile(path, "To: a,\n  b,\n\tc\nNext: x\n\n  body line\n" + std::string(70000, 'z') + "\n--b\nafter\n");
    FILE *file = std::fopen(path.c_str(), "r");
    ASSERT_NE(file, nullptr);
    int pending = 0;
    EXPECT_STREQ(GetMIMEString(session.get(), file, &pending), "To: a,\nb,\nc\n");
    EXPECT_EQ(pending, 1);
    EXPECT_STREQ(GetMIMEString(session.get(), file, &pending), "Next: x\n");
    EXPECT_STREQ(GetMIMEString(session.get(), file, &pending), "\n");  // a blank line takes no continuation

    std::vector<char> content(MIME_CONTENT_MAX + 1);
    int fit = 1;
    // Lines are taken as they stand; a line past the bound is left out.
    WORD n = GetMIMEContent(session.get(), file, &pending, content.data(), &fit);
    EXPECT_EQ(std::string(content.data(), n), "  body line\n");  // the long line is left out whole
    EXPECT_EQ(fit, 0);
    EXPECT_EQ(pending, 1);
    EXPECT_STREQ(GetMIMEString(session.get(), file, &pending), "--b\n");
    std::fclose(file);

    // A stream that cannot be set back keeps its pending line in the scratch text.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::string piped = "To: a,\n b\nNext: x\nbody\n--b\nafter\n";
    ASSERT_EQ(write(ends[1], piped.data(), piped.size()), static_cast<ssize_t>(piped.size()));
    close(ends[1]);
    file = fdopen(ends[0], "r");
    ASSERT_NE(file, nullptr);
    pending = 0;
    EXPECT_STREQ(GetMIMEString(session.get(), file, &pending), "To: a,\nb\n");
    EXPECT_STREQ(GetMIMEString(session.get(), file, &pending), "Next: x\n");
    n = GetMIMEContent(session.get(), file, &pending, content.data(), &fit);
    EXPECT_EQ(std::string(content.data(), n), "body\n");
    EXPECT_STREQ(GetMIMEString(session.get(), file, &pending), "--b\n");
    EXPECT_STREQ(GetMIMEString(session.get(), file, &pending), "after\n");
    EXPECT_EQ(GetMIMEString(session.get(), file, &pending), nullptr);
    std::fclose(file);
}

// Lines longer than any buffer are read whole: the tail of a long Subject is no header of
// its own (it could set the note's BlindCopyTo), and the tail of a long body line is no
// boundary (it could end the multipart and lose the parts after it); nor is a line that
// only begins as a closing delimiter. The note's headers and parts are those Python's
// email reads in the same file.
TEST_F(ImportTest, LongLinesAreReadWhole) {
    const std::string subject = std::string(4086, 's') + "Bcc: evil@x.example";
    const std::string longHeader = std::string(70000, 'h') + "To: evil@x.example";
    const std::string bodyLine = std::string(4095, 'y') + "--b--\n--b--x";
    const std::string message = "Subject: " + subject + "\nX-Long: " + longHeader +
                                "\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
                                "Content-Type: text/plain\n\n" + bodyLine + "\n--b\n"
                                "Content-Type: text/html\n\n<p>kept</p>\n--b--\n";
    ASSERT_EQ(Import("From x Mon Jan  1 00:00:00 2024\n" + message), NOERROR);
    std::vector<char> stored(8192);
    NSFItemGetText(note, "Subject", stored.data(), static_cast<WORD>(stored.size()));
    EXPECT_EQ(std::string(stored.data()), subject);
    EXPECT_FALSE(NSFItemIsPresent(note, "BlindCopyTo", 11));
    EXPECT_FALSE(NSFItemIsPresent(note, "SendTo", 6));
    EXPECT_EQ(PartTypes(), (std::vector<int>{1, 2, 2, 3}));

    if (!HavePython()) GTEST_SKIP() << "python3 is missing";
    const std::string original = Report(message, "long-original.eml");
    EXPECT_NE(original.find("text/plain|" + Hex(bodyLine) + "\n"), std::string::npos);
    EXPECT_NE(original.find("text/html|" + Hex("<p>kept</p>") + "\n"), std::string::npos);
    // The parts as written out again (the Subject, longer than the report's reader of the
    // note takes, is compared above).
    const auto parts = [](const std::string &report) { return report.substr(0, report.find("HEADER ")); };
    EXPECT_EQ(parts(Report(Exported(), "long.eml")), parts(original));
}

}  // namespace
