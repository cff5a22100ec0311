/*
 * Runs the helpers for opening databases and notes, creating design notes and computing formulas
 * against a database in a scratch environment. DbHelpers supplies the environment, the database
 * "helpers.nsf" and an initialised session; ComputedValue adds an unsaved note on which formulas
 * are evaluated. Most tests call a helper and then read the result back through the platform's own
 * calls, so a helper is not judged by its status alone. Handles that a helper returns belong to
 * the test, which closes them. Failure tests preset their outputs, so that clearing an output can
 * be told from leaving it alone.
 */
#include "toolkit/session/db_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/db_fixture.h"
#include "support/scratch_env.h"
#include "zvp/charset.h"
#include "zvp/database.h"
#include "zvp/design.h"
#include "zvp/formula.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/status.h"
#include "zvp/time.h"

namespace {

using zvtest::Fields;

class DbHelpers : public ::testing::Test {
protected:
    void SetUp() override { session.InitializeProduct(); }

    // Entries of a list are joined with ';'. The buffer starts zeroed, so it reads as empty if the
    // platform writes nothing to it.
    std::string Text(NOTEHANDLE note, const char *item) {
        char buf[512] = {0};
        NSFItemConvertToText(note, item, buf, sizeof buf, ';');
        return buf;
    }
    // The design note of that name, class and pattern, opened; 0 when there is none.
    NOTEHANDLE OpenDesign(const char *name, WORD cls, const char *pattern) {
        // A failed look-up returns 0 quietly, so callers assert on the handle when the note has to
        // exist. Once it is found, failing to open it is a test failure. The caller closes the
        // note.
        NOTEID id = 0;
        if (NIFFindDesignNoteExt(db.h(), name, cls, pattern, &id, 0)) return 0;
        NOTEHANDLE note = 0;
        EXPECT_EQ(NSFNoteOpen(db.h(), id, 0, &note), NOERROR);
        return note;
    }

    // The order of the members matters: db is built from env, and members are destroyed in
    // reverse, so the database goes before the environment it lives in.
    zvtest::ScratchEnv env;
    zvtest::FixtureDb db{env, "helpers.nsf"};
    ZADLsiSession session;
};

TEST_F(DbHelpers, OpenDBRefusesAMissingPathWithoutTouchingThePlatform) {
    // A failed platform open leaves its message here, so the marker staying in place shows that
    // none was reported.
    std::strcpy(session.message_buffer, "untouched");
    // Starts non-zero so the test can see that a refusal clears the handle.
    DBHANDLE h = 123;
    EXPECT_EQ(OpenDB(&session, "Server", "", &h), ZV_ERR_NOT_FOUND);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(OpenDB(&session, nullptr, nullptr, &h), ZV_ERR_NOT_FOUND);
    EXPECT_STREQ(session.message_buffer, "untouched");
}

TEST_F(DbHelpers, OpenDBOpensLocallyOrThroughTheServerPath) {
    // The cast gives the list one element type; a bare nullptr beside string literals would keep
    // it from being deduced.
    for (const char *server : {static_cast<const char *>(nullptr), "", " Remote", "Mail01"}) {
        DBHANDLE h = 0;
        EXPECT_EQ(OpenDB(&session, server, "helpers.nsf", &h), NOERROR) << (server ? server : "(null)");
        EXPECT_NE(h, 0u);
        NSFDbClose(h);
    }
}

TEST_F(DbHelpers, OpenDBLeavesThePlatformTextOfAFailure) {
    DBHANDLE h = 0;
    STATUS status = OpenDB(&session, "", "missing.nsf", &h);
    // Platform statuses are compared through ERR(), which reduces them to the error code, while
    // the helpers' own ZV_ERR codes are compared whole. The message text below is loaded from the
    // full status.
    EXPECT_EQ(ERR(status), ERR_NOEXIST);
    EXPECT_EQ(h, 0u);
    char expected[256];
    OSLoadString(0, status, expected, sizeof expected);
    EXPECT_STREQ(session.message_buffer, expected);
    // The same text is left in both session buffers.
    EXPECT_STREQ(session.scratch2, expected);
}

TEST_F(DbHelpers, OpenNoteInDBFindsDesignNotesByNameAndPattern) {
    db.Design(NOTE_CLASS_FORM, "Memo", "");
    // Two notes share the title "Memo", so only the flags tell them apart. The pattern "+U" must
    // select this one, and the id comparison proves it.
    NOTEID subform = db.Design(NOTE_CLASS_FORM, "Memo", "CUA3");
    NOTEHANDLE note = 0;
    ASSERT_EQ(OpenNoteInDB(&session, db.h(), 0, "Memo", "+U", nullptr, &note, 0, 0, nullptr), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    EXPECT_EQ(id, subform);
    NSFNoteClose(note);

    // A non-zero start shows that a failed open resets the note handle.
    note = 99;
    EXPECT_EQ(ERR(OpenNoteInDB(&session, db.h(), 0, "Absent", "-U-W", nullptr, &note, 0, 0, nullptr)), ERR_NOT_FOUND);
    EXPECT_EQ(note, 0u);
    // With a note id and no name the helper opens by id, and an id nobody has gives the same error
    // as an unknown name.
    EXPECT_EQ(ERR(OpenNoteInDB(&session, db.h(), 0x7FFC, nullptr, nullptr, nullptr, &note, 0, 0, nullptr)),
              ERR_NOT_FOUND);
    EXPECT_EQ(note, 0u);
}

TEST_F(DbHelpers, ACopyTakesTheFirstFreeNumberedName) {
    NOTEID source = db.Design(NOTE_CLASS_FORM, "Report", "");
    db.Design(NOTE_CLASS_FORM, "Report1", "");
    NOTEHANDLE note = 0;
    // The sixth argument names a copy. "Report" and "Report1" are taken, so the copy becomes
    // "Report2"; the number starts at 1 and goes up until a name is free.
    ASSERT_EQ(OpenNoteInDB(&session, db.h(), 0, "Report", "-U-W", "Report", &note, 0, 0, nullptr), NOERROR);
    EXPECT_EQ(Text(note, "$TITLE"), "Report2");
    EXPECT_EQ(Text(note, "$$ScriptName"), "Report2");
    // Starts at 1 so that the 0 below must come from the platform: the copy has no note id because
    // it has not been saved.
    NOTEID id = 1;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    EXPECT_EQ(id, 0u);
    ORIGINATORID copyOid{}, sourceOid{};
    NSFNoteGetInfo(note, _NOTE_OID, &copyOid);
    NSFDbGetNoteInfo(db.h(), source, &sourceOid, nullptr, nullptr);
    // The first 16 bytes identify the document, so the copy must have an identity of its own or it
    // would pass for its source.
    EXPECT_NE(std::memcmp(&copyOid, &sourceOid, 16), 0);
    NSFNoteClose(note);

    // A name nobody bears is used as it is.
    ASSERT_EQ(OpenNoteInDB(&session, db.h(), source, nullptr, "-U-W", "Summary", &note, 0, 0, nullptr), NOERROR);
    EXPECT_EQ(Text(note, "$TITLE"), "Summary");
    NSFNoteClose(note);
}

TEST_F(DbHelpers, OpenFlagsAndDecryption) {
    NOTEID id = db.Doc({{"Subject", "sealed"}, {"$Seal", "x"}});
    NOTEHANDLE note = 0;
    // The 1 after the open flags asks for decryption, which is why the note is no longer sealed
    // once open.
    ASSERT_EQ(OpenNoteInDB(&session, db.h(), id, nullptr, nullptr, nullptr, &note, OPEN_RAW_MIME_PART, 1, nullptr),
              NOERROR);
    // Preset to TRUE so that the check below passes only if the call changes it.
    BOOL sealed = TRUE;
    NSFNoteIsSignedOrSealed(note, nullptr, &sealed);
    EXPECT_FALSE(sealed);
    NSFNoteClose(note);

    // Opening the same note again without decryption finds it sealed, so the first open changed
    // the note in memory and not the stored one.
    ASSERT_EQ(OpenNoteInDB(&session, db.h(), id, nullptr, nullptr, nullptr, &note, 0, 0, nullptr), NOERROR);
    NSFNoteIsSignedOrSealed(note, nullptr, &sealed);
    EXPECT_TRUE(sealed);
    NSFNoteClose(note);
}

TEST_F(DbHelpers, OpenNoteAndByUNIDCloseEverythingOnFailure) {
    UNID unid{};
    NOTEID id = db.Doc({{"Subject", "one"}}, &unid);
    DBHANDLE h = 0;
    NOTEHANDLE note = 0;
    ASSERT_EQ(OpenNote(&session, "", "helpers.nsf", id, nullptr, nullptr, nullptr, &h, &note, 0, 0, nullptr), NOERROR);
    EXPECT_EQ(Text(note, "Subject"), "one");
    // CloseNote takes both handles from OpenNote and closes the note and its database together.
    EXPECT_EQ(CloseNote(h, note), NOERROR);

    ASSERT_EQ(OpenNoteByUNID(&session, "", "helpers.nsf", &unid, &h, &note, 0, 0, nullptr), NOERROR);
    EXPECT_EQ(Text(note, "Subject"), "one");
    CloseNote(h, note);

    UNID other = unid;
    // Flipping some bits gives an identifier that no note in this database has. The database
    // itself opens, so this reaches the path where the helper must close it again and clear both
    // handles.
    other.Note.Innards[0] ^= 0x5A5A;
    EXPECT_EQ(ERR(OpenNoteByUNID(&session, "", "helpers.nsf", &other, &h, &note, 0, 0, nullptr)), ERR_NOT_FOUND);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(note, 0u);
    // The same clean-up for a failed open by note id; the path is valid, so the failure comes
    // after the database was opened.
    EXPECT_EQ(ERR(OpenNote(&session, "", "helpers.nsf", 0x7FFC, nullptr, nullptr, nullptr, &h, &note, 0, 0, nullptr)),
              ERR_NOT_FOUND);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(note, 0u);
    EXPECT_EQ(OpenNote(&session, "", "", id, nullptr, nullptr, nullptr, &h, &note, 0, 0, nullptr), ZV_ERR_NOT_FOUND);
    EXPECT_EQ(h, 0u);
}

TEST_F(DbHelpers, DefaultFormName) {
    // The stale text shows that a failed look-up empties the name instead of leaving an old one to
    // be taken for the answer.
    char name[ZV_FORM_NAME_SIZE] = "stale";
    EXPECT_EQ(ERR(GetDefaultFormName(db.h(), name)), ERR_NOT_FOUND);
    EXPECT_STREQ(name, "");

    NOTEHANDLE form = 0;
    ASSERT_EQ(NSFNoteCreate(db.h(), &form), NOERROR);
    WORD cls = NOTE_CLASS_FORM;
    NSFNoteSetInfo(form, _NOTE_CLASS, &cls);
    // The title is a list of two entries, and the helper must return just the first, "Memo".
    NSFItemAppendTextList(form, "$TITLE", "Memo", 4, TRUE);
    NSFItemAppendTextList(form, "$TITLE", "Mail", 4, TRUE);
    // The note has to be saved before its id is read, because the id is given to it on saving and
    // the default-form entry below stores that id.
    ASSERT_EQ(NSFNoteUpdate(form, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(form, _NOTE_ID, &id);
    NSFNoteClose(form);
    ASSERT_EQ(ZVPDbSetSpecialNote(db.h(), SPECIAL_ID_DEFAULT_FORM, id), NOERROR);

    EXPECT_EQ(GetDefaultFormName(db.h(), name), NOERROR);
    EXPECT_STREQ(name, "Memo");
    // Put back to stale text, so the next check cannot pass on the name left by the call before
    // it.
    std::strcpy(name, "stale");
    EXPECT_EQ(GetDefaultFormNameByPath("Mail01", "helpers.nsf", name), NOERROR);
    EXPECT_STREQ(name, "Memo");

    EXPECT_EQ(GetDefaultFormName(0, name), ZV_ERR_MISSING_ARGUMENT);
    EXPECT_EQ(GetDefaultFormName(db.h(), nullptr), ZV_ERR_MISSING_ARGUMENT);
    // An empty path counts as a missing argument here, whereas OpenDB answers it with
    // ZV_ERR_NOT_FOUND. A path that names no file passes the argument check and returns the
    // platform's error.
    EXPECT_EQ(GetDefaultFormNameByPath(nullptr, "", name), ZV_ERR_MISSING_ARGUMENT);
    EXPECT_EQ(GetDefaultFormNameByPath(nullptr, "helpers.nsf", nullptr), ZV_ERR_MISSING_ARGUMENT);
    EXPECT_EQ(ERR(GetDefaultFormNameByPath(nullptr, "missing.nsf", name)), ERR_NOEXIST);
}

TEST_F(DbHelpers, FieldDatatype) {
    NOTEHANDLE note = 0;
    ASSERT_EQ(NSFNoteCreate(db.h(), &note), NOERROR);
    NSFItemSetText(note, "Subject", "x", 1);
    double n = 4;
    NSFItemSetNumber(note, "Size", &n);
    EXPECT_EQ(GetFieldDatatype(note, "Subject"), TYPE_TEXT);
    // Item names match whatever their case: "size" finds "Size".
    EXPECT_EQ(GetFieldDatatype(note, "size"), TYPE_NUMBER);
    // A type of 0 stands for "no such item" and for a null note handle alike, so callers cannot
    // tell the two apart.
    EXPECT_EQ(GetFieldDatatype(note, "Absent"), 0);
    EXPECT_EQ(GetFieldDatatype(0, "Subject"), 0);
    NSFNoteClose(note);
}

TEST_F(DbHelpers, FilepathFromReplica) {
    ASSERT_EQ(NSFDbCreate(env.path("archive/old.nsf").c_str()), NOERROR);
    DBHANDLE h = 0;
    ASSERT_EQ(NSFDbOpen("archive/old.nsf", &h), NOERROR);
    TIMEDATE replica{{0x89ABCDEF, 0x01234567}};
    ASSERT_EQ(ZVPDbSetReplicaID(h, &replica), NOERROR);
    // The database is closed before the search, so the helper has to find it without an open
    // handle from the test.
    NSFDbClose(h);

    char path[ZV_REPLICA_PATH_SIZE];
    EXPECT_EQ(FindFilepathFromReplica(&session, &replica, path), NOERROR);
    EXPECT_STREQ(path, "archive/old.nsf");

    TIMEDATE unknown{{0x0000BEEF, 0x00C0FFEE}};
    EXPECT_EQ(ERR(FindFilepathFromReplica(&session, &unknown, path)), ERR_NOT_FOUND);
    // When no replica is found the path is still written, as a name built from the id: "__", then
    // the second word and the first, each as eight hex digits. Callers must go by the status, not
    // by whether the path is filled.
    EXPECT_STREQ(path, "__00C0FFEE0000BEEF.nsf");
    EXPECT_EQ(FindFilepathFromReplica(&session, nullptr, path), ZV_ERR_MISSING_ARGUMENT);
    EXPECT_EQ(FindFilepathFromReplica(&session, &replica, nullptr), ZV_ERR_MISSING_ARGUMENT);
}

struct KindCase {
    const char *kind;
    const char *name;
    WORD cls;
    // Passed to CreateDesignNote and then used to look the note up again, so it must match the
    // flags the helper writes.
    const char *pattern;
    const char *flags;
    const char *designerVersion;
    bool info;
    const char *extra;  // "item=value" or nullptr
    const char *absent; // an item the kind must not write
};

TEST_F(DbHelpers, CreateDesignNoteWritesEachKind) {
    // The kinds are written in mixed case on purpose, because matching ignores it. For images and
    // files the title keeps the whole path, while the name item holds only the part after the last
    // slash or backslash: "img\\icon.png" gives "icon.png". The file rows also show the extension
    // deciding the flags and whether $MimeType is written; "data.bin" gets $FlagsExt instead.
    const KindCase cases[] = {
        {"Form", "Order", NOTE_CLASS_FORM, "-U-W", "", "5", true, nullptr, "$FlagsExt"},
        {"page", "Welcome", NOTE_CLASS_FORM, "(+-*W", "C34WQ", "5", true, nullptr, "$ImageNames"},
        {"SUBFORM", "Header", NOTE_CLASS_FORM, "+U", "CUA3", "5", true, nullptr, nullptr},
        {"Shared Field", "Total", NOTE_CLASS_FIELD, "*", "", "5", true, nullptr, nullptr},
        {"Image Resource", "img/logo.gif", NOTE_CLASS_FORM, "+i", "34CiQ", "5", false, "$ImageNames=logo.gif",
         "$Info"},
        {"Image Resource", "img\\icon.png", NOTE_CLASS_FORM, "+i", "34CiQ", "5", false, "$ImageNames=icon.png",
         nullptr},
        {"File Resource", "site.css", NOTE_CLASS_FORM, "(+g=-/*", "D34C=Q", "6", false, "$FileNames=site.css",
         "$MimeType"},
        {"File Resource", "web/index.html", NOTE_CLASS_FORM, "(+g=-/*", "345Cg>Q", "6", false,
         "$MimeType=text/html", "$Info"},
        {"File Resource", "notes.txt", NOTE_CLASS_FORM, "(+g=-/*", "345CgQ", "6", false, "$MimeType=text/plain",
         nullptr},
        {"File Resource", "data.bin", NOTE_CLASS_FORM, "(+g=-/*", "345CgQ", "6", false, "$FlagsExt=D", "$MimeType"},
    };
    for (const KindCase &c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.name);
        ASSERT_EQ(CreateDesignNote(&session, c.kind, "", "helpers.nsf", c.name, c.pattern, "$Body", 0), NOERROR);
        NOTEHANDLE note = OpenDesign(c.name, c.cls, c.pattern);
        // Stops here if the look-up failed, since the checks below would otherwise run on a null
        // note.
        ASSERT_NE(note, 0u);
        EXPECT_EQ(Text(note, "$TITLE"), c.name);
        EXPECT_EQ(Text(note, "$Flags"), c.flags);
        EXPECT_EQ(Text(note, "$DesignerVersion"), c.designerVersion);
        WORD cls = 0;
        NSFNoteGetInfo(note, _NOTE_CLASS, &cls);
        EXPECT_EQ(cls, c.cls);
        EXPECT_EQ(NSFItemIsPresent(note, "$Info", 5), c.info ? TRUE : FALSE);
        if (c.extra) {
            std::string extra = c.extra;
            // Splits at the first '=', so "$MimeType=text/html" gives the item "$MimeType" and the
            // value "text/html".
            size_t eq = extra.find('=');
            EXPECT_EQ(Text(note, extra.substr(0, eq).c_str()), extra.substr(eq + 1));
        }
        if (c.absent) {
            EXPECT_FALSE(NSFItemIsPresent(note, c.absent, static_cast<WORD>(std::strlen(c.absent))));
        }
        NSFNoteClose(note);
    }
}

TEST_F(DbHelpers, InfoItemIsOneCanonicalDocumentRecord) {
    ASSERT_EQ(CreateDesignNote(&session, "Form", nullptr, "helpers.nsf", "Order", "-U-W", "$Body", 0), NOERROR);
    NOTEHANDLE note = OpenDesign("Order", NOTE_CLASS_FORM, "-U-W");
    ASSERT_NE(note, 0u);
    WORD type = 0;
    BLOCKID value{};
    DWORD length = 0;
    ASSERT_EQ(NSFItemInfo(note, "$Info", 5, nullptr, &type, &value, &length), NOERROR);
    EXPECT_EQ(type, TYPE_COMPOSITE);
    // Two bytes of type word come before a record of 24 bytes. The length is asserted before the
    // value is read, so the comparison below stays inside it.
    ASSERT_EQ(length, 2u + 24u);
    const BYTE *bytes = static_cast<const BYTE *>(OSLockObject(value.pool)) + value.block + 2;
    // Entries not listed are zero, so the comparison also requires the rest of the 24 bytes to be
    // zero.
    const BYTE expected[24] = {0x86, 24, 1, 0, 128, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof expected), 0);
    // The value is unlocked before the note is closed, because the pointer refers to memory that
    // belongs to the note.
    OSUnlockObject(value.pool);
    NSFNoteClose(note);
}

TEST_F(DbHelpers, CreateDesignNoteKeepsOrOverwritesAnExistingElement) {
    ASSERT_EQ(CreateDesignNote(&session, "Page", "", "helpers.nsf", "Welcome", "(+-*W", "$Body", 0), NOERROR);
    NOTEHANDLE note = OpenDesign("Welcome", NOTE_CLASS_FORM, "(+-*W");
    ASSERT_NE(note, 0u);
    // Serves as a marker: a new note does not have this content, so its presence later tells a
    // kept element from a rewritten one.
    NSFItemSetText(note, "$Body", "content", 7);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NSFNoteClose(note);

    // With 0 as the last argument an existing element counts as success and is left untouched.
    EXPECT_EQ(CreateDesignNote(&session, "Page", "", "helpers.nsf", "Welcome", "(+-*W", "$Body", 0), NOERROR);
    note = OpenDesign("Welcome", NOTE_CLASS_FORM, "(+-*W");
    EXPECT_EQ(Text(note, "$Body"), "content");
    NSFNoteClose(note);

    // With 1 the element is written afresh: the marker is gone and the flags are those of a new
    // page.
    EXPECT_EQ(CreateDesignNote(&session, "Page", "", "helpers.nsf", "Welcome", "(+-*W", "$Body", 1), NOERROR);
    note = OpenDesign("Welcome", NOTE_CLASS_FORM, "(+-*W");
    EXPECT_FALSE(NSFItemIsPresent(note, "$Body", 5));
    EXPECT_EQ(Text(note, "$Flags"), "C34WQ");
    NSFNoteClose(note);

    // A shared field is found again by the shared-field look-up, so it is not made twice.
    ASSERT_EQ(CreateDesignNote(&session, "Shared Field", "", "helpers.nsf", "Total", "*", "$Body", 0), NOERROR);
    NOTEID first = 0;
    ASSERT_EQ(NIFFindDesignNoteExt(db.h(), "Total", NOTE_CLASS_FIELD, "*", &first, 0), NOERROR);
    // A second creation succeeds without replacing the field; the look-up must still give the
    // first note's id.
    EXPECT_EQ(CreateDesignNote(&session, "Shared Field", "", "helpers.nsf", "Total", "*", "$Body", 0), NOERROR);
    NOTEID again = 0;
    ASSERT_EQ(NIFFindDesignNoteExt(db.h(), "Total", NOTE_CLASS_FIELD, "*", &again, 0), NOERROR);
    EXPECT_EQ(again, first);
}

TEST_F(DbHelpers, CreateDesignNoteFailures) {
    // The database path is valid, so the error comes from the kind alone. The two calls below use
    // a known kind and fail on the path instead.
    EXPECT_EQ(CreateDesignNote(&session, "XPage", "", "helpers.nsf", "home.xsp", "*gK", "$FileData", 0),
              ZV_ERR_UNKNOWN_DESIGN_KIND);
    EXPECT_EQ(ERR(CreateDesignNote(&session, "Form", "", "missing.nsf", "Order", "-U-W", "$Body", 0)), ERR_NOEXIST);
    EXPECT_EQ(CreateDesignNote(&session, "Form", "", "", "Order", "-U-W", "$Body", 0), ZV_ERR_NOT_FOUND);
}

TEST_F(DbHelpers, DesignElementNoteChoosesPatternItemAndOverwrite) {
    const char *pattern = nullptr;
    const char *item = nullptr;
    // An array and not a literal, because the helper rewrites the name in place. The drive colon
    // becomes '_', backslashes become '/' and the space becomes '+', one character for one, so the
    // length does not change.
    char name[] = "C:\\site files\\main.css";
    ASSERT_EQ(CreateDesignElementNote(&session, "file resource", "", "helpers.nsf", name, "URLEncode=Yes", &pattern,
                                      &item),
              NOERROR);
    EXPECT_STREQ(name, "C_/site+files/main.css");
    // The helper reports the pattern and item it chose for the kind, and the pattern is what finds
    // the note again below.
    EXPECT_STREQ(pattern, "(+g=-/*");
    EXPECT_STREQ(item, "$FileData");
    NOTEHANDLE note = OpenDesign(name, NOTE_CLASS_FORM, pattern);
    ASSERT_NE(note, 0u);
    // Marks the element's content, so the later calls show whether it was kept or overwritten.
    NSFItemSetText(note, "$FileData", "old", 3);
    NSFNoteUpdate(note, 0);
    NSFNoteClose(note);

    // Properties with '=' but no Overwrite=Yes keep the element; a bare path overwrites it.
    char again[sizeof name];
    std::strcpy(again, name);
    // The name is already in its rewritten form and must come through unchanged to match the same
    // note. Null is accepted for both outputs when the caller does not need them.
    EXPECT_EQ(CreateDesignElementNote(&session, "File Resource", "", "helpers.nsf", again, "Other=1", nullptr,
                                      nullptr),
              NOERROR);
    note = OpenDesign(name, NOTE_CLASS_FORM, pattern);
    EXPECT_TRUE(NSFItemIsPresent(note, "$FileData", 9));
    NSFNoteClose(note);
    EXPECT_EQ(CreateDesignElementNote(&session, "File Resource", "", "helpers.nsf", again, "/tmp/main.css", nullptr,
                                      nullptr),
              NOERROR);
    note = OpenDesign(name, NOTE_CLASS_FORM, pattern);
    EXPECT_FALSE(NSFItemIsPresent(note, "$FileData", 9));
    NSFNoteClose(note);

    char plain[] = "Order";
    EXPECT_EQ(CreateDesignElementNote(&session, "XPage", "", "helpers.nsf", plain, "", &pattern, &item),
              ZV_ERR_UNKNOWN_DESIGN_KIND);
    // Both pointers still held values from the first call, so null here means that an unknown kind
    // resets them.
    EXPECT_EQ(pattern, nullptr);
    EXPECT_EQ(item, nullptr);
}

// Adds a note with one text item that the formulas can refer to by name. The note is never saved,
// so items set by a test last only as long as that test.
class ComputedValue : public DbHelpers {
protected:
    // The base set-up runs first because the session must be initialised before any helper uses
    // it.
    void SetUp() override {
        DbHelpers::SetUp();
        ASSERT_EQ(NSFNoteCreate(db.h(), &note), NOERROR);
        NSFItemSetText(note, "Subject", "Quarterly", 9);
    }
    // Runs before the fixture's members are destroyed, so the note is closed while its database is
    // still open.
    void TearDown() override { NSFNoteClose(note); }

    STATUS Compute(const std::string &formula, char *target, DWORD size, int append = 0, WORD *type = nullptr,
                   int iso = 0) {
        // The null after the length means that no running computation is supplied, and the last 0
        // marks the formula as source text that must be compiled first.
        return CopyComputedValueToBuffer(&session, note, formula.c_str(), static_cast<WORD>(formula.size()), nullptr,
                                         type, target, size, append, iso, 0);
    }

    NOTEHANDLE note = 0;
};

TEST_F(ComputedValue, WritesEachTypeAsText) {
    // A number list yields its first entry only, while a text list is written out whole, joined
    // with ';'. The type reported is that of the full value, so "1:2:3" gives a range type
    // although the text is just "1".
    struct Case {
        const char *formula;
        const char *text;
        WORD type;
    } cases[] = {
        {"1:2:3", "1", TYPE_NUMBER_RANGE},
        {"\"a\":\"b\":\"c\"", "a;b;c", TYPE_TEXT_LIST},
        {"Subject + \"!\"", "Quarterly!", TYPE_TEXT},
        {"2.5 * 3", "7.5", TYPE_NUMBER},
        {"@Yes", "1", TYPE_NUMBER},
    };
    for (const Case &c : cases) {
        char target[128] = "";
        WORD type = 0;
        EXPECT_EQ(Compute(c.formula, target, sizeof target, 0, &type), NOERROR) << c.formula;
        EXPECT_STREQ(target, c.text) << c.formula;
        EXPECT_EQ(type, c.type) << c.formula;
    }
}

TEST_F(ComputedValue, TimesUseTheIsoFormAskedFor) {
    TIMEDATE when{};
    // 19 is the length of the text: ten characters of date, a space and eight of time.
    ASSERT_EQ(ConvertTextToTIMEDATE(nullptr, nullptr, "2024-03-05 09:05:03", 19, &when), NOERROR);
    NSFItemSetTime(note, "Posted", &when);
    char target[128] = "";
    WORD type = 0;
    // The last argument picks the ISO form, here 2, the date with hyphens.
    EXPECT_EQ(Compute("Posted", target, sizeof target, 0, &type, 2), NOERROR);
    EXPECT_EQ(type, TYPE_TIME);
    EXPECT_STREQ(target, "2024-03-05");
    // A mode the ISO writer declines falls back to the platform's text.
    EXPECT_EQ(Compute("Posted", target, sizeof target, 0, &type, 9), NOERROR);
    EXPECT_STREQ(target, "2024-03-05 09:05:03");
    // Each entry of a time list is written in the chosen form, unlike a number list, which stops
    // after its first.
    EXPECT_EQ(Compute("Posted:Posted", target, sizeof target, 0, &type, 3), NOERROR);
    EXPECT_EQ(type, TYPE_TIME_RANGE);
    EXPECT_STREQ(target, "20240305;20240305");
}

TEST_F(ComputedValue, AppendsAfterTheExistingText) {
    char target[64] = "Subject: ";
    // Append mode starts at the terminator of the existing text, so the target must hold a
    // terminated string beforehand.
    EXPECT_EQ(Compute("Subject", target, sizeof target, 1), NOERROR);
    EXPECT_STREQ(target, "Subject: Quarterly");
    EXPECT_EQ(Compute("Subject", target, sizeof target, 0), NOERROR);
    EXPECT_STREQ(target, "Quarterly");
}

TEST_F(ComputedValue, AValueThatReachesTheTargetSizeDoesNotFit) {
    char target[16];
    // Leaves no terminator in the buffer, so the empty string found after the failure below was
    // put there by the helper.
    std::memset(target, 'x', sizeof target);
    // "Quarterly" is 9 characters: it needs a 10-byte target.
    EXPECT_EQ(Compute("Subject", target, 9), ZV_ERR_VALUE_TOO_LARGE);
    EXPECT_EQ(target[0], '\0');
    EXPECT_EQ(Compute("Subject", target, 10), NOERROR);
    EXPECT_STREQ(target, "Quarterly");

    std::strcpy(target, "abc");
    // Three characters already present plus nine new ones make 12, which reaches the size and is
    // refused; 13 leaves room for the terminator. In append mode a refusal keeps the existing
    // text, whereas without it the target is emptied.
    EXPECT_EQ(Compute("Subject", target, 12, 1), ZV_ERR_VALUE_TOO_LARGE);
    EXPECT_STREQ(target, "abc");
    EXPECT_EQ(Compute("Subject", target, 13, 1), NOERROR);
    EXPECT_STREQ(target, "abcQuarterly");

    // The check is on the stored value (list header and entry lengths included).
    char list[16];
    // The joined text "ab;cd;e" would need just eight bytes. The stored value takes 2 for the
    // header, 3 * 2 for the entry lengths and 5 for the text, 13 in all, so a size of 13 is
    // refused and 14 passes.
    EXPECT_EQ(Compute("\"ab\":\"cd\":\"e\"", list, 13), ZV_ERR_VALUE_TOO_LARGE);
    EXPECT_EQ(Compute("\"ab\":\"cd\":\"e\"", list, 14), NOERROR);
    EXPECT_STREQ(list, "ab;cd;e");
}

TEST_F(ComputedValue, CompiledFormulasAndRunningComputations) {
    std::string text = "Subject";
    FORMULAHANDLE formula = 0;
    WORD length = 0;
    ASSERT_EQ(NSFFormulaCompile(nullptr, 0, text.data(), static_cast<WORD>(text.size()), &formula, &length, nullptr,
                                nullptr, nullptr, nullptr, nullptr),
              NOERROR);
    // The compiled formula stays locked for as long as this pointer is used, which includes the
    // computation started from it below.
    const char *compiled = static_cast<const char *>(OSLockObject(formula));
    char target[64] = "";
    // The last argument, 1, says the bytes are already compiled, so they are used with the length
    // the compiler returned.
    EXPECT_EQ(CopyComputedValueToBuffer(&session, note, compiled, length, nullptr, nullptr, target, sizeof target, 0,
                                        0, 1),
              NOERROR);
    EXPECT_STREQ(target, "Quarterly");

    HCOMPUTE compute = nullptr;
    ASSERT_EQ(NSFComputeStart(0, compiled, &compute), NOERROR);
    std::strcpy(target, "");
    // With a computation supplied, the formula may be null and its length 0.
    EXPECT_EQ(CopyComputedValueToBuffer(&session, note, nullptr, 0, compute, nullptr, target, sizeof target, 0, 0, 0),
              NOERROR);
    EXPECT_STREQ(target, "Quarterly");
    // The caller's computation stays usable.
    std::strcpy(target, "");
    // Repeating the call with the same handle would fail if the helper had stopped a computation
    // that it did not start.
    EXPECT_EQ(CopyComputedValueToBuffer(&session, note, nullptr, 0, compute, nullptr, target, sizeof target, 0, 0, 0),
              NOERROR);
    EXPECT_STREQ(target, "Quarterly");
    // Undone in reverse order: the computation is stopped first, then the formula it was started
    // from is unlocked and freed.
    NSFComputeStop(compute);
    OSUnlockObject(formula);
    OSMemFree(formula);
}

TEST_F(ComputedValue, TextIsTranslatedIntoTheLoadedCharacterSet) {
    char lmbcs[16];
    // Items hold LMBCS, so the word is translated before it is stored. The 5 counts bytes: three
    // letters and two for the é in UTF-8.
    WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, "caf\xC3\xA9", 5, lmbcs, sizeof lmbcs);
    NSFItemSetText(note, "Word", lmbcs, n);
    // Loading a set into the session is what switches the output: the é then comes out as the
    // single byte E9.
    ASSERT_EQ(NLS_load_charset(NLS_CS_ISO88591, &session.priv->output_charset), NLS_SUCCESS);
    char target[32] = "";
    EXPECT_EQ(Compute("Word", target, sizeof target), NOERROR);
    EXPECT_STREQ(target, "caf\xE9");
    // List entries are translated as well, and the separator is still ';'.
    EXPECT_EQ(Compute("Word:\"x\"", target, sizeof target), NOERROR);
    EXPECT_STREQ(target, "caf\xE9;x");
    NLS_unload_charset(session.priv->output_charset);
    // Cleared after unloading so that the session does not keep a pointer to a set that is no
    // longer loaded.
    session.priv->output_charset = nullptr;
}

TEST_F(ComputedValue, Failures) {
    char target[32] = "keep";
    // A null note, a null target, a zero size, and neither a formula nor a computation all return
    // the same status, before anything is evaluated.
    EXPECT_EQ(CopyComputedValueToBuffer(&session, 0, "1", 1, nullptr, nullptr, target, sizeof target, 0, 0, 0),
              ZV_ERR_NOT_FOUND);
    EXPECT_EQ(CopyComputedValueToBuffer(&session, note, "1", 1, nullptr, nullptr, nullptr, 8, 0, 0, 0),
              ZV_ERR_NOT_FOUND);
    EXPECT_EQ(CopyComputedValueToBuffer(&session, note, "1", 1, nullptr, nullptr, target, 0, 0, 0, 0),
              ZV_ERR_NOT_FOUND);
    EXPECT_EQ(CopyComputedValueToBuffer(&session, note, nullptr, 0, nullptr, nullptr, target, sizeof target, 0, 0, 0),
              ZV_ERR_NOT_FOUND);
    // A formula that does not compile returns the platform's error and leaves the target's text in
    // place, unlike a value that is too large.
    EXPECT_EQ(ERR(Compute("1 +", target, sizeof target)), ERR_FORMULA_COMPILE);
    EXPECT_STREQ(target, "keep");
    // An evaluation error leaves the target alone and counts as success.
    EXPECT_EQ(Compute("-Subject", target, sizeof target), NOERROR);
    EXPECT_STREQ(target, "keep");
}

}  // namespace
