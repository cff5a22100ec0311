// Commit, save and copies: a failed write keeps the stored value, a design element is
// unsigned, compiled, saved and refreshed, a document only saved, and the copies that
// find nothing to copy change nothing.
#include <string>

#include "toolkit/chunk/engine_fixture.h"
#include "zvp/design.h"

using namespace enginetest;
using zvtest::RecordBuilder;

namespace {

class Commit : public EngineTest {
protected:
    void BindText(const char *text) {
        RecordBuilder b;
        b.PabDefinition(1).PabReference(1).Text(text);
        Bind(b);
    }
    // Rewrites the body in memory: its text records are dropped and the item keeps the
    // result without committing it.
    void DropTextsInMemory() {
        item->CacheRecords = 1;
        HookScope hooks(kRewriteCode, &kRecorder);
        gDropped = {SIG_CD_TEXT};
        ASSERT_EQ(Run("Everything", kRewriteCode), 0);
        ASSERT_NE(item->priv->current_body, nullptr);
    }
    NOTEID SavedNoteId() {
        NOTEID id = 0;
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        return id;
    }
};

TEST_F(Commit, AFailedWriteKeepsTheStoredValue) {
    BindText("keep me");
    item->Commit();  // nothing loaded: nothing changes
    EXPECT_NE(Decoded().find("keep me"), std::string::npos);

    DropTextsInMemory();
    ZVPTestFailItemAppend(1, ERR_TEST_HOOK);
    item->Commit();
    ZVPTestFailItemAppend(0, 0);
    EXPECT_EQ(item->priv->current_body, nullptr);
    EXPECT_NE(Decoded().find("keep me"), std::string::npos);

    DropTextsInMemory();
    item->Commit();
    EXPECT_EQ(Decoded().find("keep me"), std::string::npos);
}

// An action whose change cannot be written back fails with the write's status; the stored
// value stays as it was.
TEST_F(Commit, AnActionWhoseChangeCannotBeWrittenFails) {
    BindText("keep me");
    item->CacheRecords = 0;
    HookScope hooks(kRewriteCode, &kRecorder);
    gDropped = {SIG_CD_TEXT};
    ZVPTestFailItemAppend(1, ERR_TEST_HOOK);
    EXPECT_EQ(Run("Everything", kRewriteCode), ERR_TEST_HOOK);
    ZVPTestFailItemAppend(0, 0);
    EXPECT_EQ(item->priv->current_body, nullptr);
    EXPECT_NE(Decoded().find("keep me"), std::string::npos);
}

TEST_F(Commit, SaveCommitsCachedRecordsOnly) {
    BindText("stored");
    TavixRTChunk *chunk = item->default_chunk;
    ASSERT_EQ(chunk->AlterRichText(kReadOnlyCode, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
    record_storage *text = item->priv->current_body->head->next->next;
    std::memcpy(text->data + 8, "STORED", 6);
    ASSERT_EQ(item->Save(), 0);
    EXPECT_NE(Decoded().find("\"stored\""), std::string::npos);  // CacheRecords off: not written
    EXPECT_NE(item->priv->current_body, nullptr);
    EXPECT_NE(item->note_id, 0u);

    item->CacheRecords = 1;
    ASSERT_EQ(item->Save(), 0);
    EXPECT_NE(Decoded().find("\"STORED\""), std::string::npos);
    EXPECT_EQ(item->priv->current_body, nullptr);
}

TEST_F(Commit, SavingADesignElementUnsignsCompilesSavesAndRefreshes) {
    NOTEHANDLE form = 0;
    ASSERT_EQ(NSFNoteCreate(db, &form), NOERROR);
    const WORD formClass = NOTE_CLASS_FORM;
    NSFNoteSetInfo(form, _NOTE_CLASS, &formClass);
    NSFItemSetText(form, DESIGN_TITLE_ITEM, "Order", 5);
    ASSERT_EQ(NSFNoteSign(form), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(form, UPDATE_FORCE), NOERROR);
    NOTEID formId = 0;
    NSFNoteGetInfo(form, _NOTE_ID, &formId);
    NSFNoteClose(form);

    for (STATUS compile : {STATUS(0), STATUS(0x0104)}) {
        item = new TavixRTItem(session.get());
        ASSERT_EQ(item->ConnectForm("", "engine.nsf", "Order", nullptr), 0);
        ASSERT_TRUE(item->IsConnected);  // "$Body" was missing and is written empty
        EXPECT_EQ(item->priv->design_note, 1u);
        const DWORD compiles = ZVPTestLSCompileCount();
        ZVPTestFailLSCompile(compile);
        EXPECT_EQ(item->Save(), 0);  // a failing compile does not stop the save
        ZVPTestFailLSCompile(0);
        EXPECT_EQ(ZVPTestLSCompileCount(), compiles + (compile ? 0 : 1));
        delete item;
        item = nullptr;
        NOTEHANDLE saved = 0;
        ASSERT_EQ(NSFNoteOpen(db, formId, 0, &saved), NOERROR);
        BOOL isSigned = TRUE, isSealed = FALSE;
        NSFNoteIsSignedOrSealed(saved, &isSigned, &isSealed);
        EXPECT_FALSE(isSigned);  // unsigned before the update
        EXPECT_TRUE(NSFItemIsPresent(saved, "$Body", 5));
        NSFNoteClose(saved);
    }

    // A document is only saved.
    BindText("doc");
    ASSERT_EQ(NSFNoteSign(note), NOERROR);
    const DWORD compiles = ZVPTestLSCompileCount();
    EXPECT_EQ(item->Save(), 0);
    EXPECT_EQ(ZVPTestLSCompileCount(), compiles);
    BOOL isSigned = FALSE, isSealed = FALSE;
    NSFNoteIsSignedOrSealed(note, &isSigned, &isSealed);
    EXPECT_TRUE(isSigned);
    EXPECT_EQ(item->note_id, SavedNoteId());
}

TEST_F(Commit, CopiesThatFindNothingToCopyChangeNothing) {
    BindText("mine");
    NOTEHANDLE other = 0;
    ASSERT_EQ(NSFNoteCreate(db, &other), NOERROR);
    EXPECT_EQ(item->CopyFromBackend(other, "Body", 0), RTITEM_STATUS_FAILED);
    EXPECT_EQ(item->CopyFromBackend(NULLHANDLE, "Body", 0), RTITEM_STATUS_NOT_FOUND);
    EXPECT_NE(Decoded().find("mine"), std::string::npos);

    // Without replacing, an existing target item is left as it is.
    RecordBuilder b;
    b.Text("theirs");
    for (const auto &v : b.Items())
        ASSERT_EQ(NSFItemAppend(other, 0, "Body", 4, TYPE_COMPOSITE, v.data() + 2, static_cast<DWORD>(v.size() - 2)),
                  NOERROR);
    EXPECT_EQ(item->CopyBackend(other, "Body", 0), 0);
    EXPECT_EQ(item->CopyBackend(other, "", 1), RTITEM_STATUS_NOT_FOUND);
    BLOCKID id{}, value{};
    DWORD length = 0;
    ASSERT_EQ(NSFItemInfo(other, "Body", 4, &id, nullptr, &value, &length), NOERROR);
    auto *p = static_cast<BYTE *>(OSLockObject(value.pool)) + value.block;
    EXPECT_NE(cddecode::DecodeCompositeValue(p, length).find("theirs"), std::string::npos);
    OSUnlockObject(value.pool);
    NSFNoteClose(other);
}

}  // namespace
