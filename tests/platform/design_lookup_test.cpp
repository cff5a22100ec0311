/*
 * Checks that a design note is found by title or alias, within its class, only when its flags
 * satisfy the lookup's pattern. Each test fills its own database through FixtureDb, keeps the note
 * ids it gets back and compares them with what the NIF lookups return. Lookups that take a pattern
 * go through Find, which turns "not found" into id 0, so an expected 0 means no match.
 */
#include <gtest/gtest.h>

#include "db_fixture.h"

using zvtest::FixtureDb;

namespace {

// A single '-' run: flags pass when they hold none of these characters, so an empty flag string
// passes and "CUA3" fails on its U.
constexpr const char *kStrictForm = "-FQMUGXWy#i:|@0nK;g~%z^";
constexpr const char *kViewsAndFolders = "-G40n^";
// The '+' run is empty and asks nothing; '-' bars 0, 4 and n, and '*' demands F, so "F" passes and
// "" fails.
constexpr const char *kFolders = "(+-04n*F";

NOTEID Find(DBHANDLE h, const char *name, WORD cls, const char *pattern) {
    NOTEID id = 0;
    STATUS st = NIFFindDesignNoteExt(h, name, cls, pattern, &id, 0);
    if (st) {
        // Any other error is reported but does not stop the test; the caller still gets 0.
        EXPECT_EQ(ERR(st), ERR_NOT_FOUND) << name << " / " << (pattern ? pattern : "(none)");
        return 0;
    }
    return id;
}

class DesignLookup : public ::testing::Test {
protected:
    zvtest::ScratchEnv env_;
};

}  // namespace

TEST_F(DesignLookup, FormsByNameAndAlias) {
    FixtureDb db(env_);
    db.Doc({{"Form", "Memo"}});
    NOTEID memo = db.Design(NOTE_CLASS_FORM, "Memo | Mail ", "");
    // Shares the name Mail with the alias above, so the pattern has to tell the two notes apart.
    NOTEID sub = db.Design(NOTE_CLASS_FORM, "Mail", "CUA3");
    NOTEID page = db.Design(NOTE_CLASS_FORM, "Welcome", "C34WQ");
    NOTEID css = db.Design(NOTE_CLASS_FORM, "style.css", "D34C=Q");
    NOTEID html = db.Design(NOTE_CLASS_FORM, "index.html", "345Cg>Q");

    EXPECT_EQ(Find(db.h(), "mail", NOTE_CLASS_FORM, kStrictForm), memo);
    EXPECT_EQ(Find(db.h(), "  MEMO", NOTE_CLASS_FORM, "-U-W"), memo);
    EXPECT_EQ(Find(db.h(), "Letter|mail", NOTE_CLASS_FORM, kStrictForm), memo);  // a name with aliases
    EXPECT_EQ(Find(db.h(), "Mail", NOTE_CLASS_FORM, "+U"), sub);
    EXPECT_EQ(Find(db.h(), "Memo", NOTE_CLASS_FORM, "+U"), 0u);
    // A page is not a form.
    EXPECT_EQ(Find(db.h(), "Welcome", NOTE_CLASS_FORM, kStrictForm), 0u);
    EXPECT_EQ(Find(db.h(), "Welcome", NOTE_CLASS_FORM, "-U-W"), 0u);
    EXPECT_EQ(Find(db.h(), "Welcome", NOTE_CLASS_FORM, "+W"), page);
    // A file resource only with a file-resource pattern.
    EXPECT_EQ(Find(db.h(), "style.css", NOTE_CLASS_FORM, kStrictForm), 0u);
    // D34C=Q has no g, so the '+' run fails; the next pattern also accepts =.
    EXPECT_EQ(Find(db.h(), "style.css", NOTE_CLASS_FORM, "+g-K[];`,"), 0u);
    EXPECT_EQ(Find(db.h(), "style.css", NOTE_CLASS_FORM, "(+g=-/*"), css);
    EXPECT_EQ(Find(db.h(), "style.css", NOTE_CLASS_FORM, "+="), css);
    EXPECT_EQ(Find(db.h(), "index.html", NOTE_CLASS_FORM, "+g-K[];`,"), html);
    // The class counts: a form is not a view.
    EXPECT_EQ(Find(db.h(), "Memo", NOTE_CLASS_VIEW, nullptr), 0u);
    EXPECT_EQ(Find(db.h(), "Nothing", NOTE_CLASS_FORM, nullptr), 0u);
    EXPECT_EQ(Find(db.h(), "", NOTE_CLASS_FORM, nullptr), 0u);
}

TEST_F(DesignLookup, ViewsFoldersAndPrivateViews) {
    FixtureDb db(env_);
    NOTEID all = db.View("($All)", "", "SELECT @All", {});
    NOTEID inbox = db.View("Inbox|($Inbox)", "F", "", {});
    NOTEID mine = db.View("Mine", "V", "SELECT @All", {});

    EXPECT_EQ(Find(db.h(), "($InBox)", NOTE_CLASS_VIEW, kFolders), inbox);
    EXPECT_EQ(Find(db.h(), "($InBox)", NOTE_CLASS_VIEW, kViewsAndFolders), inbox);
    EXPECT_EQ(Find(db.h(), "($All)", NOTE_CLASS_VIEW, kFolders), 0u);
    EXPECT_EQ(Find(db.h(), "($All)", NOTE_CLASS_VIEW, kViewsAndFolders), all);

    NOTEID id = 0;
    EXPECT_EQ(NIFFindDesignNote(db.h(), "Mine", NOTE_CLASS_VIEW, &id), ERR_NOT_FOUND);
    EXPECT_EQ(NIFFindPrivateDesignNote(db.h(), "Mine", NOTE_CLASS_VIEW, &id), NOERROR);
    EXPECT_EQ(id, mine);
    // The private lookup does not fall back to shared views.
    EXPECT_EQ(NIFFindPrivateDesignNote(db.h(), "($All)", NOTE_CLASS_VIEW, &id), ERR_NOT_FOUND);
}

TEST_F(DesignLookup, LowestIdWinsAndNewNotesAreFoundAtOnce) {
    FixtureDb db(env_);
    NOTEID first = db.Design(NOTE_CLASS_FIELD, "Shared", "");
    db.Design(NOTE_CLASS_FIELD, "Shared", "");
    NOTEID id = 0;
    ASSERT_EQ(NIFFindDesignNote(db.h(), "shared", NOTE_CLASS_FIELD, &id), NOERROR);
    EXPECT_EQ(id, first);
    EXPECT_EQ(Find(db.h(), "Shared", NOTE_CLASS_FIELD, "*"), first);

    // A text-list title: every entry and alias is a name.
    NOTEHANDLE n = 0;
    ASSERT_EQ(NSFNoteCreate(db.h(), &n), NOERROR);
    WORD cls = NOTE_CLASS_FORM;
    NSFNoteSetInfo(n, _NOTE_CLASS, &cls);
    NSFItemAppendTextList(n, "$TITLE", "Reply", 5, TRUE);
    NSFItemAppendTextList(n, "$TITLE", "Answer|R", 8, TRUE);
    // Empty flags let the note through kStrictForm.
    NSFItemSetText(n, "$Flags", "", 0);
    ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
    NOTEID reply = 0;
    // The id is assigned when the update stores the note, and must be read before the handle is
    // closed.
    NSFNoteGetInfo(n, _NOTE_ID, &reply);
    NSFNoteClose(n);
    // This database has already answered lookups, so names remembered from before the update would
    // miss the note.
    EXPECT_EQ(Find(db.h(), "answer", NOTE_CLASS_FORM, kStrictForm), reply);
    EXPECT_EQ(Find(db.h(), "r", NOTE_CLASS_FORM, kStrictForm), reply);
}
