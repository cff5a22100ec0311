// Form fields: unique names, "$Fields" and placeholder items, the script module, the
// JavaScript events, framing, and failing writes.
#include <cstring>
#include <string>
#include <vector>

#include "generator_fixture.h"
#include "toolkit/records/field_setup.h"
#include "zvp/item.h"
#include "zvp/testhooks.h"

using namespace gentest;

namespace {

// Each test prepares a field in chunk, generates it through ctx and then checks two places: the
// records in the output and the items in the note. Prepare comes first, Scripts then puts the
// event texts in, and GenerateField uses both.
class FieldGenTest : public GeneratorTest {
protected:
    void Prepare(const char *name, const char *type = "Text", const char *properties = "") {
        // The buffers are shared by every field a test prepares, so bytes of a longer earlier
        // value must not remain.
        for (auto &b : buffers) std::fill(b.begin(), b.end(), 0);
        const DWORD state[2] = {0, 1};
        ASSERT_EQ(SetupFieldData(1, item, name, type, "Editable", nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                                 nullptr, 0, "About it", properties, state, &chunk),
                  0);
    }
    // There are six event slots. Missing ones become null and texts beyond the sixth are ignored.
    // Only the pointers are stored, so the texts must outlive the generation; the tests pass
    // literals.
    void Scripts(std::vector<const char *> texts) {
        for (size_t i = 0; i < 6; ++i) chunk.event_strings[i] = i < texts.size() ? const_cast<char *>(texts[i]) : nullptr;
    }
    // Name and description of a field record node.
    static std::string FieldName(const record_storage *n) {
        // Behind the 40 fixed bytes come parts of variable length. Those ahead of the name have
        // their lengths at 24, 26 and 30, and the name's own length is at 32.
        size_t at = 40 + Word(n, 24) + Word(n, 26) + Word(n, 30);
        return Tail(n, at, Word(n, 32));
    }
    static std::string Description(const record_storage *n) {
        // The description follows the name directly, so a longer name moves it; the name's length
        // has to be part of the sum.
        size_t at = 40 + Word(n, 24) + Word(n, 26) + Word(n, 30) + Word(n, 32);
        return Tail(n, at, Word(n, 34));
    }
    std::string ItemText(const char *name) {
        std::vector<char> buffer(65536);
        // The limit is passed as a WORD, so 65,535 is the largest it can be. A missing item gives
        // an empty string.
        const WORD n = NSFItemGetText(note, name, buffer.data(), static_cast<WORD>(buffer.size() - 1));
        return std::string(buffer.data(), n);
    }
    std::vector<std::string> FieldsList() {
        std::vector<std::string> out;
        const WORD n = NSFItemGetTextListEntries(note, "$Fields");
        for (WORD i = 0; i < n; ++i) {
            char entry[256];
            const WORD length = NSFItemGetTextListEntry(note, "$Fields", i, entry, sizeof entry);
            out.emplace_back(entry, length);
        }
        return out;
    }
};

// A record copy of the import that fails at one call.
struct FailingImport {
    int calls = 0;
    // Calls are counted from 1, so 0 here means that no call fails.
    int failAt = 0;
};
// Global because the hook is a plain function and ignores the import context it is given.
FailingImport gImport;
STATUS FailingCopy(html_import_context *, const void *, WORD, DWORD) {
    // The count goes up before the comparison, so the failing call is counted too.
    return ++gImport.calls == gImport.failAt ? WRITER_STATUS_NO_MEMORY : NOERROR;
}

}  // namespace

TEST_F(FieldGenTest, FieldsOfOneNameGetNumberedNames) {
    for (int i = 0; i < 3; ++i) {
        Prepare("name");
        // A null name keeps the one from Prepare.
        ASSERT_EQ(GenerateField(nullptr, nullptr, 0, "Add", ctx.get()), 0);
    }
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) names.push_back(FieldName(Find(SIG_CD_FIELD, i)));
    EXPECT_EQ(names, (std::vector<std::string>{"name", "name1", "name2"}));
    EXPECT_EQ(Description(Find(SIG_CD_FIELD, 2)), "About it");  // moved behind the longer name
    EXPECT_EQ(FieldsList(), (std::vector<std::string>{"name", "name1", "name2"}));
    // Each field also leaves an item of its name in the note; this is what makes the next field of
    // that name look for a new one.
    for (const char *n : {"name", "name1", "name2"}) EXPECT_TRUE(NSFItemIsPresent(note, n, std::strlen(n))) << n;
    SaveAndReload();
}

TEST_F(FieldGenTest, ATakenNameEndingInADigitGoesOnWithAnUnderscore) {
    // An item of any origin takes the name, not just one left by a field.
    ASSERT_EQ(NSFItemSetText(note, "Line2", "x", 1), 0);
    Prepare("Line2");
    ASSERT_EQ(GenerateField(nullptr, nullptr, 0, nullptr, ctx.get()), 0);
    // Adding a bare number would give "Line21", which reads as another line number, so an
    // underscore separates it.
    EXPECT_EQ(FieldName(Find(SIG_CD_FIELD)), "Line2_1");
    // Raw keeps the taken name and adds nothing; Modify does not look at items at all.
    Prepare("Line2");
    ASSERT_EQ(GenerateField(nullptr, nullptr, 0, "Raw", ctx.get()), 0);
    EXPECT_EQ(FieldName(Find(SIG_CD_FIELD, 1)), "Line2");
    Prepare("Other");
    // The name passed in wins over the prepared "Other".
    ASSERT_EQ(GenerateField("Fresh", nullptr, 0, "Modify", ctx.get()), 0);
    EXPECT_EQ(FieldName(Find(SIG_CD_FIELD, 2)), "Fresh");
    EXPECT_FALSE(NSFItemIsPresent(note, "Fresh", 5));
    // Only the first call, with a null mode, added to the list. Raw and Modify left it alone.
    EXPECT_EQ(FieldsList(), (std::vector<std::string>{"Line2_1"}));
}

TEST_F(FieldGenTest, AnExitingScriptStillDeclaresEntering) {
    Prepare("Amount");
    // Each text is language, event and code, split by colons. The language is matched without
    // regard to case.
    Scripts({"LS:Exiting:Print \"bye\"", "javascript:OnClick:alert(1)", "JavaScript:OnNothing:x()"});
    ASSERT_EQ(GenerateField(nullptr, nullptr, 0, "Add", ctx.get()), 0);
    // The script module is stored in an item named "$$" plus the field's name.
    const std::string module = ItemText("$$Amount");
    EXPECT_NE(module.find("'++LS Development Environment:2:5:(Forward):0:1\n"
                          "Declare Sub Entering(Source As Field)\n"),
              std::string::npos)
        << module;
    // Entering is declared but has no code, so nothing may be bound to it.
    EXPECT_EQ(module.find("On Event Entering"), std::string::npos);
    EXPECT_NE(module.find("  Set Source = Bind(Objectname_)\n  On Event Exiting From Source Call Exiting\nEnd Sub"),
              std::string::npos);
    const std::string tail = "\n\n'++LS Development Environment:2:2:Exiting:1:12\n"
                             "Sub Exiting(Source As Field)\nPrint \"bye\"\nEnd Sub";
    // Keeps the subtraction below from wrapping when the module is too short.
    ASSERT_GE(module.size(), tail.size());
    EXPECT_EQ(module.substr(module.size() - tail.size()), tail);

    // One JavaScript event; the unknown one is left out.
    EXPECT_EQ(Constructs(), (std::vector<WORD>{SIG_CD_EXT2FIELD, SIG_CD_EXTFIELD, SIG_CD_FIELD, SIG_CD_EVENT,
                                                SIG_CD_BLOBPART}));
    const record_storage *event = Find(SIG_CD_EVENT);
    EXPECT_EQ(Word(event, 8), 1);
    EXPECT_EQ(Word(event, 10), 4);
    // "alert(1)" has 8 characters; with its null that makes 9.
    EXPECT_EQ(Dword(event, 12), 9u);
    const record_storage *blob = Find(SIG_CD_BLOBPART);
    EXPECT_EQ(Word(blob, 4), SIG_CD_EVENT);
    // The blob holds an even number of bytes, so the 9 are padded to 10.
    EXPECT_EQ(Word(blob, 6), 10);
    EXPECT_EQ(Word(blob, 8), 16000);
    // The length is given explicitly, since the expected string would otherwise end at its first
    // null.
    EXPECT_EQ(Tail(blob, 18), std::string("alert(1)\0\0", 10));
    SaveAndReload();
}

TEST_F(FieldGenTest, AnEnteringScriptThatDeclaresItselfIsKeptAsItIs) {
    ASSERT_EQ(NSFItemSetText(note, "$Amount_O", "old", 3), 0);
    Prepare("Amount");
    Scripts({"LS:Entering:Sub Entering(Source As Field)\nBeep\nEnd Sub", "LS:Exiting:A",
             "ls:exiting:B"});
    ASSERT_EQ(GenerateField(nullptr, nullptr, 0, "Add", ctx.get()), 0);
    const std::string module = ItemText("$$Amount");
    EXPECT_NE(module.find("  On Event Entering From Source Call Entering\n  On Event Exiting From Source Call Exiting\n"),
              std::string::npos);
    // The code already has its own Sub and End Sub lines, so it gets no second pair around it.
    EXPECT_NE(module.find(":2:2:Entering:1:12\nSub Entering(Source As Field)\nBeep\nEnd Sub\n\n"), std::string::npos)
        << module;
    EXPECT_NE(module.find("Sub Exiting(Source As Field)\nB\nEnd Sub"), std::string::npos);  // the last one
    // Adding the field also removes the old item of this name that was in the note.
    EXPECT_FALSE(NSFItemIsPresent(note, "$Amount_O", 9));
}

TEST_F(FieldGenTest, AFramedControlWritesItsRecordsBetweenBeginAndEnd) {
    Prepare("Pick", "Combobox", "OSStyle=Native FieldHTMLClass=pick");
    ASSERT_EQ(GenerateField(nullptr, "Bold 12pt", 1, "Add", ctx.get()), 0);
    EXPECT_EQ(Constructs(),
              (std::vector<WORD>{Begin(SIG_CD_EMBEDDEDCTL), SIG_CD_EMBEDDEDCTL, SIG_CD_EXT2FIELD, SIG_CD_EXTFIELD,
                                 SIG_CD_FIELD, SIG_CD_IDNAME, End(SIG_CD_EMBEDDEDCTL), SIG_CD_TEXT}));
    // The FieldHTMLClass property is what ends up in the IDNAME record.
    EXPECT_EQ(Tail(Find(SIG_CD_IDNAME), 26, 4), "pick");
    // The style text "Bold 12pt" is turned into the font id at offset 20 of the field record.
    const FONTID font = Dword(Find(SIG_CD_FIELD), 20);
    EXPECT_EQ(FONT_ATTRIB(font), FONT_ATTRIB_BOLD);
    EXPECT_EQ(FONT_SIZE(font), 12);
    SaveAndReload();
}

TEST_F(FieldGenTest, AFailingWriteIsReturned) {
    Prepare("Amount");
    Scripts({"JavaScript:OnBlur:check()"});
    // A context that is not null sends records to the hook instead of the output list. The hook
    // never reads it, so any address will do.
    W().import = reinterpret_cast<html_import_context *>(&gImport);
    gHtmlImportHooks.copy_record = FailingCopy;
    for (int failAt : {1, 2, 3, 4}) {  // BEGIN, field, event, blob
        gImport = {0, failAt};
        // Modify writes no items, so the counted calls are record copies alone.
        EXPECT_EQ(GenerateField("Amount", nullptr, 1, "Modify", ctx.get()), WRITER_STATUS_NO_MEMORY) << failAt;
        EXPECT_EQ(gImport.calls, failAt);  // nothing after the failure
    }
    gImport = {0, 0};
    EXPECT_EQ(GenerateField("Amount", nullptr, 1, "Modify", ctx.get()), 0);
    W().import = nullptr;

    // A failing item write is returned as well.
    ZVPTestFailItemAppend(1, 0x0104);
    EXPECT_EQ(GenerateField(nullptr, nullptr, 0, "Add", ctx.get()), 0x0104);
    // Disarms the failure, so the same prepared field can be generated with success.
    ZVPTestFailItemAppend(0, 0);
    EXPECT_EQ(GenerateField(nullptr, nullptr, 0, "Add", ctx.get()), 0);
}

TEST_F(FieldGenTest, NoPreparedFieldIsRefused) {
    priv.field_record = nullptr;
    // The check comes before any output, so the list stays empty.
    EXPECT_EQ(GenerateField("x", nullptr, 1, "Add", ctx.get()), 1028);
    EXPECT_TRUE(Out().empty());
}
