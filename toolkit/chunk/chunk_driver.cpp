// The chunk operation driver: one call runs one action over a chunk's item. It builds the
// operation's state, runs the action's set-up, loads the records, runs the pre-passes,
// walks the records (chunk_walk.cpp), copies what the walk left behind, and for a
// rewriting action swaps the new body in and commits it. A failure during a rewrite
// discards the new body: the item keeps the records it had.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/append_resume.h"
#include "toolkit/chunk/attachment_removal.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/chunk/paragraph_defs.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/chunk/render_handoff.h"
#include "toolkit/chunk/row_sort.h"
#include "toolkit/records/body_context.h"
#include "toolkit/records/record_generators.h"
#include "toolkit/records/record_writer.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/properties.h"
#include "zvp/addin.h"
#include "zvp/charset.h"
#include "zvp/memory.h"
#include "zvp/status.h"

DWORD global_rgb_set = 0;

namespace {

constexpr char kFileTag[] = "rtproc";
thread_local size_t gRecordsWalked = 0;
constexpr WORD kAnyPabId = 4095;
constexpr WORD kDefaultPabBase = 50;
constexpr WORD kFieldBlockType = 0x8000;
constexpr DWORD kFieldBlockSize = 65406;

// Actions the driver treats itself.
enum : WORD {
    kPabBase = 37,
    kCleanup = 49,
    kHideFormula = 25,
    kTextMD5 = 80,
    kRichTextMD5 = 81,
    kRenderedNote = 88,
    kSetText = 10,
    kPartList = 2,
    kCollectRows = 11,
    kAppendLink = 2353,
    kNewLines = 2354,
    kAppendRow = 2355,
    kAppendChunk = 2356,
    kAppendItem = 2357,
    kTabs = 2360,
    kAppendText = 2361,
    kChangeFont = 2363,
    kChangeParagraph = 2364,
    kRemove = 2366,
    kFontInUse = 2368,
    kHighlight = 2372,
    kHighlightText = 2373,
    kLinkMatching = 2386,
    kReplaceQuick = 2392,
    kQuietFont = 2395,
    kSortRows = 2396,
    kDropRows = 2397,
    kFindText = 2398,
    kReplaceText = 2399,
    kSection = 2404,
    kMerge = 2405,
    kFieldData = 2416,
    kParagraph = 2417,
    kRender = 2419,
    kHotspot = 2423,
    kLayer = 2442,
    kComplexText = 2644,
    kWikiMatching = 2816,
    kMatchQuiet = 2819,
};

const char *Or(const char *text, const char *fallback) { return text ? text : fallback; }

// Step 2: the chunk's clauses, then the extra ones, linked for this call with their match
// state reset.
chunkdef_info *LinkWorkingChain(chunkdef_info *own, chunkdef_info *extra) {
    chunkdef_info *head = nullptr, *last = nullptr;
    for (chunkdef_info *list : {own, extra}) {
        for (chunkdef_info *c = list; c; c = c->next) {
            c->work_prev = last;
            c->work_next = nullptr;
            c->match_count = c->finished = c->inside_mark = c->resume_at = 0;
            if (last)
                last->work_next = c;
            else
                head = c;
            last = c;
        }
    }
    return head;
}

// Step 8: the default paragraph of the output.
void DefaultParagraph(chunk_context *context) {
    const CDPABDEFEXT pab = DefaultParagraphDefinition();
    std::memset(context->writer.pabdef_image, 0, sizeof context->writer.pabdef_image);
    std::memcpy(context->writer.pabdef_image, &pab, CDPABDEFINITION_EXT_SIZE);
    const CDPABREFERENCE reference = {{static_cast<BYTE>(SIG_CD_PABREFERENCE), 4}, 1};
    std::memcpy(context->writer.pabref_image, &reference, sizeof reference);
    context->pabdef_pending = context->pabref_pending = 1;
}

STATUS ParseFont(chunk_context *context, const char *font, const char *match = nullptr) {
    return ParseFontString(Or(font, ""), match, context->chunk->item, context->font, context->font_mask);
}

// The paragraph strings parsed with the flag words starting from zero.
STATUS ParseParagraphs(chunk_context *context, const char *first, const char *second) {
    pab_parse_fields &f = context->pab_fields;
    f.flags_add = f.flags_remove = f.flags2_add = f.flags2_remove = f.flags3_add = f.flags3_remove = 0;
    return ParseChunkParagraphStrings(context, first, second);
}

bool HasAny(const char *text, const char *characters) { return text && std::strpbrk(text, characters); }

// Loads the item's records when they are not loaded (a MIME item has none the engine reads).
void LoadRecords(TavixRTItem *item) {
    if (item->priv->current_body || item->priv->container_type == RTITEM_CONTAINER_MIME) return;
    item->priv->current_body =
        StoreItemsAndRecords(item, 0, item->priv->record_filter, nullptr, 0, 0, NULLHANDLE, nullptr);
}

// Action 37: the item's highest paragraph-definition id (50 without any) becomes the base
// of appended records.
void StorePabBase(chunk_context *context) {
    TavixRTItem *item = context->chunk->item;
    LoadRecords(item);
    context->node = GetNextCDRecord(item->priv->current_body, nullptr);
    RetrievePABDEF(kAnyPabId, 2, context);
    const WORD highest = RecordWord(context->saved_pabdef, CHUNK_PAB_IMAGE, 4);
    context->session->priv->pabid_base = highest ? highest : kDefaultPabBase;
}

// Step 10: the rows of a sort, ordered by the comparator the options name.
STATUS SortRows(chunk_context *context) {
    _internal_RTCHUNK *priv = context->chunk->priv;
    context->sort_count = priv->sort_count;
    context->sort_entries = priv->sort_entries;
    const auto withText = [](const row_sort_entry &e) { return e.text && e.text[0]; };
    if (context->sort_count < 2 ||
        std::none_of(context->sort_entries, context->sort_entries + context->sort_count, withText))
        return CHUNK_STATUS_NOTHING_TO_SORT;
    char *options = context->session->scratch2;
    std::snprintf(options, ZV_SCRATCH_SIZE, "%s", Or(context->str1, ""));
    for (char *c = options; *c; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    global_IntlFlags = static_cast<WORD>((context->chunk->AccentSensitive ? INTL_ACCENT_SENSITIVE : 0) |
                                         (context->chunk->CaseSensitive ? INTL_CASE_SENSITIVE : 0));
    const bool numeric = std::strstr(options, "NUMERIC"), reverse = std::strstr(options, "REVERSE");
    int (*compare)(const void *, const void *) =
        numeric && reverse ? cmpsortnr : numeric ? cmpsortn : reverse ? cmpsortr : cmpsort;
    // A stable sort: rows with equal keys keep their order in the table.
    std::stable_sort(context->sort_entries, context->sort_entries + context->sort_count,
                     [compare](const row_sort_entry &a, const row_sort_entry &b) { return compare(&a, &b) < 0; });
    context->sort_state = 0;
    return NOERROR;
}

// The field-data blocks of action 2416: platform memory, locked and zeroed.
BYTE **FieldBlock(_internal_RTCHUNK *priv, int index) {
    BYTE **blocks[RTCHUNK_FIELD_BLOCKS] = {&priv->field_record, &priv->extfield_record, &priv->ext2field_record,
                                           &priv->control_record, &priv->idname_record};
    return blocks[index];
}

STATUS AllocateFieldBlocks(_internal_RTCHUNK *priv) {
    STATUS status = NOERROR;
    for (int i = 0; i < RTCHUNK_FIELD_BLOCKS; ++i) {
        DHANDLE handle = NULLHANDLE;
        status = OSMemAlloc(kFieldBlockType, kFieldBlockSize, &handle);
        BYTE *locked = status ? nullptr : static_cast<BYTE *>(OSLockObject(handle));
        if (locked) std::memset(locked, 0, kFieldBlockSize);
        priv->field_handles[i] = status ? NULLHANDLE : handle;
        *FieldBlock(priv, i) = locked;
    }
    return status;
}

// Releases the first `count` field-data blocks that are held.
void ReleaseFieldBlocks(_internal_RTCHUNK *priv, int count) {
    for (int i = 0; i < count; ++i) {
        if (priv->field_handles[i]) {
            OSUnlockObject(priv->field_handles[i]);
            OSMemFree(priv->field_handles[i]);
        }
        priv->field_handles[i] = NULLHANDLE;
        *FieldBlock(priv, i) = nullptr;
    }
}

// Step 13: the set-up of the action; the first line that applies.
STATUS SetUp(chunk_context *context, STATUS status, bool extra) {
    TavixRTItem *item = context->chunk->item;
    ZADLsiSession *session = context->session;
    const WORD action = context->action;
    switch (action) {
    case kRenderedNote: item->MergeFontTables(static_cast<NOTEHANDLE>(session->priv->pending_font_table_id)); break;
    case kSetText:
    case kNewLines:
    case kTabs:
    case kAppendText:
    case kReplaceQuick:
    case kQuietFont:
    case kReplaceText: {
        const bool own = (action == kAppendText || action == kSetText) && context->str2;
        ParseFont(context, own ? context->str2 : item->PermanentPen ? Or(item->PermanentPenFont, ConstBlueBold) : "");
        return NOERROR;
    }
    case kComplexText:
        context->font[0] = {};
        context->font[0].face = FONT_FACE_SANS;
        break;
    case kLinkMatching:
    case kWikiMatching:
    case kMatchQuiet: {
        context->match_source = session->priv->link_matching;
        if (!context->rewrite) return NOERROR;
        const DWORD p1 = context->p1;
        const char *font = session->priv->lm_result_formula ? Or(item->URLFont, ConstBlueUnderline)
                           : (p1 == kLinkMatching || p1 == kWikiMatching || p1 == kMatchQuiet)
                               ? Or(item->HyperlinkFont, ConstBlueUnderline)
                               : Or(item->HighlightFont, ConstRedBold);
        char *match = session->scratch1;
        const bool matchFont = ExtractProperty(session->priv->call_options, "MatchFont=", match) && match[0];
        ParseFont(context, font, matchFont ? match : nullptr);
        return NOERROR;
    }
    case kAppendLink: {
        const bool url = context->chunk->event_strings[0] && context->str1 &&
                         HasAny(context->chunk->event_strings[0], ":/.");
        ParseFont(context, url ? Or(item->URLFont, ConstBlueUnderline) : Or(item->HyperlinkFont, ConstBlueUnderline));
        return NOERROR;
    }
    case kHighlight:
    case kHighlightText: ParseFont(context, Or(item->HighlightFont, ConstRedBold)); return NOERROR;
    case kHotspot: ParseFont(context, Or(item->ActionHotspotFont, ConstDarkGreenUnderline)); return NOERROR;
    case kAppendRow: context->writer.row_append = 1; break;
    case kChangeFont: ParseFont(context, context->str1, context->str2); return NOERROR;
    case kChangeParagraph: return ParseParagraphs(context, context->str1, context->str2);
    case kRemove:
        if (session->priv->stat_first) {
            context->range_first = session->priv->stat_first;
            context->range_last = session->priv->stat_second;
            // The attachments the removed records show go with them; the removal of the
            // records does not depend on it.
            RemoveAttachmentsFromChunk(context->chunk, context);
        }
        return NOERROR;
    case kTextMD5:
    case kRichTextMD5:
        context->md5 = reinterpret_cast<md5_context *>(
            TavixAllocatePtr(session, __LINE__, kFileTag, static_cast<int>(sizeof(md5_context)), 1));
        if (!context->md5) return CHUNK_STATUS_NO_MEMORY;
        MD5HashPrepare(context->md5);
        break;
    case 2411: break;
    case kFieldData: return AllocateFieldBlocks(context->chunk->priv);
    case kRender: PrepareRender(context, extra); break;
    case kFontInUse: return ParseFont(context, context->str1, context->str1);
    case kSection: ParseFont(context, context->str2); return NOERROR;
    case kParagraph:
        ParseParagraphs(context, context->str1, context->str2);
        ParseFont(context, context->str2);
        return NOERROR;
    case kLayer: {
        // The paragraph string follows the fourth ';' of the position text.
        const char *at = context->str2;
        int semicolons = 0;
        while (at && (at = std::strchr(at, ';')) && ++semicolons < 4) ++at;
        if (at) {
            ParseParagraphs(context, at + 1, nullptr);
            ParseFont(context, context->str2);
        }
        return NOERROR;
    }
    default: ReleaseFieldBlocks(context->chunk->priv, RTCHUNK_FIELD_BLOCKS - 1); break;
    }
    return status;
}

// Step 27 and 30: the row entries of a collecting action move to the chunk; those of a
// sort are freed with the operation.
void FreeRowEntries(ZADLsiSession *session, row_sort_entry *entries, WORD count) {
    if (!entries) return;
    for (WORD i = 0; i < count; ++i) TavixDeallocatePtr(session, entries[i].text);
    TavixDeallocatePtr(session, entries);
}

void DropOutputBody(TavixRTItem *item) {
    body_context *&output = item->priv->output_body;
    if (!output) return;
    CleanupBodyContext(item->session, output);
    TavixDeallocatePtr(item->session, output);
    output = nullptr;
}

// Records whose data the walk itself reads (its structure state, the render's index), as
// against those it passes by their signature alone.
bool WalkReadsData(WORD signature, bool textDeferred) {
    switch (signature) {
    case SIG_CD_BEGIN:
    case SIG_CD_END:
    case SIG_CD_PABDEFINITION:
    case SIG_CD_PABREFERENCE:
    case SIG_CD_PABHIDE:
    case SIG_CD_LARGEPARAGRAPH: return true;
    case SIG_CD_TEXT: return !textDeferred;
    default: return false;
    }
}

// Steps 18 and 19: the walk and the copy of the rest.
STATUS Walk(chunk_context *context) {
    STATUS status = NOERROR;
    writer_context &writer = context->writer;
    while (record_storage *node = context->node) {
        // The nodes lie apart in memory, between the data of other records: the node after
        // next is fetched ahead, and so is the data of the next one when the walk reads it,
        // to be in the cache when their turn comes. Only addresses are read here.
        if (const record_storage *next = node->next) {
            __builtin_prefetch(next->next);
            if (WalkReadsData(next->signature, context->defer_text_template)) __builtin_prefetch(next->data);
        }
        if (context->index_in_walk) IndexWalkedRecord(context, node);
        if (!node->length) break;
        const WORD signature = node->signature;
        if (context->rewrite && (node->length > CHUNK_MAX_RECORD_LENGTH || signature <= CHUNK_MAX_INVALID_SIGNATURE)) {
            status = CHUNK_STATUS_FAILED;
            if (signature <= CHUNK_MAX_INVALID_SIGNATURE)
                AddInLogMessageText("Invalid RT record type of %ld", status, static_cast<long>(signature));
            else
                AddInLogMessageText("Invalid RT record length of %ld", status, static_cast<long>(node->length));
            break;
        }
        if (!context->rewrite && IsTableBegin(signature) && writer.table_level <= 7) EnterWriterTableLevel(&writer);
        ++gRecordsWalked;
        const body_context *output = context->resume_check ? context->chunk->item->priv->output_body : nullptr;
        const record_storage *before = output ? output->last_node : nullptr;
        status = Process_OneCDRecord(node->data, signature, node->length, context);
        if (status) break;
        if (context->resume_check) CheckWalkedRecord(context, node, before);
        if (!context->rewrite && IsTableEnd(signature) && writer.table_level > 0) --writer.table_level;
        context->prev_signature = signature;
        context->node = context->node ? context->node->next : nullptr;
    }
    // The records after the last part; the writer puts a pending paragraph definition in
    // front of the first reference to its id.
    if (!status && context->rewrite && context->copy_from && context->copy_from <= context->record_number)
        status = CopyDeferredRecords(context, 0);
    if (!status && context->resume_check) KeepAppendWalk(context);
    return status;
}

// Steps 24 and 25: the new body replaces the item's and is committed.
STATUS FinishRewrite(chunk_context *context, STATUS status) {
    TavixRTItem *item = context->chunk->item;
    writer_context &writer = context->writer;
    // A failed append that went on from the last one's walk wrote into the item's own
    // body: that is put back first, and the output dropped below is then none.
    if (status) UndoResumedAppend(context);
    if (!status) {
        if (!writer.records_written) {
            status = GenerateCDText("", 0, item->priv->text_record_template, &writer);
            if (status) {
                CleanupBodyItems(&writer, 0);
                DropOutputBody(item);
                return status;
            }
        }
        ReleaseFieldBlocks(context->chunk->priv, RTCHUNK_FIELD_BLOCKS - 1);
        StoreBodyItem(&writer);
    } else {
        CleanupBodyItems(&writer, 0);
    }
    if (status) {
        DropOutputBody(item);
        return status;
    }
    body_context *old = item->priv->current_body;
    if (old && old != item->priv->output_body) {
        status = CleanupBodyContext(item->session, old);
        TavixDeallocatePtr(item->session, old);
    }
    item->priv->current_body = item->priv->output_body;
    item->priv->output_body = nullptr;
    CleanupBodyItems(&writer, 0);
    SettleAppendResume(context, true);
    // A change that cannot be written back is no change: the action fails with the write.
    if (!item->CacheRecords)
        if (const STATUS committed = CommitRecords(item); committed && !status) status = committed;
    return status;
}

// Zero-fills a context taken unfilled from the pool, all but the writer's column
// definitions of table levels 1 to 8 (48 of its 60 KB): those are cleared as the walk
// enters each level. A render clears neither these nor level 0's, nor the append and link
// work area: only the writer and the appending and link actions use them, and a render's
// walk never reaches those, so it need not touch some 16 KB more per render.
void ClearContext(chunk_context *context, bool render) {
    constexpr size_t kColumns = offsetof(chunk_context, writer) + offsetof(writer_context, level_columns);
    constexpr size_t kLevel = sizeof context->writer.level_columns[0];
    constexpr size_t kAfter = kColumns + sizeof context->writer.level_columns;
    constexpr size_t kWorkArea = offsetof(chunk_context, link_record);
    constexpr size_t kAfterWorkArea = offsetof(chunk_context, append_area) + sizeof context->append_area;
    static_assert(kAfter <= kWorkArea && kWorkArea < kAfterWorkArea);
    auto *bytes = reinterpret_cast<BYTE *>(context);
    if (!render) {
        std::memset(bytes, 0, kColumns + kLevel);
        std::memset(bytes + kAfter, 0, sizeof(chunk_context) - kAfter);
        context->writer.levels_cleared = 1;
        return;
    }
    std::memset(bytes, 0, kColumns);
    std::memset(bytes + kAfter, 0, kWorkArea - kAfter);
    std::memset(bytes + kAfterWorkArea, 0, sizeof(chunk_context) - kAfterWorkArea);
    context->writer.levels_cleared = WRITER_LEVELS;
}

// The operation's state, set up for the chunk and the action (steps 3 to 8).
chunk_context *NewContext(TavixRTChunk *chunk, NOTEHANDLE note, WORD action, DWORD p1, DWORD p2, DWORD p3, DWORD p4,
                          const char *str1, const char *str2, chunkdef_info *head, TavixRTChunk *other) {
    ZADLsiSession *session = chunk->session;
    TavixRTItem *item = chunk->item;
    auto *context = reinterpret_cast<chunk_context *>(
        TavixAllocatePtr(session, __LINE__, kFileTag, static_cast<int>(sizeof(chunk_context)), 0));
    if (!context) return nullptr;
    ClearContext(context, action == kRender);
    context->session = session;
    context->writer.session = session;
    context->writer.item = item;
    context->writer.note = note;
    context->writer.item_name = item->item_name;
    context->writer.last_pabid = 1;
    context->chunk = chunk;
    context->other_chunk = other;
    context->wildcards = chunk->TextWildcards;
    context->chunk_option = chunk->SetImpliedProperties;
    context->def_head = context->def_current = head;
    context->action = action;
    context->p1 = p1;
    context->p2 = p2;
    context->p3 = p3;
    context->p4 = p4;
    context->str1 = str1;
    context->str2 = str2;
    return context;
}

STATUS Refuse(const TavixRTChunk *chunk, WORD action) {
    char what[32];
    std::snprintf(what, sizeof what, "Chunk action %u", static_cast<unsigned>(action));
    return ReportUnavailable(chunk->session, what);
}

}  // namespace

size_t ChunkRecordsWalked(void) { return gRecordsWalked; }

STATUS ParseChunkParagraphStrings(chunk_context *context, const char *first, const char *second) {
    TavixRTItem *item = context->chunk && context->chunk->item ? context->chunk->item : context->writer.item;
    if (!item) return CHUNK_STATUS_NO_CHUNK;
    pab_parse_fields &f = context->pab_fields;
    return item->ParseParagraphString(
        first, second, context->pab_image, &f.flags_add, &f.flags_remove, &f.flags2_add, &f.flags2_remove,
        &f.flags3_add, &f.flags3_remove, f.styles, f.styles_clear, &f.shift_left, &f.shift_right,
        &f.shift_left_percent, &f.shift_right_percent, f.given);
}

STATUS ProcessChunk(TavixRTChunk *chunk, NOTEHANDLE note, WORD action, DWORD p1, DWORD p2, DWORD p3, DWORD p4,
                    const char *str1, const char *str2, chunkdef_info *extra, TavixRTChunk *other) {
    if (!chunk) return CHUNK_STATUS_NO_CHUNK;
    chunk->error_detail = 0;
    TavixRTItem *item = chunk->item;
    ZADLsiSession *session = chunk->session;
    if (!item || !item->priv || !chunk->priv || !session || !session->priv) return CHUNK_STATUS_NO_CHUNK;
    const chunk_action *row = FindChunkAction(action);
    if (!row || !row->hooks) return Refuse(chunk, action);

    chunkdef_info *head = LinkWorkingChain(chunk->priv->chain, extra);
    session->priv->font_override_color = 0;
    session->priv->font_override_face = 0;
    session->priv->pending_text_color = 0;
    session->priv->pending_text_color_flags = 0;
    global_rgb_set = 0;

    chunk_context *context = NewContext(chunk, note, action, p1, p2, p3, p4, str1, str2, head, other);
    if (!context) return CHUNK_STATUS_NO_MEMORY;

    // Font qualifiers: each clause keeps its parsed filter.
    STATUS status = NOERROR;
    for (chunkdef_info *c = head; c; c = c->work_next) {
        if ((c->qualifier_kind == QUALIFIER_FONT || c->qualifier_kind == QUALIFIER_NOTFONT) && c->qualifier_text &&
            c->qualifier_text[0]) {
            status = ParseFontString(c->qualifier_text, nullptr, item, context->font, context->font_mask);
            c->font = context->font[0];
            c->font_mask = context->font_mask[0];
            context->font_mask[0] = {};
        }
    }
    context->paragraph_record[0] = static_cast<BYTE>(SIG_CD_PARAGRAPH);
    context->paragraph_record[1] = 2;
    context->paragraph_record_set = 1;
    item->priv->current_font = FONT_MAKE(FONT_FACE_SANS, 0, 0, 10);
    global_client_preference = item->priv->ClientPreference;

    char *wiki = session->scratch1;
    if (ExtractProperty(session->priv->call_options, "WikiDelimiters=", wiki) && std::strlen(wiki) == 4) {
        std::memcpy(context->wiki_open, wiki, 2);
        std::memcpy(context->wiki_close, wiki + 2, 2);
    }
    DefaultParagraph(context);
    if (action != kAppendChunk && action != kAppendItem) context->writer.copy_pabdefs = 1;

    if (action == kPabBase) {
        StorePabBase(context);
        TavixDeallocatePtr(session, context);
        return NOERROR;
    }
    if (action == kSortRows) {
        if (STATUS sorted = SortRows(context)) {
            TavixDeallocatePtr(session, context);
            return sorted;
        }
    }
    session->priv->repeat_pabdef_count = 0;
    context->rewrite = ActionRewrites(action, p1);
    if ((action == kHighlightText || action == kReplaceQuick || action == kFindText || action == kReplaceText) &&
        !HasAny(str2, "*?"))
        context->wildcards = 0;

    // An append at the item's end may go on from where the last one's walk stopped; any
    // other operation may change the records, and lets such a walk go.
    const bool atEnd = AppendAtEnd(context, row, extra);
    if (!atEnd) ForgetAppendResume(item);
    context->resume_check = atEnd ? 1 : 0;
    context->resume_unchanged = 1;

    status = SetUp(context, status, extra != nullptr);
    if (!status && row->hooks->setup) {
        chunk_record none = {nullptr, 0, 0, nullptr};
        status = row->hooks->setup(context, &none);
    }
    const bool resumed = !status && atEnd && ResumeAppend(context);
    if (!status && context->rewrite && !resumed) status = CreateBodyItem(&context->writer);
    if (status) {
        // The sort entries stay the chunk's; nothing was loaded or written.
        TavixDeallocatePtr(session, context->md5);
        TavixDeallocatePtr(session, context);
        return status;
    }

    if (!resumed) {
        context->record_number = 0;
        LoadRecords(item);
        context->node = GetNextCDRecord(item->priv->current_body, nullptr);
        context->prev_signature = 0;
    }
    if (action == kHideFormula || action == kChangeParagraph || action == kParagraph) {
        RetrievePABDEF(kAnyPabId, 2, context);
        context->last_pab_id = RecordWord(context->saved_pabdef, CHUNK_PAB_IMAGE, 4);
        context->node = GetNextCDRecord(item->priv->current_body, nullptr);
    } else if (action == kCleanup) {
        status = RunCleanupPass(context);
        context->node = GetNextCDRecord(item->priv->current_body, nullptr);
    } else if (action == kRender) {
        status = IndexRenderRecords(context);
    }

    if (!status) status = Walk(context);
    ApplyTextTemplate(context);
    if (status == CHUNK_STATUS_DONE) status = NOERROR;
    if (!status && context->inside) {
        // The body ended inside a part: the part ends at a virtual text record.
        status = ProcessStopChunk(item->priv->text_record_template, SIG_CD_TEXT, 8, context);
        context->inside = 0;
    }
    if (action == kRender) status = FinishRender(context, status);
    if (action == kMerge && !context->found) status = CHUNK_STATUS_FAILED;
    // Text, breaks, tabs, page breaks, paragraphs or sections that met no part of the chunk
    // were written nowhere: the body stays as it was and the caller learns it.
    if (!status && row->hooks == &kInsertActions && !context->found) status = CHUNK_STATUS_NO_CHUNK;

    if (context->rewrite) status = FinishRewrite(context, status);
    SettleAppendResume(context, false);  // frees what a failed or refused one kept aside

    if ((action == kTextMD5 || action == kRichTextMD5) && context->md5) {
        status = MD5HashFinalize(context->md5, session->text_buffer);
        session->text_length = static_cast<WORD>(std::strlen(session->text_buffer));
    }
    TavixDeallocatePtr(session, context->md5);

    if (!status && (action == kPartList || action == kCollectRows)) {
        FreeRowEntries(session, chunk->priv->sort_entries, chunk->priv->sort_count);
        chunk->priv->sort_count = context->sort_count;
        chunk->priv->sort_entries = context->sort_entries;
        context->sort_count = 0;
        context->sort_entries = nullptr;
    } else if ((action == kSortRows || action == kDropRows) && context->sort_count) {
        chunk->priv->sort_count = 0;
        chunk->priv->sort_entries = nullptr;
    }
    if (!context->rewrite && (!status || !chunk->status)) chunk->status = CHUNK_STATUS_READ_ONLY;
    if (context->writer.detail_code) chunk->error_detail = context->writer.detail_code;

    FreeRepeatDefinitions(session);
    FreeRowEntries(session, context->sort_entries, context->sort_count);
    TavixDeallocatePtr(session, context);
    return status;
}
