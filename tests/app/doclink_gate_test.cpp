/*
 * Runs mails through the gate that decides whether their doclinks are rewritten, held back or left
 * alone, and tests the helpers it relies on. A test sets NOTES.INI lines or fields of the
 * settings, builds a mail with a link, passes it to the gate and then inspects the note itself,
 * because a return of 1 is given both for rewritten mails and for some left untouched. Writing the
 * ini replaces its earlier lines, while changes to the settings and the job last until the end of
 * the test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/hold_mail.h"
#include "rich_text_fixture.h"
#include "zvp/mail.h"
#include "zvp/object.h"
#include "zvp/testhooks.h"
#include "zvp/time.h"

namespace {

using zvtest::RecordBuilder;

class DoclinkGate : public zvtest::RichTextFixture {
protected:
    DoclinkGate() { Configure(""); }

    NOTEHANDLE LinkMail(DBHANDLE in = 0) {
        RecordBuilder b;
        b.Text("See");
        GroupedDocLink(b, zvtest::MakeNoteLink(1, 2, 3));
        // Without a database the fixture makes the note; with one, the note is created there and
        // its handle is added to the fixture's list.
        if (!in) return Mail(b);
        NOTEHANDLE n = 0;
        EXPECT_EQ(NSFNoteCreate(in, &n), 0);
        notes.push_back(n);
        // The two bytes skipped are the data type word at the head of the value, which
        // NSFItemAppend takes as an argument of its own.
        for (const auto &value : b.Items())
            NSFItemAppend(n, 0, "Body", 4, TYPE_COMPOSITE, value.data() + 2, static_cast<DWORD>(value.size() - 2));
        return n;
    }
    void Attach(NOTEHANDLE n, const std::string &name) {
        const std::string path = env.path("attachment.tmp");
        zvtest::WriteFile(path, "content");
        ASSERT_EQ(NSFNoteAttachFile(n, "$FILE", 5, path.c_str(), name.c_str(), 0), 0);
    }
    bool Rewritten(NOTEHANDLE n) { return Urls(n).find("notes:") != std::string::npos; }
    // The fixture's db is passed even for a note that lives in another database. The limit test
    // still gets different answers for such notes, so the limit goes by the note's own database.
    WORD Gate(NOTEHANDLE n, int fromAddIn = 1, int *result = nullptr) {
        return ProcessZuvoLinksLogic(db, n, "Router", result, fromAddIn, 0, &job);
    }
};

TEST_F(DoclinkGate, RewritesAndReportsSuccess) {
    NOTEHANDLE n = LinkMail();
    int result = 0;
    EXPECT_EQ(Gate(n, 1, &result), 1);
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(Rewritten(n));

    settings.doclink_type = 0;  // switched off by a configuration document
    NOTEHANDLE m = LinkMail();
    EXPECT_EQ(Gate(m), 1);
    EXPECT_FALSE(Rewritten(m));
}

TEST_F(DoclinkGate, LimitToDatabases) {
    DBHANDLE inMail = 0, nearby = 0, archive = 0, other = 0;
    for (auto [path, handle] : {std::pair{"mail/x.nsf", &inMail}, {"mailx.nsf", &nearby},
                                {"old/myarchive.nsf", &archive}, {"other.nsf", &other}}) {
        // Created by full path but opened by the path relative to the data directory, which is the
        // form the limit entries are compared with.
        ASSERT_EQ(NSFDbCreate(env.path(path).c_str()), 0);
        ASSERT_EQ(NSFDbOpen(path, handle), 0);
    }
    env.writeIni("ZUVOLimitToDB1=x.nsf\n");
    EXPECT_EQ(Gate(LinkMail(inMail)), 0);
    EXPECT_EQ(Gate(LinkMail(nearby)), 1);

    // An entry may match inside a name: "archive" lets old/myarchive.nsf through. Entries 1 and 2
    // both count, and other.nsf fits neither.
    env.writeIni("ZUVOLimitToDB1=mail\nZUVOLimitToDB2=archive\n");
    EXPECT_EQ(Gate(LinkMail(archive)), 1);
    EXPECT_EQ(Gate(LinkMail(other)), 0);
    env.writeIni("ZUVOLimitToDB2=archive\n");
    EXPECT_EQ(Gate(LinkMail(other)), 1);  // without entry 1 there is no limit
    for (DBHANDLE h : {inMail, nearby, archive, other}) NSFDbClose(h);
}

TEST_F(DoclinkGate, TheMailEventHoldsMailForTheAddIn) {
    const struct {
        WORD override;
        WORD stores;
        const char *ini;
        bool attachment;
        bool held;
    } cases[] = {
        {1, 0, "", false, true},  {2, 0, "", true, true},   {2, 0, "", false, false},
        {0, 1, "", false, true},  {0, 0, "ZUVOMode=1\n", false, true}, {0, 0, "", false, false},
    };
    // An override of 1 holds any of these mails, while 2 holds just the one with an attachment.
    // With no override, a message store count of 1 or ZUVOMode=1 is enough to hold. A held mail
    // gives 0 and carries the state HOLD.
    for (const auto &c : cases) {
        env.writeIni(c.ini);
        settings.journaling_override = c.override;
        settings.msgstore_count = c.stores;
        NOTEHANDLE n = LinkMail();
        if (c.attachment) Attach(n, "report.pdf");
        EXPECT_EQ(Gate(n, 0), c.held ? 0 : 1) << c.override << c.ini;
        EXPECT_EQ(Text(n, "RoutingState") == "HOLD", c.held);
        EXPECT_EQ(Gate(LinkMail(), 1), 1);  // the add-in itself never holds
    }
}

TEST_F(DoclinkGate, StopConditions) {
    env.writeIni("ZUVOSkipNoLinksItem=1\n");
    // The mail has a link but no list of links, so it passes with 1 and stays as it was.
    NOTEHANDLE noList = LinkMail();
    EXPECT_EQ(Gate(noList), 1);
    EXPECT_FALSE(Rewritten(noList));

    env.writeIni("");
    NOTEHANDLE mime = NewNote();
    const char part[24] = {};
    NSFItemAppend(mime, 0, "Body", 4, TYPE_MIME_PART, part, sizeof part);
    EXPECT_EQ(replace_links_in_note(&job, mime), 0);

    // With rendering off, a fresh stamp means the mail is being handled elsewhere.
    mime_rendering = 0;
    // Innards[0] counts hundredths of a second: 100 * 100 puts one stamp 100 seconds before the
    // fixed clock, and 600 * 100 puts the other ten minutes before it. The first still counts as
    // fresh, the second is stale.
    const TIMEDATE now = {{50000000, 0x00256000}};
    ZVPTestFixClock(&now);
    TIMEDATE recent = now, old = now;
    recent.Innards[0] -= 100 * 100;
    old.Innards[0] -= 600 * 100;
    NOTEHANDLE fresh = LinkMail();
    NSFItemSetTime(fresh, "ZuvoLinksStamp", &recent);
    EXPECT_EQ(Gate(fresh), 1);
    EXPECT_FALSE(Rewritten(fresh));
    NOTEHANDLE stale = LinkMail();
    NSFItemSetTime(stale, "ZuvoLinksStamp", &old);
    EXPECT_EQ(Gate(stale), 1);
    EXPECT_TRUE(Rewritten(stale));
    // A stale stamp is also removed, not merely ignored.
    EXPECT_FALSE(Present(stale, "ZuvoLinksStamp"));
    mime_rendering = 1;
    // The real clock must come back, or the fixed time would carry over into whatever runs next in
    // this process.
    ZVPTestFixClock(nullptr);

    env.writeIni("ZUVOPreventMultipleProcessing=1\n");
    NOTEHANDLE attached = LinkMail();
    // The upper-case name shows that the extension is matched without regard to case.
    Attach(attached, "OLD.NDL");
    EXPECT_EQ(Gate(attached), 1);
    EXPECT_FALSE(Rewritten(attached));

    // Notes bitmaps under ZUVOSkipNotesBitmaps: the mail is skipped and counted.
    settings.skip_notes_bitmaps = 1;
    RecordBuilder b;
    b.Bitmap(2, 2, 8, {0, 1, 1, 0}, {0, 0, 0, 255, 255, 255});
    EXPECT_EQ(Gate(Mail(b)), 0);
    // The total is 1 after all the stops above, so those did not add to the counter.
    EXPECT_EQ(job.skipped, 1u);
}

TEST_F(DoclinkGate, NdlFilesAreAttachedForEachLink) {
    settings.doclink_type = 2;
    RecordBuilder b;
    for (DWORD i = 1; i <= 3; ++i) GroupedDocLink(b, zvtest::MakeNoteLink(i, 2, 3), "Plan & \"budget\" <2024>");
    NOTEHANDLE n = Mail(b);
    EXPECT_EQ(Gate(n), 1);
    EXPECT_EQ(Texts(n), "[Link1]|[Link2]|[Link3]|");
    char name[256];
    BLOCKID item{};
    // Attachments are numbered from 0, so index 2 is the third link's file.
    ASSERT_TRUE(MailGetMessageAttachmentInfo(n, 2, &item, name, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ(name, "Link3.ndl");
    std::string content;
    ASSERT_EQ(NSFNoteExtractWithCallback(
                  n, item, nullptr, 0,
                  [](const BYTE *data, DWORD length, void *ctx) -> STATUS {
                      // The content may arrive in several pieces, hence append and not assign.
                      static_cast<std::string *>(ctx)->append(reinterpret_cast<const char *>(data), length);
                      return 0;
                  },
                  &content),
              0);
    EXPECT_EQ(content,
              "Auto-generated by ZuvoLinks!<NDL>\n<REPLICA 852570A0:00000003>\n"
              "<VIEW OF00010001:00000002-ON00020002:5A5A5A58>\n<NOTE OF00030003:00000003-ON00040004:A5A5A5A6>\n"
              "<REM>Plan &amp; &quot;budget&quot; &lt;2024&gt;</REM>\n</NDL>\n");
    // Once the files are attached, no text is left waiting in the job.
    EXPECT_EQ(job.ndl_count, 0);
    // The result is the highest link number already in use, not the next free one.
    EXPECT_EQ(FirstAppropriateLinkNo(n), 3);
}

// The link text of a NOTES.INI written in ISO-8859-1 names the link file and its reference
// in the platform's set, as the mail shows them: "\xD6" there is Ö, "\x99" here.
TEST_F(DoclinkGate, TheLinkTextOfNotesIniNamesTheFilesInItsOwnLetters) {
    // The literal is split because f is a hex digit: written in one piece, the escape would
    // swallow the letters after D6.
    Configure("ZUVODocLinkText=\xD6" "ffnen\n");
    settings.doclink_type = 2;
    NOTEHANDLE n = LinkMail();
    EXPECT_EQ(Gate(n), 1);
    EXPECT_EQ(Texts(n), "See|[\x99" "ffnen1]|");
    char name[256];
    BLOCKID item{};
    ASSERT_TRUE(MailGetMessageAttachmentInfo(n, 0, &item, name, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ(name, "\x99" "ffnen1.ndl");
}

TEST_F(DoclinkGate, NdlTextsOfEachKind) {
    const NOTELINK doc = zvtest::MakeNoteLink(1, 2, 3);
    NOTELINK database = doc;
    // A link with neither view nor note points to the database as a whole, so its text has no VIEW
    // or NOTE line.
    database.View = UNID{};
    database.Note = UNID{};
    std::strcpy(settings.hint_servers[0], "hub.example");
    WORD number = 0;
    ASSERT_EQ(append_ndl_file(&job, 0, 0, &number, "", "Sales", "", &database, ""), 0);
    EXPECT_EQ(number, 1);
    EXPECT_EQ(std::string(job.ndl_files[0].text, job.ndl_files[0].length),
              "Auto-generated by ZuvoLinks!<NDL>\n<REPLICA 852570A0:00000001>\n<HINT>hub.example</HINT>\n"
              "<REM>Sales</REM>\n</NDL>\n");
    NOTELINK view = doc;
    view.Note = UNID{};
    // The hint passed in, Mail1, goes before the configured hub.example, the view's name stands in
    // place of its ids, and the backslash in the title becomes a slash.
    append_ndl_file(&job, 0, 0, &number, "Mail1", "a\\b", "", &view, "($Inbox)");
    EXPECT_EQ(std::string(job.ndl_files[1].text, job.ndl_files[1].length),
              "Auto-generated by ZuvoLinks!<NDL>\n<REPLICA 852570A0:00000001>\n<VIEW ($Inbox)>\n"
              "<HINT>Mail1</HINT>\n<REM>a/b</REM>\n</NDL>\n");
    // Each & grows to five characters, so 511 of them become 2555, and the title must still be
    // written whole.
    append_ndl_file(&job, 0, 0, &number, "", std::string(511, '&').c_str(), "anchor", &doc, "");
    EXPECT_EQ(std::string(job.ndl_files[2].text, job.ndl_files[2].length),
              "Auto-generated by ZuvoLinks!<NDL>\n<HINT>hub.example</HINT>\n<REM>" +
                  [] {
                      std::string s;
                      for (int i = 0; i < 511; ++i) s += "&amp;";
                      return s;
                  }() +
                  "</REM>\n</NDL>\n");
    // These texts were queued without a mail to attach them to, so the test has to release them
    // itself.
    ZVReleaseNdlTexts(&job);
}

TEST_F(DoclinkGate, AttachmentNames) {
    NOTEHANDLE n = NewNote();
    for (const char *name : {"Link2.ndl", "Link12.NDL", "notes.txt", "Link99999.ndl", "x.ndl"}) Attach(n, name);
    // Link12.NDL counts despite its case. Link99999.ndl, whose number is too large for a WORD, and
    // x.ndl, which has none, do not.
    EXPECT_EQ(FirstAppropriateLinkNo(n), 12);

    const struct {
        const char *name;
        int found;
    } cases[] = {{"old.ndl", 1}, {"OLD.NDL", 1}, {"old.ndl.txt", 0}, {"ndl", 0}};
    env.writeIni("ZUVOPreventMultipleProcessing=1\n");
    for (const auto &c : cases) {
        NOTEHANDLE m = NewNote();
        Attach(m, c.name);
        EXPECT_EQ(check_for_existing_ndl_files(&job, m), c.found) << c.name;
    }
    env.writeIni("");
    // This note does have .ndl files, but without the setting they are not reported.
    EXPECT_EQ(check_for_existing_ndl_files(&job, n), 0);

    WORD count = 0;
    EXPECT_EQ(temp_store_attchment_name_to_note(0, n, "a.ndl", &count), 0);
    EXPECT_EQ(temp_store_attchment_name_to_note(0, n, "b.ndl", &count), 0);
    EXPECT_EQ(count, 2);
}

TEST_F(DoclinkGate, FormulasAndNames) {
    NOTEHANDLE n = NewNote();
    SetText(n, "Subject", "Budget");
    // An empty formula, a text result and a formula that does not compile all count as a match.
    // The list 0 : 1 does not, although it contains a 1, and text is compared without regard to
    // case.
    const struct {
        const char *formula;
        int match;
    } formulas[] = {{"", 1}, {"0", 0}, {"1", 1}, {"Subject = \"budget\"", 1}, {"Subject = \"other\"", 0},
                    {"0 : 1", 0}, {"\"text\"", 1}, {"(((", 1}};
    for (const auto &f : formulas) EXPECT_EQ(check_match_formula(&job, n, f.formula), f.match) << f.formula;

    char text[300];
    // The number is written in base 26 with a as 0 and the lowest digit first: 26 is 0 + 1 * 26,
    // giving "ab". Zero gives an empty string, and the largest DWORD needs seven letters.
    const struct {
        DWORD number;
        const char *text;
    } hashes[] = {{0, ""}, {1, "b"}, {25, "z"}, {26, "ab"}, {27, "bb"}, {0xFFFFFFFF, "vxlrmxn"}};
    for (const auto &h : hashes) {
        EXPECT_EQ(get_hashed_string(h.number, text), std::strlen(h.text));
        EXPECT_STREQ(text, h.text);
    }
    const WORD length = create_unique_temp_string("ZV", "part", 7, ".tmp", text);
    EXPECT_EQ(length, std::strlen(text));
    EXPECT_EQ(std::string(text).rfind("ZVpart7_", 0), 0u);
    EXPECT_EQ(std::string(text).substr(length - 4), ".tmp");
    // Prefix and suffix together pass 255 characters, so the name has to be shortened to stay
    // within that length.
    const std::string longPrefix(250, 'p');
    EXPECT_LE(create_unique_temp_string(longPrefix.c_str(), "", 1, ".suffix", text), 255);
}

TEST_F(DoclinkGate, DocLinkLimitCheck) {
    settings.doclink_limit = 3;
    // The limit itself is still allowed, and the first count above it is refused. A limit of 0
    // means no limit.
    EXPECT_EQ(check_doc_link_limit(&job, 3), 0);
    EXPECT_EQ(check_doc_link_limit(&job, 4), 1);
    settings.doclink_limit = 0;
    EXPECT_EQ(check_doc_link_limit(&job, 400), 0);
}

}  // namespace
