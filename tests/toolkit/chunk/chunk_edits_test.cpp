// The chunk edit members that check their arguments or choose the engine's scope: text
// highlighting without text, the scope text of the quick replace, and the MIME entry.
#include <string>
#include <vector>

#include "toolkit/chunk/text_fixture.h"

namespace {

using texttest::Stored;
using zvtest::RecordBuilder;

// Calls the editing members of a chunk on small bodies and checks the status they return and the
// records they leave. Each test binds a body, defines a chunk over everything, calls the member,
// deletes the chunk and then reads the body or the note back. The cases cover refused arguments,
// the splitting of text at a match, the choice between visible text and hotspot data, and saving.
class ChunkEditsTest : public texttest::TextTest {};

TEST_F(ChunkEditsTest, MissingTextsAreRefusedOrIgnored) {
    Bind(RecordBuilder().Text("hello"));
    TavixRTChunk *chunk = item->DefineChunk("Everything");
    EXPECT_EQ(chunk->HighlightText(nullptr, 0), 20017);
    EXPECT_EQ(chunk->ReplaceTextQuick(nullptr, 0, "x", 1, nullptr), 20017);
    EXPECT_EQ(chunk->ReplaceTextQuick("x", 1, nullptr, 0, nullptr), 20017);
    EXPECT_EQ(chunk->SwitchRTFieldToNotSaveAsMIME(""), 1028);
    // Missing font arguments and a table change in a body without a table count as nothing to do,
    // not as errors, unlike the null search and replacement texts above.
    EXPECT_EQ(chunk->ChangeFont(nullptr, nullptr, 0), NOERROR);
    EXPECT_EQ(chunk->ChangeTable("TableWidth=5", 0), NOERROR);
    delete chunk;
    EXPECT_EQ(Texts(), (std::vector<std::string>{"hello"}));
}

TEST_F(ChunkEditsTest, HighlightTextMarksEveryMatch) {
    Bind(RecordBuilder().Text("a word and a word"));
    TavixRTChunk *chunk = item->DefineChunk("Everything");
    ASSERT_EQ(chunk->HighlightText("word", 0), NOERROR);
    delete chunk;
    int bold = 0;
    for (const Stored &r : TextRecords())
        if (r.Text() == "word") bold += texttest::Bold(r.Font());
    EXPECT_EQ(bold, 2);
}

// The scope text picks where the quick replace looks: "NONTEXT" only at hotspot texts.
TEST_F(ChunkEditsTest, ReplaceTextQuickByScope) {
    const auto body = [] {
        RecordBuilder b;
        b.Text("foo ")
            .HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_POPUP, 0, std::string_view("foo popup\0", 10))
            .Text("foo")
            .HotspotEnd();
        return b;
    };
    const auto popupData = [this] {
        for (const Stored &r : Records())
            if (r.signature == SIG_CD_V4HOTSPOTBEGIN) return std::string(r.data.begin() + 16, r.data.end());
        return std::string();
    };
    struct Case {
        const char *scope;
        const char *text;  // the text runs joined
        const char *popup;
    };
    for (const Case &c : {Case{"NONTEXT", "foo foo", "bar popup"}, Case{"TEXT", "bar bar", "foo popup"},
                          Case{"EVERYTHING", "bar bar", "bar popup"}}) {
        // The body is built anew for each scope, because the replacement before has already
        // changed the stored one.
        Rebind(body());
        TavixRTChunk *chunk = item->DefineChunk("Everything");
        ASSERT_EQ(chunk->ReplaceTextQuick("foo", 3, "bar", 3, c.scope), NOERROR) << c.scope;
        delete chunk;
        std::string joined;
        // Joined because a replacement may split a run differently; "foo " and "foo" give "foo
        // foo" however many records hold them.
        for (const std::string &t : Texts()) joined += t;
        EXPECT_EQ(joined, c.text) << c.scope;
        EXPECT_EQ(popupData().substr(0, 9), c.popup) << c.scope;
    }
}

TEST_F(ChunkEditsTest, AlterMIMESavesTheNoteWhenAutoSaveIsOn) {
    Bind(RecordBuilder().Text("x"));
    ASSERT_EQ(NSFItemSetText(note, "Marker", "1", 1), NOERROR);
    item->AutoSave = 1;
    TavixRTChunk *chunk = item->DefineChunk("Everything");
    // A leftover status that the call must overwrite, so the 0 below is a result of this run.
    chunk->status = 99;
    chunk->AlterMIME(2386, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(chunk->status, 0);
    delete chunk;
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    // A note gets its id when it is first saved, so a non-zero id shows that the call saved it
    // without an explicit Save.
    EXPECT_NE(id, 0u);
}

}  // namespace
