// Insertion of text-like content at the edges of the chunk's parts: text (2361), line
// breaks (2354), tabs (2360), page breaks (2409), paragraph breaks with a new definition
// (2417) and collapsible sections around the part (2404). With the chunk's append flag
// set, content goes after each part (where it ends), else before it (where it starts);
// the section action works at both edges.
#include <algorithm>
#include <cstring>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/action_writes.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/chunk/paragraph_defs.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/records/generator_support.h"
#include "zvp/status.h"

namespace {

enum : WORD {
    kNewLines = 2354,
    kTabs = 2360,
    kText = 2361,
    kSection = 2404,
    kPageBreak = 2409,
    kParagraph = 2417,
};

constexpr DWORD kMostBreaks = 32;
constexpr WORD kHideIf = PABFLAG_HIDE_IF;
constexpr WORD kPageBreakFlags = 0x0101;  // a new page before the paragraph; updated

const BYTE *ItemTemplate(const chunk_context *c) { return c->chunk->item->priv->text_record_template; }

STATUS WriteParagraphRecord(chunk_context *c) {
    return CopyCDUpdated(c->paragraph_record, SIG_CD_PARAGRAPH, sizeof c->paragraph_record, &c->writer);
}

// The current definition (when not written since it was taken) and a reference to it:
// the paragraph context that new text needs.
STATUS WriteParagraphContext(chunk_context *c) {
    STATUS status = NOERROR;
    if (c->pabdef_pending) {
        const _CDPABDEFEXT definition = zvgen::CurrentDefinition(c, CDPABDEFINITION_SIZE);
        status = zvgen::WriteDefinition(definition, &c->writer);
        if (status) return status;
        c->pabdef_pending = 0;
    }
    return zvgen::WriteCurrentReference(&c->writer);
}

bool IsHotspotBeginOrEnd(WORD s) {
    return s == SIG_CD_HOTSPOTBEGIN || s == SIG_CD_V4HOTSPOTBEGIN || s == SIG_CD_HOTSPOTEND ||
           s == SIG_CD_V4HOTSPOTEND;
}

// Text before a part: closed off from the part unless the part starts with text, a
// hotspot edge or the END of a text, hotspot, pre-table or table construct.
bool ClosesOffFrom(const chunk_record *r) {
    const WORD s = r->signature;
    if (s == SIG_CD_TEXT || IsHotspotBeginOrEnd(s)) return false;
    if (s == SIG_CD_END) {
        switch (RecordConstruct(r->data, r->length)) {
        case SIG_CD_TEXT:
        case SIG_CD_V4HOTSPOTBEGIN:
        case SIG_CD_HOTSPOTBEGIN:
        case SIG_CD_PRETABLEBEGIN:
        case SIG_CD_TABLEBEGIN: return false;
        default: break;
        }
    }
    return true;
}

// Text after a part: it needs a paragraph context of its own unless the record it follows
// is text, a cell, a table end, a hotspot edge, or the END of such a construct.
bool NeedsParagraphAfter(const record_storage *node) {
    if (!node) return false;
    const WORD s = node->signature;
    if (s == SIG_CD_TEXT || IsTableCell(s) || IsTableEnd(s) || IsHotspotBeginOrEnd(s)) return false;
    if (s == SIG_CD_END) {
        switch (NodeConstruct(node)) {
        case SIG_CD_TEXT:
        case SIG_CD_TABLEBEGIN:
        case SIG_CD_TABLEEND:
        case SIG_CD_V4HOTSPOTBEGIN:
        case SIG_CD_HOTSPOTBEGIN:
        case SIG_CD_HOTSPOTEND:
        case SIG_CD_V4HOTSPOTEND: return false;
        default: break;
        }
    }
    return true;
}

STATUS WriteText(chunk_context *c) {
    BYTE templ[8];
    TemplateWithOverride(c, templ);
    return WriteColouredText(c, c->str1, c->str1 ? c->p2 : 0, templ);
}

// 2361 where a part starts.
STATUS TextBefore(chunk_context *c, const chunk_record *r) {
    STATUS status = WriteText(c);
    MarkItemModified(c);
    if (status || !ClosesOffFrom(r)) return status;
    if ((IsTableBegin(r->signature) || IsTableEnd(r->signature)) && (status = WriteParagraphRecord(c))) return status;
    return WriteParagraphContext(c);
}

// 2361 where a part ends.
STATUS TextAfter(chunk_context *c) {
    const record_storage *reference = c->node;
    const chunkdef_info *clause = c->def_current;
    if (reference && clause && c->inside == 1 &&
        (clause->position == CHUNKDEF_INSIDE || clause->position == CHUNKDEF_OUTSIDE ||
         clause->position == CHUNKDEF_BEFORE) &&
        reference->prev)
        reference = reference->prev;
    STATUS status = NOERROR;
    if (NeedsParagraphAfter(reference)) {
        if (IsTableBegin(reference->signature) && (status = WriteParagraphRecord(c))) return status;
        if ((status = WriteParagraphContext(c))) return status;
    }
    status = WriteText(c);
    MarkItemModified(c);
    return status;
}

// 2354, 2360: a run of at most 32 line breaks (NUL) or tabs in the template font; line
// breaks may end the paragraph.
STATUS BreaksOrTabs(chunk_context *c) {
    const char fill = c->action == kNewLines ? '\0' : '\t';
    char run[kMostBreaks];
    const DWORD count = std::min(c->p1, kMostBreaks);
    std::memset(run, fill, count);
    BYTE templ[8];
    TemplateWithOverride(c, templ);
    STATUS status = GenerateCDText(run, count, templ, &c->writer);
    if (!status && c->action == kNewLines && c->p2) {
        status = WriteParagraphRecord(c);
        if (!status) status = zvgen::WriteCurrentReference(&c->writer);
    }
    MarkItemModified(c);
    return status;
}

// The highest definition id of the body, once per operation, for actions that number new
// definitions without the driver's pre-pass.
WORD NextPabId(chunk_context *c) {
    if (!c->last_pab_id) SetLastPABID(c);
    return ++c->last_pab_id;
}

// 2409: a paragraph that starts a new page.
STATUS PageBreak(chunk_context *c) {
    STATUS status = WriteParagraphRecord(c);
    if (status) return status;
    CDPABDEFINITION definition{};
    definition.Header = {SIG_CD_PABDEFINITION, CDPABDEFINITION_SIZE};
    definition.PABID = NextPabId(c);
    definition.LeftMargin = 1440;
    definition.FirstLineLeftMargin = 1440;
    definition.Tab[0] = 720;
    definition.Flags = kPageBreakFlags;
    status = CopyCDUpdated(&definition, SIG_CD_PABDEFINITION, CDPABDEFINITION_SIZE, &c->writer);
    if (!status) status = zvgen::WriteReference(&c->writer, definition.PABID);
    if (status) return status;
    status = GenerateCDText("", 0, ItemTemplate(c), &c->writer);
    status = WriteParagraphRecord(c);
    MarkItemModified(c);
    return status;
}

// 2417: a paragraph break into a new definition made from the one in force with the
// parsed paragraph strings applied, with the pending hide-when formula when there is one.
STATUS NewParagraph(chunk_context *c, bool before) {
    const record_storage *node = c->node;
    STATUS status = NOERROR;
    if ((!before || (node && node->sequence > 1)) && (status = WriteParagraphRecord(c))) return status;
    _CDPABDEFEXT definition{};
    std::memcpy(&definition, c->writer.pabdef_image, sizeof definition);
    definition.PABID = ++c->last_pab_id;
    ApplyParagraphChange(c, &definition);
    if (!before) MarkItemModified(c);
    const std::string_view formula = zvgen::PendingHideFormula(c);
    if (!formula.empty()) definition.Flags |= kHideIf;
    if ((status = zvgen::WriteDefinition(definition, &c->writer))) return status;
    if (!formula.empty() && (status = zvgen::WriteHideFormula(c, definition.PABID, formula))) return status;
    if ((status = zvgen::WriteReference(&c->writer, definition.PABID))) return status;
    BYTE templ[8];
    TemplateWithOverride(c, templ);
    if ((status = GenerateCDText("", 0, templ, &c->writer))) return status;
    if (before && node && node->sequence == 1 && (status = WriteParagraphRecord(c))) return status;
    MarkItemModified(c);
    return NOERROR;
}

// 2404 where the part starts: the opening records of a collapsible section.
STATUS SectionBefore(chunk_context *c) {
    const record_storage *before = c->node ? c->node->prev : nullptr;
    if (before && before->signature != SIG_CD_TEXT) {
        if (STATUS status = GenerateCDText("", 0, ItemTemplate(c), &c->writer)) return status;
    }
    const STATUS status = GenerateSectionBegin(c, nullptr, nullptr, 0);
    MarkItemModified(c);
    return status;
}

// 2404 where the part ends: the section's hotspot closes and a paragraph follows.
STATUS SectionAfter(chunk_context *c) {
    GenerateLinkEnd(c, GENERATE_HOTSPOT_CONSTRUCT);
    WriteParagraphRecord(c);
    return zvgen::WriteCurrentReference(&c->writer);
}

STATUS Insert(chunk_context *c, const chunk_record *r, bool before) {
    switch (c->action) {
    case kText: return before ? TextBefore(c, r) : TextAfter(c);
    case kNewLines:
    case kTabs: return BreaksOrTabs(c);
    case kPageBreak: return PageBreak(c);
    case kParagraph: return NewParagraph(c, before);
    default: return NOERROR;
    }
}

// Each edge that takes the content marks the operation as done: one that met no part of
// the chunk has written nothing, and the driver reports that.
STATUS InsertStart(chunk_context *c, chunk_record *r) {
    if (c->action == kSection) {
        c->found = 1;
        return SectionBefore(c);
    }
    if (c->chunk->append) return NOERROR;
    c->found = 1;
    return Insert(c, r, true);
}

STATUS InsertStop(chunk_context *c, chunk_record *r) {
    if (c->action == kSection) return SectionAfter(c);
    if (!c->chunk->append) return NOERROR;
    c->found = 1;
    return Insert(c, r, false);
}

}  // namespace

const chunk_action_hooks kInsertActions = {nullptr, InsertStart, nullptr, InsertStop};
