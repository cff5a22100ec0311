// Removal actions: everything in a part (2366), or only its hotspots (2389), links (2390),
// sections (2391) or fields (2430), keeping the content those constructs wrap. A construct
// is recognised at its first record; the records further on that go with it carry the
// removal mark on their nodes and are dropped when the walk reaches them. Marks outside the
// part are never acted on.
#include <algorithm>
#include <cstring>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/action_writes.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/chunk/field_records.h"
#include "toolkit/chunk/link_records.h"
#include "toolkit/chunk/text_search.h"
#include "toolkit/chunk/walk_support.h"
#include "toolkit/records/body_context.h"
#include "toolkit/records/hotspot_geometry.h"
#include "toolkit/records/record_writer.h"
#include "toolkit/session/pool.h"
#include "zvp/status.h"

namespace {

constexpr char kFileTag[] = "rtremove";
enum : WORD { kRemove = 2366, kHotspots = 2389, kLinks = 2390, kSections = 2391, kFields = 2430 };

constexpr WORD kSectionTypes[] = {12, 13};
constexpr DWORD kHotspotType = 4, kHotspotFlags = 8;

bool IsHotspotBegin(WORD s) { return EqualsValidHotspotBegin(s) != 0; }
bool IsHotspotEnd(WORD s) { return EqualsValidHotspotEnd(s) != 0; }
bool IsHotspotSignature(WORD s) { return EqualsValidHotspotSignature(s) != 0; }
bool IsDoclinkConstruct(WORD s) { return s == SIG_CD_LINK || s == SIG_CD_LINKEXPORT2; }
bool IsSectionBegin(WORD s) {
    return s == SIG_CD_HOTSPOTBEGIN_FF7E || s == SIG_CD_V4HOTSPOTBEGIN || s == SIG_CD_HOTSPOTBEGIN;
}
bool IsFieldRecord(WORD s) {
    return s == SIG_CD_FIELD || s == SIG_CD_EXTFIELD || s == SIG_CD_EXT2FIELD || s == SIG_CD_EMBEDDEDCTL;
}
bool IsNameRecord(WORD s) { return s == SIG_CD_TARGET || s == SIG_CD_IDNAME || s == SIG_CD_IDNAME_FF7B; }

bool Marked(const record_storage *n) { return n && (n->flags & RECORD_FLAG_REMOVE); }
void Mark(record_storage *n) { n->flags |= RECORD_FLAG_REMOVE; }
bool IsBegin(const record_storage *n) { return n->signature == SIG_CD_BEGIN; }
bool IsEnd(const record_storage *n) { return n->signature == SIG_CD_END; }
WORD HotspotType(const record_storage *n) { return NodeWord(n, kHotspotType); }
bool IsSectionHotspot(const record_storage *n) {
    return IsSectionBegin(n->signature) && std::find(std::begin(kSectionTypes), std::end(kSectionTypes),
                                                     HotspotType(n)) != std::end(kSectionTypes);
}

// Marks the nodes after `from` up to and including the next END; the END, or NULL when the
// list ends first.
record_storage *MarkThroughEnd(record_storage *from) {
    for (record_storage *n = from ? from->next : nullptr; n; n = n->next) {
        Mark(n);
        if (IsEnd(n)) return n;
    }
    return nullptr;
}

// The next END after `from`, passing over everything before it; NULL when none.
record_storage *SkipThroughEnd(record_storage *from) {
    for (record_storage *n = from ? from->next : nullptr; n; n = n->next)
        if (IsEnd(n)) return n;
    return nullptr;
}

void Drop(chunk_record *r) { r->length = 0; }

// ---- Remove (2366) ----

// Keeps a copy of a removed definition so that references after the part keep it.
void SaveDefinition(chunk_context *c, const chunk_record *r) {
    BYTE *copy = TavixAllocatePtr(c->session, __LINE__, kFileTag, WRITER_PABDEF_IMAGE, 1);
    if (copy) {
        std::memset(copy, 0, WRITER_PABDEF_IMAGE);
        std::memcpy(copy, r->data, std::min<DWORD>(r->length, WRITER_PABDEF_IMAGE));
    }
    if (!copy || !AddRepeatDefinition(c->session, copy)) {
        TavixDeallocatePtr(c->session, copy);
        TavixPostMessage("ORVIN: Unable to save additional deleted PAB definitions.");
    }
}

// A removed definition inside a table stays the column's definition for the cells the
// writer fits later.
void KeepColumnDefinition(chunk_context *c, const chunk_record *r) {
    writer_context &w = c->writer;
    const LONG level = w.table_level;
    if (level <= 0 || level >= WRITER_LEVELS || !w.level_in_table[level] || !w.level_cell_open[level] ||
        w.level_row_counter[level] != 0 || w.level_column[level] >= WRITER_COLUMNS)
        return;
    BYTE *entry = w.level_columns[level][w.level_column[level]];
    std::memset(entry, 0, WRITER_PABDEF_IMAGE);
    std::memcpy(entry, r->data, std::min<DWORD>(r->length, WRITER_PABDEF_IMAGE));
}

STATUS RemoveRecord(chunk_context *c, chunk_record *r) {
    if (r->signature == SIG_CD_PABDEFINITION) SaveDefinition(c, r);
    const chunkdef_info *first = c->def_head;
    if (first && first->position == CHUNKDEF_INSIDE) {
        const target_parameter *row = TargetRow(first->target_type);
        if (row && WORDInArray(row->inside, 8, r->signature)) return NOERROR;
    }
    if (r->signature == SIG_CD_PABDEFINITION) KeepColumnDefinition(c, r);
    Drop(r);
    return NOERROR;
}

// A hotspot end closes a section when a bar is met before its hotspot begin.
bool EndsSection(const record_storage *end) {
    for (const record_storage *n = end ? end->prev : nullptr; n; n = n->prev) {
        if (n->signature == SIG_CD_BAR) return true;
        if (IsSectionBegin(n->signature)) return false;
    }
    return false;
}

// Where the part ends, what follows it is given a valid paragraph.
STATUS RemoveStop(chunk_context *c, chunk_record *r) {
    const WORD s = r->signature;
    writer_context *w = &c->writer;
    MarkItemModified(c);
    if (s == SIG_CD_TABLEBEGIN || s == SIG_CD_HOTSPOTBEGIN) {
        STATUS status = CopyCDUpdated(w->pabref_image, SIG_CD_PABREFERENCE, WRITER_PABREF_IMAGE, w);
        return status ? status : CopyCDUpdated(c->paragraph_record, SIG_CD_PARAGRAPH, 2, w);
    }
    const bool hotspotEnd = s == SIG_CD_HOTSPOTEND;
    const bool section = hotspotEnd && EndsSection(c->node);
    STATUS status = NOERROR;
    if (s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND || s == SIG_CD_NESTEDTABLEBEGIN || section)
        status = CopyCDUpdated(c->paragraph_record, SIG_CD_PARAGRAPH, 2, w);
    const bool nothingMore = IsTableCell(s) || s == SIG_CD_GRAPHIC || (hotspotEnd && !section);
    if (!status && !nothingMore) status = CopyCDUpdated(w->pabref_image, SIG_CD_PABREFERENCE, WRITER_PABREF_IMAGE, w);
    return status;
}

// ---- RemoveHotspots (2389) ----

bool BeginsRemovedConstruct(const record_storage *n) {
    const WORD construct = NodeConstruct(n);
    return IsHotspotBegin(construct) || IsDoclinkConstruct(construct);
}

STATUS RemoveHotspots(chunk_context *c, chunk_record *r) {
    record_storage *node = c->node;
    const WORD s = r->signature;
    if (Marked(node) || IsHotspotSignature(s) || s == SIG_CD_BAR || s == SIG_CD_BUTTON || IsDoclinkConstruct(s)) {
        Drop(r);
        return NOERROR;
    }
    if (IsResourceReference(s)) {
        const WORD type = RecordWord(r->data, r->length, 8);
        if (type == CDRESOURCE_TYPE_URL || type == CDRESOURCE_TYPE_NOTELINK || type == CDRESOURCE_TYPE_ACTION)
            Drop(r);
        return NOERROR;
    }
    const WORD construct = RecordConstruct(r->data, r->length);
    if (s == SIG_CD_BEGIN) {
        if (IsHotspotBegin(construct)) Drop(r);
        if (construct == SIG_CD_BAR || IsDoclinkConstruct(construct)) {
            Drop(r);
            MarkThroughEnd(node);
        }
    } else if (s == SIG_CD_END) {
        if (IsHotspotSignature(construct) || IsDoclinkConstruct(construct)) Drop(r);
    } else if (IsNameRecord(s)) {
        const record_storage *n = node ? node->prev : nullptr;
        while (n && !IsBegin(n)) n = n->prev;
        if (n && BeginsRemovedConstruct(n)) Drop(r);
    }
    return NOERROR;
}

// ---- RemoveLinks (2390) ----

// Whether the hotspot that starts at `from` is a link: no other kind of hotspot, and with
// keepURL no URL link, before its end.
bool IsLink(const record_storage *from, bool keepURL) {
    for (const record_storage *n = from; n && !IsHotspotEnd(n->signature); n = n->next) {
        const WORD s = n->signature;
        if (IsHotspotBegin(s)) {
            const WORD type = HotspotType(n);
            if (type != HOTSPOTREC_TYPE_URL && type != HOTSPOTREC_TYPE_LINK) return false;
            if (type == HOTSPOTREC_TYPE_URL && (NodeDword(n, kHotspotFlags) & HOTSPOTREC_RUNFLAG_URLDATA) && keepURL)
                return false;
        } else if (IsResourceReference(s)) {
            const WORD type = NodeWord(n, 8);
            if (type != CDRESOURCE_TYPE_URL && type != CDRESOURCE_TYPE_NOTELINK) return false;
            if (type == CDRESOURCE_TYPE_URL && keepURL) return false;
        }
    }
    return true;
}

// Marks what makes up the link that starts at the current record; the link text stays.
// Returns true when the current record goes too.
bool MarkLink(record_storage *current) {
    const bool bracketed = IsBegin(current);
    for (record_storage *n = current->next; n; n = n->next) {
        const WORD s = n->signature;
        if (IsHotspotEnd(s)) {
            Mark(n);
            if (!bracketed) return true;
        } else if (IsBegin(n)) {
            if (IsDoclinkConstruct(NodeConstruct(n))) {
                Mark(n);
                n = MarkThroughEnd(n);
            } else {
                n = SkipThroughEnd(n);
            }
            if (!n) return false;
        } else if (IsEnd(n) && IsHotspotSignature(NodeConstruct(n))) {
            Mark(n);
            return true;
        } else if (IsHotspotBegin(s) || IsNameRecord(s) || IsResourceReference(s) || IsDoclinkConstruct(s)) {
            Mark(n);
        }
    }
    return false;
}

STATUS RemoveLinks(chunk_context *c, chunk_record *r) {
    record_storage *node = c->node;
    const WORD s = r->signature;
    const WORD construct = RecordConstruct(r->data, r->length);
    if (Marked(node) || IsDoclinkConstruct(s)) {
        Drop(r);
    } else if (node && (IsHotspotBegin(s) || (s == SIG_CD_BEGIN && IsHotspotBegin(construct)))) {
        record_storage *begin = node;
        while (begin && !IsHotspotBegin(begin->signature)) begin = begin->next;
        if (!begin || !IsLink(node, c->p1 != 0)) return NOERROR;
        // A link only: other hotspots and their brackets stay whole.
        for (record_storage *n = node; n != begin; n = n->next) Mark(n);
        if (MarkLink(node)) Drop(r);
    } else if (s == SIG_CD_BEGIN && IsDoclinkConstruct(construct)) {
        MarkThroughEnd(node);
        Drop(r);
    }
    return NOERROR;
}

// ---- RemoveSections (2391) ----

// Marks the records of the section that starts at the current record; its title, content
// and any other hotspot inside it stay.
void MarkSection(record_storage *current) {
    const bool bracketed = IsBegin(current);
    int depth = 0;
    for (record_storage *n = current->next; n; n = n->next) {
        const WORD s = n->signature;
        if (IsHotspotEnd(s)) {
            Mark(n);
            --depth;
            if (!bracketed && depth <= 0) return;
        } else if (IsSectionBegin(s)) {
            if (IsSectionHotspot(n)) {
                Mark(n);
                ++depth;
            } else {
                while (n->next && !IsHotspotEnd(n->next->signature)) n = n->next;
                if (!n->next) return;
                n = n->next;
            }
        } else if (IsBegin(n) && IsSectionBegin(NodeConstruct(n))) {
            if (n->next && IsSectionHotspot(n->next)) {
                Mark(n);
                Mark(n->next);
                n = n->next;
                ++depth;
                continue;
            }
            while (n && !IsHotspotEnd(n->signature)) n = n->next;
            if (!n) return;
            if (n->next && IsEnd(n->next) && IsHotspotSignature(NodeConstruct(n->next))) n = n->next;
        } else if (IsEnd(n) && IsHotspotSignature(NodeConstruct(n))) {
            Mark(n);
            if (depth <= 0) return;
        } else if (s == SIG_CD_BAR) {
            Mark(n);
        } else if (IsBegin(n) && NodeConstruct(n) == SIG_CD_BAR) {
            Mark(n);
            n = MarkThroughEnd(n);
            if (!n) return;
        }
    }
}

STATUS RemoveSections(chunk_context *c, chunk_record *r) {
    record_storage *node = c->node;
    const WORD s = r->signature;
    const WORD construct = RecordConstruct(r->data, r->length);
    if (Marked(node)) {
        Drop(r);
    } else if (node && (IsHotspotBegin(s) || (s == SIG_CD_BEGIN && IsHotspotBegin(construct)))) {
        record_storage *begin = node;
        while (begin && !IsSectionBegin(begin->signature)) begin = begin->next;
        if (!begin || !IsSectionHotspot(begin)) return NOERROR;
        Drop(r);
        MarkSection(node);
    } else if (s == SIG_CD_BAR || ((s == SIG_CD_BEGIN || s == SIG_CD_END) && construct == SIG_CD_BAR)) {
        if (s == SIG_CD_BEGIN) MarkThroughEnd(node);
        Drop(r);
    }
    return NOERROR;
}

// ---- RemoveFields (2430) ----

// Whether the field's whole name matches the pattern; every field matches without one.
bool FieldMatches(chunk_context *c, const record_storage *field) {
    return !c->str1 || FieldNameMatches(c, field->data, field->length);
}

STATUS RemoveFields(chunk_context *c, chunk_record *r) {
    record_storage *node = c->node;
    const WORD s = r->signature;
    if (Marked(node)) {
        Drop(r);
        return NOERROR;
    }
    const bool bracketed = s == SIG_CD_BEGIN && IsFieldRecord(RecordConstruct(r->data, r->length));
    if (!node || (!IsFieldRecord(s) && !bracketed)) return NOERROR;
    record_storage *field = node;
    while (field && field->signature != SIG_CD_FIELD) field = field->next;
    if (!field || !FieldMatches(c, field)) return NOERROR;
    Drop(r);
    for (record_storage *n = node; n; n = n->next) {
        Mark(n);
        if (bracketed ? (IsEnd(n) && IsFieldRecord(NodeConstruct(n))) : n == field) break;
    }
    return NOERROR;
}

// Marks left by an earlier operation that failed (its body kept) must not drop records now.
STATUS ClearMarks(chunk_context *c, chunk_record *) {
    TavixRTItem *item = c->chunk->item;
    body_context *body = item && item->priv ? item->priv->current_body : nullptr;
    for (record_storage *n = GetNextCDRecord(body, nullptr); n; n = n->next) n->flags &= ~RECORD_FLAG_REMOVE;
    return NOERROR;
}

STATUS Record(chunk_context *c, chunk_record *r) {
    switch (c->action) {
    case kRemove: return RemoveRecord(c, r);
    case kHotspots: return RemoveHotspots(c, r);
    case kLinks: return RemoveLinks(c, r);
    case kSections: return RemoveSections(c, r);
    case kFields: return RemoveFields(c, r);
    default: return NOERROR;
    }
}

}  // namespace

const chunk_action_hooks kRemoveActions = {ClearMarks, nullptr, Record, RemoveStop};
const chunk_action_hooks kRemoveConstructActions = {ClearMarks, nullptr, Record, nullptr};
