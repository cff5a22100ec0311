/*
 * Runs compiled formulas on notes stored in a scratch database, first one note at a time and then
 * through a search. EvalOn takes a text through compile, start, evaluate and stop, frees the
 * handles and returns the raw result block, which TextResult and NumberResult strip of its type
 * word. The search test hands the compiled formula to NSFSearch instead, and CollectMatch gathers
 * the matching note IDs for comparison with the expected list.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "db_fixture.h"
#include "zvp/formula.h"
#include "zvp/memory.h"
#include "zvp/search.h"
#include "zvp/testhooks.h"

using zvtest::FixtureDb;

namespace {

// Evaluates `text` on a note: the result block's bytes (type word first).
std::string EvalOn(NOTEHANDLE note, const std::string &text, STATUS *status = nullptr, BOOL *modified = nullptr) {
    FORMULAHANDLE hf = 0;
    WORD len = 0;
    EXPECT_EQ(NSFFormulaCompile(nullptr, 0, text.data(), static_cast<WORD>(text.size()), &hf, &len, nullptr, nullptr,
                                nullptr, nullptr, nullptr),
              NOERROR);
    HCOMPUTE hc = nullptr;
    EXPECT_EQ(NSFComputeStart(0, OSLockObject(hf), &hc), NOERROR);
    DHANDLE hr = 0;
    WORD rlen = 0;
    STATUS st = NSFComputeEvaluate(hc, note, &hr, &rlen, nullptr, nullptr, modified);
    // A caller that passes `status` expects a possible failure and checks it itself; otherwise a
    // failed evaluation fails the test. In both cases a failure returns an empty string.
    if (status) *status = st;
    else EXPECT_EQ(st, NOERROR) << text;
    std::string out;
    if (st == NOERROR) {
        // Copied with its length, since the block is binary and may hold zero bytes, and copied
        // before the handle is freed.
        out.assign(static_cast<const char *>(OSLockObject(hr)), rlen);
        OSMemFree(hr);
    }
    NSFComputeStop(hc);
    OSMemFree(hf);
    return out;
}

std::string TextResult(const std::string &bytes) {
    // Covers the empty string of a failed evaluation, which has no type word to read.
    if (bytes.size() < 2) return "?";
    WORD type;
    std::memcpy(&type, bytes.data(), 2);
    EXPECT_EQ(type, TYPE_TEXT);
    return bytes.substr(2);
}

double NumberResult(const std::string &bytes) {
    EXPECT_EQ(bytes.size(), 10u);
    double d = 0;
    // The expectation above does not stop the test, so the size (2 bytes of type and 8 of double)
    // is checked again before the copy.
    if (bytes.size() == 10) std::memcpy(&d, bytes.data() + 2, 8);
    return d;
}

STATUS CollectMatch(void *ctx, SEARCH_MATCH *m, ITEM_TABLE *) {
    // The context is the caller's vector; IDs are added in the order in which the search reports
    // them.
    if (m->SERetFlags & SE_FMATCH) static_cast<std::vector<NOTEID> *>(ctx)->push_back(m->ID.NoteID);
    return NOERROR;
}

}  // namespace

TEST(FormulaOnNote, FieldsTimesDatabaseAndUser) {
    zvtest::ScratchEnv env("ZVPUserName=CN=Test User/O=Acme\n");
    FixtureDb db(env, "mail/user.nsf");
    NOTEID id = db.Doc({{"Subject", "Hello"}, {"Form", "Memo"}});
    NOTEHANDLE n = 0;
    ASSERT_EQ(NSFNoteOpen(db.h(), id, 0, &n), NOERROR);
    double three = 3;
    NSFItemSetNumber(n, "Count", &three);
    NSFItemAppendTextList(n, "SendTo", "a@x", 3, TRUE);
    NSFItemAppendTextList(n, "SendTo", "b@y", 3, TRUE);

    EXPECT_EQ(TextResult(EvalOn(n, "Subject + \" \" + Form")), "Hello Memo");
    EXPECT_EQ(NumberResult(EvalOn(n, "Count * 2")), 6);
    EXPECT_EQ(NumberResult(EvalOn(n, "@Elements(SendTo)")), 2);
    // Equality with a list holds if one element matches, and case is ignored: "b@y" equals "B@Y".
    EXPECT_EQ(NumberResult(EvalOn(n, "SendTo = \"B@Y\"")), 1);
    // The path is the last element of the @DbName list, hence the -1.
    EXPECT_EQ(TextResult(EvalOn(n, "@Subset(@DbName; -1)")), "mail/user.nsf");
    EXPECT_EQ(TextResult(EvalOn(n, "@Name([CN]; @UserName)")), "Test User");
    // A field that the note lacks reads as empty text, not as an error.
    EXPECT_EQ(TextResult(EvalOn(n, "Nothing")), "");

    // @Created is the time part of the note's UNID.
    ORIGINATORID oid{};
    NSFNoteGetInfo(n, _NOTE_OID, &oid);
    std::string created = EvalOn(n, "@Created");
    ASSERT_EQ(created.size(), 10u);
    EXPECT_EQ(std::memcmp(created.data() + 2, &oid.Note, 8), 0);

    // FIELD writes the item on the note.
    BOOL modified = FALSE;
    EXPECT_EQ(TextResult(EvalOn(n, "FIELD Subject := \"Changed\"; Subject", nullptr, &modified)), "Changed");
    EXPECT_TRUE(modified);
    char buf[64];
    // Read back through the note's own call, so the change is seen on the note and not just in the
    // formula's view of it.
    NSFItemGetText(n, "Subject", buf, sizeof buf);
    EXPECT_STREQ(buf, "Changed");
    NSFNoteClose(n);

    // A closed note handle is refused, and the result outputs are cleared.
    STATUS st = 0;
    EvalOn(n, "Subject", &st);
    EXPECT_EQ(st, ERR_INVALID_HANDLE);
    FORMULAHANDLE hf = 0;
    ASSERT_EQ(NSFFormulaCompile(nullptr, 0, "1", 1, &hf, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), NOERROR);
    HCOMPUTE hc = nullptr;
    ASSERT_EQ(NSFComputeStart(0, OSLockObject(hf), &hc), NOERROR);
    // Nonzero start values, so that the zeros expected below must come from the refused call.
    DHANDLE hr = 4242;
    WORD rlen = 9;
    EXPECT_EQ(NSFComputeEvaluate(hc, n, &hr, &rlen, nullptr, nullptr, nullptr), ERR_INVALID_HANDLE);
    EXPECT_EQ(hr, 0u);
    EXPECT_EQ(rlen, 0);
    NSFComputeStop(hc);
    OSMemFree(hf);
}

TEST(FormulaOnNote, SearchWithSelectionVisitsExactlyTheMemos) {
    zvtest::ScratchEnv env;
    FixtureDb db(env);
    std::vector<NOTEID> memos;
    memos.push_back(db.Doc({{"Form", "Memo"}, {"Subject", "one"}}));
    db.Doc({{"Form", "Reply"}, {"Subject", "two"}});
    // Selected too, because = ignores case.
    memos.push_back(db.Doc({{"Form", "memo"}, {"Subject", "three"}}));
    db.Doc({{"Subject", "no form"}});
    NOTEID gone = db.Doc({{"Form", "Memo"}, {"Subject", "deleted"}});
    // The design note is named "Memo" but is kept out by the NOTE_CLASS_DOCUMENT mask of the
    // search.
    db.Design(NOTE_CLASS_FORM, "Memo", "");
    NOTEHANDLE n = 0;
    ASSERT_EQ(NSFNoteCreate(db.h(), &n), NOERROR);
    NSFItemSetText(n, "Form", "Memo", 4);
    double size = 5;
    // No other note has Form2; the last search in this test relies on that.
    NSFItemSetNumber(n, "Form2", &size);
    ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
    NOTEID last = 0;
    NSFNoteGetInfo(n, _NOTE_ID, &last);
    NSFNoteClose(n);
    memos.push_back(last);
    ASSERT_EQ(NSFNoteDelete(db.h(), gone, 0), NOERROR);

    // In the second text the SELECT decides the match, not the empty text that follows it.
    const char *texts[] = {"SELECT Form = \"Memo\"", "SELECT Form = 'Memo'; \"\""};
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        FORMULAHANDLE hf = 0;
        ASSERT_EQ(NSFFormulaCompile(nullptr, 0, text, static_cast<WORD>(strlen(text)), &hf, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr),
                  NOERROR);
        std::vector<NOTEID> seen;
        EXPECT_EQ(NSFSearch(db.h(), hf, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, CollectMatch, &seen, nullptr),
                  NOERROR);
        // Compares the order as well: the search must report the notes in the order in which they
        // were created.
        EXPECT_EQ(seen, memos);
        OSMemFree(hf);
    }

    // A formula that fails on some notes (a number compared with text) just does not select them.
    const char cmp[] = "SELECT Form2 > 3";
    FORMULAHANDLE hf = 0;
    ASSERT_EQ(NSFFormulaCompile(nullptr, 0, cmp, sizeof cmp - 1, &hf, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr),
              NOERROR);
    std::vector<NOTEID> seen;
    EXPECT_EQ(NSFSearch(db.h(), hf, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, CollectMatch, &seen, nullptr), NOERROR);
    // On the other notes Form2 is missing and reads as empty text, so comparing it with 3 fails;
    // the search still returns NOERROR. Only 5 > 3 selects a note.
    EXPECT_EQ(seen, (std::vector<NOTEID>{last}));
    OSMemFree(hf);
}
