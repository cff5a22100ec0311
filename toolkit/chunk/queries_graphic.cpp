// Questions about the pictures of a part: height and width (29, 31), pixel units (39),
// ratio (52), unit (53), format (50), offset in the stored field (51), a name for the
// picture (56), its MD5 digest (78), its data length (86) and the name of an image
// resource or subform (87). Answers go to the session places the chunk properties read.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/chunk/graphic_records.h"
#include "toolkit/encode/md5.h"
#include "toolkit/records/hotspot_geometry.h"
#include "toolkit/session/db_helpers.h"
#include "toolkit/session/utilities.h"
#include "zvp/formula.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/status.h"

using namespace graphic_records;

namespace {

// Answers questions about pictures, resources and subforms while the records of a part pass by.
// QueryRecord is the per-record hook: it picks a handler by the context's action, and the handler
// reads bounded fields of the record or follows the stored nodes after it. Text answers go into
// the session's scratch strings; once a handler sets found, later records are passed over, and
// while it stays clear a later record can still answer. The data length differs: it adds up in a
// session counter and neither tests nor sets found.
enum : WORD {
    kHeight = 29, kWidth = 31, kInPixels = 39, kFormat = 50, kOffset = 51, kRatio = 52, kUnit = 53,
    kImageName = 56, kGraphicMD5 = 78, kGraphicLen = 86, kResourceName = 87,
};
// Byte offsets in a graphic record: kFlags is read as a single byte, the others as 16-bit words.
enum : DWORD { kDestWidth = 8, kDestHeight = 10, kResize = 24, kFlags = 27 };
constexpr DWORD kSubformCode = 2657;
constexpr WORD kCompiledFormulaFlag = 0x10;
constexpr DWORD kComputedRoom = 132;

// Null when the context has no chunk, so callers test the item before using its database or
// evaluation note.
TavixRTItem *Item(const chunk_context *c) { return c->chunk ? c->chunk->item : nullptr; }

// The area must hold ZV_SCRATCH_SIZE bytes: longer text is cut there and still terminated. The
// arguments must not point into the area itself. The attribute lets the compiler check them
// against the format.
void Answer(char *area, const char *format, ...) __attribute__((format(printf, 2, 3)));
void Answer(char *area, const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(area, ZV_SCRATCH_SIZE, format, args);
    va_end(args);
}

// A record too short to hold the flag byte reads as 0 and so counts as not in pixels.
bool Pixels(const chunk_record *r) { return RecordByte(r->data, r->length, kFlags) & CDGRAPHIC_FLAG_PIXELS; }

// 29 and 31, into the third scratch string.
STATUS Size(chunk_context *c, chunk_record *r) {
    if (c->found) return NOERROR;
    const bool height = c->action == kHeight;
    char *out = c->session->scratch3;
    const WORD s = r->signature;
    if (s == SIG_CD_GRAPHIC) {
        // With a zero word here the graphic gives no height, and a bitmap or image header after it
        // can supply one. The width is read without this test.
        if (height && !RecordWord(r->data, r->length, kResize)) return NOERROR;
        const WORD value = RecordWord(r->data, r->length, height ? kDestHeight : kDestWidth);
        // Without the pixel flag the value counts 1440ths of an inch: 2160 is answered as 1.500.
        if (Pixels(r))
            Answer(out, "%ld", static_cast<long>(value));
        else
            Answer(out, "%5.3f", static_cast<double>(static_cast<float>(value) / 1440.0f));
        // A zero is written but does not end the search, so a later record that states a size
        // replaces it.
        if (value) c->found = 1;
    } else if (s == SIG_CD_BITMAPHEADER) {
        const WORD value = RecordWord(r->data, r->length, height ? 26 : 24);
        if (height && !value) return NOERROR;
        Answer(out, "%ld", static_cast<long>(value));
        c->found = 1;
    } else if (s == SIG_CD_IMAGEHEADER) {
        const WORD value = RecordWord(r->data, r->length, height ? 12 : 10);
        if (!value) return NOERROR;
        Answer(out, "%ld", static_cast<long>(value));
        c->found = 1;
    } else if (s == SIG_CD_IMAGESEGMENT && c->node) {
        // Reached only while the question is open, for example after an image header whose size
        // field is zero. The size is then worked out from the node instead of a field of this
        // record.
        WORD width = 0, heightValue = 0;
        GetDimensionsFromRecords(c->node, &width, &heightValue);
        Answer(out, "%ld", static_cast<long>(height ? heightValue : width));
        c->found = 1;
    }
    return NOERROR;
}

// 52: width by height, into the third scratch string.
STATUS Ratio(chunk_context *c, chunk_record *r) {
    if (c->found) return NOERROR;
    WORD width = 0, height = 0;
    const WORD s = r->signature;
    if (s == SIG_CD_BITMAPHEADER || s == SIG_CD_IMAGEHEADER) {
        const bool bitmap = s == SIG_CD_BITMAPHEADER;
        width = RecordWord(r->data, r->length, bitmap ? 24 : 10);
        height = RecordWord(r->data, r->length, bitmap ? 26 : 12);
        // Both sides are needed for a ratio. If one is missing, a later image segment can still
        // give it.
        if (!width || !height) return NOERROR;
    } else if (s == SIG_CD_IMAGESEGMENT && c->node) {
        GetDimensionsFromRecords(c->node, &width, &height);
    } else {
        return NOERROR;
    }
    // Keeps a segment of height 0 from dividing by zero: it is answered as 0.0000 and ends the
    // search. A picture of 640 by 480 gives 1.3333.
    const float ratio = height ? static_cast<float>(width) / static_cast<float>(height) : 0.0f;
    Answer(c->session->scratch3, "%5.4f", static_cast<double>(ratio));
    c->found = 1;
    return NOERROR;
}

// 53 and 39, into the first scratch string.
STATUS Unit(chunk_context *c, chunk_record *r) {
    if (c->found) return NOERROR;
    const WORD s = r->signature;
    char *out = c->session->scratch1;
    if (c->action == kInPixels) {
        if (s != SIG_CD_GRAPHIC) return NOERROR;
        Answer(out, "%s", Pixels(r) ? "TRUE" : "FALSE");
        c->found = 1;
        return NOERROR;
    }
    if (s == SIG_CD_GRAPHIC) {
        // Size settles a graphic's height under the same two conditions, so the unit comes from
        // the record that gave the height and not from one that was passed over.
        if (!RecordWord(r->data, r->length, kResize) || !RecordWord(r->data, r->length, kDestHeight)) return NOERROR;
        Answer(out, "%s", Pixels(r) ? "pixels" : "inches");
    } else if (s == SIG_CD_BITMAPHEADER || s == SIG_CD_IMAGEHEADER) {
        if (!RecordWord(r->data, r->length, s == SIG_CD_BITMAPHEADER ? 26 : 12)) return NOERROR;
        Answer(out, "pixels");
    } else if (s == SIG_CD_IMAGESEGMENT) {
        Answer(out, "pixels");
    } else {
        return NOERROR;
    }
    c->found = 1;
    return NOERROR;
}

// The record that names where an image header's data lies: none when the header counts
// segments of its own.
const record_storage *HeaderLead(const record_storage *header) {
    if (!header || NodeDword(header, 20)) return nullptr;
    return ImageLead(header->next);
}

const char *ImageKind(const record_storage *header) {
    const WORD type = NodeWord(header, 8);
    if (type == CDIMAGETYPE_JPEG) return "JPEG";
    if (type == CDIMAGETYPE_GIF) return "GIF";
    // The platform's PNG type is a PNG with or without the second header.
    if (type == CDIMAGETYPE_PNG) return "PNG";
    // For any other type value the next record decides: an image extension means PNG, anything
    // else GIF.
    return header->next && header->next->signature == SIG_CD_IMAGEEXT ? "PNG" : "GIF";
}

// 50, into the first scratch string.
STATUS Format(chunk_context *c, chunk_record *r) {
    if (c->found) return NOERROR;
    char *out = c->session->scratch1;
    const WORD s = r->signature;
    const record_storage *node = c->node;
    if (s == SIG_CD_BITMAPHEADER) {
        Answer(out, "Notes Bitmap");
    } else if (s == SIG_CD_STORAGELINK && RecordWord(r->data, r->length, 4) == kStorageURL) {
        Answer(out, "URL reference");
    } else if (s == SIG_CD_IMAGEHEADER && node) {
        const record_storage *lead = HeaderLead(node);
        if (IsSharedImageLink(lead))
            Answer(out, "%s Image Resource%s", ImageKind(node), ResourceFormula(lead) ? " (formula)" : "");
        else
            Answer(out, "%s", ImageKind(node));
    } else {
        // Found stays clear, so this word stands only until a later record of a known kind
        // overwrites it.
        Answer(out, "Undetermined");
        return NOERROR;
    }
    c->found = 1;
    return NOERROR;
}

// The cast holds only where the node's side data is an image_position, so ask this of graphics and
// bitmap headers alone.
const image_position *Position(const record_storage *n) {
    return n ? static_cast<const image_position *>(n->side) : nullptr;
}

// The shared image link that stands for the graphic's picture (no formula), or NULL.
const record_storage *SharedLinkOf(const record_storage *graphic) {
    const record_storage *header = graphic->next;
    // The image header may follow the graphic directly or with one other record between them; one
    // further away is not looked for.
    if (header && header->signature != SIG_CD_IMAGEHEADER) header = header->next;
    if (!header || header->signature != SIG_CD_IMAGEHEADER) return nullptr;
    const record_storage *lead = HeaderLead(header);
    return IsSharedImageLink(lead) && !ResourceFormula(lead) ? lead : nullptr;
}

// The bitmap header that holds the picture (with its place), else the graphic itself; the
// type of the last image header met on the way.
const record_storage *PlacedRecord(const record_storage *graphic, WORD *lastImageType, bool *imageMet) {
    *lastImageType = 0;
    *imageMet = false;
    const record_storage *n = graphic->next ? graphic->next->next : nullptr;
    if (graphic->next && graphic->next->signature == SIG_CD_IMAGEHEADER) {
        *lastImageType = NodeWord(graphic->next, 8);
        *imageMet = true;
    }
    for (; n; n = n->next) {
        // The picture's records end at text or at the next picture.
        if (n->signature == SIG_CD_TEXT || n->signature == SIG_CD_GRAPHIC) break;
        if (n->signature == SIG_CD_IMAGEHEADER) {
            *lastImageType = NodeWord(n, 8);
            *imageMet = true;
        }
        // A bitmap header without a place falls back to the graphic, whose place the caller has
        // already checked.
        if (n->signature == SIG_CD_BITMAPHEADER) return Position(n) ? n : graphic;
    }
    return graphic;
}

// 51 and 56, into the first scratch string.
STATUS Placement(chunk_context *c, chunk_record *r) {
    const record_storage *graphic = c->node;
    // The signature is tested before the side data is read as a place. Past this line the graphic
    // has one, so the record PlacedRecord returns has one too and the pointer taken from it below
    // is not null.
    if (c->found || r->signature != SIG_CD_GRAPHIC || !Position(graphic)) return NOERROR;
    c->found = 1;
    char *out = c->session->scratch1;
    // A picture held as a shared resource is answered by the resource's name, for the offset
    // question as well as for the name.
    if (const record_storage *link = SharedLinkOf(graphic)) {
        Answer(out, "%s", ResourceName(link).c_str());
        return NOERROR;
    }
    WORD type = 0;
    bool imageMet = false;
    const image_position *at = Position(PlacedRecord(graphic, &type, &imageMet));
    if (c->action == kOffset) {
        // Item index in decimal, offset in hexadecimal: item 3 at offset 420 gives 3.1a4.
        Answer(out, "%d.%x", at->item_index, static_cast<unsigned>(at->offset));
        return NOERROR;
    }
    // Stays zero when the writer has no note, so the name then ends in sixteen zeros.
    ORIGINATORID id{};
    if (c->writer.note) NSFNoteGetInfo(c->writer.note, _NOTE_OID, &id);
    const int kind = !imageMet || type == CDIMAGETYPE_GIF ? 1 : type == CDIMAGETYPE_JPEG ? 2 : 3;
    // The fixed widths keep the fields apart without separators. A JPEG in item 3 at offset 420
    // gives _2_0000030001A4 followed by sixteen digits of the note's id, in upper case after
    // strupr.
    Answer(out, "_%d_%.6d%.6x%.8lx%.8lx", kind, at->item_index, static_cast<unsigned>(at->offset),
           static_cast<unsigned long>(id.Note.Innards[1]), static_cast<unsigned long>(id.Note.Innards[0]));
    strupr(out);
    return NOERROR;
}

// 78, 32 lower-case hexadecimal digits into the first scratch string.
STATUS GraphicMD5(chunk_context *c, chunk_record *r) {
    if (c->found || !c->node) return NOERROR;
    char *out = c->session->scratch1;
    const WORD s = r->signature;
    record_storage *node = c->node;
    const TavixRTItem *item = Item(c);
    // A bitmap is answered with an empty digest, and found is set so that no later record fills it
    // in.
    if (s == SIG_CD_BITMAPHEADER) {
        out[0] = 0;
        c->found = 1;
        return NOERROR;
    }
    if (s == SIG_CD_IMAGEHEADER) {
        c->found = 1;
        const record_storage *lead = HeaderLead(node);
        if (!IsSharedImageLink(lead)) return MD5HashFromCDRecords(node, out);
        out[0] = 0;
        // A resource named by a formula has no fixed name to look up, so the digest stays empty.
        if (ResourceFormula(lead)) return NOERROR;
        Answer(c->session->scratch2, "%s", ResourceName(lead).c_str());
        return MD5HashFromImageResource(c->session, item ? item->db_handle : NULLHANDLE, c->session->scratch2, out);
    }
    if (s == SIG_CD_STORAGELINK && RecordWord(r->data, r->length, 4) == kStorageAttachment) {
        const std::string name = StorageLinkName(node);
        // Found is still clear here, so a nameless link does not keep a later record from
        // answering.
        if (name.empty()) return NOERROR;
        c->found = 1;
        Answer(c->session->scratch2, "%s", name.c_str());
        return MD5HashFromCDStorage(c->writer.note, out, c->session->scratch2);
    }
    return NOERROR;
}

// 86: the data bytes of every picture of the part.
STATUS GraphicLength(chunk_context *c, chunk_record *r) {
    // A reference into the session's private data: each record adds to the value already there. An
    // image header stating 5000 bytes and bitmap segments of 300 and 200 add 5500.
    DWORD &total = c->session->priv->stat_first;
    switch (r->signature) {
    case SIG_CD_IMAGEHEADER: total += RecordDword(r->data, r->length, 16); break;
    case SIG_CD_IMAGEEXT: total += RecordDword(r->data, r->length, 4); break;
    case SIG_CD_BITMAPSEGMENT: total += RecordWord(r->data, r->length, 18); break;
    default: break;
    }
    return NOERROR;
}

// A hotspot's formula as its value on the evaluation note, or as formula text.
STATUS FormulaAnswer(chunk_context *c, const BYTE *formula, WORD length) {
    ZADLsiSession *s = c->session;
    const TavixRTItem *item = Item(c);
    if (item && item->evaluation_note) {
        WORD type = 0;
        CopyComputedValueToBuffer(s, item->evaluation_note, reinterpret_cast<const char *>(formula), length, NULLHANDLE,
                                  &type, s->scratch1, kComputedRoom, 0, 0, 1);
        return NOERROR;
    }
    // Overwrites the session's text buffer and its length; a formula longer than the buffer is cut
    // to fit.
    const WORD copied = static_cast<WORD>(std::min<size_t>(length, ZV_TEXT_BUFFER_SIZE));
    std::memcpy(s->text_buffer, formula, copied);
    s->text_length = copied;
    DHANDLE text = NULLHANDLE;
    WORD textLength = 0;
    if (NSFFormulaDecompile(s->text_buffer, FALSE, &text, &textLength) || !text) {
        Answer(s->scratch1, "[Formula]");
        return NOERROR;
    }
    const char *decompiled = static_cast<const char *>(OSLockObject(text));
    // The precision bounds the read to the stated length, so the text needs no terminator.
    Answer(s->scratch1, "Formula: %.*s", static_cast<int>(textLength), decompiled ? decompiled : "");
    OSUnlockObject(text);
    OSMemFree(text);
    return NOERROR;
}

// 87: the name of an image resource or subform, into the first scratch string.
STATUS ResourceOrSubform(chunk_context *c, chunk_record *r) {
    if (c->found) return NOERROR;
    char *out = c->session->scratch1;
    const WORD s = r->signature;
    if (s == SIG_CD_RESOURCE_FF71 && RecordWord(r->data, r->length, 8) == CDRESOURCE_TYPE_NAMEDELEMENT && c->node) {
        Answer(out, "%s", ResourceName(c->node).c_str());
        c->found = 1;
        return NOERROR;
    }
    if (s != SIG_CD_V4HOTSPOTBEGIN) return NOERROR;
    // Under this code only subform hotspots count; otherwise the hotspot's type is not tested.
    if (c->p1 == kSubformCode && RecordWord(r->data, r->length, 4) != HOTSPOTREC_TYPE_SUBFORM) return NOERROR;
    // The stated length is limited to the bytes that follow the fixed part: 40 stated with 24
    // present gives 24. A record with no data after the fixed part gives 0 and is passed over.
    const WORD length = static_cast<WORD>(
        std::min<DWORD>(RecordWord(r->data, r->length, 12), r->length > kHotspotFixed ? r->length - kHotspotFixed : 0));
    if (!length) return NOERROR;
    const BYTE *data = r->data + kHotspotFixed;
    if (RecordDword(r->data, r->length, 8) & kCompiledFormulaFlag)
        FormulaAnswer(c, data, length);
    else
        Answer(out, "%.*s", static_cast<int>(strnlen(reinterpret_cast<const char *>(data), length)),
               reinterpret_cast<const char *>(data));
    // An empty result leaves the question open for the next hotspot or resource.
    if (out[0]) c->found = 1;
    return NOERROR;
}

STATUS QueryRecord(chunk_context *c, chunk_record *r) {
    switch (c->action) {
    case kHeight:
    case kWidth: return Size(c, r);
    case kRatio: return Ratio(c, r);
    case kInPixels:
    case kUnit: return Unit(c, r);
    case kFormat: return Format(c, r);
    case kOffset:
    case kImageName: return Placement(c, r);
    case kGraphicMD5: return GraphicMD5(c, r);
    case kGraphicLen: return GraphicLength(c, r);
    case kResourceName: return ResourceOrSubform(c, r);
    default: return NOERROR;
    }
}

}  // namespace

// Only the per-record hook is set: answers are complete as the records pass, with no work at a
// part's end.
const chunk_action_hooks kGraphicQueryActions = {nullptr, nullptr, QueryRecord, nullptr};
