// Commit, save and copies of an item. Commit writes the loaded records back as the item's
// value and drops them; the record store writes the new items before it removes the old
// ones, so a failed write leaves the stored value as it was. Save also saves the note,
// with the extra steps a design element needs. The copies run through temporary items
// that borrow the notes they are bound to.
#include <algorithm>
#include <cstring>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/item_copy.h"
#include "toolkit/records/body_context.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/view_selection.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace {

// Posts the text of a failing status through the session's message buffer.
void PostStatus(ZADLsiSession *session, STATUS status) {
    if (!session) return;
    OSLoadString(0, static_cast<STATUS>(status & ERR_MASK), session->message_buffer,
                 static_cast<WORD>(sizeof session->message_buffer));
    TavixPostMessage(session->message_buffer);
}

bool SameNote(const TavixRTItem *a, const TavixRTItem *b) {
    return a->db_handle == b->db_handle && a->Handle == b->Handle;
}

STATUS CopyResult(STATUS status) { return status == RTITEM_STATUS_READ_ONLY ? NOERROR : status; }

}  // namespace

STATUS CommitRecords(TavixRTItem *item) {
    _internal_RTITEM *priv = item->priv;
    if (!priv || !priv->current_body) return NOERROR;
    body_context *body = priv->current_body;
    const STATUS status = item->NoteHasItem() ? SaveBodyItems(body, item) : NOERROR;
    CleanupBodyContext(item->session, body);
    TavixDeallocatePtr(item->session, body);
    priv->current_body = nullptr;
    return status;
}

void TavixRTItem::Commit() { CommitRecords(this); }

STATUS TavixRTItem::Save() {
    if (priv && priv->current_body && CacheRecords) Commit();
    const bool design = priv && priv->design_note;
    if (design) {
        NSFNoteUnsign(Handle);
        if (STATUS compiled = NSFNoteLSCompile(db_handle, Handle, 0)) PostStatus(session, compiled);
    }
    const STATUS status = NSFNoteUpdate(Handle, UPDATE_FORCE);
    if (status) {
        PostStatus(session, status);
        return status;
    }
    NSFNoteGetInfo(Handle, _NOTE_ID, &note_id);
    if (design) RefreshDesignCollection(db_handle);
    return status;
}

STATUS TavixRTItem::CopyBackend(NOTEHANDLE target, const char *name, DWORD replace) {
    if (!target || !name || !*name) return RTITEM_STATUS_NOT_FOUND;
    auto *copy = new TavixRTItem(session);
    copy->CreateBackend(target, name, replace);
    if (!copy->default_chunk) copy->default_chunk = copy->DefineChunk("Everything");
    const bool sameNote = SameNote(this, copy);
    copy->priv->borrowed_handles = 1;
    copy->IsConnected = 0;
    if (copy->NoteHasItem()) {
        if (!replace) {
            delete copy;
            return NOERROR;
        }
        copy->IsConnected = 1;
        copy->InitialFontTable();
    }
    STATUS status = CopyRTItem(this, copy, sameNote ? 1 : 0);
    if (status == NOERROR) {
        copy->Modified = 1;
        if (copy->AutoSave || (sameNote && AutoSave)) status = NSFNoteUpdate(target, UPDATE_FORCE);
    }
    delete copy;
    return CopyResult(status);
}

STATUS TavixRTItem::CopyFromBackend(NOTEHANDLE source, const char *name, DWORD) {
    if (!source || !name || !*name) return RTITEM_STATUS_NOT_FOUND;
    auto *from = new TavixRTItem(session);
    from->ConnectBackend(source, name, 0);
    if (!from->IsConnected) {
        delete from;
        return RTITEM_STATUS_FAILED;
    }
    if (!from->default_chunk) from->default_chunk = from->DefineChunk("Everything");
    from->CopyBackend(Handle, item_name, 1);
    // The copy replaces this item's value only once it is written: the value is not
    // deleted first, so a copy that fails leaves it as it was.
    const STATUS status = CopyRTItem(from, this, SameNote(from, this) ? 1 : 0);
    delete from;
    return CopyResult(status);
}
