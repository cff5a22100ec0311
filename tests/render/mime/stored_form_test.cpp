#include "render/mime/stored_form.h"

#include <string>
#include <vector>

#include "mime_fixture.h"

namespace {

class StoredFormTest : public MimeNoteTest {
protected:
    // A memo with a stored form: data items, field lists and design items.
    void SetUp() override {
        MimeNoteTest::SetUp();
        for (const char *name : {"Subject", "Body", "Priority", "$Priority_O", "Extra", "Sub1A", "$Sub1A_O", "Sub1B",
                                 "Sub1C", "Sub2A", "$Body", "$Body_StoredSubform1", "$Body_StoredSubform3", "$Body_StoredForm",
                                 "$StoredFormCRC", "$Info", "$Info_StoredForm", "$Info_StoredSubform1",
                                 "$Comment_StoredForm", "$Comment_StoredSubform1", "$HTMLCode_StoredForm",
                                 "$$ScriptName_StoredForm", "$Flags", "$TITLE", "$$FormScript", "$Script",
                                 "$$Script_O", "$$FormAction", "$ACTIONS", "$V5ACTIONS", "$$ScriptName"})
            SetText(name, "v");
        SetList("$Fields", {"Subject", "Body", "Priority"});
        SetList("$Fields_StoredForm", {"Extra"});
        SetList("$Fields_StoredSubform1", {"Sub1A", "Sub1B", "Sub1C"});
        SetList("$Fields_StoredSubform2", {"Sub2A"});
    }
    std::vector<std::string> Present(const std::vector<std::string> &names) {
        std::vector<std::string> out;
        for (const std::string &n : names)
            if (NSFItemIsPresent(note, n.c_str(), static_cast<WORD>(n.size()))) out.push_back(n);
        return out;
    }
};

TEST_F(StoredFormTest, RemoveFieldsKeepsTheMailItems) {
    EXPECT_EQ(UnstoreFormInternal(session.get(), note, "RemoveFields='Yes' Form='Memo'", 1), NOERROR);
    // A subform list ends after the first field without an "_O" item (Sub1B): Sub1C stays.
    EXPECT_EQ(Present({"Subject", "Body", "Priority", "$Priority_O", "Extra", "Sub1A", "$Sub1A_O", "Sub1B", "Sub1C",
                       "Sub2A", "$Body_StoredSubform3"}),
              (std::vector<std::string>{"Subject", "Body", "Sub1C", "$Body_StoredSubform3"}));
    // Every design item named goes; the second subform copy is not looked for past a gap.
    EXPECT_EQ(Present({"$Body", "$Body_StoredSubform1", "$Body_StoredForm", "$StoredFormCRC", "$Info",
                       "$Info_StoredForm", "$Info_StoredSubform1", "$Comment_StoredForm", "$Comment_StoredSubform1",
                       "$HTMLCode_StoredForm", "$$ScriptName_StoredForm", "$Flags", "$TITLE", "$Fields",
                       "$$FormScript", "$Script", "$$Script_O", "$$FormAction", "$ACTIONS", "$V5ACTIONS",
                       "$$ScriptName"}),
              std::vector<std::string>{});
    EXPECT_EQ(Text("Form"), "Memo");
}

TEST_F(StoredFormTest, WithoutRemoveFieldsOnlyDesignItemsGo) {
    SetText("Form", "Custom");
    // The last call deletes "$$ScriptName"; with none left it reports the item missing.
    EXPECT_EQ(UnstoreFormInternal(session.get(), note, "Form='Memo'", 0), NOERROR);
    EXPECT_EQ(Present({"Subject", "Body", "Priority", "$Priority_O", "Extra", "Sub1A", "Sub2A"}).size(), 7u);
    EXPECT_FALSE(NSFItemIsPresent(note, "$Info", 5));
    EXPECT_EQ(Text("Form"), "Custom");
    EXPECT_EQ(UnstoreFormInternal(session.get(), note, "", 0), ERR_ITEM_NOT_FOUND);
}

}  // namespace
