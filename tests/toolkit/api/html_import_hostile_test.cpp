// Hostile HTML through every way into rich text: each input ends, with a status the import
// defines, in a bound only an endless loop would pass, and leaves the text around it; the
// options that let an import read or delete other notes are not slipped in through
// another option's value.
#include <chrono>

#include "html_import_fixture.h"
#include "platform/db_fixture.h"
#include "support/fuzz_rounds.h"
#include "zvp/environment.h"
#include "zvp/object.h"

namespace {

using namespace htmlentries;

constexpr auto kBound = std::chrono::seconds(30);

class HtmlImportHostile : public HtmlEntriesTest {};

TEST_F(HtmlImportHostile, EveryEntryEndsOnTheInputsThatCrashedOrLooped) {
    long round = 0;
    for (Entry entry : kEntries) {
        for (const std::string &html : HostileInputs()) {
            SCOPED_TRACE(std::string(Name(entry)) + ": " + html);
            zvtest::RoundGuard guard("HtmlImportHostile", round++, kBound);
            const STATUS status = Import(entry, html);
            EXPECT_TRUE(status == NOERROR || status == 257) << status;
            EXPECT_EQ(ParserBlockCount(), 0u);
        }
        // What stands around a processing instruction, and before a repaired shape, is kept.
        ASSERT_EQ(Import(entry, HostileInputs()[1]), NOERROR);
        std::string records = Decoded();
        EXPECT_LT(records.find("text=\"before\""), records.find("text=\"after\"")) << Name(entry) << "\n" << records;
        EXPECT_NE(records.find("text=\"after\""), std::string::npos) << Name(entry) << "\n" << records;
        ASSERT_EQ(Import(entry, "<p>before</p>" + HostileInputs()[3]), NOERROR);
        records = Decoded();
        EXPECT_NE(records.find("text=\"before\""), std::string::npos) << Name(entry) << "\n" << records;
    }
}

// An image of the item's image view, imported with other notes allowed: the option that
// deletes them, written inside another option's value, deletes nothing.
TEST_F(HtmlImportHostile, AnOptionInsideAnotherOptionsValueDeletesNothing) {
    OSSetEnvironmentVariable("ZVPUserName", "CN=Bob/O=Acme");
    zvtest::FixtureDb own(db);
    own.View("$AKIV", "", "SELECT @All", {{"Key", "", 1}});
    NOTEHANDLE picture = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &picture), NOERROR);
    const std::string gif = std::string("GIF89a\x04\x00\x03\x00\x00\x00\x00", 13) + std::string(27, ';');
    zvtest::WriteFile(env.path("logo.gif"), gif);
    ASSERT_EQ(NSFNoteAttachFile(picture, "$FILE", 5, env.path("logo.gif").c_str(), "logo.gif", 0), NOERROR);
    NSFItemSetText(picture, "Key", "logo", 4);
    ASSERT_EQ(NSFNoteUpdate(picture, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(picture, _NOTE_ID, &id);
    NSFNoteClose(picture);

    const std::string html = "<p><img src=\"/mail.nsf/$AKIV/logo/$File/logo.gif\" alt=\"\"></p>";
    ASSERT_EQ(Import(Entry::kInline, html, "ResolveOtherNotes=Yes BlankAltString='x DeleteImageNotes=Yes y'"),
              NOERROR);
    EXPECT_NE(Decoded().find("IMAGEHEADER"), std::string::npos) << Decoded();  // the picture was read
    WORD cls = 0;
    ASSERT_EQ(NSFDbGetNoteInfo(db, id, nullptr, nullptr, &cls), NOERROR);
    EXPECT_FALSE(cls & NOTE_CLASS_NOTIFYDELETION);
}

}  // namespace
