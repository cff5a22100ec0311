/*
 * Tests the compound text calls by building notes with known rich text, rendering or appending
 * into a context, and reading the written items back as one short line per record. The fixture
 * owns a new database and the notes made in it; Form and Doc supply a matching pair whose
 * rendering is kRendered. Forms that must be found by name or as the default are saved first,
 * while a form passed by handle need not be. A context collects its records until
 * CompoundTextClose writes them to the note, so Read is used after the close, except where a test
 * shows that nothing has been written yet.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/record_builder.h"
#include "support/scratch_env.h"
#include "zvp/charset.h"
#include "zvp/compound.h"
#include "zvp/database.h"
#include "zvp/formula.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/ods.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

namespace {

using zvtest::Bytes;
using zvtest::RecordBuilder;
using zvtest::ScratchEnv;
using Lines = std::vector<std::string>;

// A face id has meaning only together with the font table of its note: 5 is Verdana in Form and
// Courier New in Doc. Text that moves between notes must therefore be renumbered.
constexpr FONTID kFace5 = FONT_MAKE(5, 0, 0, 10);

// One line per record: the text runs with their face, paragraph ids, other signatures.
STATUS Describe(char *rec, WORD sig, DWORD len, void *ctx) {
    auto *out = static_cast<Lines *>(ctx);
    WORD w;
    switch (sig) {
        case SIG_CD_TEXT:
            // The font id starts at byte 4 with its face, and the text follows at byte 8. A run of
            // 11 bytes thus has three characters, and face 5 with "two" reads "text 5 two".
            out->push_back("text " + std::to_string(static_cast<BYTE>(rec[4])) + " " + std::string(rec + 8, len - 8));
            break;
        case SIG_CD_PARAGRAPH: out->push_back("para"); break;
        case SIG_CD_PABDEFINITION:
            // The id lies behind a four-byte header here but behind a two-byte one in a reference,
            // hence the different offsets. Copying the bytes avoids relying on the alignment of
            // the record.
            std::memcpy(&w, rec + 4, 2);
            out->push_back("pab " + std::to_string(w));
            break;
        case SIG_CD_PABREFERENCE:
            std::memcpy(&w, rec + 2, 2);
            out->push_back("ref " + std::to_string(w));
            break;
        default: {
            char buf[16];
            std::snprintf(buf, sizeof buf, "0x%X", sig);
            out->push_back(buf);
        }
    }
    return NOERROR;
}

// The records of every item of that name, and the value sizes.
Lines Read(NOTEHANDLE n, const char *name, std::vector<DWORD> *sizes = nullptr) {
    // Items come back in the order the lookup yields them, joined into one list, so a value split
    // over several items reads like a single one. A name that is not present gives an empty list.
    // Each item must be composite and must walk without error, which also proves that no record
    // was cut at an item's end.
    Lines out;
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD len = 0;
    WORD nameLen = static_cast<WORD>(std::strlen(name));
    for (STATUS st = NSFItemInfo(n, name, nameLen, &item, &type, &value, &len); st == NOERROR;
         st = NSFItemInfoNext(n, item, name, nameLen, &item, &type, &value, &len)) {
        EXPECT_EQ(type, TYPE_COMPOSITE);
        EXPECT_EQ(EnumCompositeBuffer(value, len, Describe, &out), NOERROR);
        if (sizes) sizes->push_back(len);
    }
    return out;
}

void AppendRichText(NOTEHANDLE n, const char *name, const RecordBuilder &b) {
    // The builder's values start with their type word, while NSFItemAppend takes the type as an
    // argument; the first two bytes are skipped so that the word is not stored twice. Each value
    // becomes an item of its own under the same name.
    for (const Bytes &v : b.Items())
        ASSERT_EQ(NSFItemAppend(n, 0, name, static_cast<WORD>(std::strlen(name)), TYPE_COMPOSITE, v.data() + 2,
                                static_cast<DWORD>(v.size() - 2)),
                  NOERROR);
}

// The note must not have a $Fonts item yet, since this appends one and replaces nothing.
void SetFonts(NOTEHANDLE n, const std::vector<CDFACE> &faces) {
    Bytes v = zvtest::FontTableValue(faces);
    ASSERT_EQ(NSFItemAppend(n, 0, "$Fonts", 6, TYPE_COMPOSITE, v.data() + 2, static_cast<DWORD>(v.size() - 2)),
              NOERROR);
}

// The name follows the fixed part of the record without a terminator, so NameLength is what bounds
// it.
RecordBuilder &Field(RecordBuilder &b, const std::string &name, WORD dataType, FONTID font = FONT_DEFAULT) {
    CDFIELD f{};
    f.DataType = dataType;
    f.FontID = font;
    f.NameLength = static_cast<WORD>(name.size());
    return b.Add(SIG_CD_FIELD, f, name);
}

// A subform reference: the hotspot that names the subform (or, with the formula flag, computes
// its name), bracketed as forms hold it.
RecordBuilder &SubformReference(RecordBuilder &b, std::string_view data, DWORD flags = 0) {
    // A literal name is passed with its terminating zero counted, as in std::string("Header", 7);
    // a compiled formula is passed with its own length. The four records written here are the ones
    // a test expects to see again when a reference cannot be resolved.
    b.Begin(SIG_CD_V4HOTSPOTBEGIN).HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_SUBFORM, flags, data);
    return b.HotspotEnd().End(SIG_CD_V4HOTSPOTBEGIN);
}
// The records SubformReference writes, as Read shows them.
const Lines kReference = {"0xDD", "0xFFAD", "0xAE", "0xDE"};

Lines Concat(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Notes are registered as they are created, so TearDown can close all of them before it closes the
// database they belong to. A test that fails halfway is cleaned up the same way.
class CompoundText : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(NSFDbCreate("forms.nsf"), NOERROR);
        ASSERT_EQ(NSFDbOpen("forms.nsf", &db_), NOERROR);
    }
    void TearDown() override {
        for (NOTEHANDLE n : notes_) NSFNoteClose(n);
        NSFDbClose(db_);
    }
    NOTEHANDLE Note(WORD cls = NOTE_CLASS_DOCUMENT) {
        NOTEHANDLE n = 0;
        EXPECT_EQ(NSFNoteCreate(db_, &n), NOERROR);
        // The class decides whether the note can serve as a form, so it is set before the note is
        // filled or saved.
        NSFNoteSetInfo(n, _NOTE_CLASS, &cls);
        notes_.push_back(n);
        return n;
    }
    // The id is asked for after the update, and the handle stays open until TearDown.
    NOTEID Save(NOTEHANDLE n) {
        EXPECT_EQ(NSFNoteUpdate(n, 0), NOERROR);
        NOTEID id = 0;
        NSFNoteGetInfo(n, _NOTE_ID, &id);
        return id;
    }
    // A form: "To: " [SendTo] / "Body: " [Body] "end" in its face 5, plus fields of other
    // kinds; `title` and `flags` as design items.
    NOTEHANDLE Form(const std::string &title = "Memo", const std::string &flags = "") {
        // The form is left unsaved: tests that pass its handle use it as it is, and those that
        // rely on a lookup wrap it in Save.
        NOTEHANDLE f = Note(NOTE_CLASS_FORM);
        NSFItemSetText(f, "$TITLE", title.data(), static_cast<WORD>(title.size()));
        NSFItemSetText(f, "$Flags", flags.data(), static_cast<WORD>(flags.size()));
        SetFonts(f, {zvtest::Face(5, 0x20, "Verdana")});
        RecordBuilder b;
        b.PabDefinition(1).PabReference(1).Text("To: ");
        // These records accompany the field that follows and must vanish with it when the value
        // takes its place. The same goes for the hint behind the Body field.
        b.Begin(SIG_CD_FIELD).Add(SIG_CD_EXTFIELD, CDEXTFIELD{});
        Field(b, "SendTo", TYPE_TEXT_LIST, kFace5).End(SIG_CD_FIELD);
        b.Paragraph().Text("Body: ").Add(SIG_CD_EXT2FIELD, CDEXT2FIELD{});
        Field(b, "Body", TYPE_COMPOSITE);
        b.Add(SIG_CD_FIELDHINT, CDFIELDHINT{}, "hint").Paragraph();
        Field(b, "Count", TYPE_NUMBER);
        // Doc has no items of these two names. The rendering shows nothing for them, neither an
        // empty run nor a leftover field record.
        Field(b, "Missing", TYPE_TEXT);
        Field(b, "MissingRich", TYPE_COMPOSITE);
        b.Text("end", kFace5).Add(SIG_CD_EXTFIELD, CDEXTFIELD{});  // a companion without a field stays
        AppendRichText(f, "$Body", b);
        return f;
    }
    // The document rendered into its "$ZVBody" through `form` (0: the form the layer finds).
    Lines Render(NOTEHANDLE doc, NOTEHANDLE form = 0) {
        // The source note is also the target here, so the document's own faces keep their ids and
        // those of the form are mapped.
        HANDLE ct = 0;
        EXPECT_EQ(CompoundTextCreate(doc, "$ZVBody", &ct), NOERROR);
        EXPECT_EQ(CompoundTextAddRenderedNote(ct, doc, form, 0), NOERROR);
        EXPECT_EQ(CompoundTextClose(ct, nullptr, nullptr, nullptr, 0), NOERROR);
        return Read(doc, "$ZVBody");
    }
    // A document with its own face 5 and a rich-text Body of two paragraph styles.
    NOTEHANDLE Doc(const char *form = "Memo") {
        NOTEHANDLE d = Note();
        // A null name leaves the Form item out, which the tests use for a document that carries
        // its own form or is given one by handle.
        if (form) NSFItemSetText(d, "Form", form, static_cast<WORD>(std::strlen(form)));
        SetFonts(d, {zvtest::Face(5, 0x30, "Courier New")});
        // Two entries show how a list is joined: the rendering has the single run "a@x, b@x" in
        // the font of the field.
        NSFItemAppendTextList(d, "SendTo", "a@x", 3, TRUE);
        NSFItemAppendTextList(d, "SendTo", "b@x", 3, TRUE);
        double three = 3;
        NSFItemSetNumber(d, "Count", &three);
        RecordBuilder b;
        // Ids 1 and 2 collide with the form's style 1. In the rendering they become 2 and 3, and
        // the reference to 2 becomes a reference to 3.
        b.PabDefinition(1).PabDefinition(2).PabReference(2).Text("Hello", kFace5);
        AppendRichText(d, "Body", b);
        return d;
    }
    ScratchEnv env_;
    DBHANDLE db_ = 0;
    std::vector<NOTEHANDLE> notes_;
};

// The form above rendered with the document above into the document itself.
const Lines kRendered = {
    "pab 1", "ref 1", "text 1 To: ", "text 6 a@x, b@x", "para", "text 1 Body: ",
    "pab 2", "pab 3", "ref 3", "text 5 Hello", "ref 1",  // the value, then the form's style again
    "para", "text 1 3", "text 6 end", "0xFFB0",
};

TEST_F(CompoundText, RendersTheDocumentThroughTheGivenForm) {
    NOTEHANDLE form = Form(), doc = Doc();
    HANDLE ct = 0;
    ASSERT_EQ(CompoundTextCreate(doc, "$ZVBody", &ct), NOERROR);
    ASSERT_EQ(CompoundTextAddRenderedNote(ct, doc, form, 0), NOERROR);
    EXPECT_TRUE(Read(doc, "$ZVBody").empty());  // nothing written before the close
    ASSERT_EQ(CompoundTextClose(ct, nullptr, nullptr, nullptr, 0), NOERROR);
    EXPECT_EQ(Read(doc, "$ZVBody"), kRendered);
    EXPECT_EQ(CompoundTextDiscard(ct), ERR_INVALID_HANDLE);  // closed

    // The form's face joined the note's font table under a new id.
    BLOCKID value{};
    DWORD len = 0;
    ASSERT_EQ(NSFItemInfo(doc, "$Fonts", 6, nullptr, nullptr, &value, &len), NOERROR);
    const char *v = static_cast<const char *>(OSLockObject(value.pool));
    // The value has a type word, a six-byte header and two entries of 34 bytes. The first entry
    // starts at 8 with its face id and has its name two bytes further on; the second starts at 42.
    ASSERT_EQ(len, 2u + 6 + 2 * 34);
    EXPECT_EQ(v[8], 5);
    EXPECT_STREQ(v + 10, "Courier New");
    EXPECT_EQ(v[8 + 34], 6);
    EXPECT_STREQ(v + 10 + 34, "Verdana");
    OSUnlockObject(value.pool);
}

TEST_F(CompoundText, RenderingIntoAnotherNoteMapsTheDocumentsFacesToo) {
    NOTEHANDLE form = Form(), doc = Doc(), out = Note();
    // The ids come out the other way round than in kRendered. Text from the form stays at 5
    // because the target already has that face, and "Hello" moves from 5 to 6. If the document's
    // runs were copied unmapped, they would turn into Verdana.
    SetFonts(out, {zvtest::Face(5, 0x20, "Verdana")});
    HANDLE ct = 0;
    ASSERT_EQ(CompoundTextCreate(out, "Body", &ct), NOERROR);
    ASSERT_EQ(CompoundTextAddRenderedNote(ct, doc, form, 0), NOERROR);
    ASSERT_EQ(CompoundTextClose(ct, nullptr, nullptr, nullptr, 0), NOERROR);
    // Verdana is the target's 5; Courier New was added as 6.
    EXPECT_EQ(Read(out, "Body"), (Lines{"pab 1", "ref 1", "text 1 To: ", "text 5 a@x, b@x", "para", "text 1 Body: ",
                                        "pab 2", "pab 3", "ref 3", "text 6 Hello", "ref 1", "para", "text 1 3",
                                        "text 5 end", "0xFFB0"}));
}

TEST_F(CompoundText, MapsTheFaceOfEveryRecordThatNamesAFont) {
    // The form's face 5 (Verdana) becomes the target's 6: the target has Arial as 5.
    NOTEHANDLE form = Note(NOTE_CLASS_FORM), doc = Doc(nullptr), out = Note();
    // Every font id in the form starts as 5 and 5 is taken by another face in the target, so a
    // record that was passed over would show up as ":5".
    SetFonts(form, {zvtest::Face(5, 0x20, "Verdana")});
    SetFonts(out, {zvtest::Face(5, 0x20, "Arial")});
    CDBUTTON button{};
    button.FontID = kFace5;
    CDBAR bar{};
    bar.FontID = kFace5;
    CDKEYWORD keyword{};
    keyword.FontID = kFace5;
    CDCAPTION caption{};
    caption.FontID = kFace5;
    CDHEADERFOOTER header{};
    header.FontID = kFace5;
    CDPLACEHOLDER holder{};
    holder.FontID = holder.SubFont1 = holder.SubFont2 = kFace5;
    CDLAYOUTTEXT layout{};
    layout.FontID = kFace5;
    CDTABLEDATAEXTENSION tabs{};
    // This record keeps its font id in the variable data behind the fixed part, so the mapping has
    // to find it there. The first four bytes of tabFont hold the same id as kFace5, lowest byte
    // first.
    tabs.TabLabelPartLength = 14;
    const unsigned char tabFont[14] = {5, 0, 0, 10};
    RecordBuilder b;
    b.Add(SIG_CD_BUTTON, button, "OK").Add(SIG_CD_BAR, bar).Add(SIG_CD_KEYWORD, keyword).Add(SIG_CD_CAPTION, caption);
    b.Add(SIG_CD_HEADERFOOTER, header).Add(SIG_CD_PLACEHOLDER, holder).Add(SIG_CD_LAYOUTTEXT, layout);
    b.Add(SIG_CD_TABLEDATAEXTENSION, &tabs, sizeof tabs, tabFont, sizeof tabFont);
    AppendRichText(form, "$Body", b);

    HANDLE ct = 0;
    ASSERT_EQ(CompoundTextCreate(out, "Body", &ct), NOERROR);
    ASSERT_EQ(CompoundTextAddRenderedNote(ct, doc, form, 0), NOERROR);
    ASSERT_EQ(CompoundTextClose(ct, nullptr, nullptr, nullptr, 0), NOERROR);
    struct Faces {
        std::vector<std::string> seen;
    } faces;
    // The lambda captures nothing, since it has to convert to the plain callback type; its results
    // go through ctx. For each signature it lists where the font ids lie and notes the face byte
    // at each place. A placeholder has three of them and therefore yields three entries.
    auto collect = [](char *rec, WORD sig, DWORD len, void *ctx) -> STATUS {
        auto offsets = [sig]() -> std::vector<size_t> {
            switch (sig) {
                case SIG_CD_BUTTON: return {offsetof(CDBUTTON, FontID)};
                case SIG_CD_BAR: return {offsetof(CDBAR, FontID)};
                case SIG_CD_KEYWORD: return {offsetof(CDKEYWORD, FontID)};
                case SIG_CD_CAPTION: return {offsetof(CDCAPTION, FontID)};
                case SIG_CD_HEADERFOOTER: return {offsetof(CDHEADERFOOTER, FontID)};
                case SIG_CD_PLACEHOLDER:
                    return {offsetof(CDPLACEHOLDER, FontID), offsetof(CDPLACEHOLDER, SubFont1),
                            offsetof(CDPLACEHOLDER, SubFont2)};
                case SIG_CD_LAYOUTTEXT: return {offsetof(CDLAYOUTTEXT, FontID)};
                case SIG_CD_TABLEDATAEXTENSION: return {sizeof(CDTABLEDATAEXTENSION)};
                default: return {};
            }
        }();
        for (size_t at : offsets)
            if (at < len) static_cast<Faces *>(ctx)->seen.push_back(std::to_string(sig) + ":" + std::to_string(rec[at]));
        return NOERROR;
    };
    BLOCKID value{};
    DWORD len = 0;
    ASSERT_EQ(NSFItemInfo(out, "Body", 4, nullptr, nullptr, &value, &len), NOERROR);
    ASSERT_EQ(EnumCompositeBuffer(value, len, collect, &faces), NOERROR);
    // Builds the expected entry for a signature whose face was mapped from 5 to 6.
    auto at = [](WORD sig) { return std::to_string(sig) + ":6"; };
    EXPECT_EQ(faces.seen, (std::vector<std::string>{at(SIG_CD_BUTTON), at(SIG_CD_BAR), at(SIG_CD_KEYWORD),
                                                    at(SIG_CD_CAPTION), at(SIG_CD_HEADERFOOTER),
                                                    at(SIG_CD_PLACEHOLDER), at(SIG_CD_PLACEHOLDER),
                                                    at(SIG_CD_PLACEHOLDER), at(SIG_CD_LAYOUTTEXT),
                                                    at(SIG_CD_TABLEDATAEXTENSION)}));
}

TEST_F(CompoundText, FindsTheFormByStoredFormByNameOrByDefault) {
    // Stored form: the document's own $Body.
    NOTEHANDLE stored = Doc(nullptr);
    // A title and a $Body in the document itself are enough to make it its own form; there is no
    // Form item to look up.
    NSFItemSetText(stored, "$TITLE", "Stored", 6);
    NSFItemSetText(stored, "Subject", "Hi", 2);
    RecordBuilder sb;
    sb.Text("S: ");
    Field(sb, "Subject", TYPE_TEXT);
    AppendRichText(stored, "$Body", sb);
    EXPECT_EQ(Render(stored), (Lines{"text 1 S: ", "text 1 Hi"}));

    // By name: a subform of the same name, saved first, is not a form.
    NOTEHANDLE sub = Note(NOTE_CLASS_FORM);
    NSFItemSetText(sub, "$TITLE", "Mail", 4);
    // The flags are what tell this note from a form. A lookup by title alone would meet it first
    // and render "subform".
    NSFItemSetText(sub, "$Flags", "CUA3", 4);
    RecordBuilder subBody;
    subBody.Text("subform");
    AppendRichText(sub, "$Body", subBody);
    Save(sub);
    // The title holds two names split by a bar, and the document asks for the second, so each part
    // has to be compared by itself.
    Save(Form("Memo|Mail"));
    EXPECT_EQ(Render(Doc("Mail")), kRendered);

    // No such form: nothing without a default form, the default form once there is one.
    NOTEHANDLE other = Doc("Unknown");
    HANDLE ct = 0;
    ASSERT_EQ(CompoundTextCreate(other, "$ZVBody", &ct), NOERROR);
    // The failed call leaves the context open and empty. The same context is used again below once
    // the default form is set, and its result holds nothing from the first attempt.
    EXPECT_EQ(CompoundTextAddRenderedNote(ct, other, 0, 0), ERR_COMPOUND_TEXT);
    NOTEHANDLE def = Note(NOTE_CLASS_FORM);
    NSFItemSetText(def, "$TITLE", "Default", 7);
    RecordBuilder db;
    db.Text("default form");
    AppendRichText(def, "$Body", db);
    // The form has to be saved first, because the database records the default form by note id.
    ASSERT_EQ(ZVPDbSetSpecialNote(db_, SPECIAL_ID_DEFAULT_FORM, Save(def)), NOERROR);
    ASSERT_EQ(CompoundTextAddRenderedNote(ct, other, 0, 0), NOERROR);
    ASSERT_EQ(CompoundTextClose(ct, nullptr, nullptr, nullptr, 0), NOERROR);
    EXPECT_EQ(Read(other, "$ZVBody"), (Lines{"text 1 default form"}));
}

TEST_F(CompoundText, AStoredFormRendersWithItsStoredSubformsInPlace) {
    NOTEHANDLE doc = Doc("Memo");
    Save(Form());  // a database form of the same name is not used
    NSFItemSetText(doc, "$TITLE", "Memo", 4);
    NSFItemSetText(doc, "Subject", "Hi", 2);
    RecordBuilder form;
    form.PabDefinition(1).PabReference(1).Text("To: ");
    Field(form, "SendTo", TYPE_TEXT_LIST).Paragraph();
    // The name does not choose the stored copy: the first reference takes $Body_StoredSubform1 and
    // the second $Body_StoredSubform2. No form note called Header or Footer exists in this test.
    SubformReference(form, std::string("Header", 7));
    form.Text("middle");
    SubformReference(form, std::string("Footer", 7));
    SubformReference(form, std::string("Extra", 6));  // no third stored copy: kept as it stands
    form.Text("end");
    AppendRichText(doc, "$Body_StoredForm", form);
    RecordBuilder first, second;
    // The subform's style 1 meets the form's style 1 and becomes 2. After the subform a reference
    // to 1 follows, so that the text behind it gets the form's style back.
    first.PabDefinition(1).PabReference(1).Text("Sub: ");
    Field(first, "Subject", TYPE_TEXT);
    // This one has no styles at all, yet a reference to the form's style still follows it.
    second.Text("second");
    AppendRichText(doc, "$Body_StoredSubform1", first);
    AppendRichText(doc, "$Body_StoredSubform2", second);
    EXPECT_EQ(Render(doc),
              Concat({{"pab 1", "ref 1", "text 1 To: ", "text 1 a@x, b@x", "para"},
                      {"pab 2", "ref 2", "text 1 Sub: ", "text 1 Hi", "ref 1"},  // then the form's style again
                      {"text 1 middle", "text 1 second", "ref 1"}, kReference, {"text 1 end"}}));

    // Marked as holding a stored form without its body: no rendering through another form.
    NOTEHANDLE bare = Doc("Memo");
    // The title marks the document as carrying a form, and that rules out the lookup, even though
    // a saved form named Memo exists. The error leaves the context open, so the test has to
    // discard it.
    NSFItemSetText(bare, "$TITLE", "Memo", 4);
    HANDLE ct = 0;
    ASSERT_EQ(CompoundTextCreate(bare, "$ZVBody", &ct), NOERROR);
    EXPECT_EQ(CompoundTextAddRenderedNote(ct, bare, 0, 0), ERR_COMPOUND_TEXT);
    EXPECT_EQ(CompoundTextDiscard(ct), NOERROR);
}

TEST_F(CompoundText, ADatabaseFormRendersItsSubformsByNameOrByFormula) {
    // Each subform is saved because the references find it in the database by its title.
    auto subform = [&](const char *title, const RecordBuilder &body) {
        NOTEHANDLE f = Note(NOTE_CLASS_FORM);
        NSFItemSetText(f, "$TITLE", title, static_cast<WORD>(std::strlen(title)));
        NSFItemSetText(f, "$Flags", "CUA3", 4);
        AppendRichText(f, "$Body", body);
        Save(f);
    };
    RecordBuilder header, computed, loop;
    header.Text("head ");
    // Fields in a subform take their values from the document being rendered, hence the "3" behind
    // "head ".
    Field(header, "Count", TYPE_NUMBER);
    computed.Text("computed");
    loop.Text("loop");
    SubformReference(loop, std::string("Loop", 5));  // includes itself
    subform("Header", header);
    subform("HiSub", computed);
    subform("Loop", loop);

    FORMULAHANDLE formula = 0;
    WORD formulaLength = 0;
    // With Subject set to "Hi" this gives "HiSub", the title of the second subform. The formula
    // must be evaluated against the document, as the form has no Subject.
    const char source[] = "Subject + \"Sub\"";
    ASSERT_EQ(NSFFormulaCompile(nullptr, 0, source, sizeof source - 1, &formula, &formulaLength, nullptr, nullptr,
                                nullptr, nullptr, nullptr),
              NOERROR);
    // The bytes are copied while the block is locked, since the handle is freed right after; the
    // explicit length keeps any zero bytes inside the compiled formula.
    const std::string compiled(static_cast<const char *>(OSLockObject(formula)), formulaLength);
    OSUnlockObject(formula);
    OSMemFree(formula);

    NOTEHANDLE form = Note(NOTE_CLASS_FORM);
    NSFItemSetText(form, "$TITLE", "Memo", 4);
    RecordBuilder body;
    body.Text("A");
    SubformReference(body, std::string("Header", 7));
    SubformReference(body, compiled, HOTSPOTREC_RUNFLAG_FORMULA);
    SubformReference(body, std::string("Nope", 5));  // no such subform: kept as it stands
    // The subform refers to itself, so the nesting limit has to end the rendering. Its text
    // appears eight times, and the reference inside the eighth copy stays as records.
    SubformReference(body, std::string("Loop", 5));
    AppendRichText(form, "$Body", body);
    Save(form);

    NOTEHANDLE doc = Doc("Memo");
    NSFItemSetText(doc, "Subject", "Hi", 2);
    Lines loops;
    for (int i = 0; i < 8; ++i) loops.push_back("text 1 loop");  // as deep as subforms go, then the reference
    EXPECT_EQ(Render(doc),
              Concat({{"text 1 A", "text 1 head ", "text 1 3", "text 1 computed"}, kReference, loops, kReference}));
}

TEST_F(CompoundText, TextAndParagraphs) {
    NOTEHANDLE n = Note();
    // The item starts as plain text. Read insists on composite items, so the close must replace
    // the old item and not add a second one beside it.
    NSFItemSetText(n, "Body", "old", 3);
    HANDLE ct = 0;
    ASSERT_EQ(CompoundTextCreate(n, "Body", &ct), NOERROR);
    // The delimiter breaks the text into "one" and "two" with a paragraph record between them.
    // There is no earlier style to repeat, so the first addition also brings a style definition
    // and its reference.
    ASSERT_EQ(CompoundTextAddTextExt(ct, STYLE_ID_SAMEASPREV, FONT_DEFAULT, "one\r\ntwo", 8, "\r\n", 0,
                                     OSGetLMBCSCLS()),
              NOERROR);
    NLS_PINFO utf8 = nullptr;
    ASSERT_EQ(NLS_load_charset(NLS_CS_UTF8, &utf8), NLS_SUCCESS);
    // The two UTF-8 bytes of the accented letter become the single byte 0x82, so the stored run is
    // shorter than the input. The paragraph record comes before its text.
    ASSERT_EQ(CompoundTextAddParagraphExt(ct, STYLE_ID_SAMEASPREV, kFace5, "caf\xC3\xA9", 5, utf8), NOERROR);
    // Without a delimiter the line feed stays inside the run, and without a character set the
    // bytes are taken as they are. AddTextExt starts no paragraph of its own.
    ASSERT_EQ(CompoundTextAddTextExt(ct, STYLE_ID_SAMEASPREV, FONT_DEFAULT, "a\nb", 3, nullptr, 0, nullptr), NOERROR);
    ASSERT_EQ(CompoundTextClose(ct, nullptr, nullptr, nullptr, 0), NOERROR);
    EXPECT_EQ(Read(n, "Body"), (Lines{"pab 1", "ref 1", "text 1 one", "para", "text 1 two", "para",
                                      "text 5 caf\x82", "text 1 a\nb"}));
}

TEST_F(CompoundText, CloseWritesItemsThatSplitOnlyBetweenRecords) {
    NOTEHANDLE n = Note();
    HANDLE ct = 0;
    ASSERT_EQ(CompoundTextCreate(n, "Body", &ct), NOERROR);
    // A run has 8 + 2999 = 3007 bytes and needs a pad byte, so a split must count 3008 for it.
    // Sixty of them with their paragraph records come to about 180,000 bytes.
    std::string line(2999, 'x');  // odd records, padded
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(CompoundTextAddParagraphExt(ct, STYLE_ID_SAMEASPREV, FONT_DEFAULT, line.data(), 2999, nullptr),
                  NOERROR);
    // A record length of 16 bits ends at 65,535, so this text has to be spread over several runs,
    // none of which may lose or repeat a character at the seam.
    std::string huge(70001, 'y');  // more than one run can hold
    ASSERT_EQ(CompoundTextAddTextExt(ct, STYLE_ID_SAMEASPREV, FONT_DEFAULT, huge.data(), 70001, nullptr, 0, nullptr),
              NOERROR);
    ASSERT_EQ(CompoundTextClose(ct, nullptr, nullptr, nullptr, 0), NOERROR);
    std::vector<DWORD> sizes;
    Lines lines = Read(n, "Body", &sizes);
    ASSERT_GE(sizes.size(), 4u);
    for (DWORD s : sizes) EXPECT_LE(s, COMPOUND_TEXT_ITEM_MAX);
    size_t xs = 0, ys = 0, paras = 0;
    for (const std::string &l : lines) {
        if (l == "para") ++paras;
        // The prefix tested includes the first letter, but "text 1 " is seven characters long, so
        // seven are taken off to count the letters. Only the sums are checked, which leaves the
        // number of runs open.
        if (l.rfind("text 1 x", 0) == 0) xs += l.size() - 7;
        if (l.rfind("text 1 y", 0) == 0) ys += l.size() - 7;
    }
    EXPECT_EQ(paras, 60u);
    EXPECT_EQ(xs, 60u * 2999);
    EXPECT_EQ(ys, 70001u);
}

TEST_F(CompoundText, FailuresLeaveTheNoteAndTheContextAsTheyWere) {
    NOTEHANDLE form = Form(), doc = Doc();
    HANDLE ct = 0;
    // The number picks the call that fails, counted from here, and the status is what that call
    // returns. The next create succeeds, so the hook spends itself on one failure.
    ZVPTestFailCompoundText("CompoundTextCreate", 1, 20033);
    EXPECT_EQ(CompoundTextCreate(doc, "$ZVBody", &ct), 20033);
    EXPECT_EQ(ct, 0u);
    ASSERT_EQ(CompoundTextCreate(doc, "$ZVBody", &ct), NOERROR);

    // The first call goes through and the second fails. The context must then hold exactly one
    // rendering, which the final read confirms.
    ZVPTestFailCompoundText("CompoundTextAddRenderedNote", 2, 1111);
    EXPECT_EQ(CompoundTextAddRenderedNote(ct, doc, form, 0), NOERROR);
    EXPECT_EQ(CompoundTextAddRenderedNote(ct, doc, form, 0), 1111);

    // A damaged form body: nothing of it is kept.
    NOTEHANDLE broken = Note(NOTE_CLASS_FORM);
    // The run claims 0x40, that is 64 bytes, where the record has eight.
    const BYTE damaged[] = {0x85, 0xFF, 0x40, 0x00, 1, 0, 0, 10};  // a text run longer than its value
    ASSERT_EQ(NSFItemAppend(broken, 0, "$Body", 5, TYPE_COMPOSITE, damaged, sizeof damaged), NOERROR);
    EXPECT_EQ(CompoundTextAddRenderedNote(ct, doc, broken, 0), ERR_BAD_VALUE);

    ZVPTestFailCompoundText("CompoundTextClose", 1, 2222);
    // A failed close keeps the context open with its records, so the same handle can be closed
    // again below.
    EXPECT_EQ(CompoundTextClose(ct, nullptr, nullptr, nullptr, 0), 2222);
    EXPECT_FALSE(NSFItemIsPresent(doc, "$ZVBody", 7));
    DHANDLE buffer = 0;
    // A caller that asks for the text in a buffer is refused, and the context survives that too.
    EXPECT_EQ(CompoundTextClose(ct, &buffer, nullptr, nullptr, 0), ERR_BAD_ARGUMENT);
    // The next allocation fails, which hits the close while it builds its output. Zero turns the
    // hook off again so that the later calls can allocate.
    ZVPTestFailAllocation(1);
    EXPECT_EQ(CompoundTextClose(ct, nullptr, nullptr, nullptr, 0), ERR_MEMORY);
    ZVPTestFailAllocation(0);
    EXPECT_FALSE(NSFItemIsPresent(doc, "$ZVBody", 7));
    ASSERT_EQ(CompoundTextClose(ct, nullptr, nullptr, nullptr, 0), NOERROR);
    EXPECT_EQ(Read(doc, "$ZVBody"), kRendered);  // the first rendering only

    ASSERT_EQ(CompoundTextCreate(doc, "$ZVBody", &ct), NOERROR);
    // The item from the earlier close is still in the note. Creating a context, adding to it and
    // discarding it must leave that item alone, as the old value is replaced at the close.
    ASSERT_EQ(CompoundTextAddTextExt(ct, STYLE_ID_SAMEASPREV, FONT_DEFAULT, "x", 1, nullptr, 0, nullptr), NOERROR);
    EXPECT_EQ(CompoundTextDiscard(ct), NOERROR);
    EXPECT_EQ(Read(doc, "$ZVBody"), kRendered);
    // A discarded handle is as dead as a closed one.
    EXPECT_EQ(CompoundTextAddTextExt(ct, STYLE_ID_SAMEASPREV, FONT_DEFAULT, "x", 1, nullptr, 0, nullptr),
              ERR_INVALID_HANDLE);
    EXPECT_EQ(CompoundTextCreate(0, "Body", &ct), ERR_INVALID_HANDLE);
}

}  // namespace
