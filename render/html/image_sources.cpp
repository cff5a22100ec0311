// Sources of pictures that stay where they are: a data: URL for a small enough picture
// (its Base64 text streamed through the output), a content id in a MIME body part, the
// web server's URL of a rich-text image, a relative path in EPUB output, or the file or
// URL a storage link names. Also where a picture lies: the note's UNID, the stored item
// that holds it and the offset of a record in that item.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "render/html/image_run.h"
#include "render/html/render_names.h"
#include "render/html/images.h"
#include "render/html/markup.h"
#include "render/html/stream_output.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/image_list.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/encode/base64.h"
#include "toolkit/encode/images.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/utilities.h"
#include "zvp/cdrecords.h"
#include "zvp/note.h"
#include "zvp/ods.h"
#include "zvp/odslayout.h"

namespace images {
namespace {

constexpr char kFileTag[] = "image_sources";
constexpr DWORD kSegmentBuffer = ZV_SEGMENT_SIZE;
constexpr size_t kPiece = 1024;  // the rest of an inline picture is written in pieces of this size
constexpr size_t kUrlSize = 1024;

// ---- Inline data ----

// The text not yet flushed.
size_t Unflushed(xml_properties *ctx) {
    const size_t end = stream::TextEnd(ctx);
    return end > ctx->output_kept ? end - ctx->output_kept : 0;
}

WORD FlushFor(xml_properties *ctx, Run &run) {
    const WORD status = stream::Flush(ctx);
    run.flushed = true;
    if (status) run.status = status;
    return status;
}

// The Base64 working buffer: the whole text when the pool has room for it, else one segment
// when the output is flushed often enough that the encoder never fills it. NULL: none.
char *WorkingBuffer(xml_properties *ctx, DWORD letters, DWORD *capacity) {
    const DWORD block = ctx->event_block_size;
    if (letters < 0x7FFFFFFF)
        if (BYTE *whole = TavixAllocatePtr(ctx->session, __LINE__, kFileTag, static_cast<int>(letters + 1), 0)) {
            *capacity = letters + 1;
            return reinterpret_cast<char *>(whole);
        }
    if (!block || block / 2 + kPiece >= kSegmentBuffer) return nullptr;
    *capacity = kSegmentBuffer;
    return reinterpret_cast<char *>(TavixAllocatePtr(ctx->session, __LINE__, kFileTag, kSegmentBuffer, 0));
}

// Whether the picture may go inline: it has image data no larger than "DataImages=".
bool InlineAdmitted(const xml_properties *ctx, const Run &run) {
    DWORD size = 0;
    record_storage *first = nullptr;
    if (!run.header || !ImageRunData(run.header, &size, &first) || !ctx->data_image_limit) return false;
    return ctx->data_image_limit == XDATA_IMAGES_NO_LIMIT || size <= ctx->data_image_limit;
}

}  // namespace

bool WriteInlineSource(xml_properties *ctx, Run &run) {
    if (!InlineAdmitted(ctx, run) || !ctx->session) return false;
    const DWORD block = ctx->event_block_size;
    const DWORD letters = Base64StreamLengthFromCDRecords(run.header, 0, 0);
    if (!letters) return false;
    // Without an event block nothing is flushed: the whole element must fit the output.
    if (!block && Unflushed(ctx) + letters + 128 + stream::kReserve >= ctx->buffer_size) return false;
    DWORD capacity = 0;
    char *buffer = WorkingBuffer(ctx, letters, &capacity);
    if (!buffer) return false;

    WORD status = 0;
    if (block) {
        const size_t written = Unflushed(ctx);
        if (block - 40 < written || block - 40 < letters || written + letters >= capacity) status = FlushFor(ctx, run);
    }
    if (!status) status = Put(ctx, " src=\"data:image/%s;base64,", run.kind.subtype);
    if (!status) {
        // With an event block the encoder hands its text to the output as it goes.
        const DWORD before = ctx->output_byte_count;
        const DWORD left = GenerateBase64StreamFromCDRecords(ctx->session, buffer, run.header, nullptr, B64_MODE_CRLF, 0,
                                                             block ? ctx : nullptr);
        if (block && (left < letters || ctx->output_byte_count != before)) run.flushed = true;
        stream::Writer out(ctx);
        for (size_t at = 0; at < left && !status; at += kPiece) {
            const size_t n = left - at < kPiece ? left - at : kPiece;
            status = out.Ahead(n);
            if (!status) status = out.Put(buffer + at, n);
        }
        if (!status) status = out.Put("\"");
        if (block && ctx->output_kept == 0 && Unflushed(ctx) > block - 40) status = FlushFor(ctx, run);
    }
    TavixDeallocatePtr(ctx->session, buffer);
    if (!status && GeneratedAltDue(ctx, run)) status = Put(ctx, " alt=\"Inline %s data image\"", run.kind.subtype);
    if (status) run.status = status;
    run.src_written = true;
    return true;
}

namespace {

// ---- In place ----

// " src="..."" with the URL escaped for the attribute.
void WriteSrc(xml_properties *ctx, Run &run, const char *url) {
    if (WORD status = PutAttribute(ctx, "src", url, std::strlen(url))) run.status = status;
}

// The start of in-place URLs: "InPlaceImageURLDirectory=", else the database's web path.
void InPlacePrefix(const xml_properties *ctx, char *prefix, size_t size) {
    if (ctx->inplace_image_url_directory) {
        std::snprintf(prefix, size, "%s", ctx->inplace_image_url_directory);
        return;
    }
    const char *path = ctx->item && ctx->item->database_path ? ctx->item->database_path : "";
    std::snprintf(prefix, size, "%s%s", *path ? "/" : "", path);
    for (char *p = prefix; *p; ++p)
        if (*p == '\\') *p = '/';
}

const char *OpenElement(const xml_properties *ctx) {
    return ctx->open_element_string ? ctx->open_element_string : "?OpenElement&FieldElemFormat=";
}

// The link icon a picture stands for: its alternate text names it and the caller's list
// of placed pictures does not hold it.
int LinkIcon(const xml_properties *ctx, const Run &run) {
    for (const _Image_Offset_Info *i = ctx->image_offsets; i; i = i->next)
        if (!i->name[0] && static_cast<DWORD>(i->record_index) == run.graphic->sequence) return -1;
    const WORD length = NodeWord(run.alt, offsetof(CDALTTEXT, Length));
    if (!run.alt || length < 12 || length > 14) return -1;
    const Text alt = RecordText(run.alt, sizeof(CDALTTEXT), length);
    auto starts = [&](const char *word) {
        const size_t n = std::strlen(word);
        return alt.length >= n && std::memcmp(alt.data, word, n) == 0;
    };
    if (starts("Notes doclink")) return 0;
    if (starts("Notes viewlink")) return 1;
    if (starts("Notes dblink")) return 2;
    return -1;
}

void WriteContentId(xml_properties *ctx, Run &run, WORD type, DWORD index, DWORD offset) {
    char id[IMAGE_CONTENT_ID_SIZE];
    FormatImageContentId(id, sizeof id, type, index, offset, run.unid + 16);
    char url[kUrlSize];
    FormatText(url, kUrlSize, "cid:%s", id);
    WriteSrc(ctx, run, url);
}

void StorageSource(xml_properties *ctx, Run &run, const char *prefix) {
    const WORD type = NodeWord(run.storage, offsetof(CDSTORAGELINK, StorageType));
    const Text data = RecordText(run.storage, sizeof(CDSTORAGELINK), NodeWord(run.storage, offsetof(CDSTORAGELINK, DataLength)));
    const int n = static_cast<int>(data.length);
    char url[kUrlSize];
    if (type == 4) {
        FormatText(url, kUrlSize, "%.*s", n, data.data);
    } else if (ctx->html_flags & XHTML_IMAGE_RELATIVE) {
        FormatText(url, kUrlSize, "%s/$File/%.*s/%.*s.gif?OpenElement", run.unid, n, data.data, n, data.data);
    } else {
        FormatText(url, kUrlSize, "%s/0/%s/$File/%.*s/%.*s.gif?OpenElement", prefix, run.unid, n, data.data, n, data.data);
    }
    WriteSrc(ctx, run, url);
    // An image needs its text alternative: the attached file's name, or for a picture
    // linked by its URL a plain description.
    if (!GeneratedAltDue(ctx, run)) return;
    if (type == 4)
        Put(ctx, " alt=\"Linked image\"");
    else
        PutAttribute(ctx, "alt", data.data, data.length);
}

void BitmapSource(xml_properties *ctx, Run &run, const char *prefix) {
    const auto *position = static_cast<const image_position *>(run.bitmap->side);
    DWORD index = run.segment ? run.segment->item_index : 0;
    DWORD offset = run.bitmap->prev ? CalculateImageOffsetWord(ctx, run.segment, run.bitmap->prev) : 0;
    if (position) {
        index = position->item_index;
        offset = position->offset;
    }
    if (ctx->mime_mode && position) {
        WriteContentId(ctx, run, run.image_type, index, offset);
    } else {
        char url[kUrlSize];
        if (ctx->html_flags & XHTML_IMAGE_RELATIVE)
            FormatText(url, kUrlSize, "%s/%s/%u.%x%sgif", prefix, ItemName(ctx), index, offset, OpenElement(ctx));
        else
            FormatText(url, kUrlSize, "%s/0/%s/%s/%u.%x%sgif", prefix, run.unid, ItemName(ctx), index, offset, OpenElement(ctx));
        WriteSrc(ctx, run, url);
        if (Put(ctx, " border='0'") == 0) run.border_attribute = true;
    }
    if (GeneratedAltDue(ctx, run)) Put(ctx, " alt=\"Inline GIF image\"");
}

// The generated alt of a picture in place.
void InPlaceAlt(xml_properties *ctx, const Run &run) {
    if (!GeneratedAltDue(ctx, run)) return;
    const char *name = ctx->attachment_display_name;
    if (ctx->attachment_hotspot && name && *name) {
        PutAttribute(ctx, "alt", name, std::strlen(name));
        return;
    }
    Put(ctx, " alt=\"Inline %s image\"", run.kind.alt_word);
}

// Whether the run's picture has its data: an image header followed by its segments.
bool HoldsImageData(const Run &run) {
    if (!run.header) return false;
    for (const record_storage *r = run.header->next; r && r != run.stop; r = r->next)
        if (r->signature == SIG_CD_IMAGESEGMENT) return true;
    return false;
}

void GraphicSource(xml_properties *ctx, Run &run, const char *prefix, DWORD index, DWORD offset, bool located) {
    const char *E = run.kind.extension;
    char url[kUrlSize];
    if (ctx->mime_mode && located) {
        static const char *const kIcons[3] = {"cid:_a_doclink", "cid:_a_viewlink", "cid:_a_dblink"};
        static const int kFlags[3] = {0, 1, 2};  // doclink, view-link and database-link icon flags
        const int icon = LinkIcon(ctx, run);
        if (icon >= 0) {
            ctx->link_icons[kFlags[icon]] = 1;
            WriteSrc(ctx, run, kIcons[icon]);
        } else if (!HoldsImageData(run)) {
            // No part can carry a picture without data: its text instead, as a page shows
            // it, never a content id no part answers.
            run.as_text = true;
            run.text_fallback = std::string("Inline ") + run.kind.alt_word + " image";
            return;
        } else {
            WriteContentId(ctx, run, run.image_type, index, offset);
        }
    } else if (ctx->html_flags & XHTML_IMAGE_RELATIVE) {
        FormatText(url, kUrlSize, "%s/%s/%u.%x%s%s", prefix, ItemName(ctx), index, offset, OpenElement(ctx), E);
        WriteSrc(ctx, run, url);
    } else if (located && (ctx->feature_flags & XFEATURE_PACKAGE)) {
        // The book's entry name holds no blank: the item's name has "_" for each.
        std::string item = ItemName(ctx);
        std::replace(item.begin(), item.end(), ' ', '_');
        FormatText(url, kUrlSize, "../images/%s-%s%u_%x.%s", RenderNoteStem(ctx, run.unid).c_str(), item.c_str(), index,
                   offset, E);
        WriteSrc(ctx, run, url);
    } else {
        FormatText(url, kUrlSize, "%s/0/%s/%s/%u.%x%s%s", prefix, run.unid, ItemName(ctx), index, offset, OpenElement(ctx), E);
        WriteSrc(ctx, run, url);
    }
    InPlaceAlt(ctx, run);
}

}  // namespace

void WriteInPlaceSource(xml_properties *ctx, Run &run) {
    char prefix[512];
    InPlacePrefix(ctx, prefix, sizeof prefix);
    const WORD storageType = run.storage ? NodeWord(run.storage, offsetof(CDSTORAGELINK, StorageType)) : 0;
    if (storageType == 1 && ctx->mime_mode) {
        // A message has no server to ask for the note's file by URL, and no part holds it:
        // the picture's text instead, as a page written to disk shows it.
        run.as_text = true;
        run.text_fallback = std::string("Inline ") + run.kind.alt_word + " image";
        return;
    } else if (storageType == 1 || storageType == 4) {
        StorageSource(ctx, run, prefix);
    } else if (run.bitmap) {
        BitmapSource(ctx, run, prefix);
    } else if (const auto *position = static_cast<const image_position *>(run.graphic->side)) {
        GraphicSource(ctx, run, prefix, position->item_index, position->offset, true);
    } else {
        GraphicSource(ctx, run, prefix, run.segment ? run.segment->item_index : 0,
                      CalculateImageOffsetWord(ctx, run.segment, run.graphic), false);
    }
    stream::TextEnd(ctx);
    run.src_written = true;
}

void FindImagePlace(xml_properties *ctx, Run &run) {
    ORIGINATORID oid{};
    TavixRTItem *item = ctx->item;
    if (ctx->originator_id_present && !(ctx->mime_entry && item && item->evaluation_note)) {
        oid = ctx->note_oid;
    } else if (item) {
        const NOTEHANDLE note = item->evaluation_note ? item->evaluation_note : item->Handle;
        if (note) NSFNoteGetInfo(note, _NOTE_OID, &oid);
    }
    FormatUnidText(oid.File, oid.Note, run.unid);
    const body_context *body = item && item->priv ? item->priv->current_body : nullptr;
    run.segment = nullptr;
    if (!body) return;
    // The picture's segment is the first whose last record is at or after it. Every segment
    // before the one found for an earlier record ends before that record, so it ends before
    // any later one too: a picture at or after the last one searched resumes at the segment
    // found then (pictures come in body order, so a render walks the list once, not once per
    // picture). One before it starts again at the first segment.
    const DWORD sequence = run.graphic->sequence;
    const item_segment *s = body->first_segment;
    if (ctx->image_place_body == body && ctx->image_place_first == s && sequence >= ctx->image_place_sequence) {
        s = ctx->image_place_segment;
    }
    while (s && s->last_record < sequence) s = s->next;
    run.segment = s;
    ctx->image_place_body = body;
    ctx->image_place_first = body->first_segment;
    ctx->image_place_segment = s;
    ctx->image_place_sequence = sequence;
}

}  // namespace images

WORD CalculateImageOffsetWord(xml_properties *, const item_segment *segment, const record_storage *node) {
    WORD offset = ODSLength(ODS_WORD);  // the value's leading data-type word
    const DWORD first = segment ? segment->first_record : 0;
    for (const record_storage *r = node; r; r = r->prev) {
        // The stored length: a long header is two bytes shorter in the item than in memory.
        const CDSIGNATUREINFO *info = ZVPCDSignature(r->signature);
        DWORD length = r->length;
        if (info && info->Form == CD_HEADER_LONG && length >= 2) length -= 2;
        offset = static_cast<WORD>(offset + length + (length & 1));
        if (r->sequence <= first) break;
    }
    return offset;
}
