// The services the item's exports call in other parts of the toolkit. A service whose
// work is not built yet answers that it is not available (never success) and writes
// nothing; when it is built, its function here calls it.
#include <cstring>

#include "render/mime/ics_export.h"
#include "toolkit/api/item_export.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/stored_scan.h"

namespace {

STATUS Unavailable(TavixRTChunk *chunk, const char *what) {
    return ReportUnavailable(chunk ? chunk->session : nullptr, what);
}

// The HTML renderer's entry for one body part; its outcome is the chunk's status.
STATUS ToolkitRenderer(TavixRTChunk *chunk, const chunk_render_call *call) {
    if (!chunk) {
        if (call->room) *call->room = 0;
        if (call->spill_name) call->spill_name[0] = '\0';
        return CHUNK_STATUS_UNAVAILABLE;
    }
    chunk->GenerateHTMLToMime(call->part_number, call->mode, call->format, call->properties, call->properties_length,
                              call->output, call->room, call->part_kind, call->spill_name, call->file, call->path,
                              call->collection, call->act_on_text, call->query_link_data, call->link_icon_flags,
                              call->collapse_icon, call->image_offsets, call->originator, call->db_slot);
    return chunk->status;
}

ChunkRenderProc gRenderer = ToolkitRenderer;

}  // namespace

STATUS RenderChunkForExport(TavixRTChunk *chunk, const chunk_render_call *call) { return gRenderer(chunk, call); }

ChunkRenderProc SetExportRenderer(ChunkRenderProc renderer) {
    ChunkRenderProc previous = gRenderer;
    gRenderer = renderer ? renderer : ToolkitRenderer;
    return previous;
}

STATUS AppendTextToChunk(TavixRTChunk *chunk, const char *text, WORD length) {
    if (!chunk) return Unavailable(chunk, "Appending text to a rich-text item");
    STATUS status = chunk->AppendText(text, length, nullptr);
    if (!status) status = chunk->AppendNewLines(0, 1);
    return status;
}

STATUS SetChunkPassthruHTML(TavixRTChunk *chunk) {
    if (!chunk) return Unavailable(chunk, "The chunk property PassthruHTML");
    chunk->status = 0;
    chunk->SetPropertyNumber("PassthruHTML", 1);
    return chunk->status;
}

STATUS HighlightChunkText(TavixRTChunk *chunk, const char *text, WORD length) {
    if (!chunk) return Unavailable(chunk, "Highlighting text");
    return chunk->HighlightText(text, length);
}

STATUS ConvertChunkBitmaps(TavixRTChunk *chunk, const char *options) {
    if (!chunk) return Unavailable(chunk, "Converting bitmaps");
    chunk->ConvertBitmaps(options);
    return chunk->status;
}

STATUS ExportItemFileResource(TavixRTItem *item, const char *fileName) {
    return item ? ExportFileResource(item->Handle, fileName) : RTITEM_STATUS_FAILED;
}

STATUS ConvertItemCIDToDisk(TavixRTItem *item, const char *directory) {
    return item ? item->ConvertCIDToDisk(directory, nullptr) : 257;
}

STATUS WriteItemCalendar(TavixRTItem *item, char *output, DWORD room, FILE *file, WORD formKind,
                         const char *properties, DWORD *length) {
    // One whole calendar: its head, this note's component and zone, the closing line; no
    // attachments (the message carries them as parts of its own).
    int firstBlock = 1;
    if (output && room) output[0] = '\0';
    const STATUS status = ExportICS(item, file ? nullptr : output, file ? 0 : room, file, formKind, properties,
                                    &firstBlock, 0, nullptr, 1);
    if (length) *length = output && !file && room ? static_cast<DWORD>(strnlen(output, room)) : 0;
    return status;
}
