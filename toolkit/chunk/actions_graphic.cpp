// Picture check and repair actions: verify (2823) and repair (2822) hand every picture of
// the part to ProcessGraphicStream (graphic_repair.cpp); repair also drops picture records
// that belong to no picture, with the picture records that follow them.
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/chunk/graphic_repair.h"
#include "toolkit/chunk/record_view.h"
#include "zvp/cdrecords.h"
#include "zvp/status.h"

namespace {

enum : WORD { kRepair = 2822, kVerify = 2823 };

bool InGraphicRun(WORD s) {
    switch (s) {
    case SIG_CD_WINMETAHEADER:
    case SIG_CD_WINMETASEG:
    case SIG_CD_BITMAPHEADER:
    case SIG_CD_BITMAPSEGMENT:
    case SIG_CD_COLORTABLE:
    case SIG_CD_PATTERNTABLE:
    case SIG_CD_IMAGEHEADER:
    case SIG_CD_IMAGESEGMENT: return true;
    default: return false;
    }
}

// Whether a picture record may follow its predecessor; records not tested answer true.
bool MayFollow(WORD s, WORD before) {
    switch (s) {
    case SIG_CD_IMAGEHEADER:
    case SIG_CD_WINMETAHEADER: return before == SIG_CD_GRAPHIC;
    case SIG_CD_WINMETASEG:
    case SIG_CD_BITMAPHEADER:
        return before == SIG_CD_GRAPHIC || before == SIG_CD_WINMETAHEADER || before == SIG_CD_WINMETASEG;
    case SIG_CD_COLORTABLE: return before == SIG_CD_BITMAPHEADER || before == SIG_CD_BITMAPSEGMENT;
    case SIG_CD_PATTERNTABLE:
        return before == SIG_CD_BITMAPHEADER || before == SIG_CD_BITMAPSEGMENT || before == SIG_CD_COLORTABLE;
    case SIG_CD_BITMAPSEGMENT:
        // Bitmap segments follow one another and the bitmap's colour and pattern tables.
        return before == SIG_CD_GRAPHIC || before == SIG_CD_BITMAPHEADER || before == SIG_CD_WINMETASEG ||
               before == SIG_CD_BITMAPSEGMENT || before == SIG_CD_COLORTABLE || before == SIG_CD_PATTERNTABLE;
    default: return true;
    }
}

// A picture record with no picture before it goes with the picture records after it.
bool DropOrphan(chunk_context *c, chunk_record *r) {
    record_storage *node = c->node;
    if (!node || !InGraphicRun(r->signature)) return false;
    if (node->prev && MayFollow(r->signature, node->prev->signature)) return false;
    r->length = 0;
    ++c->session->priv->result_count;
    const bool metafileOnly = r->signature == SIG_CD_WINMETASEG;
    for (record_storage *n = node->next; n && n->sequence > c->skip_through; n = n->next) {
        if (metafileOnly ? n->signature != SIG_CD_WINMETASEG : !InGraphicRun(n->signature)) break;
        c->skip_through = n->sequence;
    }
    return true;
}

bool StartsPicture(const chunk_record *r) {
    return r->signature == SIG_CD_GRAPHIC ||
           (r->signature == SIG_CD_BEGIN && RecordConstruct(r->data, r->length) == SIG_CD_GRAPHIC);
}

STATUS GraphicRecord(chunk_context *c, chunk_record *r) {
    if (StartsPicture(r)) {
        const STATUS status = ProcessGraphicStream(r->data, r->signature, r->length, c);
        r->length = 0;  // the stream wrote the picture itself
        return c->action == kRepair ? NOERROR : status;
    }
    if (c->action == kRepair) DropOrphan(c, r);
    return NOERROR;
}

}  // namespace

const chunk_action_hooks kGraphicRepairActions = {nullptr, nullptr, GraphicRecord, nullptr};
