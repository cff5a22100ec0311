// The font actions: reading the font of the chunk's first text run (13), changing the
// font of the runs that pass a filter (2363) or to the item's highlight font (2372),
// telling whether some run passes a filter (2368) and highlighting the occurrences of a
// text (2373). Every text run goes whole to the text stream; with the bars-and-buttons
// flag, section bars and buttons whose font passes the filter get the font too.
#include <algorithm>
#include <cstring>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/action_writes.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/chunk/font_filter.h"
#include "toolkit/chunk/text_stream.h"
#include "toolkit/records/record_generators.h"
#include "toolkit/session/pool.h"
#include "zvp/status.h"

namespace {

enum : WORD { kFontText = 13, kChangeFont = 2363, kFontInUse = 2368, kHighlight = 2372 };

constexpr DWORD kBarFont = 8;      // FONTID of a section bar
constexpr DWORD kButtonFont = 12;  // FONTID of a button

// A section bar or button in the override font; with an RGB colour, and no BEGIN in front
// of it already, bracketed with its colour record.
STATUS RefontBarOrButton(chunk_context *c, chunk_record *r) {
    const DWORD at = r->signature == SIG_CD_BAR ? kBarFont : kButtonFont;
    if (r->length < at + sizeof(FONTID)) return NOERROR;
    FONTID font;
    std::memcpy(&font, r->data + at, sizeof font);
    if (!FontNotFiltered(&font, &c->font[1], &c->font_mask[1])) return NOERROR;
    DWORD rgb = 0;
    WORD flags = 0;
    ApplyFontOverride(&font, &rgb, &flags, &c->font[0], &c->font_mask[0]);
    _internal_SESS *s = c->session->priv;
    s->pending_text_color = rgb;
    s->pending_text_color_flags = flags;

    r->work = TavixAllocatePtr(c->session, __LINE__, "rtfont", static_cast<int>(r->length), 0);
    if (!r->work) return CHUNK_STATUS_NO_MEMORY;
    std::memcpy(r->work, r->data, r->length);
    std::memcpy(r->work + at, &font, sizeof font);
    MarkItemModified(c);
    const record_storage *before = c->node ? c->node->prev : nullptr;
    if (!rgb || (before && before->signature == SIG_CD_BEGIN)) {
        r->data = r->work;
        return NOERROR;
    }
    writer_context *writer = &c->writer;
    STATUS status = GenerateCDBegin(r->signature, 0, writer);
    if (!status) status = CopyCDUpdated(r->work, r->signature, r->length, writer);
    if (!status) status = GenerateCDColorValue(static_cast<BYTE>(SIG_CD_COLOR), rgb, flags, writer);
    if (!status) status = GenerateCDEnd(r->signature, 0, writer);
    r->length = 0;
    return status;
}

STATUS FontRecord(chunk_context *c, chunk_record *r) {
    if (StartsTextRun(r->data, r->signature, r->length)) {
        if ((c->action == kFontText || c->action == kFontInUse) && c->found) return NOERROR;
        const STATUS status = ProcessTextStream(r->data, r->signature, r->length, c);
        // A run without a text record is no run: its records pass as they are.
        if (!c->skip_through) return NOERROR;
        r->length = 0;
        return status;
    }
    if ((c->action == kChangeFont || c->action == kHighlight) && c->p1 &&
        (r->signature == SIG_CD_BAR || r->signature == SIG_CD_BUTTON))
        return RefontBarOrButton(c, r);
    return NOERROR;
}

}  // namespace

const chunk_action_hooks kFontActions = {nullptr, nullptr, FontRecord, nullptr};
