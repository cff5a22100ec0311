// Item properties by name: the number settings, the shared-or-owned style texts, the text
// rules and the property-string mode, and the note's form name.
#include <string>

#include "toolkit/chunk/engine_fixture.h"
#include "zvp/design.h"

using namespace enginetest;

namespace {

// Each test starts with an item bound to a one-paragraph body, so the first reads in a test see
// the item's default settings.
class ItemProperties : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        BindParagraph("body");
    }
    std::string Formula(const char *name) {
        char buffer[256];
        item->GetFormulaItem(name, buffer, sizeof buffer);
        return buffer;
    }
};

TEST_F(ItemProperties, NumberSettings) {
    EXPECT_EQ(item->GetPropertyNumber("DefaultTableWidth"), 6);
    EXPECT_EQ(item->GetPropertyNumber("suppressmessages"), 1);
    // The width is set in inches but stored in units of 1/1440 inch: 4 becomes 4 * 1440 = 5760,
    // and reading it by name divides back to 4.
    EXPECT_EQ(item->SetPropertyNumber("DefaultTableWidth", 4), 0);
    EXPECT_EQ(item->DefaultTableWidth, 5760);
    EXPECT_EQ(item->GetPropertyNumber("DefaultTableWidth"), 4);

    // The stored flag is 1 when the number, cut to a whole number and then to 16 bits, is not
    // zero: 0.5 becomes 0, 65536 loses its only set bit, and -1 keeps bits set.
    const struct {
        double value;
        WORD stored;
    } flags[] = {{2, 1}, {0.5, 0}, {-1, 1}, {65536, 0}, {1, 1}};
    for (const auto &f : flags) {
        item->SetPropertyNumber("AutoSave", f.value);
        EXPECT_EQ(item->AutoSave, f.stored) << f.value;
    }
    item->SetPropertyNumber("ForceToWindow", 1);
    EXPECT_EQ(item->priv->ForceToWindow, 1);
    EXPECT_EQ(item->GetPropertyNumber("ForceToWindow"), 1);

    const NOTEHANDLE handle = item->Handle;
    // The setter returns 0 here just as it does for an accepted number, so only comparing the
    // field shows that the write was refused.
    EXPECT_EQ(item->SetPropertyNumber("Handle", 5), 0);  // read-only: nothing changes
    EXPECT_EQ(item->Handle, handle);
    EXPECT_EQ(item->GetPropertyNumber("Handle"), static_cast<double>(handle));
    EXPECT_EQ(item->GetPropertyNumber("HighlightFont"), 0);  // a text row
    EXPECT_EQ(item->GetPropertyNumber("Nothing"), 0);
}

TEST_F(ItemProperties, StyleTextsAreSharedDefaultsOrOwnedCopies) {
    EXPECT_EQ(item->SetPropertyText("HighlightFont", "GREEN", 0), 1);
    const char *owned = item->HighlightFont;
    EXPECT_STREQ(owned, "GREEN");
    EXPECT_NE(owned, ConstRedBold);
    // Texts are compared without regard to case, so the pointer stays the same and the spelling
    // stays "GREEN".
    EXPECT_EQ(item->SetPropertyText("HighlightFont", "green", 0), 1);
    EXPECT_EQ(item->HighlightFont, owned);  // the same text keeps the copy
    // This text matches a shared constant, so the field points at that constant again; the saved
    // pointer must not be read after this call.
    EXPECT_EQ(item->SetPropertyText("HighlightFont", "red +bold", 0), 1);
    EXPECT_EQ(item->HighlightFont, ConstRedBold);  // the owned copy is freed
    // A length of 4 takes only the first four characters; the calls passing 0 take the text up to
    // its NUL.
    EXPECT_EQ(item->SetPropertyText("ImportExportFile", "body.cdx", 4), 1);
    EXPECT_STREQ(item->ImportExportFile, "body");
    EXPECT_EQ(item->SetPropertyText("PopUpFont", "HIGHLIGHT", 0), 1);
    EXPECT_EQ(item->PopUpFont, ConstHighlight);

    // The buffer starts filled to show that a style text is not only refused with 0 but also
    // leaves an empty string.
    char buffer[16] = "stale";
    EXPECT_EQ(item->GetPropertyText("HighlightFont", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
}

TEST_F(ItemProperties, TextRulesAndRefusals) {
    // Only the whole word "web", in any case, gives 0; "Webx" would fail if just a prefix were
    // compared. The global follows the item each time, and the last row leaves it at 0.
    const struct {
        const char *value;
        DWORD preference;
    } preferences[] = {{"web", 0}, {"Webx", 1}, {"Notes", 1}, {"WEB", 0}};
    for (const auto &p : preferences) {
        EXPECT_EQ(item->SetPropertyText("ClientPreference", p.value, 0), 1);
        EXPECT_EQ(item->priv->ClientPreference, p.preference) << p.value;
        EXPECT_EQ(global_client_preference, p.preference);
    }
    // The text setter returns 1 for success, unlike the number setter, so 0 means refused for a
    // read-only, a number or an unknown name.
    EXPECT_EQ(item->SetPropertyText("NoteID", "1", 0), 0);
    EXPECT_EQ(item->SetPropertyText("AutoSave", "1", 0), 0);
    EXPECT_EQ(item->AutoSave, 0);
    EXPECT_EQ(item->SetPropertyText("Nothing", "1", 0), 0);

    EXPECT_EQ(item->SetPropertyText("WindowTitle", "Subject + \"!\"", 0), 1);
    EXPECT_EQ(Formula("$WindowTitle"), "Subject + \"!\"");
}

TEST_F(ItemProperties, PropertyStringAppliesEveryKey) {
    // A null value makes the first argument a string of key='value' pairs.
    EXPECT_EQ(item->SetPropertyText("HighlightFont='RED' WindowTitle='Subject' AutoSave='1'", nullptr, 0), 1);
    EXPECT_STREQ(item->HighlightFont, "RED");
    EXPECT_EQ(Formula("$WindowTitle"), "Subject");
    EXPECT_EQ(item->AutoSave, 0);  // number rows have no text rule
}

TEST_F(ItemProperties, FormNameFromTheNoteElseTheDatabaseDefault) {
    char name[64];
    // Neither 0 nor 1, so the later check proves that the flag was written.
    WORD isDefault = 7;
    EXPECT_EQ(item->GetFormName(nullptr, &isDefault), 20017);
    EXPECT_NE(item->GetFormName(name, &isDefault), NOERROR);  // no form anywhere
    EXPECT_EQ(isDefault, 0);

    NOTEHANDLE form = 0;
    ASSERT_EQ(NSFNoteCreate(db, &form), NOERROR);
    WORD cls = NOTE_CLASS_FORM;
    NSFNoteSetInfo(form, _NOTE_CLASS, &cls);
    NSFItemAppendTextList(form, "$TITLE", "Memo", 4, TRUE);
    ASSERT_EQ(NSFNoteUpdate(form, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(form, _NOTE_ID, &id);
    NSFNoteClose(form);
    ASSERT_EQ(ZVPDbSetSpecialNote(db, SPECIAL_ID_DEFAULT_FORM, id), NOERROR);
    EXPECT_EQ(item->GetFormName(name, &isDefault), NOERROR);
    EXPECT_STREQ(name, "Memo");
    EXPECT_EQ(isDefault, 1);

    // The note's own Form item now wins over the database default, which is still set.
    ASSERT_EQ(NSFItemSetText(note, "Form", "Reply", 5), NOERROR);
    EXPECT_EQ(item->GetFormName(name, &isDefault), NOERROR);
    EXPECT_STREQ(name, "Reply");
    EXPECT_EQ(isDefault, 0);

    TavixRTItem unbound(session.get());
    EXPECT_EQ(unbound.GetFormName(name, nullptr), 551);
}

}  // namespace
