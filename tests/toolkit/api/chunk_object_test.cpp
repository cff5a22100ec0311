// The chunk object: definitions, zooming, stepping the target, existence, saving after a
// change, and the events a renderer raises.
#include <string>

#include "toolkit/chunk/chunk_definition.h"
#include "toolkit/chunk/engine_fixture.h"

using namespace enginetest;
using zvtest::RecordBuilder;

namespace {

// The tests bind a body with a known number of graphics, so the result of each step can be worked
// out from that count. None of the bodies holds a table: definitions such as "Table 1" are there
// to show that a chunk can be defined, narrowed and widened without its target existing.
class Chunk : public EngineTest {
protected:
    // Text follows each image, so no two graphics stand next to each other. With a count of 0 the
    // body is the single text "pictures".
    void BindGraphics(int count) {
        RecordBuilder b;
        b.PabDefinition(1).PabReference(1).Text("pictures");
        for (int i = 0; i < count; ++i) b.Image(zvtest::TinyGif(), 1, 1).Text("after");
        Bind(b);
    }
};

TEST_F(Chunk, DefinitionsPrintTheirCanonicalTextAndTarget) {
    BindGraphics(0);
    TavixRTChunk *everything = item->DefineChunk("Everything");
    EXPECT_STREQ(everything->definition, "Everything");
    EXPECT_EQ(everything->last_target_type, 0);
    // "Everything" names no single occurrence, so the flag is 0; "Text 1" below names exactly one
    // and sets it to 1.
    EXPECT_EQ(everything->priv->single_target, 0u);
    TavixRTChunk *text = item->DefineChunk("text 1");
    EXPECT_STREQ(text->definition, "Text 1");
    EXPECT_EQ(text->last_target_type, 9);
    EXPECT_EQ(text->priv->single_target, 1u);
    EXPECT_EQ(item->DefineChunk("Nothing At All"), nullptr);
    delete everything;
    delete text;

    TavixRTItem unbound(session.get());
    EXPECT_EQ(unbound.DefineChunk("Everything"), nullptr);
}

TEST_F(Chunk, SubChunksAndZoomingNarrowAndWidenTheDefinition) {
    BindGraphics(0);
    TavixRTChunk *table = item->DefineChunk("Table 1");
    // Returns a new chunk and leaves the parent's definition alone, whereas ZoomIn further down
    // rewrites the chunk it is called on.
    TavixRTChunk *row = table->DefineSubChunk("Row 2");
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->definition, "Table 1; Row 2");
    EXPECT_STREQ(table->definition, "Table 1");
    EXPECT_EQ(table->DefineSubChunk("Nonsense 1"), nullptr);

    TavixRTChunk *quoted = item->DefineChunk("Text 'abc' 1");
    TavixRTChunk *copied = quoted->DefineSubChunk("Text 2");
    EXPECT_STREQ(copied->definition, "Text 1; Text 2");  // the qualifier is not carried over

    EXPECT_EQ(table->ZoomIn("Row 2"), 1);
    EXPECT_EQ(table->ZoomIn("Column 1"), 1);
    EXPECT_STREQ(table->definition, "Table 1; Row 2; Column 1");
    EXPECT_EQ(table->last_target_type, 6);
    // One ZoomOut undoes both zooms. The definition saved is the one from before the first ZoomIn,
    // so the result is "Table 1" and not "Table 1; Row 2".
    table->ZoomOut();
    EXPECT_STREQ(table->definition, "Table 1");
    EXPECT_EQ(table->zoom_out_definition, nullptr);
    // A zoom that does not parse returns 0 and leaves the definition as it was. The ZoomOut after
    // it has to be harmless, with the chain still one element long.
    EXPECT_EQ(table->ZoomIn("Nonsense"), 0);
    EXPECT_STREQ(table->definition, "Table 1");
    table->ZoomOut();
    EXPECT_EQ(table->zoom_out_definition, nullptr);
    EXPECT_EQ(table->priv->chain->next, nullptr);
    delete item;  // deletes the chunks still defined on it
    item = nullptr;
    EXPECT_EQ(session->chunk_list, nullptr);
}

TEST_F(Chunk, TheTargetStepsFromOccurrenceToOccurrence) {
    BindGraphics(3);
    // Both ends of the range move by one at each step: 2-4, 3-5, 4-6. The result tells whether the
    // new first graphic exists, so with three graphics 3 gives 1 and 4 gives 0. The definition
    // moves on even when the result is 0.
    TavixRTChunk *range = item->DefineChunk("Graphic 2-4");
    EXPECT_EQ(range->GetNextTarget(), 1);  // graphic 3 exists
    EXPECT_STREQ(range->definition, "Graphic 3-5");
    EXPECT_EQ(range->GetNextTarget(), 0);
    EXPECT_STREQ(range->definition, "Graphic 4-6");

    TavixRTChunk *first = item->DefineChunk("Graphic 1");
    // Stepping back from 1 gives occurrence 0, which does not exist. The chunk stays usable:
    // GetLastTarget counts the graphics and lands on 3.
    EXPECT_EQ(first->GetPreviousTarget(), 0);
    EXPECT_STREQ(first->definition, "Graphic 0");
    EXPECT_EQ(first->GetLastTarget(), 1);
    EXPECT_STREQ(first->definition, "Graphic 3");
    EXPECT_EQ(first->Exists(), 1);
    EXPECT_EQ(first->status, 0);
    EXPECT_EQ(item->DefineChunk("Table 1")->Exists(), 0);

    delete item;
    // The stored value is removed before the next bind, so the three images cannot count towards
    // the result for a body without any.
    NSFItemDelete(note, "Body", 4);
    BindGraphics(0);
    TavixRTChunk *none = item->DefineChunk("Graphic 1");
    EXPECT_EQ(none->GetLastTarget(), 0);
    EXPECT_STREQ(none->definition, "Graphic 0");
}

TEST_F(Chunk, AutoSaveSavesTheNoteAfterEachChange) {
    BindGraphics(0);
    item->AutoSave = 1;
    // Starts at 1 so that the 0 expected below must have been written by the call.
    NOTEID id = 1;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    EXPECT_EQ(id, 0u);  // never saved
    HookScope hooks(kRewriteCode, &kRecorder);
    // The test never calls Save, so an id that turns from 0 to non-zero shows that the save
    // happened inside the run.
    EXPECT_EQ(Run("Everything", kRewriteCode), 0);
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    EXPECT_NE(id, 0u);
}

// The handlers are plain functions, so they leave what they received in this global for the test
// to check. Nothing resets it between events; a check is meaningful only straight after the event
// that fills the field.
struct Seen {
    std::string text;
    TIMEDATE replica{};
    UNIVERSALNOTEID view{}, note{};
    WORD lengths[3] = {};
} gSeen;

WORD ActOnText(TavixRTChunk *, const char *text, WORD length) {
    gSeen.text.assign(text, length);
    // A value other than 0, so the result can be told from the 0 returned when no handler is set.
    return 7;
}

WORD QueryLinkData(TavixRTChunk *, WORD, const char *, WORD, const TIMEDATE *replica, const UNIVERSALNOTEID *view,
                   const UNIVERSALNOTEID *note, const char *, WORD length1, const char *, WORD length2, const char *,
                   WORD length3) {
    // The ids are copied, not kept as pointers, and read without a null check. The raising side
    // must therefore pass real structures even when the id text is malformed.
    gSeen.replica = *replica;
    gSeen.view = *view;
    gSeen.note = *note;
    gSeen.lengths[0] = length1;
    gSeen.lengths[1] = length2;
    gSeen.lengths[2] = length3;
    return 0;
}

TEST_F(Chunk, EventsReachTheirHandlersAndAnswerThroughTheEventStrings) {
    BindGraphics(0);
    TavixRTChunk *chunk = item->default_chunk;
    EXPECT_EQ(chunk->RaiseActOnText("x", 1), 0);  // no handler
    chunk->priv->act_on_text = ActOnText;
    EXPECT_EQ(chunk->RaiseActOnText("block", 5), 7);
    EXPECT_EQ(gSeen.text, "block");

    chunk->priv->query_link_data = QueryLinkData;
    const char *unid = "0123456789ABCDEF0011223344556677";
    // The replica text splits at the colon: the right half goes to Innards[0] and the left half to
    // Innards[1]. In the 32 digits of a note id, digits 1-8 fill File.Innards[1], 9-16
    // File.Innards[0] and the last eight Note.Innards[0]. A null string is reported with length 0.
    chunk->RaiseQueryLinkData(nullptr, 0, 2, "1111222:33334444", unid, unid, "a", nullptr, "ccc");
    EXPECT_EQ(gSeen.replica.Innards[0], 0x33334444u);
    EXPECT_EQ(gSeen.replica.Innards[1], 0x1111222u);
    EXPECT_EQ(gSeen.note.File.Innards[0], 0x89ABCDEFu);
    EXPECT_EQ(gSeen.note.File.Innards[1], 0x01234567u);
    EXPECT_EQ(gSeen.note.Note.Innards[0], 0x44556677u);
    EXPECT_EQ(gSeen.lengths[0], 1);
    EXPECT_EQ(gSeen.lengths[1], 0);
    EXPECT_EQ(gSeen.lengths[2], 3);
    chunk->RaiseQueryLinkData(nullptr, 0, 0, "0011223344556677", std::string(unid, 31).c_str(), nullptr, nullptr,
                              nullptr, nullptr);
    EXPECT_EQ(gSeen.view.File.Innards[0], 0u);  // a view id of 31 characters reads as zero
    EXPECT_EQ(gSeen.replica.Innards[0], 0u);    // no ':' in the replica text

    // The index counts from 1, so 1 is event_strings[0]. Only the given length is kept, here 2 of
    // 3 characters, and setting the same index again replaces the string.
    chunk->SetEventRetString(1, "abc", 2);
    EXPECT_STREQ(chunk->event_strings[0], "ab");
    chunk->SetEventRetString(1, "xyz", 3);
    EXPECT_STREQ(chunk->event_strings[0], "xyz");
    chunk->CleanupEventRetString(1);
    EXPECT_EQ(chunk->event_strings[0], nullptr);
    chunk->link_kind = 4;
    // Index 7 changes link_kind instead of storing a string: it goes from 4 to 3, the length
    // passed.
    chunk->SetEventRetString(7, "abc", 3);
    EXPECT_EQ(chunk->link_kind, 3);
    chunk->SetEventRetString(6, "left for the destructor", 23);

    EXPECT_EQ(chunk->RaiseReplaceHTMLScripting("a", "b", "c", "d", "e"), 0);
    EXPECT_EQ(chunk->RegexHighlight("a", "b", "c") + chunk->RegexKeywords("a", "b", "c") +
                  chunk->RegexPopup("a", "b", "c") + chunk->RegexReplace("a", "b", "c") +
                  chunk->RegexLink("a", "b", "c", 1),
              0);
}

}  // namespace
