// What a collection book cannot read: a document or an image resource the system failed to
// read is logged with its cause and fails the export (the book holds the rest); one
// missing or damaged, and a cover file the user's name does not find, are passed over with
// a line.
#include <gtest/gtest.h>

#include <string>

#include "epub_fixture.h"
#include "support/image_resources.h"
#include "zvp/design.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

namespace zvepubunread {

using zvtest::EpubTest;

NOTEID IdOf(DBHANDLE db, const UNID &unid) {
    NOTEID id = 0;
    NSFDbGetNoteInfoByUNID(db, &unid, &id, nullptr, nullptr, nullptr);
    return id;
}

TEST_F(EpubTest, WhatCannotBeReadIsLoggedAndFailsTheBookOnlyForTheSystem) {
    zvtest::AddImageResource(&session, db.h(), "logo.gif");
    NOTEID resource = 0;
    ASSERT_EQ(NIFFindDesignNote(db.h(), "logo.gif", NOTE_CLASS_FORM, &resource), NOERROR);
    Memo("first");
    const UNID second = Memo("second");
    RecordMemo("pictured", [](zvtest::RecordBuilder &b) {
        b.PabDefinition(1).PabReference(1).Text("logo: ").SharedImage("logo.gif").Paragraph();
    });
    const struct {
        const char *what;
        NOTEID note;
        STATUS open;
        STATUS outcome;
        const char *line;
    } cases[] = {
        {"document, storage", IdOf(db.h(), second), ERR_IO, ERR_IO, "Document "},
        {"document, store changed", IdOf(db.h(), second), ERR_INVALID_OBJECT, ERR_INVALID_OBJECT, "Document "},
        {"document, damaged", IdOf(db.h(), second), ERR_BAD_VALUE, NOERROR, "Document "},
        {"picture, storage", resource, ERR_SYSTEM + 24, ERR_SYSTEM + 24, "The image resource logo.gif"},
        {"picture, damaged", resource, ERR_BAD_VALUE, NOERROR, "The image resource logo.gif"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        ClearOutput();
        c.LastStatus = 0;
        LogCapture log;
        ZVPTestFailNoteOpen(k.note, k.open);
        const std::string book = Export();
        ZVPTestFailNoteOpen(0, 0);
        EXPECT_EQ(c.LastStatus, k.outcome);
        EXPECT_FALSE(log.with(std::string(k.line)).empty()) << ::testing::PrintToString(log.lines);
        EXPECT_FALSE(log.with("could not be read and is left out of the EPUB file").empty())
            << ::testing::PrintToString(log.lines);
        ASSERT_TRUE(fs::exists(book));
        EXPECT_EQ(HasEntry(book, PageOf(second)), k.note != IdOf(db.h(), second));
        EXPECT_EQ(Consistency(book), "");
    }
}

TEST_F(EpubTest, ACoverFileThatIsNotThereIsPassedOverWithALine) {
    Memo("first");
    LogCapture log;
    const std::string book = Export("CoverImg='" + env.path("no-such-cover.png") + "'");
    EXPECT_EQ(c.LastStatus, 0);
    EXPECT_FALSE(log.with("The cover " + env.path("no-such-cover.png") + " could not be read").empty())
        << ::testing::PrintToString(log.lines);
    EXPECT_FALSE(HasEntry(book, "EPUB/images/cover.png"));
    EXPECT_EQ(Consistency(book), "");
}

}  // namespace zvepubunread
