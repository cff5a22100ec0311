// Render forms: the form an export renders a document with, chosen by RenderWithForm or
// the form name and a suffix, cached per slot with its background colour.
#include <gtest/gtest.h>

#include <string>

#include "collection_fixture.h"
#include "support/record_builder.h"
#include "zvp/cdrecords.h"
#include "zvp/status.h"

namespace {

using zvtest::IdOf;

class RenderForms : public ::testing::Test {
protected:
    void SetUp() override {
        session.InitializeProduct();
        memo = Form("Memo");
        memoHtml = Form("Memo-HTML");
        webMemo = Form("WebMemo", true);
        db.Design(NOTE_CLASS_FORM, "Sub", "U");  // a subform, which is no form
        doc = db.Doc({{"Form", "Memo"}});
    }

    NOTEID Form(const char *name, bool colored = false) {
        const NOTEID id = db.Design(NOTE_CLASS_FORM, name, "");
        if (colored) zvtest::ColourForm(db.h(), id, 224, 241, 255);
        return id;
    }

    // Makes the forms database the collection's current slot, open.
    void Select(TavixCollection &c) {
        NOTEHANDLE note = 0;
        ASSERT_EQ(NSFNoteOpen(db.h(), doc, 0, &note), NOERROR);
        c.AddDocBackend(note);
        NSFNoteClose(note);
        const DBID id = IdOf(db.h());
        ASSERT_EQ(c.GetAvailableDatabase(&id, 1), 1);
        ASSERT_NE(c.DatabaseHandles[c.CurrentSlot], 0u);
    }

    static NOTEID NoteIdOf(NOTEHANDLE note) {
        NOTEID id = 0;
        if (note) NSFNoteGetInfo(note, _NOTE_ID, &id);
        return id;
    }

    zvtest::ScratchEnv env;
    zvtest::FixtureDb db{env, "forms.nsf"};
    ZADLsiSession session;
    NOTEID memo = 0, memoHtml = 0, webMemo = 0, doc = 0;
};

TEST_F(RenderForms, TheFormLookedForAndItsColour) {
    const std::string webMemoUnid = zvtest::UnidText(zvtest::UnidOf(db.h(), webMemo));
    struct Case {
        const char *renderWith, *form, *suffix;
        NOTEID want;  // 0: no form
        const char *color;
    } cases[] = {
        {"Web*", "Memo", "-HTML", webMemo, "#e0f1ff"},
        {nullptr, "Memo", "-HTML", memoHtml, "#ffffff"},
        {"", "Memo", "-EPUB", memo, "#ffffff"},  // no Memo-EPUB: the form itself
        {"WebMemo", "Anything", "", webMemo, "#e0f1ff"},
        {"*-HTML", "memo", "", memoHtml, "#ffffff"},
        {webMemoUnid.c_str(), "Memo", "", webMemo, "#e0f1ff"},
        {"0123456789ABCDEF0123456789ABCDEF", "Memo", "", 0, "#ffffff"},  // a UNID of nothing
        {nullptr, "Sub", "", 0, "#ffffff"},
        {nullptr, "Nowhere", "-HTML", 0, "#ffffff"},
        {nullptr, "", "-HTML", 0, "#ffffff"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.renderWith ? k.renderWith : "<none>") + " / " + k.form + k.suffix);
        TavixCollection c(&session);
        Select(c);
        std::string renderWith = k.renderWith ? k.renderWith : "";
        c.RenderWithForm = k.renderWith ? renderWith.data() : nullptr;
        char color[COLL_COLOR_SIZE] = "unset";
        const NOTEHANDLE form = c.RenderFormHandle(k.form, k.suffix, color);
        EXPECT_EQ(NoteIdOf(form), k.want);
        EXPECT_STREQ(color, k.color);
        // Asked again, the cache answers with the same note.
        EXPECT_EQ(c.RenderFormHandle(k.form, k.suffix, nullptr), form);
    }
}

TEST_F(RenderForms, AFailedLookUpIsRememberedUntilTheDatabasesClose) {
    TavixCollection c(&session);
    Select(c);
    EXPECT_EQ(c.RenderFormHandle("Report", "-HTML", nullptr), 0u);
    Form("Report-HTML");
    EXPECT_EQ(c.RenderFormHandle("REPORT", "-HTML", nullptr), 0u);  // no second look-up

    const NOTEHANDLE memoForm = c.RenderFormHandle("Memo", "", nullptr);
    ASSERT_NE(memoForm, 0u);
    c.CloseAllDatabases();
    EXPECT_EQ(c.FormCache[0], nullptr);
    EXPECT_NE(NSFNoteClose(memoForm), NOERROR);  // closed with the cache
    EXPECT_EQ(c.RenderFormHandle("Report", "-HTML", nullptr), 0u);  // no open database
    Select(c);
    EXPECT_NE(c.RenderFormHandle("Report", "-HTML", nullptr), 0u);
}

}  // namespace
