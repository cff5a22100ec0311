// The chunk's operation gateway: every query and change of a chunk reaches the chunk
// engine through AlterRichText, which keeps the result in the chunk's status. A read-only
// operation counts as success; a change is saved at once when the item asks for it.
#include <cstring>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_definition.h"
#include "toolkit/chunk/chunk_engine.h"
#include "zvp/note.h"
#include "zvp/status.h"

STATUS TavixRTChunk::AlterRichText(WORD action, DWORD p1, DWORD p2, DWORD p3, DWORD p4, const char *str1,
                                   const char *str2, const char *extraDefinition, TavixRTChunk *other) {
    status = 0;
    if (!item || !item->priv || !priv) return status = CHUNK_STATUS_NO_CHUNK;
    // A missing rich-text item is a failure: nothing can be read from or written to it.
    if (item->GetContainerType() != RTITEM_CONTAINER_MIME && !item->NoteHasItem())
        return status = CHUNK_STATUS_NO_CHUNK;

    const DWORD single = priv->single_target;
    chunkdef_info *extra = nullptr;
    if (extraDefinition && *extraDefinition) {
        chunkdef_info *last = priv->chain;
        while (last && last->next) last = last->next;
        DWORD extraSingle = 0;
        extra = ParseDefinition(session, 0, last, extraDefinition, &extraSingle);
        if (!extra) return status = CHUNK_STATUS_NO_CHUNK;
        priv->single_target = single && extraSingle ? 1 : 0;
    }
    const STATUS result = ProcessChunk(this, item->Handle, action, p1, p2, p3, p4, str1, str2, extra, other);
    priv->single_target = single;
    FreeChunkDefinition(session, extra);
    if (result != NOERROR && result != CHUNK_STATUS_READ_ONLY) return status = result;

    if (status == CHUNK_STATUS_READ_ONLY) return status = 0;
    if (status) return status;
    if (item->AutoSave) return status = NSFNoteUpdate(item->Handle, UPDATE_FORCE);
    return 0;
}
