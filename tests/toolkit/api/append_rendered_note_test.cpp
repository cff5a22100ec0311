// A document rendered into its form's body through the chunk, end to end: a saved form
// "Memo" with static text, a text field and a rich-text field, a saved document of that
// form, and a target item on another note or on the document itself. The form is named,
// taken from the document's "Form" item, or the database's default form; the target is
// saved, reopened and read back.
#include <string>

#include "toolkit/chunk/engine_fixture.h"
#include "zvp/design.h"

using namespace enginetest;

namespace {

class AppendRenderedNote : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        MemoForm();
        // The fixture's note is the document.
        NSFItemSetText(note, "Form", "Memo", 4);
        NSFItemSetText(note, "Subject", "Quarterly figures", 17);
        zvtest::RecordBuilder b;
        b.PabDefinition(1).PabReference(1).Text("Body of the memo");
        Put(note, "Body", b);
        ASSERT_EQ(NSFNoteUpdate(note, UPDATE_FORCE), NOERROR);
    }
    void TearDown() override {
        delete target;
        if (targetNote && targetNote != note) NSFNoteClose(targetNote);
        EngineTest::TearDown();
    }
    // The form design note "Memo" (with an alias), saved; also the database's default form.
    void MemoForm() {
        NOTEHANDLE form = 0;
        ASSERT_EQ(NSFNoteCreate(db, &form), NOERROR);
        const WORD noteClass = NOTE_CLASS_FORM;
        NSFNoteSetInfo(form, _NOTE_CLASS, &noteClass);
        NSFItemSetText(form, DESIGN_TITLE_ITEM, "Memo|MemoAlias", 14);
        zvtest::RecordBuilder b;
        b.PabDefinition(1).PabReference(1).Text("Subject: ");
        b.Begin(SIG_CD_FIELD).Field("Subject").End(SIG_CD_FIELD).Paragraph();
        b.PabReference(1).Text("Static form text").Paragraph();
        b.Begin(SIG_CD_FIELD).Field("Body", TYPE_COMPOSITE).End(SIG_CD_FIELD).Paragraph();
        b.PabReference(1).Text("Regards");
        Put(form, "$Body", b);
        ASSERT_EQ(NSFNoteUpdate(form, UPDATE_FORCE), NOERROR);
        NOTEID id = 0;
        NSFNoteGetInfo(form, _NOTE_ID, &id);
        ASSERT_EQ(ZVPDbSetSpecialNote(db, SPECIAL_ID_DEFAULT_FORM, id), NOERROR);
        NSFNoteClose(form);
    }
    // A new rich-text item "Rendered" on another saved note, or on the document itself.
    void Target(bool onDocument) {
        if (onDocument) {
            targetNote = note;
        } else {
            ASSERT_EQ(NSFNoteCreate(db, &targetNote), NOERROR);
            NSFItemSetText(targetNote, "Form", "Other", 5);
            ASSERT_EQ(NSFNoteUpdate(targetNote, UPDATE_FORCE), NOERROR);
        }
        target = new TavixRTItem(session.get());
        ASSERT_EQ(target->ConnectBackend(targetNote, "Rendered", 1), NOERROR);
        ASSERT_TRUE(target->IsConnected);
        ASSERT_NE(target->default_chunk, nullptr);
    }
    // Saves the target's note, reopens it and decodes its "Rendered" item.
    std::string SavedRendering() {
        target->Commit();
        NOTEID id = 0;
        NSFNoteGetInfo(targetNote, _NOTE_ID, &id);
        EXPECT_EQ(NSFNoteUpdate(targetNote, UPDATE_FORCE), NOERROR);
        delete target;
        target = nullptr;
        NSFNoteClose(targetNote);
        if (targetNote == note) note = 0;
        targetNote = 0;
        NOTEHANDLE reopened = 0;
        EXPECT_EQ(NSFNoteOpen(db, id, 0, &reopened), NOERROR);
        const std::string body = Decoded("Rendered", reopened);
        if (!note) note = reopened;
        else targetNote = reopened;
        return body;
    }
    // The form's static text and each field's value from the document, in the form's
    // order, with no field left.
    static void ExpectRendered(const std::string &body) {
        size_t at = 0;
        for (const char *text : {"Subject: ", "Quarterly figures", "Static form text", "Body of the memo", "Regards"}) {
            const size_t found = body.find(text, at);
            EXPECT_NE(found, std::string::npos) << text << "\n" << body;
            if (found != std::string::npos) at = found;
        }
        EXPECT_EQ(body.find("FIELD"), std::string::npos) << body;
        EXPECT_EQ(body.find("ERROR"), std::string::npos) << body;
    }
    NOTEHANDLE targetNote = 0;
    TavixRTItem *target = nullptr;
};

TEST_F(AppendRenderedNote, TheNamedFormIsRenderedIntoAnotherNote) {
    Target(false);
    ASSERT_EQ(target->default_chunk->AppendRenderedNote(note, "Memo", nullptr), NOERROR);
    EXPECT_EQ(target->default_chunk->status, NOERROR);
    ExpectRendered(SavedRendering());
}

TEST_F(AppendRenderedNote, TheNamedFormIsRenderedIntoTheDocumentsOwnItem) {
    Target(true);
    ASSERT_EQ(target->default_chunk->AppendRenderedNote(note, "Memo", nullptr), NOERROR);
    ExpectRendered(SavedRendering());
    // The document's own items are untouched, and its fields were not written anew under
    // other names.
    EXPECT_NE(Decoded("Body").find("Body of the memo"), std::string::npos);
    char subject[64] = "";
    NSFItemGetText(note, "Subject", subject, sizeof subject);
    EXPECT_STREQ(subject, "Quarterly figures");
    for (const char *renamed : {"Subject1", "Body1"})
        EXPECT_FALSE(NSFItemIsPresent(note, renamed, static_cast<WORD>(std::strlen(renamed)))) << renamed;
}

// Rendered into the document's own "Body", the form's "Body" field cannot hold the item
// it is part of: it stays a placeholder, and the item keeps its content before the form.
TEST_F(AppendRenderedNote, TheItemRenderedIntoIsNotPouredIntoItself) {
    targetNote = note;
    target = new TavixRTItem(session.get());
    ASSERT_EQ(target->ConnectBackend(note, "Body", 0), NOERROR);
    ASSERT_EQ(target->default_chunk->AppendRenderedNote(note, "Memo", nullptr), NOERROR);
    target->Commit();
    const std::string body = Decoded("Body");
    const size_t own = body.find("Body of the memo"), subject = body.find("Quarterly figures");
    ASSERT_NE(own, std::string::npos) << body;
    EXPECT_LT(own, subject) << body;
    EXPECT_EQ(body.find("Body of the memo", own + 1), std::string::npos) << body;
    EXPECT_NE(body.find("FIELD"), std::string::npos) << body;
}

TEST_F(AppendRenderedNote, WithoutFormNameTheDocumentsFormIsTaken) {
    Target(false);
    ASSERT_EQ(target->default_chunk->AppendRenderedNote(note, nullptr, nullptr), NOERROR);
    ExpectRendered(SavedRendering());
}

TEST_F(AppendRenderedNote, WithoutFormItemTheDefaultFormIsTaken) {
    NSFItemDelete(note, "Form", 4);
    ASSERT_EQ(NSFNoteUpdate(note, UPDATE_FORCE), NOERROR);
    Target(false);
    ASSERT_EQ(target->default_chunk->AppendRenderedNote(note, "", nullptr), NOERROR);
    ExpectRendered(SavedRendering());
}

}  // namespace
