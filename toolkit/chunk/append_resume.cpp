// Appends at an item's end that go on from where the last one's walk stopped (see the
// header for why the records come out as a whole walk would make them).
#include "toolkit/chunk/append_resume.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/records/body_context.h"
#include "toolkit/records/record_writer.h"
#include "toolkit/session/pool.h"

namespace {

constexpr char kFileTag[] = "rtappend";

enum : WORD { kAnchor = 2351, kLink = 2353, kNewLines = 2354, kTabs = 2360, kText = 2361 };

// Where a walk stood when it had passed the body's last record, and what a resumed append
// needs to put the body back should it fail.
struct append_walk {
    // The output then: its last record (numbered as the walk numbered it), its open segment.
    record_storage *last;
    DWORD last_length;
    BYTE last_bytes[16];  // its first bytes, as the walk left them
    item_segment *segment;
    DWORD segment_length, segment_first, segment_last;
    DWORD value_length;

    // Set by a resume: what followed the point, and the segments as they were.
    record_storage *undo_next;
    record_storage *undo_last;
    item_segment *undo_current;
    item_segment *undo_segment_next;
    DWORD undo_length, undo_first, undo_last_record, undo_value_length;

    // The walk's state.
    DWORD record_number;
    WORD prev_signature;
    LONG hotspot_depth, layer_depth, begin_depth, table_depth, table_starting;
    WORD region_flag;
    WORD begin_stack[CHUNK_BEGIN_STACK];
    DWORD inside, part_started, skip_through, matching_off, pabdef_pending, pabref_pending;
    // The clause's, set when the walk passed it at the first record.
    DWORD match_count, finished, inside_mark, resume_at;
    DWORD saved_hotspot_depth, saved_layer_depth, saved_table_depth, saved_region_flag, saved_begin_depth;
    BYTE saved_text_font[4];
    // What the walk leaves outside the context.
    BYTE text_template[8];
    WORD walked_type, copied_type;

    // Last: only the rows of its column definitions below levels_cleared are kept.
    writer_context writer;
};

append_walk *Kept(const body_context *body) {
    return body ? static_cast<append_walk *>(body->append_resume) : nullptr;
}

// The writer's state without the column definitions of table levels it never entered (the
// bulk of it, undefined until a walk enters the level).
void CopyWriter(writer_context *to, const writer_context *from) {
    constexpr size_t kColumns = offsetof(writer_context, level_columns);
    constexpr size_t kAfter = kColumns + sizeof from->level_columns;
    const size_t rows = static_cast<size_t>(std::clamp<LONG>(from->levels_cleared, 1, WRITER_LEVELS));
    auto *t = reinterpret_cast<BYTE *>(to);
    const auto *f = reinterpret_cast<const BYTE *>(from);
    std::memcpy(t, f, kColumns + rows * sizeof from->level_columns[0]);
    std::memcpy(t + kAfter, f + kAfter, sizeof(writer_context) - kAfter);
}

// Records the writer may change again after it has appended them (a table's records are
// fixed up when the table ends): a walk that passes one keeps nothing.
bool ChangedLater(WORD signature) { return IsTableStructure(signature); }

// The walk's state, between the context and the walk kept (both name the fields alike).
template <typename To, typename From>
void CopyWalkState(To *to, const From *from) {
    to->record_number = from->record_number;
    to->prev_signature = from->prev_signature;
    to->hotspot_depth = from->hotspot_depth;
    to->layer_depth = from->layer_depth;
    to->begin_depth = from->begin_depth;
    to->table_depth = from->table_depth;
    to->table_starting = from->table_starting;
    to->region_flag = from->region_flag;
    static_assert(sizeof to->begin_stack == sizeof from->begin_stack);
    std::memcpy(to->begin_stack, from->begin_stack, sizeof to->begin_stack);
    to->inside = from->inside;
    to->part_started = from->part_started;
    to->skip_through = from->skip_through;
    to->matching_off = from->matching_off;
    to->pabdef_pending = from->pabdef_pending;
    to->pabref_pending = from->pabref_pending;
}

// The clause's state at the first record, between the clause and the walk kept.
template <typename To, typename From>
void CopyClauseState(To *to, const From *from) {
    to->match_count = from->match_count;
    to->finished = from->finished;
    to->inside_mark = from->inside_mark;
    to->resume_at = from->resume_at;
    to->saved_hotspot_depth = from->saved_hotspot_depth;
    to->saved_layer_depth = from->saved_layer_depth;
    to->saved_table_depth = from->saved_table_depth;
    to->saved_region_flag = from->saved_region_flag;
    to->saved_begin_depth = from->saved_begin_depth;
    static_assert(sizeof to->saved_text_font == sizeof from->saved_text_font);
    std::memcpy(to->saved_text_font, from->saved_text_font, sizeof to->saved_text_font);
}

void FreeSegments(ZADLsiSession *session, item_segment *segment) {
    TavixDeallocateChain(session, segment, &item_segment::buffer);
}

}  // namespace

bool AppendAtEnd(const chunk_context *context, const chunk_action *row, const chunkdef_info *extra) {
    switch (context->action) {
    case kAnchor:
    case kLink:
        if (row->hooks != &kLinkInsertActions) return false;
        break;
    case kNewLines:
    case kTabs:
    case kText:
        if (row->hooks != &kInsertActions) return false;
        break;
    default: return false;
    }
    const TavixRTChunk *chunk = context->chunk;
    const TavixRTItem *item = chunk->item;
    if (!context->rewrite || chunk->append != 1 || extra || context->writer.import) return false;
    if (!item->CacheRecords || item->priv->container_type == RTITEM_CONTAINER_MIME || item->priv->output_body)
        return false;
    const chunkdef_info *clause = chunk->priv->chain;
    return clause && !clause->next && clause->position == CHUNKDEF_EVERYTHING &&
           clause->qualifier_kind == QUALIFIER_NONE;
}

void ForgetAppendResume(TavixRTItem *item) {
    body_context *body = item && item->priv ? item->priv->current_body : nullptr;
    if (!body || !body->append_resume) return;
    TavixDeallocatePtr(item->session, body->append_resume);
    body->append_resume = nullptr;
}

bool ResumeAppend(chunk_context *c) {
    TavixRTItem *item = c->chunk->item;
    body_context *body = item->priv->current_body;
    append_walk *w = Kept(body);
    if (!w || !w->last || !w->segment || !body->last_node || item->priv->output_body) return false;

    // The body cut back to the point: what the last append wrote after it is walked again.
    item_segment *segment = w->segment;
    w->undo_next = w->last->next;
    w->undo_last = body->last_node;
    w->undo_current = body->current_segment;
    w->undo_segment_next = segment->next;
    w->undo_length = segment->length;
    w->undo_first = segment->first_record;
    w->undo_last_record = segment->last_record;
    w->undo_value_length = body->value_length;
    w->last->next = nullptr;
    body->last_node = w->last;
    segment->next = nullptr;
    segment->length = w->segment_length;
    segment->first_record = w->segment_first;
    segment->last_record = w->segment_last;
    body->current_segment = segment;
    body->value_length = w->value_length;
    item->priv->output_body = body;

    // The writer as the walk left it, bound to this operation's note and item.
    writer_context &writer = c->writer;
    ZADLsiSession *session = writer.session;
    NOTEHANDLE note = writer.note;
    const char *name = writer.item_name;
    const DWORD copyPabdefs = writer.copy_pabdefs;
    CopyWriter(&writer, &w->writer);
    writer.session = session;
    writer.item = item;
    writer.note = note;
    writer.item_name = name;
    writer.copy_pabdefs = copyPabdefs;

    CopyWalkState(c, w);
    chunkdef_info *clause = c->def_head;
    CopyClauseState(clause, w);
    c->def_done = clause;
    c->def_current = nullptr;
    std::memcpy(item->priv->text_record_template, w->text_template, sizeof w->text_template);
    prev_record_type = w->walked_type;
    copycd_previous_record_type = w->copied_type;
    item->AutoMergeText = 0;  // as every record copied before the point left it

    c->node = w->undo_next;
    c->resumed = 1;
    c->resume_check = 1;
    c->resume_unchanged = 1;
    c->resume_text_walked = 1;
    return true;
}

void CheckWalkedRecord(chunk_context *c, const record_storage *walked, const record_storage *before) {
    if (!c->resume_unchanged) return;
    const body_context *out = c->chunk->item->priv->output_body;
    const record_storage *after = out ? out->last_node : nullptr;
    const bool same = after && after != before && after->prev == before && !ChangedLater(walked->signature) &&
                      after->signature == walked->signature && after->length == walked->length &&
                      std::memcmp(after->data, walked->data, walked->length) == 0;
    if (!same) c->resume_unchanged = 0;
    if (walked->signature == SIG_CD_TEXT) c->resume_text_walked = 1;
}

void KeepAppendWalk(chunk_context *c) {
    // The item's text template after the walk is the last text record's only when the walk
    // passed one; the merge request is made again by every walk over the same records.
    if (!c->resume_check || !c->resume_unchanged || !c->resume_text_walked || c->resume_kept) return;
    TavixRTItem *item = c->chunk->item;
    body_context *out = item->priv->output_body;
    const writer_context &writer = c->writer;
    if (!out || !out->last_node || !out->current_segment || c->node || !c->inside || c->copy_from ||
        c->def_current || c->def_done != c->def_head || c->text_template_source || item->merge_requested)
        return;
    if (writer.handle || writer.handle_count || writer.import || writer.table_level ||
        out->last_node->sequence != c->record_number)
        return;
    auto *w = reinterpret_cast<append_walk *>(
        TavixAllocatePtr(c->session, __LINE__, kFileTag, static_cast<int>(sizeof(append_walk)), 0));
    if (!w) return;
    w->last = out->last_node;
    w->last_length = w->last->length;
    std::memcpy(w->last_bytes, w->last->data, std::min<size_t>(w->last_length, sizeof w->last_bytes));
    w->segment = out->current_segment;
    w->segment_length = w->segment->length;
    w->segment_first = w->segment->first_record;
    w->segment_last = w->segment->last_record;
    w->value_length = out->value_length;
    w->undo_next = w->undo_last = nullptr;
    w->undo_current = w->undo_segment_next = nullptr;
    w->undo_length = w->undo_first = w->undo_last_record = w->undo_value_length = 0;

    CopyWalkState(w, c);
    const chunkdef_info *clause = c->def_head;
    CopyClauseState(w, clause);
    std::memcpy(w->text_template, item->priv->text_record_template, sizeof w->text_template);
    w->walked_type = prev_record_type;
    w->copied_type = copycd_previous_record_type;
    CopyWriter(&w->writer, &writer);
    c->resume_kept = w;
}

void UndoResumedAppend(chunk_context *c) {
    if (!c->resumed) return;
    c->resumed = 0;
    TavixRTItem *item = c->chunk->item;
    body_context *body = item->priv->current_body;
    append_walk *w = Kept(body);
    if (!w) return;
    item_segment *segment = w->segment;
    FreeSegments(c->session, segment->next);  // opened by the failed operation
    w->last->next = w->undo_next;
    body->last_node = w->undo_last;
    segment->next = w->undo_segment_next;
    segment->length = w->undo_length;
    segment->first_record = w->undo_first;
    segment->last_record = w->undo_last_record;
    body->current_segment = w->undo_current;
    body->value_length = w->undo_value_length;
    if (item->priv->output_body == body) item->priv->output_body = nullptr;
}

void SettleAppendResume(chunk_context *c, bool succeeded) {
    auto *kept = static_cast<append_walk *>(c->resume_kept);
    c->resume_kept = nullptr;
    // The writer changes no record it appended before, but the last one: a paragraph
    // reference that the next one replaces. Should the records written after the walk have
    // changed it, the walk kept no longer describes it.
    if (kept && (kept->last->length != kept->last_length ||
                 std::memcmp(kept->last->data, kept->last_bytes,
                             std::min<size_t>(kept->last_length, sizeof kept->last_bytes)) != 0)) {
        TavixDeallocatePtr(c->session, kept);
        kept = nullptr;
    }
    TavixRTItem *item = c->chunk ? c->chunk->item : nullptr;
    body_context *body = item && item->priv ? item->priv->current_body : nullptr;
    if (succeeded && body) {
        // A resumed walk's old segments past its point were replaced by the ones it wrote.
        if (append_walk *old = c->resumed ? Kept(body) : nullptr) FreeSegments(c->session, old->undo_segment_next);
        if (body->append_resume != kept) {
            TavixDeallocatePtr(c->session, body->append_resume);
            body->append_resume = kept;
            kept = nullptr;
        }
    }
    c->resumed = 0;
    TavixDeallocatePtr(c->session, kept);
}
