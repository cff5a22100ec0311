// The driver of one MIME conversion (TavixRTItem::SaveAsMimeInternal): the set-up of the
// item and the conversion, the early exits for a body that is already MIME or is not rich
// text, the stages in their order, and the finish with its marker items, the save rule and
// the clean-up.
//
// Failures are left in the item: last error 20014 with the failing status as its detail
// (546 no output path, 263 no records), or last error 546 alone when a named output file
// does not open. Parts that cannot be appended are recorded and the conversion goes on.
#include "render/mime/mime_conversion.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "render/mime/mime_part_export.h"
#include "render/mime/mime_parts.h"
#include "render/mime/native_mime_items.h"
#include "toolkit/api/item_export.h"
#include "toolkit/encode/attachments.h"
#include "toolkit/records/body_context.h"
#include "toolkit/session/properties.h"
#include "toolkit/session/render_options.h"
#include "toolkit/session/utilities.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace {

constexpr WORD kUtf8 = 171;
constexpr WORD kPartBufferType = 0x8000;
constexpr WORD kItemTextMax = 65341;

// DataImages=: the size up to which images are written inline by the renderer.
DWORD DataImagesLimit(const char *properties, char *work) {
    return ExtractProperty(properties, "DataImages=", work) ? ParseDataImagesLimit(work) : 0;
}

void Fail(TavixRTItem *item, WORD error, WORD detail) {
    item->last_error = error;
    item->last_status = detail;
}

// The thread's part buffer, kept from one conversion to the next. A block of this size
// allocated and freed for every mail made the heap give its top back to the system at the
// end of a conversion and fault it in again in the next one. A conversion that starts
// inside another (the buffer is taken) gets a block of its own.
struct KeptPartBuffer {
    std::unique_ptr<BYTE[]> block;
    bool taken = false;
};
thread_local KeptPartBuffer tPartBuffer;

bool AllocatePartBuffer(mime_conversion *c, STATUS *status) {
    if (!tPartBuffer.taken) {
        if (!tPartBuffer.block) tPartBuffer.block.reset(new (std::nothrow) BYTE[MIME_PART_BUFFER_SIZE]);
        if (!tPartBuffer.block) {
            *status = ERR_MEMORY;
            return false;
        }
        // Every part builder clears the buffer before it writes.
        tPartBuffer.taken = true;
        c->part_handle = 0;
        c->part_buffer = tPartBuffer.block.get();
        c->part_capacity = MIME_PART_BUFFER_SIZE;
        return true;
    }
    *status = OSMemAlloc(kPartBufferType, MIME_PART_BUFFER_SIZE, &c->part_handle);
    if (*status) return false;
    c->part_buffer = static_cast<BYTE *>(OSLockObject(c->part_handle));
    c->part_capacity = MIME_PART_BUFFER_SIZE;
    return c->part_buffer != nullptr;
}

void FreePartBuffer(mime_conversion *c) {
    if (c->part_buffer && c->part_buffer == tPartBuffer.block.get()) {
        tPartBuffer.taken = false;
        c->part_buffer = nullptr;
        return;
    }
    if (!c->part_handle) return;
    if (c->part_buffer) OSUnlockObject(c->part_handle);
    OSMemFree(c->part_handle);
    c->part_handle = 0;
    c->part_buffer = nullptr;
}

// Bitmaps of the body are converted unless CVTB=No (read only with a first property string).
void ConvertBitmaps(mime_conversion *c) {
    TavixRTItem *item = c->item;
    char *value = c->session->scratch1;
    value[0] = '\0';
    if (c->properties && ExtractProperty(c->properties2, "CVTB=", value) && strcasecmp(value, "No") == 0) return;
    if (!item->default_chunk || !item->IsConnected) return;
    ConvertChunkBitmaps(item->default_chunk, value);
    if (!item->priv->current_body) PrepareItemRecords(item);
}

// The opening of the JSON form.
void OpenJsonTree(mime_conversion *c) {
    const char *le = c->line_end;
    MimeWriteFormat(c, " {%s \"type\":\"multipart\",%s\"content\": [%s", le, le, le);
}

// A body that is already MIME, or not rich text at all, goes out as it is. True when the
// conversion ends here.
bool EarlyExit(mime_conversion *c) {
    if (c->json_mode || !(MimeFileTarget(c) || c->target == MIME_TARGET_BUFFER)) return false;
    TavixRTItem *item = c->item;
    const body_context *body = item->priv->current_body;
    const WORD type = body ? body->value_type : 0;
    if (type == TYPE_MIME_PART) {
        if (MimeFileTarget(c)) {
            ExportMimePartsToFile(c->session, item->Handle, item->item_name, c->out_file, 0);
        } else if (c->part_number == 0) {
            MimeHandlerFlush(c);
            ExportMimePartsToCache(c->session, item->Handle, item->item_name, 0);
        } else {
            return false;
        }
        c->out_used = 0;
        return true;
    }
    if (type != TYPE_COMPOSITE && MimeFileTarget(c)) {
        char *text = c->session->text_buffer;
        const WORD n = NSFItemConvertToText(item->Handle, item->item_name, text, kItemTextMax + 1, ';');
        MimeWrite(c, std::string_view(text, n));
        c->out_used = 0;
        return true;
    }
    return false;
}

// Writes the marker items and saves the note under the save rule. The last status.
WORD MarkAndSave(mime_conversion *c) {
    TavixRTItem *item = c->item;
    WORD status = WriteNativeMimeMarkers(item->Handle, c->properties);
    char value[16] = "";
    const bool overrideSave = c->options.Extract_s("OverrideSave=", value, sizeof value - 1) &&
                              strcasecmp(value, "YES") == 0;
    if (!c->convert_first && !overrideSave) {
        const STATUS saved = NSFNoteUpdate(item->Handle, UPDATE_FORCE);
        if (saved) status = saved;
    }
    return status;
}

void Finish(mime_conversion *c) {
    TavixRTItem *item = c->item;
    if (c->status) {
        Fail(item, MIME_ERROR_CONVERSION, c->status);
    } else if (c->stream_flag) {
        if (const int error = CloseMimeTarget(c, true))
            Fail(item, MIME_ERROR_CONVERSION, static_cast<WORD>(OSStatusFromErrno(error)));
    } else if (WORD status = MarkAndSave(c)) {
        Fail(item, MIME_ERROR_CONVERSION, status);
    }
    MimeHandlerFlush(c);
    item->priv->CleanUpAttachmentChain();
    delete item->default_chunk;
    item->default_chunk = nullptr;
}

// What every ending frees: the target, the counts, the texts and the part buffer.
void Release(mime_conversion *c) {
    CloseMimeTarget(c, false);  // a target still open here failed
    if (c->call->length) *c->call->length = c->out_used;
    if (c->call->image_count) *c->call->image_count = 0;
    ReleaseMimeOptions(c);
    FreePartBuffer(c);
}

// Step 1 after the options: the item, its records and chunk, and the target. False when
// the conversion ends (the item holds why).
bool SetUp(mime_conversion *c) {
    TavixRTItem *item = c->item;
    SetEvaluationNote(item, c->properties2);
    FormMimeBoundaries(c, item->evaluation_note);
    if (!PrepareItemRecords(item)) {
        Fail(item, MIME_ERROR_CONVERSION, MIME_DETAIL_NO_RECORDS);
        return false;
    }
    item->priv->CleanUpAttachmentChain();
    CreateAttachmentChain(c->session, item->Handle, kUtf8, &item->priv->attachment_chain, ATTACHMENT_CHAIN_KEEP_EMPTY);
    c->attachment_marks.Build(item->priv->attachment_chain);
    c->data_images_limit = DataImagesLimit(c->properties2, c->session->scratch1);

    STATUS status = 0;
    if (!AllocatePartBuffer(c, &status)) {
        // A block that cannot be locked ends the conversion without a report.
        if (status) Fail(item, MIME_ERROR_CONVERSION, static_cast<WORD>(status));
        item->priv->CleanUpAttachmentChain();
        return false;
    }
    EnsureDefaultChunk(item);
    RebindDefaultChunk(item);
    if (item->default_chunk && !c->call->collection) item->default_chunk->priv->act_on_text = c->call->act_on_text;
    ConvertBitmaps(c);

    if (OpenMimeTarget(c)) {
        item->last_error = MIME_DETAIL_NO_PATH;
        item->priv->CleanUpAttachmentChain();
        return false;
    }
    if (c->json_mode) OpenJsonTree(c);
    return true;
}

}  // namespace

void ConvertItemToMime(TavixRTItem *item, const mime_call *call) {
    if (!item || !item->session || !item->priv || !call) return;
    mime_conversion conversion{};
    mime_conversion *c = &conversion;
    c->session = item->session;
    c->item = item;
    c->call = call;
    debug_level = CheckDebugLevel();

    if (STATUS status = ReadMimeOptions(c)) {
        Fail(item, MIME_ERROR_CONVERSION, static_cast<WORD>(status));
        Release(c);
        return;
    }
    if (!SetUp(c)) {
        Release(c);
        return;
    }

    if (MimeFileTarget(c) || c->target == MIME_TARGET_BUFFER) WriteMimeHeaderBlock(c);
    if (EarlyExit(c)) {
        item->priv->CleanUpAttachmentChain();
        if (const int error = CloseMimeTarget(c, true))
            Fail(item, MIME_ERROR_CONVERSION, static_cast<WORD>(OSStatusFromErrno(error)));
        Release(c);
        return;
    }
    if (c->target == MIME_TARGET_IN_PLACE) {
        // A note whose "MIME_Version" cannot be written is not converted: it keeps its body.
        if (const STATUS status = BeginNativeMimeItems(c->session, item->Handle, c->output_path, c->envelope_mode,
                                                       c->convert_first, c->header_cache_mode)) {
            Fail(item, MIME_ERROR_CONVERSION, static_cast<WORD>(status));
            item->priv->CleanUpAttachmentChain();
            Release(c);
            return;
        }
        if (!c->header_cache_mode) item->priv->container_type = RTITEM_CONTAINER_MIME;
        c->status = 0;
    }
    WriteMimeStructure(c);
    WriteMimeBodyParts(c);
    WriteMimeRelatedSection(c);
    WriteMimeMixedSection(c);
    Finish(c);
    Release(c);
}
