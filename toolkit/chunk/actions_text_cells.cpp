// Table cells of a chunk: clearing merges (2406), setting borders from four characters
// (2393) and merging a rectangle of cells (2405).
#include <algorithm>
#include <cstring>

#include "toolkit/api/rtchunk.h"
#include "toolkit/chunk/action_writes.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/records/generator_support.h"
#include "toolkit/session/pool.h"
#include "zvp/status.h"

namespace {

enum : WORD { kCellBorders = 2393, kMergeCells = 2405, kUnmerge = 2406 };

// Native CDTABLECELL offsets.
constexpr DWORD kRow = 2;
constexpr DWORD kColumn = 3;
constexpr DWORD kLeftMargin = 4;
constexpr DWORD kRightMargin = 6;
constexpr DWORD kBorder = 10;
constexpr DWORD kFlags = 11;
constexpr DWORD kBorderWord = 12;
constexpr DWORD kRowSpan = 14;
constexpr DWORD kColumnSpan = 15;
constexpr DWORD kCellSize = 18;
constexpr BYTE kCoveredLeft = 0x04;
constexpr BYTE kCoveredAbove = 0x08;
// Native CDPABDEFINITION offsets.
constexpr DWORD kPabId = 4;
constexpr DWORD kPabLeft = 14;
constexpr DWORD kPabRight = 16;
constexpr DWORD kPabFirst = 18;
// Added to the cell's zero-based column to give the id of a merged cell's definition: column 2
// gets 1002.
constexpr WORD kMergedPabBase = 1000;

// A changed copy of the walked cell in the hook's work buffer.
BYTE *CellCopy(chunk_context *c, chunk_record *r) {
    // Null means either a record shorter than 18 bytes or a failed allocation; callers tell them
    // apart by testing the length again.
    if (r->length < kCellSize) return nullptr;
    r->work = TavixAllocatePtr(c->session, __LINE__, "rtcells", static_cast<int>(r->length), 0);
    if (!r->work) return nullptr;
    std::memcpy(r->work, r->data, r->length);
    // From here the record reads from the copy, so edits through the returned pointer reach it and
    // the walked bytes stay unchanged.
    r->data = r->work;
    return r->work;
}

// Copies bytes, so the target needs no WORD alignment.
void PutWord(BYTE *at, WORD value) { std::memcpy(at, &value, sizeof value); }

// Makes each cell stand alone again: both covered bits go and both spans return to 1, whether or
// not it was merged.
STATUS Unmerge(chunk_context *c, chunk_record *r) {
    BYTE *cell = CellCopy(c, r);
    if (!cell) return r->length < kCellSize ? NOERROR : CHUNK_STATUS_NO_MEMORY;
    cell[kFlags] = static_cast<BYTE>(cell[kFlags] & ~(kCoveredLeft | kCoveredAbove));
    cell[kRowSpan] = cell[kColumnSpan] = 1;
    MarkItemModified(c);
    return NOERROR;
}

// Sides in the order of the four characters: their shift in the border word and their
// bits in the border byte (single, double).
struct Side {
    int word_shift;
    BYTE single;
    BYTE twice;
};
constexpr Side kSides[4] = {{8, 0x10, 0x20}, {12, 0x40, 0x80}, {0, 0x01, 0x02}, {4, 0x04, 0x08}};

STATUS Borders(chunk_context *c, chunk_record *r) {
    if (!c->str1) return NOERROR;
    BYTE *cell = CellCopy(c, r);
    if (!cell) return r->length < kCellSize ? NOERROR : CHUNK_STATUS_NO_MEMORY;
    const size_t given = std::strlen(c->str1);
    // Starts from zero, so a side whose character is missing or no digit loses its old value in
    // the word but keeps its bits in the border byte.
    WORD word = 0;
    BYTE border = cell[kBorder];
    // With "1200" the word becomes 0x0100 | 0x2000 = 0x2100 and the border byte's side bits become
    // 0x10 | 0x80 = 0x90.
    for (size_t i = 0; i < 4; ++i) {
        const char ch = i < given ? c->str1[i] : '\0';
        const Side &side = kSides[i];
        if (ch >= '0' && ch <= '9') word = static_cast<WORD>(word | ((ch - '0') << side.word_shift));
        const BYTE bits = static_cast<BYTE>(side.single | side.twice);
        // Digits 3 to 9 go into the word only; the border byte can express none, single or double.
        if (ch == '0' || ch == '1' || ch == '2') {
            border = static_cast<BYTE>(border & ~bits);
            if (ch == '1') border |= side.single;
            if (ch == '2') border |= side.twice;
        }
    }
    PutWord(cell + kBorderWord, word);
    cell[kBorder] = border;
    MarkItemModified(c);
    return NOERROR;
}

// The definition the merged cell starts with: the writer's definition of the column at the
// current level, or, before any was seen there, the definition in force.
void PrepareMergedDefinition(chunk_context *c, BYTE column, WORD left) {
    writer_context &w = c->writer;
    // The clamp keeps the level a valid index into the per-level arrays.
    const int level = std::clamp<int>(w.table_level, 0, WRITER_LEVELS - 1);
    const BYTE *entry = column < WRITER_COLUMNS ? w.level_columns[level][column] : nullptr;
    // A length word below the size of a definition marks a column slot that holds no usable one.
    const bool usable = entry && RecordWord(entry, WRITER_PABDEF_IMAGE, 2) >= CDPABDEFINITION_SIZE;
    std::memcpy(c->saved_pabdef, usable ? entry : w.pabdef_image, CHUNK_PAB_IMAGE);
    // Left and first-line margin get the same value, so the first line is not indented: left 100
    // with intercell 50 gives 150 for both.
    const WORD margin = static_cast<WORD>(left + w.level_intercell[level]);
    PutWord(c->saved_pabdef + kPabLeft, margin);
    PutWord(c->saved_pabdef + kPabFirst, margin);
    c->saved_pabdef_valid = 1;
}

// The bottom-right cell carries the merge: its spans, then a new paragraph in the merged
// definition; the paragraph records that followed the cell up to its reference go.
STATUS CarryMerge(chunk_context *c, WORD signature, BYTE *cell, DWORD length) {
    writer_context &w = c->writer;
    const int level = std::clamp<int>(w.table_level, 0, WRITER_LEVELS - 1);
    // Without a definition saved at the top-left cell, this cell's own column and left margin
    // serve instead.
    if (!c->saved_pabdef_valid) PrepareMergedDefinition(c, cell[kColumn], RecordWord(cell, length, kLeftMargin));
    // Makes Merge drop the old paragraph and reference records that follow, as new ones are
    // written here.
    c->merge_pending = 1;
    PutWord(c->saved_pabdef + kPabRight,
            static_cast<WORD>(RecordWord(cell, length, kRightMargin) - w.level_intercell[level]));
    const WORD id = static_cast<WORD>(kMergedPabBase + cell[kColumn]);
    PutWord(c->saved_pabdef + kPabId, id);
    // The bounds are inclusive: rows 2 to 4 give a span of 3.
    cell[kRowSpan] = static_cast<BYTE>(c->p3 - c->p1 + 1);
    cell[kColumnSpan] = static_cast<BYTE>(c->p4 - c->p2 + 1);
    c->found = 1;
    STATUS status = CopyCDUpdated(cell, signature, length, &w);
    if (!status) status = CopyCDUpdated(c->paragraph_record, SIG_CD_PARAGRAPH, 2, &w);
    if (!status) {
        // Bounds the stored length so that the copy never reads past the saved image.
        const WORD defLength =
            std::clamp<WORD>(RecordWord(c->saved_pabdef, CHUNK_PAB_IMAGE, 2), CDPABDEFINITION_SIZE, CHUNK_PAB_IMAGE);
        status = CopyCDUpdated(c->saved_pabdef, SIG_CD_PABDEFINITION, defLength, &w);
    }
    if (!status) {
        // The writer's reference image is put back afterwards, so the merged cell's reference does
        // not stay in it as the current one.
        BYTE saved[WRITER_PABREF_IMAGE];
        std::memcpy(saved, w.pabref_image, sizeof saved);
        status = zvgen::WriteReference(&w, id);
        std::memcpy(w.pabref_image, saved, sizeof saved);
    }
    return status;
}

STATUS Merge(chunk_context *c, chunk_record *r) {
    // Tested before the cell check, because these are not cell records; the first reference
    // dropped ends the skipping.
    if (c->merge_pending && (r->signature == SIG_CD_PARAGRAPH || r->signature == SIG_CD_PABREFERENCE)) {
        if (r->signature == SIG_CD_PABREFERENCE) c->merge_pending = 0;
        r->length = 0;
        return NOERROR;
    }
    if (!IsTableCell(r->signature)) return NOERROR;
    // A new cell also ends the skipping, even if no reference came.
    c->merge_pending = 0;
    if (r->length < kCellSize) return NOERROR;
    // Stored positions count from 0 and the parameters from 1, so a stored row 0 is compared as 1.
    const DWORD row = r->data[kRow] + 1u, column = r->data[kColumn] + 1u;
    if (row < c->p1 || row > c->p3 || column < c->p2 || column > c->p4) return NOERROR;
    const BYTE flags = r->data[kFlags];
    // A cell already covered or spanning makes the action fail; cells walked earlier may have been
    // changed by then.
    if ((flags & (kCoveredLeft | kCoveredAbove)) || r->data[kRowSpan] > 1 || r->data[kColumnSpan] > 1)
        return CHUNK_STATUS_FAILED;
    BYTE *cell = CellCopy(c, r);
    if (!cell) return CHUNK_STATUS_NO_MEMORY;
    // For rows 1 to 2 and columns 1 to 2, both cells of row 1 are covered from above, (2,1) from
    // the left, and (2,2) stays uncovered to carry the spans.
    if (row < c->p3)
        cell[kFlags] |= kCoveredAbove;
    else if (column < c->p4)
        cell[kFlags] |= kCoveredLeft;
    MarkItemModified(c);
    // The top-left cell comes first in the walk and supplies the left margin that CarryMerge uses
    // later.
    if (row == c->p1 && column == c->p2) {
        PrepareMergedDefinition(c, cell[kColumn], RecordWord(cell, r->length, kLeftMargin));
    } else if (row == c->p3 && column == c->p4) {
        const STATUS status = CarryMerge(c, r->signature, cell, r->length);
        // CarryMerge has already written the cell, so the walked record is emptied to keep it from
        // appearing twice.
        r->length = 0;
        return status;
    }
    cell[kRowSpan] = cell[kColumnSpan] = 1;
    return NOERROR;
}

STATUS CellRecord(chunk_context *c, chunk_record *r) {
    // Merge gets every record, since it must also see the paragraphs and references after a cell;
    // the other two actions need cells only.
    if (c->action == kMergeCells) return Merge(c, r);
    if (!IsTableCell(r->signature)) return NOERROR;
    return c->action == kUnmerge ? Unmerge(c, r) : c->action == kCellBorders ? Borders(c, r) : NOERROR;
}

}  // namespace

const chunk_action_hooks kCellActions = {nullptr, nullptr, CellRecord, nullptr};
