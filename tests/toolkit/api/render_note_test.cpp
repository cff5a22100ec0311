// Rendering a document through its form into one item: the assembled rendering (values,
// rich-text fields poured in, computed subforms dropped, the form's link tables), the
// platform's rendering and its failure, and a saved note rendered twice to the same bytes.
#include <cstdio>
#include <string>
#include <vector>

#include "toolkit/api/rendered_note.h"
#include "toolkit/chunk/engine_fixture.h"
#include "zvp/design.h"

using namespace enginetest;

namespace {

constexpr WORD kSubformHotspot = 14;

class RenderNote : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(NSFNoteCreate(db, &form), NOERROR);
        NSFItemSetText(note, "Form", "Memo", 4);
        NSFItemSetText(note, "Subject", "Hi there", 8);
    }
    void TearDown() override {
        delete rendered;
        if (form) NSFNoteClose(form);
        EngineTest::TearDown();
    }
    // The form: a text field, a computed subform, a rich-text field in its own paragraph.
    void MemoForm() {
        zvtest::RecordBuilder b;
        b.PabDefinition(1).PabReference(1).Text("Subject: ");
        b.Begin(SIG_CD_FIELD).Field("Subject").End(SIG_CD_FIELD).Paragraph();
        b.PabReference(1).HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, kSubformHotspot, 0, std::string_view("Formula: x\0", 11));
        b.HotspotEnd().Paragraph();
        b.Begin(SIG_CD_FIELD).Field("Body", 1).End(SIG_CD_FIELD).Paragraph();
        b.PabReference(1).Text("Regards");
        Put(form, "$Body", b);
    }
    void DocumentBody(const char *text) {
        zvtest::RecordBuilder b;
        b.PabDefinition(1).PabReference(1).Text(text);
        Put(note, "Body", b);
    }
    STATUS Render(const char *properties) {
        delete rendered;
        rendered = new TavixRTItem(session.get());
        rendered->CreateBackend(note, "$ZVBody", 1);
        return rendered->RenderNoteBackend(note, form, properties);
    }
    std::vector<WORD> HotspotTypes() {
        std::vector<WORD> types;
        for (const auto &[record, line] : DecodedRecords("$ZVBody"))
            if (record == "V4HOTSPOTBEGIN") types.push_back(static_cast<WORD>(std::stoi(DecodedField(line, "Type="))));
        return types;
    }
    // The values of the item's name as stored, one after the other.
    std::string Raw(const char *name) {
        std::string out;
        BLOCKID id{}, value{};
        DWORD length = 0;
        const WORD n = static_cast<WORD>(std::strlen(name));
        for (STATUS s = NSFItemInfo(note, name, n, &id, nullptr, &value, &length); s == NOERROR;
             s = NSFItemInfoNext(note, id, name, n, &id, nullptr, &value, &length)) {
            const char *p = static_cast<const char *>(OSLockObject(value.pool)) + value.block;
            out.append(p, length);
            OSUnlockObject(value.pool);
        }
        return out;
    }
    // What "nsftool show" prints for the note of the scratch database ("" without the tool).
    std::string NsfToolShow(NOTEID id) {
#ifdef ZV_NSFTOOL_PROGRAM
        const std::string command = "NOTES_INI='" + env.ini() + "' '" ZV_NSFTOOL_PROGRAM "' show engine.nsf " +
                                    std::to_string(id) + " 2>&1";
        std::string out;
        if (FILE *pipe = popen(command.c_str(), "r")) {
            char block[4096];
            for (size_t n; (n = std::fread(block, 1, sizeof block, pipe)) > 0;) out.append(block, n);
            pclose(pipe);
        }
        return out;
#else
        (void)id;
        return "";
#endif
    }
    NOTEHANDLE form = 0;
    TavixRTItem *rendered = nullptr;
};

TEST_F(RenderNote, TheFormIsAssembledWithTheDocumentsValues) {
    MemoForm();
    DocumentBody("Body text");
    const zvtest::Bytes links = zvtest::NoteLinkListValue({Link(1), Link(5)});
    NSFItemAppend(form, 0, "$FormLinks", 10, TYPE_NOTELINK_LIST, links.data() + 2, static_cast<DWORD>(links.size() - 2));

    ASSERT_EQ(Render(""), NOERROR);
    EXPECT_TRUE(rendered->IsConnected);
    EXPECT_EQ(rendered->evaluation_note, note);
    EXPECT_EQ(rendered->last_status, 0) << rendered->last_error;
    const std::string body = Decoded("$ZVBody");
    for (const char *text : {"Subject: ", "Hi there", "Body text", "Regards"})
        EXPECT_NE(body.find(text), std::string::npos) << text << "\n" << body;
    EXPECT_EQ(body.find("FIELD"), std::string::npos) << body;
    EXPECT_EQ(HotspotTypes(), std::vector<WORD>{}) << body;  // the computed subform is gone
    // The form's link tables, under their own name, when the document has none.
    BLOCKID id{}, value{};
    DWORD length = 0;
    ASSERT_EQ(NSFItemInfo(note, "$FormLinks", 10, &id, nullptr, &value, &length), NOERROR);
    EXPECT_EQ(length, links.size());
}

// A step of the assembled rendering that cannot write (an item append or copy failing at
// each call in turn: the form's body copied in, the document's field poured into it, the
// records written back) fails the rendering with its status; a rendering that reports
// none holds the form and the document's values whole.
TEST_F(RenderNote, AStepThatCannotWriteFailsTheRendering) {
    MemoForm();
    DocumentBody("Body text");
    NOTEHANDLE probe = 0;
    ASSERT_EQ(NSFNoteCreate(db, &probe), NOERROR);
    bool reached = true;
    DWORD failed = 0;
    for (DWORD n = 1; reached && n < 200; ++n) {
        SCOPED_TRACE("call " + std::to_string(n));
        ZVPTestFailItemAppend(n, ERR_TEST_HOOK);
        const STATUS status = Render("");
        // The failure was reached unless one of the next calls still fails.
        reached = true;
        for (DWORD left = 0; left < n && reached; ++left)
            reached = NSFItemAppend(probe, 0, "x", 1, TYPE_TEXT, "x", 1) == NOERROR;
        ZVPTestFailItemAppend(0, 0);
        if (status) {
            ++failed;
            EXPECT_EQ(status, ERR_TEST_HOOK);
            continue;
        }
        const std::string body = Decoded("$ZVBody");
        for (const char *text : {"Subject: ", "Hi there", "Body text", "Regards"})
            EXPECT_NE(body.find(text), std::string::npos) << text << "\n" << body;
    }
    EXPECT_FALSE(reached) << "the rendering makes more item appends than the loop tries";
    EXPECT_GT(failed, 0u);
    NSFNoteClose(probe);
}

TEST_F(RenderNote, AMissingRichTextFieldKeepsItsPlaceholder) {
    MemoForm();
    ASSERT_EQ(Render("FormulaTrue=none"), NOERROR);
    const std::string body = Decoded("$ZVBody");
    EXPECT_NE(body.find("Hi there"), std::string::npos) << body;
    EXPECT_NE(body.find("Regards"), std::string::npos) << body;
    int fields = 0;
    for (const auto &[record, line] : DecodedRecords("$ZVBody")) fields += record == "FIELD";
    EXPECT_EQ(fields, 1) << body;
    EXPECT_FALSE(NSFItemIsPresent(note, "$FormLinks", 10));  // the form has no link tables
}

TEST_F(RenderNote, TheDocumentsOwnLinkTablesAreNotReplaced) {
    MemoForm();
    const zvtest::Bytes own = zvtest::NoteLinkListValue({Link(9)});
    NSFItemAppend(note, 0, "$Links", 6, TYPE_NOTELINK_LIST, own.data() + 2, static_cast<DWORD>(own.size() - 2));
    const zvtest::Bytes formLinks = zvtest::NoteLinkListValue({Link(1), Link(5)});
    NSFItemAppend(form, 0, "$FormLinks", 10, TYPE_NOTELINK_LIST, formLinks.data() + 2,
                  static_cast<DWORD>(formLinks.size() - 2));
    ASSERT_EQ(Render(""), NOERROR);
    BLOCKID id{}, value{};
    DWORD length = 0;
    ASSERT_EQ(NSFItemInfo(note, "$Links", 6, &id, nullptr, &value, &length), NOERROR);
    EXPECT_EQ(length, own.size());
    EXPECT_EQ(NSFItemInfoNext(note, id, "$Links", 6, &id, nullptr, &value, &length), ERR_ITEM_NOT_FOUND);
    EXPECT_FALSE(NSFItemIsPresent(note, "$FormLinks", 10));
}

TEST_F(RenderNote, ThePlatformRendersOrLeavesABlankConnectedItem) {
    MemoForm();
    DocumentBody("Body text");
    ASSERT_EQ(Render("NativeRender=Yes"), NOERROR);
    EXPECT_TRUE(rendered->IsConnected);
    EXPECT_NE(Decoded("$ZVBody").find("Hi there"), std::string::npos);

    struct Case {
        const char *function;
        WORD error;
    };
    for (const Case &c : {Case{"CompoundTextCreate", 20033}, Case{"CompoundTextAddRenderedNote", 0},
                          Case{"CompoundTextClose", 0}}) {
        ZVPTestFailCompoundText(c.function, 1, ERR_MEMORY);
        EXPECT_EQ(Render("NativeRender=Yes"), ERR_MEMORY) << c.function;
        EXPECT_EQ(rendered->last_error, c.error) << c.function;
        EXPECT_TRUE(rendered->IsConnected) << c.function;
        std::vector<std::string> records;
        for (const auto &[record, line] : DecodedRecords("$ZVBody")) records.push_back(record);
        EXPECT_EQ(records, (std::vector<std::string>{"PABDEFINITION", "PABREFERENCE", "TEXT"})) << c.function;
    }
}

// The subform name query of the graphic and attachment family, as far as this test needs
// it: the data of a subform reference's hotspot as its name.
STATUS SubformNameStart(chunk_context *c, chunk_record *r) {
    if (r->signature != SIG_CD_V4HOTSPOTBEGIN || c->found) return NOERROR;
    std::snprintf(c->session->scratch1, ZV_SCRATCH_SIZE, "%.*s", static_cast<int>(r->length - 16),
                  reinterpret_cast<const char *>(r->data + 16));
    c->found = 1;
    return NOERROR;
}
const chunk_action_hooks kSubformName = {nullptr, SubformNameStart, nullptr, nullptr};

TEST_F(RenderNote, FlatteningInsertsNamedSubformsAndDropsComputedOnes) {
    HookScope names(87, &kSubformName);
    NOTEHANDLE subform = 0;
    ASSERT_EQ(NSFNoteCreate(db, &subform), NOERROR);
    const WORD noteClass = NOTE_CLASS_FORM;
    NSFNoteSetInfo(subform, _NOTE_CLASS, &noteClass);
    NSFItemSetText(subform, DESIGN_TITLE_ITEM, "Header", 6);
    NSFItemSetText(subform, DESIGN_FLAGS_ITEM, "U", 1);
    Put(subform, "$Body", zvtest::RecordBuilder().PabDefinition(1).PabReference(1).Text("header text"));
    ASSERT_EQ(NSFNoteUpdate(subform, UPDATE_FORCE), NOERROR);
    NSFNoteClose(subform);

    zvtest::RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("top").Paragraph();
    b.HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, kSubformHotspot, 0, std::string_view("Header\0", 7)).HotspotEnd();
    b.Paragraph().HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, kSubformHotspot, 0, std::string_view("Formula: x\0", 11));
    b.HotspotEnd().Paragraph().Text("bottom");
    Put(form, "$Body", b);
    TavixRTItem formItem(session.get());
    formItem.ConnectBackend(form, "$Body", 0);
    ASSERT_TRUE(formItem.IsConnected);
    EXPECT_EQ(formItem.FlattenForm(note), NOERROR);
    EXPECT_EQ(formItem.evaluation_note, form);
    formItem.Commit();
    const std::string body = Decoded("$Body", form);
    EXPECT_EQ(body.find("V4HOTSPOTBEGIN"), std::string::npos) << body;
    const size_t top = body.find("top"), header = body.find("header text"), bottom = body.find("bottom");
    ASSERT_NE(header, std::string::npos) << body;
    EXPECT_TRUE(top < header && header < bottom) << body;
}

TEST(FormulaTrueMask, WordsGiveTheirBits) {
    const std::pair<const char *, DWORD> cases[] = {
        {"all", 0xbf}, {"ALL", 0xbf},         {"none", 1},  {"nothing here", 1}, {"new", 3},
        {"load,edit", 53}, {"Recalc", 9},     {"computed", 9}, {"mail save", 49},  {"thisname", 129},
    };
    for (const auto &[value, mask] : cases) EXPECT_EQ(FormulaTrueMask(value), mask) << value;
}

// A memo saved in a database renders into one item the decoder reads through, and a second
// rendering of the same saved note gives the same bytes.
TEST_F(RenderNote, ASavedMemoRendersToTheSameBytesTwice) {
    MemoForm();
    DocumentBody("Body text");
    ASSERT_EQ(NSFNoteUpdate(form, UPDATE_FORCE), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, UPDATE_FORCE), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    std::string first;
    for (int round = 0; round < 2; ++round) {
        NSFNoteClose(note);
        ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
        ASSERT_EQ(Render(""), NOERROR);
        const std::string body = Decoded("$ZVBody");
        EXPECT_EQ(body.find("ERROR"), std::string::npos) << body;
        EXPECT_EQ(body.find("UNKNOWN"), std::string::npos) << body;
        ASSERT_NE(body.find("Body text"), std::string::npos) << body;
        if (round == 0)
            first = Raw("$ZVBody");
        else
            EXPECT_EQ(Raw("$ZVBody"), first);
    }
    ASSERT_EQ(NSFNoteUpdate(note, UPDATE_FORCE), NOERROR);
    const std::string shown = NsfToolShow(id);
    if (shown.empty()) GTEST_SKIP() << "nsftool is not built";
    EXPECT_NE(shown.find("Hi there"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Body text"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("ERROR"), std::string::npos) << shown;
}

}  // namespace
