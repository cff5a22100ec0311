// Paragraph rules of the record writer: ids of paragraph definitions and references,
// margins of definitions written inside table cells, and the session's pending definitions
// that a reference brings out.
#include <algorithm>
#include <cstring>

#include "toolkit/api/rtitem.h"
#include "toolkit/records/record_writer.h"
#include "toolkit/records/writer_rules.h"
#include "toolkit/session/pool.h"
#include "zvp/cdrecords.h"

namespace zvwriter {

namespace {

constexpr int kPabId = 4;
constexpr int kPabLeft = 14;
constexpr int kPabRight = 16;
constexpr int kPabFirst = 18;
constexpr int kPabFlags = 62;
constexpr WORD kCellPabFlags = PABFLAG_KEEP_TOGETHER | PABFLAG_DISPLAY_RM | PABFLAG_UPDATED;  // 0x0184
constexpr DWORD kReferenceLength = 4;

// Index of the first pending definition with this id, or -1.
int FindPending(const _internal_SESS *s, WORD id) {
    // Callers pass a session whose priv is set; both entry points in this file test that first.
    const int count = static_cast<int>(s->repeat_pabdef_count);
    for (int i = 0; i < count; ++i) {
        const BYTE *d = static_cast<const BYTE *>(s->repeat_pabdefs[i]);
        if (d && Get16(d + kPabId) == id) return i;
    }
    return -1;
}

// Frees a pending definition and closes the gap; trailing empty entries go too.
void RemovePending(ZADLsiSession *session, int index) {
    _internal_SESS *s = session->priv;
    int count = static_cast<int>(s->repeat_pabdef_count);
    // The index must come from FindPending. The entry's memory is released here, so a pointer
    // obtained from the list before this call is no longer usable.
    TavixDeallocatePtr(session, s->repeat_pabdefs[index]);
    for (int i = index; i + 1 < count; ++i) s->repeat_pabdefs[i] = s->repeat_pabdefs[i + 1];
    s->repeat_pabdefs[--count] = nullptr;
    while (count > 0 && !s->repeat_pabdefs[count - 1]) --count;
    s->repeat_pabdef_count = static_cast<DWORD>(count);
}

// Margins are fitted to the cell in margin mode 0, or in other modes when the current table level
// forces them.
bool FitsMargins(const writer_context *w) {
    return w->margin_mode == 0 || w->level_margins_forced[w->table_level];
}

}  // namespace

// Settles the reference's id and rewrites the caller's record as a 4-byte reference. The id comes
// from the forced id, else the pending one, else the record itself, and a result of 0 falls back
// to the last definition's id. If the session still holds a definition under that id, it is
// appended as a node of its own.
STATUS ParagraphReference(writer_context *w, BYTE *record, DWORD *length) {
    WORD id;
    if (w->forced_pabid) {
        id = w->forced_pabid;
        w->forced_pabid = 0;
        // A forced id also uses up the pending one, which would otherwise be applied to the
        // following reference.
        w->pending_ref_pabid = 0;
    } else if (w->pending_ref_pabid) {
        id = w->pending_ref_pabid;
        w->pending_ref_pabid = 0;
    } else {
        id = Get16(record + 2);
    }
    if (id == 0) {
        // With no definition so far the reference gets id 1, and last_pabid is set to match, so
        // the next unnumbered definition becomes 2.
        if (w->last_pabid == 0) w->last_pabid = 1;
        id = w->last_pabid;
    }
    if (InTable(w)) w->level_cell_pabid[w->table_level] = id;
    record[0] = static_cast<BYTE>(SIG_CD_PABREFERENCE);
    record[1] = static_cast<BYTE>(kReferenceLength);
    Put16(record + 2, id);
    *length = kReferenceLength;

    ZADLsiSession *session = Session(w);
    if (!session || !session->priv) return NOERROR;
    const int index = FindPending(session->priv, id);
    if (index < 0) return NOERROR;
    const BYTE *definition = static_cast<const BYTE *>(session->priv->repeat_pabdefs[index]);
    // The length word comes from the stored image; clamping keeps the node between the shortest
    // and the longest definition form.
    const DWORD defLength =
        std::clamp<DWORD>(Get16(definition + 2), CDPABDEFINITION_SIZE, CDPABDEFINITION_EXT2_SIZE);
    STATUS status = AppendNode(w, definition, SIG_CD_PABDEFINITION, defLength);
    if (status) return status;
    // Removal waits until the append has succeeded: it frees the definition, and after a failure
    // the entry stays pending for a later reference.
    RemovePending(session, index);
    return NOERROR;
}

// Gives the definition its id, fits its margins to the current table cell and remembers the first
// definition of a cell for its column. The record must be a working buffer of at least
// WRITER_PABDEF_IMAGE bytes, because that many are copied from it whatever its own length is.
void ParagraphDefinition(writer_context *w, BYTE *record) {
    WORD id = Get16(record + kPabId);
    if (w->forced_pabid) {
        id = w->forced_pabid;
        w->forced_pabid = 0;
    }
    if (id == 0) id = static_cast<WORD>(w->last_pabid + 1);
    Put16(record + kPabId, id);

    const int level = w->table_level;
    const bool inTable = InTable(w);
    const bool fit = inTable && FitsMargins(w);
    if (fit) {
        const bool forced = w->level_margins_forced[level] != 0;
        // The usable width is the cell less its intercell space on both sides: with edges 1440 and
        // 4320 and a space of 72, paragraphs may run from 1512 to 4248.
        const WORD cellLeft = static_cast<WORD>(w->level_cell_left[level] + w->level_intercell[level]);
        const WORD cellRight = static_cast<WORD>(w->level_cell_right[level] - w->level_intercell[level]);
        if (!w->level_cell_hidden[level] && !w->level_cell_spans[level]) {
            for (int at : {kPabLeft, kPabFirst}) {
                // Unforced, a margin is only moved inwards: with cellLeft 1512, 1440 becomes 1512
                // and 2000 stays. Forced, the max and min together give exactly 1512.
                WORD margin = std::max(Get16(record + at), cellLeft);
                if (forced) margin = std::min(margin, cellLeft);
                Put16(record + at, margin);
            }
        }
        // A spanning cell keeps its left margins as given but still has its right margin limited;
        // a hidden cell keeps all three.
        if (!w->level_cell_hidden[level]) {
            WORD right = std::min(Get16(record + kPabRight), cellRight);
            if (forced) right = cellRight;
            Put16(record + kPabRight, right);
        }
        Put16(record + kPabFlags, static_cast<WORD>(Get16(record + kPabFlags) | kCellPabFlags));
    }
    w->last_pabid = id;

    // Only the first definition of an open cell in the level's first row is kept, as the image for
    // its column. The column test keeps the index inside level_columns.
    if (inTable && w->level_cell_open[level] && w->level_row_counter[level] == 0 &&
        w->level_column[level] < WRITER_COLUMNS) {
        BYTE *entry = w->level_columns[level][w->level_column[level]];
        std::memcpy(entry, record, WRITER_PABDEF_IMAGE);  // the working copy is zeroed past its length
        if (fit) {
            // The column image takes the exact cell edges, even where the record itself kept a
            // narrower margin.
            const WORD left = static_cast<WORD>(w->level_cell_left[level] + w->level_intercell[level]);
            Put16(entry + kPabLeft, left);
            Put16(entry + kPabRight, static_cast<WORD>(w->level_cell_right[level] - w->level_intercell[level]));
            Put16(entry + kPabFirst, left);
        }
    }
    // Closing the cell here keeps a second definition in the same cell from replacing the column's
    // image.
    w->level_cell_open[level] = 0;

    ZADLsiSession *session = Session(w);
    if (session && session->priv) {
        // This definition replaces a pending one with the same id; left in the list, the older one
        // would be appended by the next reference to that id.
        const int index = FindPending(session->priv, id);
        if (index >= 0) RemovePending(session, index);
    }
}

}  // namespace zvwriter

// Returns 0 when the list cannot grow; the list is then unchanged and the copy has not been taken
// over. On success the list owns the copy and later releases it with TavixDeallocatePtr, so it
// must come from the matching allocator.
int AddRepeatDefinition(ZADLsiSession *session, void *copy) {
    _internal_SESS *s = session->priv;
    if (s->repeat_pabdef_count == s->repeat_pabdef_capacity) {
        // Room for the usual number of definitions first, then twice as much each time.
        const DWORD capacity = s->repeat_pabdef_capacity ? s->repeat_pabdef_capacity * 2 : ZV_REPEAT_PABDEFS;
        auto *grown = reinterpret_cast<void **>(TavixAllocatePtr(
            session, __LINE__, "rtwrite", static_cast<int>(capacity * sizeof(void *)), 1));
        if (!grown) return 0;
        std::memset(grown, 0, capacity * sizeof(void *));
        if (s->repeat_pabdef_count) std::memcpy(grown, s->repeat_pabdefs, s->repeat_pabdef_count * sizeof(void *));
        TavixDeallocatePtr(session, s->repeat_pabdefs);
        s->repeat_pabdefs = grown;
        s->repeat_pabdef_capacity = capacity;
    }
    s->repeat_pabdefs[s->repeat_pabdef_count++] = copy;
    return 1;
}

// Frees the definitions still pending and the array. Resetting the pointer, count and capacity
// lets AddRepeatDefinition start again with a fresh allocation.
void FreeRepeatDefinitions(ZADLsiSession *session) {
    _internal_SESS *s = session->priv;
    for (DWORD i = 0; i < s->repeat_pabdef_count; ++i) TavixDeallocatePtr(session, s->repeat_pabdefs[i]);
    TavixDeallocatePtr(session, s->repeat_pabdefs);
    s->repeat_pabdefs = nullptr;
    s->repeat_pabdef_count = s->repeat_pabdef_capacity = 0;
}
