// The entry of the picture check and repair (ProcessGraphicStream): the scan of one run of
// picture records with its tally, the splits of a run that holds a second picture, the
// replacement of faulty image segments, the copy of a run to the new body, and the
// messages (server log, message sink, numbered report lines in the chunk's link and event
// string 1). The repair steps and the checks of verify are in graphic_repair_fix.cpp and
// graphic_repair_verify.cpp.
//
// Verify (action 2823) never changes the item's records: a faulty segment is counted and
// passed over, and runs are neither split nor given new records. Repair (action 2822)
// changes the item's list in place and copies each run to the new body at its end.
#include "toolkit/chunk/graphic_repair.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/encode/attachment_backend.h"
#include "toolkit/encode/image_headers.h"
#include "toolkit/records/body_context.h"
#include "toolkit/records/record_output.h"
#include "toolkit/records/record_writer.h"
#include "zvp/addin.h"
#include "zvp/cdrecords.h"
#include "zvp/status.h"

namespace graphic_repair {

namespace {

constexpr WORD kMaxFaultySlack = 3;   // a segment may be padded by up to 3 bytes
constexpr WORD kWideLimit = 1600;     // a replacement GIF header keeps a picture within
constexpr WORD kHighLimit = 2400;     // 1600 x 2400 pixels
constexpr DWORD kGifHeaderData = 14;  // "GIF89a", width, height, flags, background, aspect
constexpr DWORD kLongSplitMinimum = 18;

bool EndsRun(WORD s) { return s == SIG_CD_TEXT || s == SIG_CD_PABREFERENCE || s == SIG_CD_PARAGRAPH; }

bool SegmentFaulty(const record_storage *n) {
    const DWORD data = Word(n, kSegmentDataSize), segment = Word(n, kSegmentSegSize);
    return segment < data || segment > data + kMaxFaultySlack || n->length < data + kSegmentData;
}

WORD HeaderType(const record_storage *header) { return Word(header, kImageType); }

// The replacement size of a GIF header segment: the run's size, or the header's own when
// it is larger than 1600 x 2400, brought within those bounds with its proportion kept;
// the bounded size is written back into the header.
void ReplacementSize(Run &run, WORD *width, WORD *height) {
    record_storage *header = run.image_header;
    const DWORD hw = Word(header, kImageWidth), hh = Word(header, kImageHeight);
    *width = run.width;
    *height = run.height;
    if (hw <= kWideLimit && hh <= kHighLimit) return;
    DWORD w = hw, h = hh;
    if (w > kWideLimit) {
        w = kWideLimit;
        h = (hh * 100 / hw) * kWideLimit / 100;
    }
    if (h > kHighLimit) {
        h = kHighLimit;
        w = (hw * 100 / hh) * kHighLimit / 100;
    }
    *width = static_cast<WORD>(w);
    *height = static_cast<WORD>(h);
    SetWord(header, kImageWidth, *width);
    SetWord(header, kImageHeight, *height);
}

// The image segments that follow one another from `from`: their count and data bytes.
void ConsecutiveSegments(const record_storage *from, DWORD *count, DWORD *bytes) {
    *count = *bytes = 0;
    for (const record_storage *n = from; n && n->signature == SIG_CD_IMAGESEGMENT; n = n->next) {
        ++*count;
        *bytes += Word(n, kSegmentDataSize);
    }
}

// Ends the run before `at`, where a text and a new graphic (and for a GIF or PNG start the
// headers) were inserted; the new graphic starts the next run.
void EndRunAtSplit(Run &run, record_storage *text, record_storage *graphic) {
    run.split_text = text;
    run.split_graphic = graphic;
    run.stop = text;
    run.last = text->prev;
}

// A later GIF or PNG start in an image run: the second picture gets records of its own.
bool SplitAtImageStart(Call &call, Run &run, record_storage *segment) {
    const bool gif = IsGifStart(segment);
    DWORD count = 0, bytes = 0;
    ConsecutiveSegments(segment, &count, &bytes);
    record_storage *text = InsertEmptyText(call, segment);
    record_storage *graphic = text ? InsertGraphic(call, segment, 2, run.graphic) : nullptr;
    if (!graphic) return false;
    WORD width = 0, height = 0;
    if (gif) {
        GifSize(segment, &width, &height);
        InsertImageHeader(call, segment, CDIMAGETYPE_GIF, width, height, bytes, count);
    } else {
        PngSize(segment, &width, &height);
        InsertImageHeader(call, segment, CDIMAGETYPE_PNG, width, height, 0, 0);
        InsertImageExt(call, segment, bytes, count);
    }
    EndRunAtSplit(run, text, graphic);
    return true;
}

void CountSegment(Run &run, record_storage *n) {
    const DWORD size = Word(n, kSegmentDataSize);
    ++run.image_count;
    run.image_bytes += size;
    if (run.image_header && HeaderType(run.image_header) == CDIMAGETYPE_GIF) {
        if (IsGifStart(n)) {
            run.gif_count = 1;
            run.gif_bytes = size;
            run.gif_start = n;
        } else {
            ++run.gif_count;
            run.gif_bytes += size;
        }
    }
    if (run.image_header && HeaderType(run.image_header) == CDIMAGETYPE_PNG && run.ext &&
        Word(run.ext, kExtType) == IMAGE_TYPE_PNG_FILE) {
        if (IsPngStart(n)) {
            run.png_count = 1;
            run.png_bytes = size;
        } else {
            ++run.png_count;
            run.png_bytes += size;
        }
    }
}

// A faulty segment right after a GIF header, followed by real image data that lacks the
// GIF start: a GIF header segment takes its place.
void ReplaceFaultyLead(Call &call, Run &run, record_storage *faulty) {
    record_storage *next = faulty->next;
    if (!run.image_header || faulty->prev != run.image_header || HeaderType(run.image_header) != CDIMAGETYPE_GIF ||
        !next || next->signature != SIG_CD_IMAGESEGMENT || next->length <= kLongSplitMinimum || IsGifStart(next))
        return;
    WORD width = 0, height = 0;
    ReplacementSize(run, &width, &height);
    // The new segment is part of the image data: the header's counts must take it in.
    if (record_storage *inserted = InsertGifHeaderSegment(call, faulty, width, height)) {
        run.first_image = inserted;
        CountSegment(run, inserted);
    }
}

// One image segment of the scan; returns false when the scan stops at a split.
bool ScanSegment(Call &call, Run &run, record_storage *n, record_storage **next) {
    if (SegmentFaulty(n)) {
        CountDefect(call);
        if (!call.repair) {
            run.noted = true;  // verify counts one defect per run
            return true;
        }
        ReplaceFaultyLead(call, run, n);
        *next = Delete(call, run, n);
        return true;
    }
    if (!run.first_image) {
        run.first_image = n;
    } else if (call.repair && (IsGifStart(n) || IsPngStart(n)) && n->prev) {
        if (SplitAtImageStart(call, run, n)) return false;
    }
    CountSegment(run, n);
    return true;
}

// A bitmap header after another header of the run begins a picture of its own (repair).
bool SplitAtBitmap(Call &call, Run &run, record_storage *n) {
    if (!call.repair || !(run.image_header || run.bitmap_header || run.ext) || !n->prev) return false;
    record_storage *text = InsertEmptyText(call, n);
    record_storage *graphic = text ? InsertGraphic(call, n, 1, nullptr) : nullptr;
    if (!graphic) return false;
    EndRunAtSplit(run, text, graphic);
    return true;
}

template <class T>
void KeepLast(record_storage *&slot, bool &twice, T *n) {
    if (slot) twice = true;
    slot = n;
}

// The scan of one run from its start record: the tally, the stop record and the run's
// last record.
void Scan(Call &call, Run &run) {
    record_storage *kept = nullptr;  // the last record the scan kept
    for (record_storage *n = run.start; n;) {
        const WORD s = n->signature;
        if (EndsRun(s)) {
            run.stop = run.last = n;
            return;
        }
        if (s == SIG_CD_GRAPHIC && run.graphic) {
            // The next picture is checked on its own.
            run.stop = n;
            run.last = n->prev;
            return;
        }
        record_storage *next = n->next;
        switch (s) {
        case SIG_CD_GRAPHIC:
            run.graphic = n;
            if (WORD w = Word(n, kGraphicDestWidth)) run.width = w;
            if (WORD h = Word(n, kGraphicDestHeight)) run.height = h;
            break;
        case SIG_CD_IMAGEHEADER: KeepLast(run.image_header, run.image_twice, n); break;
        case SIG_CD_IMAGEEXT: KeepLast(run.ext, run.ext_twice, n); break;
        case SIG_CD_WINMETAHEADER: KeepLast(run.meta_header, run.meta_twice, n); break;
        case SIG_CD_BITMAPHEADER:
            if (SplitAtBitmap(call, run, n)) return;
            KeepLast(run.bitmap_header, run.bitmap_twice, n);
            break;
        case SIG_CD_BITMAPSEGMENT:
            ++run.bitmap_count;
            run.bitmap_bytes += Word(n, kBitmapSegmentDataSize);
            if (!run.first_bitmap) run.first_bitmap = n;
            break;
        case SIG_CD_WINMETASEG:
            ++run.meta_count;
            run.meta_bytes += Word(n, kSegmentDataSize);
            if (!run.first_meta) run.first_meta = n;
            break;
        case SIG_CD_PATTERNTABLE:
            if (!run.first_pattern) run.first_pattern = n;
            break;
        case SIG_CD_BEGIN: run.begin = n; break;
        case SIG_CD_END:
            run.end = run.stop = run.last = n;
            return;
        case SIG_CD_IMAGESEGMENT: {
            const bool deleted = call.repair && SegmentFaulty(n);
            if (!ScanSegment(call, run, n, &next)) return;
            if (deleted) {
                if (!next) {
                    run.stop = run.last = kept ? kept : run.start;
                    return;
                }
                n = next;
                continue;
            }
            break;
        }
        default: break;
        }
        kept = n;
        if (!next) {
            run.stop = run.last = n;
            return;
        }
        n = next;
    }
}

void Mark(Call &call, const record_storage *n) {
    DWORD &mark = call.context->skip_through;
    mark = std::max(mark, n->sequence);
}

}  // namespace

// ---- Field access and record tests ----

WORD Word(const record_storage *node, DWORD offset) { return NodeWord(node, offset); }
DWORD Dword(const record_storage *node, DWORD offset) { return NodeDword(node, offset); }
void SetWord(record_storage *node, DWORD offset, WORD value) {
    if (node && node->data && offset + 2 <= node->length) std::memcpy(node->data + offset, &value, 2);
}
void SetDword(record_storage *node, DWORD offset, DWORD value) {
    if (node && node->data && offset + 4 <= node->length) std::memcpy(node->data + offset, &value, 4);
}

bool Precedes(const record_storage *a, const record_storage *b) {
    if (!a || !b || a == b) return false;
    for (const record_storage *n = a->next; n; n = n->next)
        if (n == b) return true;
    return false;
}

namespace {
// The segment's image data and its length (bounded by the record).
const BYTE *SegmentData(const record_storage *s, DWORD *length) {
    *length = 0;
    if (!s || !s->data || s->length <= kSegmentData) return nullptr;
    *length = std::min<DWORD>(Word(s, kSegmentDataSize), s->length - kSegmentData);
    return s->data + kSegmentData;
}
}  // namespace

bool IsGifStart(const record_storage *segment) {
    DWORD length = 0;
    const BYTE *data = SegmentData(segment, &length);
    return length >= 4 && std::memcmp(data, "GIF8", 4) == 0;
}

bool IsPngStart(const record_storage *segment) {
    DWORD length = 0;
    const BYTE *data = SegmentData(segment, &length);
    return length >= 4 && std::memcmp(data + 1, "PNG", 3) == 0;
}

void GifSize(const record_storage *segment, WORD *width, WORD *height) {
    DWORD length = 0;
    const BYTE *data = SegmentData(segment, &length);
    *width = RecordWord(data, length, 6);
    *height = RecordWord(data, length, 8);
}

void PngSize(const record_storage *segment, WORD *width, WORD *height) {
    DWORD length = 0;
    const BYTE *data = SegmentData(segment, &length);
    // The low 16 bits of the big-endian IHDR width and height.
    *width = length >= 20 ? static_cast<WORD>(data[18] << 8 | data[19]) : 0;
    *height = length >= 24 ? static_cast<WORD>(data[22] << 8 | data[23]) : 0;
}

// ---- New and deleted records ----

record_storage *InsertBefore(Call &call, record_storage *before, const void *record, WORD signature, DWORD length) {
    record_storage *node = NewRecordNode(static_cast<const BYTE *>(record), signature, length);
    if (!node || !before) return node;
    before->InsertRecordBefore(node);
    if (call.body && call.body->head == before) call.body->head = node;
    return node;
}

record_storage *InsertEmptyText(Call &call, record_storage *before) {
    CDTEXT text{};
    ZVPCDWriteHeader(&text, SIG_CD_TEXT, sizeof text, TRUE);
    text.FontID = FONT_DEFAULT;
    return InsertBefore(call, before, &text, SIG_CD_TEXT, sizeof text);
}

record_storage *InsertGraphic(Call &call, record_storage *before, BYTE version, const record_storage *model) {
    if (model) return InsertBefore(call, before, model->data, model->signature, model->length);
    CDGRAPHIC g{};
    ZVPCDWriteHeader(&g, SIG_CD_GRAPHIC, sizeof g, TRUE);
    g.Version = version;
    return InsertBefore(call, before, &g, SIG_CD_GRAPHIC, sizeof g);
}

record_storage *InsertImageHeader(Call &call, record_storage *before, WORD type, WORD width, WORD height,
                                  DWORD bytes, DWORD segments) {
    CDIMAGEHEADER h{};
    ZVPCDWriteHeader(&h, SIG_CD_IMAGEHEADER, sizeof h, TRUE);
    h.ImageType = type;
    h.Width = width;
    h.Height = height;
    h.ImageDataSize = bytes;
    h.SegCount = segments;
    return InsertBefore(call, before, &h, SIG_CD_IMAGEHEADER, sizeof h);
}

record_storage *InsertImageExt(Call &call, record_storage *before, DWORD bytes, DWORD segments) {
    CDIMAGEEXT e{};
    ZVPCDWriteHeader(&e, SIG_CD_IMAGEEXT, sizeof e, TRUE);
    e.Type = IMAGE_TYPE_PNG_FILE;
    e.DataSize = bytes;
    e.SegCount = segments;
    return InsertBefore(call, before, &e, SIG_CD_IMAGEEXT, sizeof e);
}

record_storage *InsertGifHeaderSegment(Call &call, record_storage *before, WORD width, WORD height) {
    BYTE record[kSegmentData + kGifHeaderData] = {};
    ZVPCDWriteHeader(record, SIG_CD_IMAGESEGMENT, sizeof record, TRUE);
    const WORD size = kGifHeaderData;
    std::memcpy(record + kSegmentDataSize, &size, 2);
    std::memcpy(record + kSegmentSegSize, &size, 2);
    BYTE *gif = record + kSegmentData;
    std::memcpy(gif, "GIF89a", 6);
    gif[6] = static_cast<BYTE>(width);
    gif[7] = static_cast<BYTE>(width >> 8);
    gif[8] = static_cast<BYTE>(height);
    gif[9] = static_cast<BYTE>(height >> 8);
    gif[10] = 0xE7;
    return InsertBefore(call, before, record, SIG_CD_IMAGESEGMENT, sizeof record);
}

record_storage *Delete(Call &call, Run &run, record_storage *node) {
    if (!node) return nullptr;
    if (run.last == node) run.last = node->prev;
    if (run.stop == node) run.stop = node->next;
    if (run.copy_first == node) run.copy_first = node->next;
    for (record_storage **slot : {&run.graphic, &run.begin, &run.end, &run.image_header, &run.ext, &run.meta_header,
                                  &run.bitmap_header, &run.first_image, &run.first_bitmap, &run.first_meta,
                                  &run.first_pattern, &run.gif_start})
        if (*slot == node) *slot = nullptr;
    return ConsumeRecord(call.body, node);
}

void ZeroGraphic(Run &run) {
    SetWord(run.graphic, kGraphicDestWidth, 0);
    SetWord(run.graphic, kGraphicDestHeight, 0);
    SetWord(run.graphic, kGraphicResize, 0);
}

// ---- Messages ----

void CountDefect(Call &call) { ++call.context->session->priv->result_count; }

void Compose(char *out, size_t size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(out, size, format, args);
    va_end(args);
}

void Log(Call &call, const char *message) {
    AddInLogMessageText("%s", 0, message);
    if (call.level >= 3) TavixPostMessage(message);
}

void Report(Call &call, const char *message) {
    ZADLsiSession *session = call.context->session;
    const DWORD number = ++session->priv->graphic_report_number;
    TavixRTChunk *chunk = call.context->chunk;
    if (!chunk || !chunk->event_strings[0]) return;
    char line[ZV_MESSAGE_SIZE];
    const int length = std::snprintf(line, sizeof line, "%lu) %s", static_cast<unsigned long>(number), message);
    if (length < 0) return;
    // A line goes in only when it fits, with its NUL, in what the string was given.
    const DWORD at = chunk->link_kind;
    const DWORD needed = static_cast<DWORD>(std::min<size_t>(length, sizeof line - 1)) + 1;
    if (at + needed > chunk->event_string_sizes[0]) return;
    std::memcpy(chunk->event_strings[0] + at, line, needed);
    chunk->link_kind = static_cast<WORD>(at + needed);
}

long Number(const record_storage *node) { return node ? static_cast<long>(node->sequence) : 0; }

void RecordText(const Call &call, const record_storage *node, char *out, size_t size) {
    Compose(out, size, "[UNID %s, Rec# %ld]", call.unid, Number(node));
}

void FaultyImageText(const Call &call, char *out, size_t size) {
    Compose(out, size, "%s: Defect detected! Faulty image.", call.context->session->product_name);
}

// ---- Copying a run ----

STATUS CopyRun(Call &call, Run &run, bool (*skip)(const Run &, const record_storage *)) {
    run.handled = true;
    chunk_context *c = call.context;
    STATUS status = NOERROR;
    for (record_storage *n = run.copy_first; n; n = n->next) {
        if (!skip || !skip(run, n)) {
            if (c->rewrite && !status) status = CopyCDUpdated(n->data, n->signature, n->length, &c->writer);
        }
        Mark(call, n);
        if (n == run.last) break;
    }
    run.copy_status = status;
    return status;
}

void DropRun(Call &call, Run &run) {
    run.handled = true;
    for (record_storage *n = run.copy_first; n; n = n->next) {
        Mark(call, n);
        if (n == run.last) break;
    }
}

}  // namespace graphic_repair

using namespace graphic_repair;

STATUS ProcessGraphicStream(const BYTE *, WORD, DWORD, chunk_context *context) {
    context->skip_through = 0;
    record_storage *start = context->node;
    if (!start) return NOERROR;
    TavixRTItem *item = context->chunk ? context->chunk->item : nullptr;
    Call call{context, item && item->priv ? item->priv->current_body : nullptr, context->p1,
              context->action == kRepair, {}};
    NOTEHANDLE note = context->writer.note ? context->writer.note : item ? item->Handle : NULLHANDLE;
    if (note)
        NoteUniversalIdText(note, call.unid);
    else
        std::snprintf(call.unid, sizeof call.unid, "%032d", 0);

    record_storage *copyFirst = start;
    for (;;) {
        Run run;
        run.start = start;
        run.copy_first = copyFirst;
        Scan(call, run);
        if (!run.last) run.last = run.start;
        STATUS status = NOERROR;
        if (call.repair) {
            status = RepairRun(call, run);
            if (run.copy_status) return run.copy_status;
            if (status == CHUNK_STATUS_FAILED) {
                // A picture repair cannot mend is kept as it stands, never lost.
                if (!run.handled) CopyRun(call, run);
                return run.copy_status ? run.copy_status : status;
            }
        } else {
            VerifyRun(call, run);
        }
        status = NOERROR;  // a noted run (546) goes on
        if (!run.handled) status = CopyRun(call, run);
        if (status || !run.split_graphic) return status;
        start = run.split_graphic;
        copyFirst = run.split_text;
    }
}
