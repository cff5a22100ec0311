// Chunk properties by name: the table's order, the rows the chunk answers itself, reads
// through the engine and their result areas, refused sets, the property-string mode and the
// hide formula compiled from the text it is given.
#include <strings.h>

#include <string>
#include <vector>

#include "toolkit/api/rtchunk_properties.h"
#include "toolkit/chunk/engine_fixture.h"
#include "toolkit/chunk/property_actions.h"
#include "zvp/formula.h"
#include "zvp/memory.h"

using namespace enginetest;
using zvtest::RecordBuilder;

namespace {

// Properties are read and set by name, as text or as number, and checked on three levels: the
// value returned, the stored records as Decoded prints them, and the action the engine receives,
// which the recording hooks below catch. Chunks made through the helper belong to the fixture, so
// a test must not delete them itself.
class ChunkProperties : public EngineTest {
protected:
    // Gives two paragraphs and a hotspot around "link". The paragraph id is 7 and not 1 or 0, so a
    // test that reads 7 is seeing the stored id and not a default.
    void BindPlain() {
        RecordBuilder b;
        b.PabDefinition(7).PabReference(7).Text("first").Paragraph().Text("second");
        b.HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, 11, 0x1000, "http://x").Text("link").HotspotEnd();
        Bind(b);
    }
    TavixRTChunk *Chunk(const char *definition) {
        // A null from DefineChunk may be stored too, since deleting null in TearDown does nothing.
        chunks_.push_back(item->DefineChunk(definition));
        return chunks_.back();
    }
    std::string Read(TavixRTChunk *chunk, const char *name, size_t size = 200) {
        // One byte more than the size passed on, because some rows fill the whole size and put the
        // terminator after it: StyleName read with size 4 gives "Head". The 'x' filling means that
        // an empty result was really written by the call.
        std::vector<char> buffer(size + 1, 'x');
        chunk->GetPropertyText(name, buffer.data(), size);
        return buffer.data();
    }
    void TearDown() override {
        // The chunks must go before the base class tears down. Deleting an item also deletes the
        // chunks still defined on it, so the other order would delete them twice.
        for (TavixRTChunk *c : chunks_) delete c;
        EngineTest::TearDown();
    }
    std::vector<TavixRTChunk *> chunks_;
};

// Records the calls of one action code with their code, first number and first string.
struct Sent {
    WORD action;
    DWORD p1, p2;
    // A copy, so it can be compared after the action has ended and its context is gone.
    std::string str1;
};
// Shared by the tests and not cleared by the fixture, so each test clears it before the call it
// wants to count.
std::vector<Sent> gSent;
STATUS RecordSetup(chunk_context *c, chunk_record *) {
    // str1 may be null, and a std::string must not be built from a null pointer, so null is
    // recorded as empty text.
    gSent.push_back({c->action, c->p1, c->p2, c->str1 ? c->str1 : ""});
    return 0;
}
const chunk_action_hooks kSetupRecorder = {RecordSetup, nullptr, nullptr, nullptr};

TEST(ChunkPropertyTable, HoldsEveryRowInNameOrder) {
    int rows = 0;
    for (const rtchunk_property *row = rtchunk_prop_table; row->name; ++row, ++rows) {
        // The first row has no predecessor, so row[-1] is read only from the second row on. The
        // strict comparison also rejects two names that differ only in case. Order matters beyond
        // lookup: a property string sets the row that comes first in this table.
        if (row != rtchunk_prop_table) {
            EXPECT_LT(strcasecmp(row[-1].name, row->name), 0) << row->name;
        }
    }
    EXPECT_EQ(rows, RTCHUNK_PROP_ROWS);
}

TEST_F(ChunkProperties, DefinitionAndExistsAreAnsweredByTheChunk) {
    BindPlain();
    TavixRTChunk *text = Chunk("Text 1");
    char buffer[8];
    EXPECT_EQ(text->GetPropertyText("Definition", buffer, sizeof buffer), 6);
    EXPECT_STREQ(buffer, "Text 1");
    // For this row the size includes the terminator, so 4 bytes hold "Tex" and the result is 3.
    // The lower-case name finds the same row.
    EXPECT_EQ(text->GetPropertyText("definition", buffer, 4), 3);  // cut one byte shorter
    EXPECT_STREQ(buffer, "Tex");

    EXPECT_EQ(Read(text, "Exists"), "1.000000");
    EXPECT_EQ(text->GetPropertyNumber("Exists"), 1);
    TavixRTChunk *table = Chunk("Table 1");
    EXPECT_EQ(Read(table, "Exists"), "0.000000");
    EXPECT_EQ(table->GetPropertyNumber("EXISTS"), 0);
    // The result is 0 although Read gets text from this same row, so for number rows it cannot be
    // used as the length of the text.
    EXPECT_EQ(table->GetPropertyText("Exists", buffer, sizeof buffer - 1), 0);  // a number row

    // An unknown name reads as 0 or as empty text, just like a property that really has that
    // value; the result alone does not tell them apart.
    EXPECT_EQ(text->GetPropertyNumber("NoSuchProperty"), 0);
    EXPECT_EQ(Read(text, "NoSuchProperty"), "");
    EXPECT_EQ(Read(text, "TargetType"), "Text");
    EXPECT_EQ(Read(text, "TargetRow"), "0.000000");
}

TEST_F(ChunkProperties, SearchOptionsAreSetAsNumbersOnly) {
    BindPlain();
    TavixRTChunk *chunk = Chunk("Everything");
    EXPECT_EQ(chunk->GetPropertyNumber("CaseSensitive"), 0);
    EXPECT_EQ(chunk->SetPropertyNumber("CaseSensitive", 1), 1);
    EXPECT_EQ(chunk->GetPropertyNumber("CaseSensitive"), 1);
    // The text form is refused and the 1 set before stays; a "0" given as text does not switch the
    // option off.
    EXPECT_EQ(chunk->SetPropertyText("CaseSensitive", "0", 0), 0);
    EXPECT_EQ(chunk->CaseSensitive, 1);
    EXPECT_EQ(chunk->GetPropertyNumber("AccentSensitive"), 1);  // on at construction
}

TEST_F(ChunkProperties, RefusedSetsChangeNothing) {
    BindPlain();
    TavixRTChunk *chunk = Chunk("Text 1");
    const std::string before = Decoded();
    // A marker value: if a refused set got as far as running an action, the status would be
    // expected to change from it.
    chunk->status = 1234;
    EXPECT_EQ(chunk->SetPropertyText("Exists", "1", 0), 0);       // read-only
    EXPECT_EQ(chunk->SetPropertyNumber("Bytes", 5), 0);          // read-only
    EXPECT_EQ(chunk->SetPropertyText("GraphicWidth", "3", 0), 0); // nothing sets it
    EXPECT_EQ(chunk->SetPropertyText("NoSuchProperty", "3", 0), 0);
    EXPECT_EQ(chunk->status, 1234);
    EXPECT_EQ(Decoded(), before);
}

TEST_F(ChunkProperties, PropertyStringSetsTheFirstRowInTableOrder) {
    BindPlain();
    TavixRTChunk *chunk = Chunk("Text 1");
    // Both actions are hooked, so setting the text as well would show up as a second entry in
    // gSent.
    HookScope section(8, &kSetupRecorder), text(10, &kSetupRecorder);
    gSent.clear();
    // With a null value the first argument is read as a list of name='value' pairs. Text stands
    // first in the string, but SectionTitle comes first in the table, so only the title is set and
    // a single action is sent.
    EXPECT_EQ(chunk->SetPropertyText("Text='Hello' SectionTitle='S'", nullptr, 0), 1);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0].action, 8);
    EXPECT_EQ(gSent[0].p1, 2331u);
    EXPECT_EQ(gSent[0].p2, 1u);
    EXPECT_EQ(gSent[0].str1, "S");

    gSent.clear();
    EXPECT_EQ(chunk->SetPropertyText("Text", "Hi", 0), 1);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0].action, 10);
    EXPECT_EQ(gSent[0].str1, "Hi");
    EXPECT_EQ(chunk->SetPropertyText("Nothing='x'", nullptr, 0), 0);
}

TEST_F(ChunkProperties, EngineRowsReadTheirResultArea) {
    BindPlain();
    TavixRTChunk *first = Chunk("Text 1");
    TavixRTChunk *everything = Chunk("Everything");
    EXPECT_EQ(everything->GetPropertyNumber("PABID"), 7);
    // Rows read through the engine print whole numbers, "7", while those the chunk answers itself
    // print six decimals, as in "1.000000".
    EXPECT_EQ(Read(everything, "PABID"), "7");
    EXPECT_EQ(first->GetPropertyNumber("PABID"), 0);  // the part holds only text
    EXPECT_EQ(first->GetPropertyNumber("RecordType"), SIG_CD_TEXT);
    EXPECT_EQ(first->GetPropertyNumber("InsideHotspot"), 0);
    TavixRTChunk *link = Chunk("Text 'link' 1");
    EXPECT_EQ(link->GetPropertyNumber("InsideHotspot"), 1);
    EXPECT_EQ(Read(link, "InsideHotspot"), "1");
    EXPECT_GT(first->GetPropertyNumber("FirstRecord"), 0);
}

TEST_F(ChunkProperties, StyleNameAndItsIdComeFromTheFirstStyleRecord) {
    RecordBuilder b;
    // Two style names are stored so that "first" can be tested: "Heading" with id 9 must win over
    // "Body" with id 4. "plain" comes before both, which makes it the part without a style record.
    b.Text("plain").StyleName(9, "Heading").PabDefinition(9).StyleName(4, "Body").PabReference(9).Text("styled");
    Bind(b);
    TavixRTChunk *everything = Chunk("Everything");
    EXPECT_EQ(Read(everything, "StyleName"), "Heading");
    EXPECT_EQ(Read(everything, "StyleName", 4), "Head");
    EXPECT_EQ(everything->GetPropertyNumber("PABID"), 9);
    EXPECT_EQ(Read(Chunk("Text 1"), "StyleName"), "");  // no style record in the part
}

TEST_F(ChunkProperties, HideFormulaIsCompiledFromTheTextGiven) {
    BindPlain();
    TavixRTChunk *chunk = Chunk("Everything");
    // A formula left in the session by earlier work, in the text buffer or pending, must not
    // be the one stored; the formula set is pending for the action only.
    const std::string stale = "@False";
    FORMULAHANDLE h = 0;
    WORD length = 0;
    ASSERT_EQ(NSFFormulaCompile(nullptr, 0, stale.data(), 6, &h, &length, nullptr, nullptr, nullptr, nullptr, nullptr),
              NOERROR);
    // A reference and not a copy, so the check after the set sees the session's own field being
    // cleared.
    pending_hide_formula_info &pending = session->priv->pending_hide_formula;
    // The handle has to be locked to reach the compiled bytes, and they are copied out before it
    // is unlocked and freed.
    std::memcpy(session->text_buffer, OSLockObject(h), length);
    std::memcpy(pending.bytes, session->text_buffer, length);
    session->text_length = pending.length = length;
    OSUnlockObject(h);
    OSMemFree(h);

    EXPECT_EQ(chunk->SetPropertyText("HideFormula", "Subject = \"x\"", 0), 1);
    EXPECT_EQ(pending.length, 0);
    EXPECT_EQ(Read(chunk, "HideFormula"), "Subject = \"x\"");
    EXPECT_NE(Decoded().find("PABHIDE"), std::string::npos);

    const std::string before = Decoded();
    // Compilation comes before any change to the records, so a formula that does not compile
    // returns 0 and the one already stored survives.
    EXPECT_EQ(chunk->SetPropertyText("HideFormula", "1 +", 0), 0);  // does not compile
    EXPECT_EQ(Decoded(), before);

    // The number form succeeds and removes the stored formula, along with its PABHIDE record.
    // ActionFormula differs: there a number is refused with 0.
    EXPECT_EQ(chunk->SetPropertyNumber("HideFormula", 1), 1);  // a number carries no formula
    EXPECT_EQ(Decoded().find("PABHIDE"), std::string::npos);
    EXPECT_EQ(Read(chunk, "HideFormula"), "");
}

// A non-zero status from the first hook makes the property set return 0, where RecordSetup's 0
// lets it return 1.
STATUS Fail(chunk_context *, chunk_record *) { return 257; }
const chunk_action_hooks kFailing = {Fail, nullptr, nullptr, nullptr};

TEST_F(ChunkProperties, ActionFormulaIsSentCompiled) {
    BindPlain();
    TavixRTChunk *chunk = Chunk("Everything");
    {
        // The inner block ends this scope before the failing hooks are installed for the same
        // action code.
        HookScope set(21, &kSetupRecorder);
        gSent.clear();
        EXPECT_EQ(chunk->SetPropertyText("ActionFormula", "@True", 0), 1);
        ASSERT_EQ(gSent.size(), 1u);
        EXPECT_EQ(gSent[0].p1, 2301u);
        EXPECT_GT(gSent[0].p2, 0u);  // the compiled length
        EXPECT_EQ(chunk->SetPropertyText("ActionFormula", "@If(", 0), 0);  // does not compile: nothing sent
        // Still one entry, so the formula was compiled and rejected before an action was started.
        EXPECT_EQ(gSent.size(), 1u);
        EXPECT_EQ(chunk->SetPropertyNumber("ActionFormula", 1), 0);
    }
    HookScope failing(21, &kFailing);
    EXPECT_EQ(chunk->SetPropertyText("ActionFormula", "@True", 0), 0);
}

}  // namespace
