// Binding items to the items of notes: the blank rich-text item, created and missing
// items, MIME bodies, names the store cannot hold, design-note names, notes the item opens
// itself, and the note an owner shares with the items that borrow it.
#include <string>

#include "toolkit/chunk/engine_fixture.h"
#include "toolkit/session/log_capture.h"

using namespace enginetest;
using zvtest::RecordBuilder;

namespace {

// Each test puts one TavixRTItem through a connect, create or copy call and then compares two
// things: the state on the item (IsConnected, Handle, item_name, default_chunk) and what is stored
// on the note. A status of 0 is not proof of a binding, as several tests show, so IsConnected is
// checked beside it.
class Binding : public EngineTest {
protected:
    // Overwrites the fixture's pointer without deleting what it held, which is why
    // ReplacingDiscardsTheContent deletes its item first. The new item has no note until a connect
    // or create call gives it one.
    TavixRTItem *NewItem() { return item = new TavixRTItem(session.get()); }
    // The note saved and opened again.
    void Reload() {
        // The update comes before the id is read because a note that was never saved has id 0, and
        // the id is needed to open it again.
        ASSERT_EQ(NSFNoteUpdate(note, UPDATE_FORCE), NOERROR);
        NOTEID id = 0;
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        // The item goes while the note it is bound to is still open. Clearing the pointer keeps
        // later code from using or deleting the freed item.
        delete item;
        item = nullptr;
        NSFNoteClose(note);
        ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
    }
};

TEST_F(Binding, TheCreateFlagWritesTheBlankRichTextItem) {
    NewItem();
    EXPECT_EQ(item->ConnectBackend(note, "Body", 1), 0);
    EXPECT_TRUE(item->IsConnected);
    ASSERT_NE(item->default_chunk, nullptr);
    EXPECT_STREQ(item->default_chunk->definition, "Everything");
    // The test opened the note and passed it in, so the item marks the handle as borrowed and
    // leaves closing it to the caller.
    EXPECT_EQ(item->priv->borrowed_handles, 1u);
    EXPECT_EQ(item->priv->current_body, nullptr);  // nothing loaded
    Reload();
    // Each line starts with the record's offset, and len is its size: 2 + 84 = 86, then 86 + 4 =
    // 90. A record that changes size therefore moves the offsets after it. The text record's 8
    // bytes hold no characters, since its text would start at byte 8.
    const std::string expected =
        "00002 PABDEFINITION 0xFF82 len=84 PABID=1 JustifyMode=0 LineSpacing=0 SpacingBefore=0 SpacingAfter=0 "
        "LeftMargin=1440 RightMargin=0 FirstLineLeftMargin=1440 Tabs=0 Tab=[720] Flags=0x0100 TabTypes=0x00000000 "
        "Flags2=0x0494 LeftMarginOffset=1440 LeftMarginPercent=0 FirstLineLeftMarginOffset=1440 "
        "FirstLineLeftMarginPercent=0 RightMarginOffset=0 RightMarginPercent=100\n"
        "00086 PABREFERENCE 0x83 len=4 PABID=1\n"
        "00090 TEXT 0xFF85 len=8 FontID=face1/plain/10pt/color0\n";
    EXPECT_EQ(Decoded(), expected);
}

TEST_F(Binding, WithoutTheCreateFlagAMissingItemStaysMissing) {
    NewItem();
    // A missing item is not an error here: the call returns 0, and only IsConnected tells that
    // nothing was bound.
    EXPECT_EQ(item->ConnectBackend(note, "Body", 0), 0);
    EXPECT_FALSE(item->IsConnected);
    EXPECT_EQ(item->default_chunk, nullptr);
    EXPECT_FALSE(NSFItemIsPresent(note, "Body", 4));
    EXPECT_EQ(item->DefineChunk("Everything"), nullptr);
}

TEST_F(Binding, ReplacingDiscardsTheContent) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("old content");
    Bind(b);
    delete item;
    NewItem();
    // The note still holds the old value at this point, since deleting the item object did not
    // touch it. It is CreateBackend that drops the text and leaves the same three records as a
    // blank item.
    EXPECT_EQ(item->CreateBackend(note, "Body", 1), 0);
    EXPECT_TRUE(item->IsConnected);
    EXPECT_EQ(Decoded().find("old content"), std::string::npos);
    EXPECT_EQ(StoredSignatures(), (std::vector<WORD>{SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE, SIG_CD_TEXT}));
}

TEST_F(Binding, MimeBodiesBindOnlyThroughTheMimeBinding) {
    ASSERT_EQ(NSFItemAppend(note, 0, "Body", 4, TYPE_MIME_PART, "part", 4), NOERROR);
    NewItem();
    EXPECT_EQ(item->ConnectMimeBackend(note, "Body", 0, nullptr), 0);
    EXPECT_TRUE(item->IsConnected);
    EXPECT_EQ(item->GetContainerType(), RTITEM_CONTAINER_MIME);
    EXPECT_NE(item->default_chunk, nullptr);

    // A rich-text body is not a MIME body; the earlier default chunk stays the item's.
    NSFItemDelete(note, "Body", 4);
    item->CreateBlankRichTextItem();
    // Once more the status is 0 although nothing is bound. The attempt also leaves default_chunk
    // null, so a pointer taken from the item before a new binding must not be assumed to be its
    // default chunk afterwards.
    EXPECT_EQ(item->ConnectMimeBackend(note, "Body", 0, nullptr), 0);
    EXPECT_FALSE(item->IsConnected);
    EXPECT_EQ(item->default_chunk, nullptr);
}

TEST_F(Binding, AValueOfAnotherTypeBecomesRichTextHoldingItsText) {
    ASSERT_EQ(NSFItemAppendTextList(note, "Body", "one", 3, TRUE), NOERROR);
    ASSERT_EQ(NSFItemAppendTextList(note, "Body", "two", 3, TRUE), NOERROR);
    NewItem();
    // The create flag is 0, yet the item is rewritten: the flag matters for a missing item, while
    // a present text list is converted. Its entries are joined with a comma, so "one" and "two"
    // become "one,two".
    item->ConnectBackend(note, "Body", 0);
    EXPECT_TRUE(item->IsConnected);
    WORD type = 0;
    EXPECT_TRUE(item->NoteHasItem(&type));
    EXPECT_EQ(type, TYPE_COMPOSITE);
    EXPECT_NE(Decoded().find("text=\"one,two\""), std::string::npos) << Decoded();
}

TEST_F(Binding, ANameTheStoreCannotHoldBindsNothing) {
    NewItem();
    ASSERT_EQ(item->ConnectBackend(note, "Body", 1), 0);
    // One byte over the limit: 256 fails here and 255 binds below. An empty name fails in the same
    // way.
    const std::string tooLong(256, 'n');
    EXPECT_EQ(item->ConnectBackend(note, tooLong.c_str(), 1), RTITEM_STATUS_FAILED);
    EXPECT_EQ(item->last_error, RTITEM_ERROR_BAD_NAME);
    EXPECT_STREQ(item->item_name, "Body");  // the earlier binding stands
    EXPECT_TRUE(item->IsConnected);
    EXPECT_EQ(item->ConnectBackend(note, "", 1), RTITEM_STATUS_FAILED);

    const std::string longest(255, 'n');
    EXPECT_EQ(item->ConnectBackend(note, longest.c_str(), 1), 0);
    // The failed calls above set last_error, and a binding that succeeds puts it back to 0.
    EXPECT_EQ(item->last_error, 0);
    EXPECT_TRUE(item->IsConnected);
    EXPECT_TRUE(NSFItemIsPresent(note, longest.c_str(), 255));
}

TEST_F(Binding, ALastStatusOutlivesALaterBinding) {
    NewItem();
    TavixRTItem unbound(session.get());
    // The source item has no note to lend, so this fails and leaves RTITEM_STATUS_NO_NOTE in
    // last_status.
    item->ConnectBackendInternal(&unbound, "Body");
    EXPECT_EQ(item->last_status, RTITEM_STATUS_NO_NOTE);
    // ConnectBackend returns the status left by the earlier failure even though this binding
    // works. A caller that reads the result as this call's own outcome would be misled;
    // IsConnected gives the answer.
    EXPECT_EQ(item->ConnectBackend(note, "Body", 1), RTITEM_STATUS_NO_NOTE);
    EXPECT_TRUE(item->IsConnected);
}

TEST_F(Binding, DesignItemNamesMarkTheItem) {
    NewItem();
    ASSERT_EQ(item->ConnectBackend(note, "Body", 1), 0);
    // The rows keep the two marks apart: a design name with a kind, a design name whose kind stays
    // 0, and a plain name with neither.
    const struct {
        const char *name;
        DWORD design;
        WORD kind;
    } cases[] = {{"$ImageData", 1, RTITEM_DESIGN_IMAGE_RESOURCE}, {"$bodyX", 1, 0}, {"Other", 0, 0}};
    for (const auto &c : cases) {
        // A fresh item for each row, so marks set by one name cannot carry over to the next.
        TavixRTItem other(session.get());
        NSFItemDelete(note, c.name, static_cast<WORD>(std::strlen(c.name)));
        other.ConnectBackendInternal(item, c.name);
        EXPECT_FALSE(other.IsConnected) << c.name;  // missing items are not created
        EXPECT_EQ(other.priv->design_note, c.design) << c.name;
        EXPECT_EQ(other.priv->design_kind, c.kind) << c.name;
    }
    TavixRTItem again(session.get());
    again.ConnectBackendInternal(item, "Body");
    EXPECT_TRUE(again.IsConnected);
    ASSERT_NE(again.default_chunk, nullptr);
    // The borrowed note is shared but the default chunk is not: it points back to the item that
    // borrowed, not to the one that lent the note.
    EXPECT_EQ(again.default_chunk->item, &again);
}

TEST_F(Binding, AnOwnerClosesItsNoteOnceAfterDetachingTheItemsThatBorrowIt) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("shared");
    Bind(b);
    // The owner below opens the note by its id, so the note has to be saved first.
    ASSERT_EQ(NSFNoteUpdate(note, UPDATE_FORCE), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);

    auto *owner = new TavixRTItem(session.get());
    ASSERT_EQ(owner->Connect("", "engine.nsf", id, "Body", 0, nullptr), 0);
    EXPECT_TRUE(owner->IsConnected);
    EXPECT_EQ(owner->default_chunk, nullptr);
    // Kept in a local because the handle is checked after the owner has been deleted.
    const NOTEHANDLE shared = owner->Handle;
    auto *borrower = new TavixRTItem(session.get());
    borrower->ConnectBackendInternal(owner, "Body");
    ASSERT_TRUE(borrower->IsConnected);
    TavixRTChunk *extra = borrower->DefineChunk("Text 1");
    ASSERT_NE(extra, nullptr);
    TavixRTChunk *detached = borrower->default_chunk;

    // Deleting the owner resets each borrower's binding and closes the note. The borrower's
    // default chunk survives with a null item, while the extra chunk leaves the session's list.
    delete owner;
    EXPECT_EQ(NSFNoteClose(shared), ERR_INVALID_HANDLE);  // already closed
    EXPECT_FALSE(borrower->IsConnected);
    EXPECT_EQ(borrower->Handle, 0u);
    EXPECT_EQ(borrower->item_name, nullptr);
    EXPECT_EQ(borrower->default_chunk, detached);
    EXPECT_EQ(detached->item, nullptr);
    // Only the address of extra is compared; the chunk must not be read any more.
    for (TavixRTChunk *c = session->chunk_list; c; c = c->next_chunk) EXPECT_NE(c, extra);
    delete borrower;  // closes nothing

    // An item that borrows the caller's note leaves it open.
    NewItem();
    ASSERT_EQ(item->ConnectBackend(note, "Body", 0), 0);
    delete item;
    item = nullptr;
    EXPECT_TRUE(NSFItemIsPresent(note, "Body", 4));
}

TEST_F(Binding, BindingsThatOpenTheNoteCheckTheirNames) {
    NewItem();
    // The empty file name is refused before a note is held: Connect returns the general failure,
    // puts the reason in last_error and leaves Handle at 0.
    EXPECT_EQ(item->Connect("", "", 0, "Body", 1, nullptr), RTITEM_STATUS_FAILED);
    EXPECT_EQ(item->last_error, RTITEM_ERROR_BAD_NAME);
    EXPECT_EQ(item->Handle, 0u);
    TavixRTItem other(session.get());
    // This name is well formed, so the failure comes from opening the database and its status is
    // passed on. ERR strips the flag bits before the comparison.
    EXPECT_EQ(ERR(other.Create("", "missing.nsf", 0x20, "Body", 1, nullptr)), ERR_NOEXIST);
    EXPECT_EQ(ERR(other.last_status), ERR_NOEXIST);
    // Unlike Connect, CopyItem returns the error code itself instead of RTITEM_STATUS_FAILED.
    EXPECT_EQ(other.CopyItem("", "", 0, "Body", 0), RTITEM_ERROR_BAD_NAME);
}

}  // namespace
