// Picture sizes and table structure: each graphic's display size reset from its image's
// own size (2827), its display height and width set (30, 32) and its pixel-units flag
// (40); and the repair of table structure (2828), which drops table records that belong
// to no table.
#include <cstring>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/session/pool.h"
#include "zvp/status.h"

namespace {

enum : WORD { kSetHeight = 30, kSetWidth = 32, kSetPixels = 40, kResetDimensions = 2827, kFixupTables = 2828 };

enum : DWORD { kDestWidth = 8, kDestHeight = 10, kResize = 24, kVersion = 26, kFlags = 27 };

constexpr double kTwipsPerPixel = 1440.0 / 96.0;

void MarkModified(chunk_context *c) {
    if (c->chunk && c->chunk->item) c->chunk->item->Modified = 1;
}

// A changed copy of the record that the frame writes in its place.
BYTE *Changed(chunk_context *c, chunk_record *r) {
    if (!r->work) {
        r->work = TavixAllocatePtr(c->session, __LINE__, "rtgsize", static_cast<int>(r->length + 1), 1);
        if (!r->work) return nullptr;
        std::memcpy(r->work, r->data, r->length);
        r->data = r->work;
    }
    return r->work;
}

void Put16(BYTE *record, DWORD at, WORD value) { std::memcpy(record + at, &value, 2); }

// 2827: the size of the image header or bitmap header right after the graphic, scaled
// when only one of the display sizes was given.
STATUS ResetDimensions(chunk_context *c, chunk_record *r) {
    if (r->signature != SIG_CD_GRAPHIC || r->length < kFlags + 1) return NOERROR;
    BYTE *g = Changed(c, r);
    if (!g) return CHUNK_STATUS_NO_MEMORY;
    MarkModified(c);
    Put16(g, kResize, 0);
    const record_storage *next = c->node ? c->node->next : nullptr;
    WORD width = 0, height = 0;
    if (next && next->signature == SIG_CD_IMAGEHEADER) {
        width = NodeWord(next, 10);
        height = NodeWord(next, 12);
    } else if (next && next->signature == SIG_CD_BITMAPHEADER) {
        width = NodeWord(next, 24);
        height = NodeWord(next, 26);
    } else {
        return NOERROR;
    }
    const WORD destWidth = RecordWord(g, r->length, kDestWidth), destHeight = RecordWord(g, r->length, kDestHeight);
    const bool inPixels = g[kVersion] > 1 && (g[kFlags] & CDGRAPHIC_FLAG_PIXELS);
    double ratio = 1.0;
    if ((destWidth != 0) != (destHeight != 0)) {
        const double given = inPixels ? (destWidth ? destWidth : destHeight)
                                      : (destWidth ? destWidth : destHeight) / kTwipsPerPixel;
        const WORD natural = destWidth ? width : height;
        if (natural) ratio = given / natural;
    }
    Put16(g, kDestHeight, static_cast<WORD>(static_cast<long>(height * ratio)));
    Put16(g, kDestWidth, static_cast<WORD>(static_cast<long>(width * ratio)));
    Put16(g, kResize, 1);
    g[kVersion] = 2;
    g[kFlags] |= CDGRAPHIC_FLAG_PIXELS;
    return NOERROR;
}

// 30, 32, 40: one display size, or the pixel-units flag.
STATUS SetSize(chunk_context *c, chunk_record *r) {
    if (r->signature != SIG_CD_GRAPHIC || r->length < kFlags + 1) return NOERROR;
    BYTE *g = Changed(c, r);
    if (!g) return CHUNK_STATUS_NO_MEMORY;
    const WORD value = static_cast<WORD>(c->p2);
    if (c->action == kSetPixels) {
        g[kFlags] = value ? g[kFlags] | CDGRAPHIC_FLAG_PIXELS : g[kFlags] & ~CDGRAPHIC_FLAG_PIXELS;
        MarkModified(c);
        return NOERROR;
    }
    Put16(g, c->action == kSetHeight ? kDestHeight : kDestWidth, value);
    g[kFlags] = 0;
    g[kVersion] = 2;
    Put16(g, kResize, value ? 1 : 0);
    return NOERROR;
}

// ---- Table structure (2828) ----

bool IsTableStart(WORD s, const chunk_record *r) {
    if (s == SIG_CD_PRETABLEBEGIN || s == SIG_CD_TABLEBEGIN || s == SIG_CD_TABLEDATAEXTENSION) return true;
    return (s == SIG_CD_BEGIN || s == SIG_CD_END) && RecordConstruct(r->data, r->length) == SIG_CD_PRETABLEBEGIN;
}

void Drop(chunk_context *c, chunk_record *r) {
    r->length = 0;
    ++c->session->priv->result_count;
}

void SkipThrough(chunk_context *c, const record_storage *n) {
    if (n && n->sequence > c->skip_through) c->skip_through = n->sequence;
}

// A table start with no cell before the table's end or the next paragraph goes with what
// lies between. True when it was dropped.
bool EmptyTableStart(chunk_context *c, chunk_record *r) {
    for (const record_storage *n = c->node ? c->node->next : nullptr; n; n = n->next) {
        const WORD s = n->signature;
        if (IsTableCell(s)) return false;
        if (IsTableEnd(s)) {
            Drop(c, r);
            SkipThrough(c, n);
            return true;
        }
        if (s == SIG_CD_PARAGRAPH || s == SIG_CD_PABDEFINITION || s == SIG_CD_PABREFERENCE) {
            Drop(c, r);
            SkipThrough(c, n->prev);
            return true;
        }
    }
    return false;
}

// A table data extension belongs right after a pre-table begin inside a table; else it goes
// with the border records and pre-table ENDs after it.
void DataExtension(chunk_context *c, chunk_record *r) {
    const record_storage *node = c->node;
    if (c->table_depth && node && node->prev && node->prev->signature == SIG_CD_PRETABLEBEGIN) return;
    Drop(c, r);
    for (const record_storage *n = node ? node->next : nullptr; n; n = n->next) {
        const bool border = n->signature == SIG_CD_BORDERINFO;
        const bool preTableEnd = n->signature == SIG_CD_END && NodeConstruct(n) == SIG_CD_PRETABLEBEGIN;
        if (!border && !preTableEnd) break;
        SkipThrough(c, n);
    }
}

STATUS FixupTables(chunk_context *c, chunk_record *r) {
    const WORD s = r->signature;
    writer_context &w = c->writer;
    if (IsTableStart(s, r)) {
        if (EmptyTableStart(c, r)) return NOERROR;
        if (s == SIG_CD_TABLEDATAEXTENSION) DataExtension(c, r);
        return NOERROR;
    }
    if (IsTableCell(s)) {
        const LONG depth = c->table_depth;
        if (depth <= 0) {
            Drop(c, r);
        } else if (depth < WRITER_LEVELS && w.level_no_cell_yet[depth]) {
            // The table's first cell must be its top left one.
            if (RecordByte(r->data, r->length, 2) || RecordByte(r->data, r->length, 3)) Drop(c, r);
        }
        return NOERROR;
    }
    if (IsTableEnd(s) && w.table_just_ended) {
        w.table_just_ended = 0;
        Drop(c, r);
    }
    return NOERROR;
}

STATUS SizeRecord(chunk_context *c, chunk_record *r) {
    switch (c->action) {
    case kResetDimensions: return ResetDimensions(c, r);
    case kSetHeight:
    case kSetWidth:
    case kSetPixels: return SetSize(c, r);
    case kFixupTables: return FixupTables(c, r);
    default: return NOERROR;
    }
}

}  // namespace

const chunk_action_hooks kGraphicSizeActions = {nullptr, nullptr, SizeRecord, nullptr};
