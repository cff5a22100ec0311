// Paragraph consolidation before rendering: items edited for a long time carry many
// paragraph definitions that differ only in ways HTML does not show. The referenced
// definitions are collected in item order and grouped greedily: each definition maps to
// the earliest one that renders alike. A second grouping with a test of its own rewrites
// the ids inside the item to save space.
#include "toolkit/chunk/paragraph_consolidation.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/records/body_context.h"
#include "toolkit/session/pool.h"
#include "zvp/status.h"

namespace {

// Finds paragraph definitions that can stand in for one another and builds a table from each
// definition's id to its representative's. A ParagraphScan walks the item's records once, noting
// definitions, references and hide-when ids, and Referenced picks the definitions worth comparing.
// Group pairs them with one of two tests, and SortPairs must run before MappedParagraphId can
// search the result. The render path leaves the item alone and stores its tables in the
// xml_properties block, whereas the space path writes the new ids into the item's records and
// keeps no tables.
constexpr char kFileTag[] = "pabcons";
constexpr DWORD kWorkBlock = 65406;
constexpr WORD kNeutralInch = 1440;
constexpr WORD kHideMask = PABFLAG_HIDE_MASK;
constexpr WORD kListMask = PABFLAG_LIST_MASK;
constexpr WORD kFlags2ListMask = PABFLAG2_LIST_MASK;
constexpr WORD kLeftDefault = PABFLAG2_LM_DEFAULT;
constexpr WORD kFirstDefault = PABFLAG2_LMF_DEFAULT;

// A definition read into the extended form (missing fields zero).
CDPABDEFEXT Definition(const record_storage *node) {
    CDPABDEFEXT pab{};
    std::memcpy(&pab, node->data, std::min<size_t>(node->length, sizeof pab));
    return pab;
}

// 0 and 1440 are the two values the tests let stand for a default margin.
bool Neutral(WORD margin) { return margin == 0 || margin == kNeutralInch; }

// One margin of the extension, offset or percentage form, with the default bit (rules 9
// and 10 of the render test).
struct ExtensionMargin {
    WORD offsetBit, percentBit, defaultBit;
    WORD CDPABDEFEXT::*offset;
    WORD CDPABDEFEXT::*percent;
};

// True when the difference counts. Two different offsets still match if one side has the default
// bit and the other side's offset is neutral: p at 720 with the bit against q at 1440 gives false.
// A neutral or default offset is also weighed against a percentage, so p at 0 against q at 10
// percent without a default bit differs, while q at 0 percent does not.
bool ExtensionDiffers(const CDPABDEFEXT &p, const CDPABDEFEXT &q, const ExtensionMargin &m) {
    const bool pDefault = p.Flags2 & m.defaultBit, qDefault = q.Flags2 & m.defaultBit;
    const WORD pOffset = p.*m.offset, qOffset = q.*m.offset;
    const WORD pPercent = p.*m.percent, qPercent = q.*m.percent;
    if (p.Flags2 & m.offsetBit) {
        if ((q.Flags2 & m.offsetBit) && pOffset != qOffset)
            return !((pDefault && Neutral(qOffset)) || (qDefault && Neutral(pOffset)));
        if ((q.Flags2 & m.percentBit) && (Neutral(pOffset) || pDefault)) return qPercent != 0 && !qDefault;
    } else if (p.Flags2 & m.percentBit) {
        if ((q.Flags2 & m.percentBit) && pPercent != qPercent)
            return !((pDefault && qPercent == 0) || (qDefault && pPercent == 0));
        if ((q.Flags2 & m.offsetBit) && (pPercent == 0 || pDefault)) return !Neutral(qOffset) && !qDefault;
    }
    return false;
}

constexpr ExtensionMargin kLeftExtension = {PABFLAG2_LM_OFFSET, PABFLAG2_LM_PERCENT, kLeftDefault,
                                            &CDPABDEFEXT::LeftMarginOffset, &CDPABDEFEXT::LeftMarginPercent};
constexpr ExtensionMargin kFirstExtension = {PABFLAG2_LMF_OFFSET, PABFLAG2_LMF_PERCENT, kFirstDefault,
                                             &CDPABDEFEXT::FirstLineLeftMarginOffset,
                                             &CDPABDEFEXT::FirstLineLeftMarginPercent};

// A right-margin percentage matters only from 1 to 99: two different values outside that range,
// such as 0 and 100, pass as alike, while 0 and 50 do not.
bool MiddlePercent(WORD percent) { return percent >= 1 && percent <= 99; }

// The ids of the block's hide-when list, as a set.
// The ids with a hide-when formula, as bits up to the highest of them.
class HideSet {
public:
    explicit HideSet(const xml_properties *block) {
        const WORD count = std::min<WORD>(block->hide_formula_count, CONSOLIDATE_MAX_HIDE_IDS);
        for (WORD i = 0; i < count; ++i) {
            const WORD id = block->hide_formula_ids[i];
            if (id >= bits_.size()) bits_.resize(size_t(id) + 1, false);
            bits_[id] = true;
        }
    }
    bool operator[](WORD id) const { return id < bits_.size() && bits_[id]; }

private:
    std::vector<bool> bits_;
};

// The render test: 1 when P (later) and Q (a representative) render alike.
bool RenderAlike(const record_storage *pNode, const record_storage *qNode, const xml_properties *block,
                 const HideSet &hidden) {
    const CDPABDEFEXT p = Definition(pNode), q = Definition(qNode);
    // Two list definitions never match, even with equal flags. A list against a non-list fails at
    // the flag comparison below, so in this test every list definition stays its own
    // representative.
    if ((p.Flags & kListMask) && (q.Flags & kListMask)) return false;
    if (pNode->length != qNode->length) return false;
    if (p.JustifyMode != q.JustifyMode || p.LineSpacing != q.LineSpacing || p.SpacingBefore != q.SpacingBefore ||
        p.SpacingAfter != q.SpacingAfter)
        return false;
    // A hide-when formula can hide one paragraph and not the other, so a definition with one is
    // never merged, whether its own flag says so or its id is in the scan's hide list.
    if ((p.Flags & PABFLAG_HIDE_IF) || (q.Flags & PABFLAG_HIDE_IF) || hidden[p.PABID] || hidden[q.PABID])
        return false;
    if (p.Flags != q.Flags || p.Flags2 != q.Flags2) {
        // Hide bits count only when XHTML_HIDDEN_FORMULAS is set; flag differences outside the
        // list and hide masks do not stop a match here.
        const bool respect = block->html_flags & XHTML_HIDDEN_FORMULAS;
        if (((p.Flags ^ q.Flags) & kListMask) || ((p.Flags2 ^ q.Flags2) & kFlags2ListMask) ||
            (respect && ((p.Flags ^ q.Flags) & kHideMask)))
            return false;
    }
    // The default bit on one side makes its own value irrelevant as long as the other side is
    // neutral: 720 with the bit matches 0 or 1440, but not 1000.
    const auto marginAlike = [&](WORD pm, WORD qm, WORD bit) {
        return pm == qm || ((p.Flags2 & bit) && Neutral(qm)) || ((q.Flags2 & bit) && Neutral(pm));
    };
    if (!marginAlike(p.LeftMargin, q.LeftMargin, kLeftDefault)) return false;
    if (!marginAlike(p.FirstLineLeftMargin, q.FirstLineLeftMargin, kFirstDefault)) return false;
    if (p.RightMargin != q.RightMargin) return false;
    if (pNode->length > CDPABDEFINITION_SIZE) {
        if (ExtensionDiffers(p, q, kLeftExtension) || ExtensionDiffers(p, q, kFirstExtension)) return false;
        if ((p.Flags2 & PABFLAG2_RM_OFFSET) && p.RightMarginOffset != q.RightMarginOffset) return false;
        if ((p.Flags2 & PABFLAG2_RM_PERCENT) && p.RightMarginPercent != q.RightMarginPercent &&
            (MiddlePercent(p.RightMarginPercent) || MiddlePercent(q.RightMarginPercent)))
            return false;
    }
    return (p.Flags & PABFLAG_PAGINATE_BEFORE) == (q.Flags & PABFLAG_PAGINATE_BEFORE);
}

// The space test (P later, Q a representative): 1 when the two may share one definition.
bool SpaceAlike(const record_storage *pNode, const record_storage *qNode) {
    const CDPABDEFEXT p = Definition(pNode), q = Definition(qNode);
    if (pNode->length != qNode->length || p.JustifyMode != q.JustifyMode || p.LineSpacing != q.LineSpacing ||
        p.SpacingBefore != q.SpacingBefore || p.SpacingAfter != q.SpacingAfter)
        return false;
    if ((p.Flags & PABFLAG_HIDE_IF) || (q.Flags & PABFLAG_HIDE_IF)) return false;
    // Hide bits always count here, whatever the HTML settings, as the result changes the item
    // itself. On lists this test is looser than the render test: two list definitions with the
    // same list bits may merge.
    if ((p.Flags != q.Flags || p.Flags2 != q.Flags2) &&
        (((p.Flags ^ q.Flags) & (kListMask | kHideMask)) || ((p.Flags2 ^ q.Flags2) & kFlags2ListMask)))
        return false;
    if (pNode->length <= CDPABDEFINITION_SIZE) return true;
    // Returns true for a conflict, seen from a side that uses the offset form. A default bit
    // excuses a difference while the other offset is at most 1440: 2000 with the bit against 1000
    // without it passes, but against 1800 without it conflicts.
    const auto offsetPair = [](const CDPABDEFEXT &a, const CDPABDEFEXT &b) {
        const bool aDefault = a.Flags2 & kLeftDefault, bDefault = b.Flags2 & kLeftDefault;
        if (!(a.Flags2 & PABFLAG2_LM_OFFSET)) return false;
        if ((b.Flags2 & PABFLAG2_LM_OFFSET) && a.LeftMarginOffset != b.LeftMarginOffset &&
            ((b.LeftMarginOffset > kNeutralInch && !bDefault) || (a.LeftMarginOffset > kNeutralInch && !aDefault) ||
             (!aDefault && !bDefault)))
            return true;
        if ((b.Flags2 & PABFLAG2_LM_PERCENT) &&
            ((a.LeftMarginOffset > kNeutralInch && !aDefault) || (b.LeftMarginPercent != 0 && !bDefault)))
            return true;
        return false;
    };
    // Each call starts from the first argument's offset form, so both orders are needed to catch a
    // percentage on p against an offset on q.
    if (offsetPair(p, q) || offsetPair(q, p)) return false;
    if ((p.Flags2 & PABFLAG2_LMF_OFFSET) && p.FirstLineLeftMarginOffset != q.FirstLineLeftMarginOffset) {
        // A first-line offset is its own when it is neither neutral nor equal to the left margin
        // offset. A first line of 720 under a left margin of 720 is not, so this check lets it
        // merge with a first line of 0.
        const auto own = [](const CDPABDEFEXT &d) {
            return !Neutral(d.FirstLineLeftMarginOffset) && d.FirstLineLeftMarginOffset != d.LeftMarginOffset;
        };
        if (own(p) || own(q)) return false;
    }
    const auto percentPair = [](const CDPABDEFEXT &a, const CDPABDEFEXT &b, WORD percentBit, WORD offsetBit,
                                WORD defaultBit, WORD CDPABDEFEXT::*percent, WORD CDPABDEFEXT::*offset) {
        if (!(a.Flags2 & percentBit) || (a.Flags2 & defaultBit)) return false;
        if ((b.Flags2 & percentBit) && a.*percent != b.*percent && (a.*percent != 0 || b.*percent != 0)) return true;
        // An offset up to 1440 agrees with 0 percent; a larger one, or a non-zero percentage,
        // conflicts.
        if ((b.Flags2 & offsetBit) && (b.*offset > kNeutralInch || a.*percent != 0)) return true;
        return false;
    };
    for (const auto &[a, b] : {std::pair{&p, &q}, std::pair{&q, &p}}) {
        if (percentPair(*a, *b, PABFLAG2_LM_PERCENT, PABFLAG2_LM_OFFSET, kLeftDefault,
                        &CDPABDEFEXT::LeftMarginPercent, &CDPABDEFEXT::LeftMarginOffset) ||
            percentPair(*a, *b, PABFLAG2_LMF_PERCENT, PABFLAG2_LMF_OFFSET, kFirstDefault,
                        &CDPABDEFEXT::FirstLineLeftMarginPercent, &CDPABDEFEXT::FirstLineLeftMarginOffset))
            return false;
    }
    if ((p.Flags2 & PABFLAG2_RM_OFFSET) && p.RightMarginOffset != q.RightMarginOffset &&
        (p.RightMarginOffset != 0 || q.RightMarginOffset != 0))
        return false;
    if ((p.Flags2 & PABFLAG2_RM_PERCENT) && p.RightMarginPercent != q.RightMarginPercent &&
        (MiddlePercent(p.RightMarginPercent) || MiddlePercent(q.RightMarginPercent)))
        return false;
    return true;
}

body_context *ItemBody(const chunk_context *context) {
    TavixRTItem *item = context->chunk ? context->chunk->item : nullptr;
    return item && item->priv ? item->priv->current_body : nullptr;
}

// The work block of the definition list: 65,406 bytes from the pool, trimming it once
// when the first request fails. Not zero-filled: the list is read only up to the count
// CollectReferenced fills.
record_storage **AllocateList(ZADLsiSession *session, DWORD *capacity) {
    tavix_allocation *block = TavixAllocateLarge(session, __LINE__, kFileTag, kWorkBlock, 0);
    if (!block || !block->data) {
        TavixFreeUpExcess(session, 1, 4096);
        block = TavixAllocate(session, __LINE__, kFileTag, kWorkBlock, 0);
    }
    if (!block || !block->data) return nullptr;
    *capacity = std::min<DWORD>(block->size / sizeof(record_storage *), CONSOLIDATE_MAX_DEFINITIONS);
    return reinterpret_cast<record_storage **>(block->data);
}

// Greedy grouping: each definition maps to the earliest representative it is alike to.
template <class Alike>
WORD Group(record_storage *const *list, DWORD count, DWORD capacity, WORD *from, WORD *to, Alike alike) {
    // Each definition yields at most one pair, so count entries in from and to suffice. Ids 5, 7
    // and 9 with 9 alike to 5 give (5, 5), (9, 5), (7, 7).
    std::vector<bool> mapped(count, false);
    WORD pairs = 0;
    for (DWORD r = 0; r < count && pairs < capacity; ++r) {
        if (mapped[r]) continue;
        const WORD representative = NodeWord(list[r], 4);
        mapped[r] = true;
        from[pairs] = to[pairs] = representative;
        ++pairs;
        for (DWORD p = r + 1; p < count && pairs < capacity; ++p) {
            // Candidates are compared with the representative only, not with each other. The tests
            // are not transitive, so the order of the list decides the groups.
            if (mapped[p] || !alike(list[p], list[r])) continue;
            mapped[p] = true;
            from[pairs] = NodeWord(list[p], 4);
            to[pairs] = representative;
            ++pairs;
        }
    }
    return pairs;
}

// Orders the pairs by their first id, for MappedParagraphId's binary search.
void SortPairs(WORD *from, WORD *to, WORD pairs) {
    std::vector<DWORD> joined(pairs);
    // The from id takes the high half, so it rules the order: 9 mapped to 5 becomes 9 * 65536 + 5
    // = 589829 and splits back unchanged.
    for (WORD i = 0; i < pairs; ++i) joined[i] = DWORD(from[i]) << 16 | to[i];
    std::sort(joined.begin(), joined.end());
    for (WORD i = 0; i < pairs; ++i) {
        from[i] = WORD(joined[i] >> 16);
        to[i] = WORD(joined[i]);
    }
}

// The definitions' positions in pabdef_nodes grouped by mapped id, each group in item
// order, as (mapped id << 16 | position) ascending; position 0 is left out (it is the
// answer when no other fits). NULL when the definitions' sequence numbers do not ascend in
// item order (nodes inserted into the body), where only a walk over all of them is right.
DWORD *DefinitionsById(ZADLsiSession *session, const xml_properties *block) {
    const WORD count = block->pabdef_count;
    if (count < 2) return nullptr;
    record_storage *const *nodes = block->pabdef_nodes;
    for (WORD i = 1; i < count; ++i)
        if (!nodes[i] || !nodes[i - 1] || nodes[i]->sequence <= nodes[i - 1]->sequence) return nullptr;
    auto *order = reinterpret_cast<DWORD *>(TavixAllocatePtr(session, __LINE__, kFileTag, int((count - 1) * 4), 0));
    if (!order) return nullptr;
    for (WORD i = 1; i < count; ++i) {
        // A node at position 3 whose id maps to 5 becomes 5 * 65536 + 3 = 327683. The finished
        // array has pabdef_count - 1 entries.
        const WORD id = MappedParagraphId(block->pabid_old, block->pabid_new, block->pabid_count, NodeWord(nodes[i], 4));
        order[i - 1] = DWORD(id) << 16 | i;
    }
    std::sort(order, order + (count - 1));
    return order;
}

void PutWord(record_storage *node, DWORD offset, WORD value) {
    if (offset + 2 <= node->length) std::memcpy(node->data + offset, &value, 2);
}

}  // namespace

WORD MappedParagraphId(const WORD *from, const WORD *to, WORD pairs, WORD id) {
    // Without tables an id stands for itself, as after a consolidation that found no referenced
    // definitions.
    if (!from || !to) return id;
    // The table must ascend by from. With from 5, 7, 9 and to 5, 7, 5, id 9 gives 5, while 8 lands
    // on 9, does not match and comes back as 8.
    const WORD *at = std::lower_bound(from, from + pairs, id);
    return at != from + pairs && *at == id ? to[at - from] : id;
}

void ParagraphScan::NoteHide(const record_storage *node) {
    if (hide_ids_.size() < CONSOLIDATE_MAX_HIDE_IDS) hide_ids_.push_back(NodeWord(node, 4));
}

void ParagraphScan::NoteReference(const record_storage *node) {
    const WORD id = NodeWord(node, 2);
    // At least doubles the vector, up to the 65536 values a WORD can take: id 300 in a vector of
    // 256 entries grows it to 512. New entries are 0, meaning not referenced.
    if (id >= last_reference_.size())
        last_reference_.resize(std::min<size_t>(65536, std::max<size_t>(size_t(id) + 1, last_reference_.size() * 2)));
    // Later references overwrite earlier ones, and the + 1 keeps a reference at position 0 apart
    // from the 0 that means none.
    last_reference_[id] = position_ + 1;
}

// Only the first definition of an id can be listed: a later one lies nearer the last
// reference, so when the first has no reference after it, neither has any later one.
void ParagraphScan::NoteDefinition(record_storage *node) {
    const WORD id = NodeWord(node, 4);
    if (id >= defined_.size())
        defined_.resize(std::min<size_t>(65536, std::max<size_t>(size_t(id) + 1, defined_.size() * 2)), false);
    if (defined_[id]) return;
    defined_[id] = true;
    first_definitions_.push_back({node, position_, id});
}

void ParagraphScan::Walk(body_context *body) {
    // The records must be noted in body order, since their positions decide what counts as
    // referenced.
    for (record_storage *n = GetNextCDRecord(body, nullptr); n; n = GetNextCDRecord(body, n)) Note(n);
}

DWORD ParagraphScan::Referenced(record_storage **list, DWORD capacity) const {
    DWORD count = 0;
    for (const Definition &d : first_definitions_) {
        if (count >= capacity) break;
        // Both sides carry the + 1, so the reference must come after the definition: defined at 4
        // and last referenced at 9 gives 10 > 5 and is listed, last referenced at 2 gives 3 > 5
        // and is not.
        if (d.id < last_reference_.size() && last_reference_[d.id] > d.position + 1) list[count++] = d.node;
    }
    return count;
}

STATUS ConsolidateParagraphForXML(chunk_context *context, xml_properties *block) {
    return ConsolidateScannedParagraphs(context, block, nullptr);
}

STATUS ConsolidateScannedParagraphs(chunk_context *context, xml_properties *block, const ParagraphScan *scan) {
    if (!context || !block) return CHUNK_STATUS_NO_CHUNK;
    ZADLsiSession *session = context->session;
    // Drops the results of an earlier call and nulls the pointers, so that an early return leaves
    // the block empty rather than pointing at freed memory.
    TavixDeallocatePtr(session, block->pabdef_nodes);
    block->pabdef_nodes = nullptr;
    TavixDeallocatePtr(session, block->pabid_old);
    TavixDeallocatePtr(session, block->pabid_new);
    block->pabid_old = block->pabid_new = nullptr;
    TavixDeallocatePtr(session, block->pabdef_by_id);
    block->pabdef_by_id = nullptr;
    block->pabdef_count = block->pabid_count = block->hide_formula_count = 0;

    DWORD capacity = 0;
    record_storage **list = AllocateList(session, &capacity);
    if (!list) return CHUNK_STATUS_NO_MEMORY;
    ParagraphScan own;
    if (!scan) {
        own.Walk(ItemBody(context));
        scan = &own;
    }
    // The block's hide list is working storage for HideSet; its count returns to 0 on each way out
    // below.
    for (WORD id : scan->HideIds()) {
        block->hide_formula_flags[block->hide_formula_count] = 0;
        block->hide_formula_ids[block->hide_formula_count++] = id;
    }
    const DWORD count = scan->Referenced(list, capacity);
    if (!count) {
        TavixDeallocatePtr(session, list);
        block->hide_formula_count = 0;
        return NOERROR;
    }
    auto *from = reinterpret_cast<WORD *>(TavixAllocatePtr(session, __LINE__, kFileTag, int(count * 2), 0));
    auto *to = reinterpret_cast<WORD *>(TavixAllocatePtr(session, __LINE__, kFileTag, int(count * 2), 0));
    if (!from || !to) {
        TavixDeallocatePtr(session, list);
        TavixDeallocatePtr(session, from);
        TavixDeallocatePtr(session, to);
        block->hide_formula_count = 0;
        return CHUNK_STATUS_NO_MEMORY;
    }
    // From here the block holds the three arrays; the next call on it frees them.
    block->pabdef_nodes = list;
    block->pabdef_count = static_cast<WORD>(count);
    block->pabid_old = from;
    block->pabid_new = to;
    // Built only now, once the ids have been copied into the block, as RenderAlike consults it for
    // the definitions it compares.
    const HideSet hidden(block);
    block->pabid_count = Group(list, count, capacity, from, to, [&](const record_storage *p, const record_storage *q) {
        return RenderAlike(p, q, block, hidden);
    });
    // The sort comes before DefinitionsById, which looks ids up by binary search.
    SortPairs(from, to, block->pabid_count);
    block->pabdef_by_id = DefinitionsById(session, block);
    block->hide_formula_count = 0;
    return NOERROR;
}

STATUS ConsolidateParagraphForSpace(chunk_context *context) {
    if (!context) return CHUNK_STATUS_NO_CHUNK;
    ZADLsiSession *session = context->session;
    DWORD capacity = 0;
    record_storage **list = AllocateList(session, &capacity);
    if (!list) return CHUNK_STATUS_NO_MEMORY;
    body_context *body = ItemBody(context);
    ParagraphScan scan;
    scan.Walk(body);
    const DWORD count = scan.Referenced(list, capacity);
    STATUS status = NOERROR;
    if (count) {
        auto *from = reinterpret_cast<WORD *>(TavixAllocatePtr(session, __LINE__, kFileTag, int(count * 2), 0));
        auto *to = reinterpret_cast<WORD *>(TavixAllocatePtr(session, __LINE__, kFileTag, int(count * 2), 0));
        if (from && to) {
            const WORD pairs = Group(list, count, capacity, from, to, SpaceAlike);
            SortPairs(from, to, pairs);
            // One pass is enough: a representative maps to itself, so no new id needs mapping
            // again. The definition records themselves are not touched.
            for (record_storage *n = GetNextCDRecord(body, nullptr); n && pairs; n = GetNextCDRecord(body, n)) {
                switch (n->signature) {
                // The record types keep their paragraph ids at different offsets. The words are
                // overwritten in place, so record lengths do not change.
                case SIG_CD_PABREFERENCE: PutWord(n, 2, MappedParagraphId(from, to, pairs, NodeWord(n, 2))); break;
                case SIG_CD_PABHIDE: PutWord(n, 4, MappedParagraphId(from, to, pairs, NodeWord(n, 4))); break;
                case SIG_CD_PABFORMULAREF:
                    PutWord(n, 2, MappedParagraphId(from, to, pairs, NodeWord(n, 2)));
                    PutWord(n, 4, MappedParagraphId(from, to, pairs, NodeWord(n, 4)));
                    break;
                case SIG_CD_STYLENAME: PutWord(n, 8, MappedParagraphId(from, to, pairs, NodeWord(n, 8))); break;
                default: break;
                }
            }
        } else {
            status = CHUNK_STATUS_NO_MEMORY;
        }
        TavixDeallocatePtr(session, from);
        TavixDeallocatePtr(session, to);
    }
    TavixDeallocatePtr(session, list);
    return status;
}

STATUS ActOnIterText() {
    TavixPostMessage("Inside ActOnIterText");
    return NOERROR;
}
