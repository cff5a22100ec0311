// Exports at every envelope level, with and without quoted-printable: each mail format
// (eml, mbox, mht) writes a message Python's email package reads without a defect, the
// mail whole inside it (its text, its picture, its file) and nothing of it twice, one mbox
// message per document; a page
// (htm) and a calendar (ics) are what they are without an envelope, and a page is never
// written quoted-printable.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/journal.h"
#include "app_fixture.h"
#include "render/mime/mime_part_export.h"
#include "support/record_builder.h"
#include "toolkit/encode/attachment_backend.h"
#include "toolkit/session/session.h"
#include "zuvolinks_program.h"

namespace {

// Reads what an export wrote and prints one line about it. For mail: the messages, their
// defects, how many hold a text/html part with the document's words ("Body of"), how
// many pictures and attached files they carry, and how many are journal envelopes (a text/plain part, then
// the mail as message/rfc822). For pages: how many, the kinds of html5lib's parse errors,
// and the charset a reader takes from each. For a calendar: its events' summaries.
constexpr char kJudge[] = R"(import sys, os, email, email.policy, mailbox
kind, path = sys.argv[1], sys.argv[2]
def report(messages):
    defects = html = pictures = files = envelopes = 0
    for m in messages:
        for p in m.walk():
            defects += len(p.defects)
            if p.get_content_disposition() == 'attachment' and p.get_content_type() != 'message/rfc822': files += 1
            if p.get_content_type() == 'text/html' and 'Body of' in p.get_content(): html += 1
            if p.get_content_type() == 'image/gif': pictures += 1
        parts = m.get_payload() if m.is_multipart() else []
        if len(parts) >= 2 and parts[0].get_content_type() == 'text/plain' and \
           parts[1].get_content_type() == 'message/rfc822':
            envelopes += 1
    print('messages=%d defects=%d html=%d pictures=%d files=%d envelopes=%d' % (len(messages), defects, html,
                                                                                 pictures, files, envelopes))
def read(name):
    return email.message_from_binary_file(open(name, 'rb'), policy=email.policy.default)
if kind == 'mbox':
    box = mailbox.mbox(path, factory=lambda f: email.message_from_binary_file(f, policy=email.policy.default))
    report(list(box))
elif kind == 'files':
    report([read(os.path.join(path, n)) for n in sorted(os.listdir(path)) if n.endswith(('.eml', '.htm'))])
elif kind == 'pages':
    import html5lib
    pages = 0
    errors, charsets = set(), set()
    for n in sorted(os.listdir(path)):
        if not n.endswith('.htm'): continue
        parser = html5lib.HTMLParser()
        with open(os.path.join(path, n), 'rb') as f:
            parser.parse(f)
        pages += 1
        errors.update(e[1] for e in parser.errors)
        charsets.add(parser.documentEncoding)
    print('pages=%d errors=%s charsets=%s' % (pages, ','.join(sorted(errors)), ','.join(sorted(charsets))))
elif kind == 'calendar':
    from icalendar import Calendar
    cal = Calendar.from_ical(open(path, 'rb').read())
    print('events=' + '|'.join(str(c['SUMMARY']) for c in cal.walk() if c.name == 'VEVENT'))
)";

class ExportEnvelope : public zvtest::AppFixture {
protected:
    ExportEnvelope() {
        DBHANDLE mail = 0;
        EXPECT_EQ(NSFDbCreate(env.path("mail/jdoe.nsf").c_str()), NOERROR);
        EXPECT_EQ(NSFDbOpen("mail/jdoe.nsf", &mail), NOERROR);
        for (const char *subject : {"Memo 1", "Memo 2", "Planning"}) {
            NOTEHANDLE n = 0;
            EXPECT_EQ(NSFNoteCreate(mail, &n), NOERROR);
            zvtest::RecordBuilder body;
            body.PabDefinition(1).PabReference(1).Text(std::string("Body of ") + subject).Paragraph();
            body.Text("Chart").Image(zvtest::TinyGif(), 1, 1).Paragraph();
            SentMemo(n, subject, body);
            if (std::string(subject) == "Memo 1") {
                const std::string csv = "region,units\nNorth,410\n";
                EXPECT_EQ(CreateAttachmentBackendFromBuffer(mail, n, "report.csv", csv.data(),
                                                            static_cast<DWORD>(csv.size())),
                          NOERROR);
            }
            if (std::string(subject) == "Planning") {
                SetText(n, "Form", "Appointment");
                TIMEDATE start{}, end{};
                ZVPMakeTIMEDATE(2026, 7, 10, 12, 0, 0, 0, &start);
                ZVPMakeTIMEDATE(2026, 7, 10, 13, 0, 0, 0, &end);
                EXPECT_EQ(NSFItemSetTime(n, "StartDateTime", &start), NOERROR);
                EXPECT_EQ(NSFItemSetTime(n, "EndDateTime", &end), NOERROR);
            }
            EXPECT_EQ(NSFNoteUpdate(n, 0), NOERROR);
            NSFNoteClose(n);
        }
        NSFDbClose(mail);
        zvtest::WriteFile(env.path("judge.py"), kJudge);
    }

    // Exports the database in the format at the envelope level into a folder of its own;
    // the folder.
    std::string Export(const std::string &format, int level, bool qp) {
        env.writeIni(std::string("ZUVOIncludeCalendarMsgs=1\n") + (qp ? "ZUVOQuotedPrintable=1\n" : ""));
        const std::string out = env.path(format + std::to_string(level) + (qp ? "qp" : ""));
        std::filesystem::create_directories(out);
        EXPECT_EQ(zvtest::RunZuvolinks(env.ini(),
                                       {"-jrn:" + std::to_string(level), "-fmt:" + format, "-dir:" + out,
                                        "-scope:all", "-export", "mail/jdoe.nsf"},
                                       env.path("stderr.txt")),
                  0)
            << zvtest::ReadFile(env.path("log.txt"));
        return out;
    }

    // What the judge says about the output at the path.
    std::string Judge(const char *kind, const std::string &path) {
        const std::string command = "python3 '" + env.path("judge.py") + "' " + kind + " '" + path + "' 2>&1";
        std::string out;
        if (FILE *pipe = popen(command.c_str(), "r")) {
            char block[4096];
            for (size_t n; (n = std::fread(block, 1, sizeof block, pipe)) > 0;) out.append(block, n);
            pclose(pipe);
        }
        return out;
    }

    // The bytes of every file under the folder, by name.
    static std::map<std::string, std::string> Files(const std::string &folder) {
        std::map<std::string, std::string> files;
        for (const auto &e : std::filesystem::recursive_directory_iterator(folder))
            if (e.is_regular_file()) files[std::filesystem::relative(e.path(), folder)] = zvtest::ReadFile(e.path());
        return files;
    }
};

TEST_F(ExportEnvelope, EveryLevelWritesWholeMessagesAndPlainPagesAndCalendars) {
    if (std::system("python3 -c 'import html5lib, icalendar' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 with html5lib and icalendar missing";
    const std::map<std::string, std::string> pages = Files(Export("htm", 0, false));
    for (const bool qp : {false, true}) {
        for (int level = 0; level <= 3; ++level) {
            SCOPED_TRACE("level " + std::to_string(level) + (qp ? ", quoted-printable" : ""));
            const std::string envelopes = "envelopes=" + std::to_string(level ? 3 : 0);
            EXPECT_EQ(Judge("files", Export("eml", level, qp)),
                      "messages=3 defects=0 html=3 pictures=3 files=1 " + envelopes + "\n");
            EXPECT_EQ(Judge("files", Export("mht", level, qp)),
                      "messages=3 defects=0 html=3 pictures=3 files=1 " + envelopes + "\n");
            EXPECT_EQ(Judge("mbox", Export("mbox", level, qp) + "/jdoe.mbox"),
                      "messages=3 defects=0 html=3 pictures=3 files=1 " + envelopes + "\n");
            // The pages are those of level 0, byte for byte, and read as UTF-8 (a page has no
            // doctype).
            const std::string htm = Export("htm", level, qp);
            EXPECT_EQ(Judge("pages", htm), "pages=3 errors=expected-doctype-but-got-start-tag charsets=utf-8\n");
            EXPECT_TRUE(Files(htm) == pages);
            EXPECT_EQ(Judge("calendar", Export("ics", level, qp) + "/jdoe.ics"), "events=Planning\n");
        }
    }
}

// A ZUVOJournalingWithEnvelope outside 0 to 3 is a mistake in NOTES.INI, not a level: the
// run logs it and writes each mail without an envelope, as with the setting unset; the
// -jrn: switch still sets the level of its run.
TEST_F(ExportEnvelope, ASettingOutOfRangeExportsWithoutAnEnvelope) {
    if (std::system("python3 -c 'import email' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 missing";
    struct Case {
        const char *value;
        const char *jrn;  // nullptr: no switch
        const char *judged;
    };
    const Case cases[] = {
        {"4", nullptr, "messages=3 defects=0 html=3 pictures=3 files=1 envelopes=0\n"},
        {"65539", nullptr, "messages=3 defects=0 html=3 pictures=3 files=1 envelopes=0\n"},
        {"-1", nullptr, "messages=3 defects=0 html=3 pictures=3 files=1 envelopes=0\n"},
        {"7", "-jrn:2", "messages=3 defects=0 html=3 pictures=3 files=1 envelopes=3\n"},
    };
    int run = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.value) + (c.jrn ? std::string(" ") + c.jrn : ""));
        env.writeIni(std::string("ZUVOIncludeCalendarMsgs=1\nZUVOJournalingWithEnvelope=") + c.value + "\n");
        std::filesystem::remove(env.path("log.txt"));
        const std::string out = env.path("range" + std::to_string(++run));
        std::filesystem::create_directories(out);
        std::vector<std::string> args = {"-fmt:eml", "-dir:" + out, "-scope:all", "-export", "mail/jdoe.nsf"};
        if (c.jrn) args.insert(args.begin(), c.jrn);
        EXPECT_EQ(zvtest::RunZuvolinks(env.ini(), args, env.path("stderr.txt")), 0)
            << zvtest::ReadFile(env.path("log.txt"));
        EXPECT_EQ(Judge("files", out), c.judged);
        const std::string logged = std::string("ZUVOJournalingWithEnvelope=") + c.value +
                                   " is not an envelope level from 0 to 3; it reads as 0";
        EXPECT_NE(zvtest::ReadFile(env.path("log.txt")).find(logged), std::string::npos)
            << zvtest::ReadFile(env.path("log.txt"));
    }
}

// A journal record at every level: its message reads without a defect and holds the mail:
// attached as a message file at level 0, whole inside the envelope (its text, its picture,
// its file) at the levels above.
TEST_F(ExportEnvelope, AJournalRecordHoldsTheMailWholeAtEveryLevel) {
    if (std::system("python3 -c 'import email' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 missing";
    ZADLsiSession session;
    session.InitializeProduct();
    const DBHANDLE journal = NewDatabase("journal.nsf");
    for (int level = 0; level <= 3; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        Configure("ZUVOJournalingRecipient=journal@acme.example\n");
        settings.journaling_with_envelope = static_cast<WORD>(level);
        NOTEHANDLE mail = NewNote();
        zvtest::RecordBuilder body;
        body.PabDefinition(1).PabReference(1).Text("Body of the mail").Paragraph();
        body.Text("Chart").Image(zvtest::TinyGif(), 1, 1).Paragraph();
        SentMemo(mail, "Journaled", body);
        const std::string csv = "region,units\nNorth,410\n";
        ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, mail, "report.csv", csv.data(), static_cast<DWORD>(csv.size())),
                  NOERROR);
        ASSERT_EQ(CreateJournalRecord(&job, journal, mail), NOERROR);
        const std::vector<NOTEHANDLE> records = Documents(journal);
        ASSERT_FALSE(records.empty());
        const std::string folder = env.path("record" + std::to_string(level));
        std::filesystem::create_directories(folder);
        FILE *f = std::fopen((folder + "/record.eml").c_str(), "w");
        ASSERT_NE(f, nullptr);
        ExportMimePartsToFile(&session, records.back(), "Body", f, 0);
        std::fclose(f);
        // The mail is the record's attached message at level 0, inside its envelope above.
        const std::string judged = Judge("files", folder);
        EXPECT_EQ(judged.rfind("messages=1 defects=0 ", 0), 0u) << judged;
        if (level > 0) {
            EXPECT_NE(judged.find(" html=1 pictures=1 "), std::string::npos) << judged;
            EXPECT_NE(judged.find(" envelopes=1"), std::string::npos) << judged;
        }
        const std::string record = zvtest::ReadFile(folder + "/record.eml");
        EXPECT_NE(record.find(level ? "name=\"report.csv\"" : "filename=\"Journaled.eml\""), std::string::npos);
    }
}

}  // namespace
