// Table rules of the record writer: table levels and their saved paragraph state, row
// renumbering, the column entries of a table's first row, cell border alignment between
// rows, and the structural checks on table begins, cells and ends.
#include <cstdio>
#include <cstring>

#include "toolkit/api/rtitem.h"
#include "toolkit/records/writer_rules.h"
#include "zvp/cdrecords.h"
#include "zvp/note.h"

namespace zvwriter {

namespace {

// Native offsets of the fields the rules read and write.
constexpr int kBeginIntercell = 8;   // CDTABLEBEGIN.V4HorizInterCellSpace
constexpr int kCellRow = 2;
constexpr int kCellColumn = 3;
constexpr int kCellLeft = 4;
constexpr int kCellRight = 6;
constexpr int kCellBorder = 10;
constexpr int kCellFlags = 11;
constexpr int kCellBorderWord = 12;
constexpr int kCellColumnSpan = 15;
constexpr int kPabLeft = 14;
constexpr int kPabRight = 16;
constexpr int kPabFirst = 18;

// Fixed native sizes: TableBegin and TableCell set both the record's length byte and the caller's
// length to these.
constexpr DWORD kBeginLength = 14;
constexpr DWORD kCellLength = 18;

const BYTE kParagraph[2] = {static_cast<BYTE>(SIG_CD_PARAGRAPH), 2};

// Sets a column entry's margins to the cell's, inside the inter-cell space.
void FitEntryToCell(const writer_context *w, int level, BYTE *entry) {
    const WORD left = static_cast<WORD>(w->level_cell_left[level] + w->level_intercell[level]);
    Put16(entry + kPabLeft, left);
    Put16(entry + kPabRight, static_cast<WORD>(w->level_cell_right[level] - w->level_intercell[level]));
    Put16(entry + kPabFirst, left);
}

// Border alignment: a cell's top border takes the bottom border of the cell above it.
void AlignBorders(writer_context *w, BYTE *cell, BYTE column, BYTE row) {
    const bool wordForm = (cell[kCellFlags] & CDTABLECELL_V42BORDER) != 0;
    const WORD borderWord = Get16(cell + kCellBorderWord);
    const BYTE borderByte = cell[kCellBorder];
    // Read before the next statement overwrites it with this cell's own bottom border.
    const WORD above = w->bottom_borders[column];
    w->bottom_borders[column] =
        wordForm ? static_cast<WORD>((borderWord >> 12) & 0x0F) : static_cast<WORD>((borderByte >> 6) & 0x03);
    // The first row has no cell above; what was remembered may stem from another table, so the row
    // only records its bottoms.
    if (row == 0) return;
    const WORD top = wordForm ? static_cast<WORD>((borderWord >> 8) & 0x0F) : static_cast<WORD>((borderByte >> 4) & 0x03);
    if (top == above) return;
    if (wordForm) {
        // Only bits 8 to 11 change: 0x1111 under a border of 2 becomes 0x1211.
        Put16(cell + kCellBorderWord, static_cast<WORD>((borderWord & ~0x0F00u) | ((above & 0x0F) << 8)));
        return;
    }
    BYTE rebuilt = 0;
    // Side 2 is the top. The byte is rebuilt whole, and a value of 3 on another side drops to 0:
    // 0x55 under a border of 2 becomes 0x65.
    for (int side = 0; side < 4; ++side) {
        BYTE value = static_cast<BYTE>((borderByte >> (2 * side)) & 0x03);
        if (side == 2) value = static_cast<BYTE>(above & 0x03);
        else if (value != 1 && value != 2) value = 0;
        rebuilt = static_cast<BYTE>(rebuilt | (value << (2 * side)));
    }
    cell[kCellBorder] = rebuilt;
}

}  // namespace

// Expects table_level to be raised already, since all state goes into that level's slots. The
// current paragraph images are saved for TableEnd to restore, and the record itself is only
// adjusted here.
STATUS TableBegin(writer_context *w, BYTE *record, DWORD *length) {
    const int level = w->table_level;
    std::memcpy(w->level_pabdef_images[level], w->pabdef_image, WRITER_PABDEF_IMAGE);
    std::memcpy(w->level_pabref_images[level], w->pabref_image, WRITER_PABREF_IMAGE);
    w->level_in_table[level] = 1;
    // Makes the first cell start at row 0 and lets TableEnd detect a table without cells.
    w->level_no_cell_yet[level] = 1;
    w->level_row_counter[level] = 0;
    w->level_begin_pabid[level] = w->last_pabid;
    w->level_intercell[level] = Get16(record + kBeginIntercell);
    record[1] = static_cast<BYTE>(kBeginLength);
    *length = kBeginLength;
    const WORD previous = copycd_previous_record_type;
    // After any other record a paragraph is put in front of the table. AppendNode is called
    // directly, so the process-wide signature is updated by hand.
    if (previous != SIG_CD_PARAGRAPH && previous != SIG_CD_END && previous != SIG_CD_PRETABLEBEGIN) {
        STATUS status = AppendNode(w, kParagraph, SIG_CD_PARAGRAPH, sizeof kParagraph);
        if (status) return status;
        copycd_previous_record_type = SIG_CD_PARAGRAPH;
    }
    return NOERROR;
}

// Checks that the cell lies in a table, replaces its row number and records its margins and span
// state for the paragraph records that follow. The row stored in the input is ignored.
STATUS TableCell(writer_context *w, BYTE *record, DWORD *length) {
    const int level = w->table_level;
    if (!InTable(w) && !allow_save_with_defects) {
        ORIGINATORID oid{};
        NOTEHANDLE note = w->note ? w->note : w->item->Handle;
        if (note) NSFNoteGetInfo(note, _NOTE_OID, &oid);
        ZADLsiSession *session = Session(w);
        char message[ZV_MESSAGE_SIZE];
        std::snprintf(message, sizeof message, "%s: Table cell outside of table. UNID %.8lX%.8lX%.8lX%.8lX.  Operation failed!",
                      session ? session->product_name : "", static_cast<unsigned long>(oid.File.Innards[1]),
                      static_cast<unsigned long>(oid.File.Innards[0]), static_cast<unsigned long>(oid.Note.Innards[1]),
                      static_cast<unsigned long>(oid.Note.Innards[0]));
        return Fault(w, message, true);
    }
    // Column entries are indexed by the cell's column byte: a column past the block is a
    // malformed table, never an index out of it.
    const BYTE column = record[kCellColumn];
    const bool columnInBlock = column < WRITER_COLUMNS;
    // When defects are allowed, Fault returns 0 and the cell goes on, but its column entry is left
    // untouched.
    if (!columnInBlock) {
        STATUS status = Fault(w, "ORVIN: Invalid table format.  Operation failed!");
        if (status) return status;
    }
    // A new row starts at each column 0 except the table's first cell: columns 0, 1, 0, 1 give
    // rows 0, 0, 1, 1.
    if (w->level_no_cell_yet[level])
        w->level_row_counter[level] = 0;
    else if (column == 0)
        ++w->level_row_counter[level];
    const BYTE row = w->level_row_counter[level];
    w->level_cell_hidden[level] = (record[kCellFlags] & (CDTABLECELL_MERGED_LEFT | CDTABLECELL_MERGED_ABOVE)) != 0;
    w->level_cell_spans[level] = record[kCellColumnSpan] >= 2;
    w->level_cell_left[level] = Get16(record + kCellLeft);
    w->level_cell_right[level] = Get16(record + kCellRight);
    if (columnInBlock) FitEntryToCell(w, level, w->level_columns[level][column]);
    record[kCellRow] = row;
    w->level_column[level] = column;
    w->level_row[level] = row;
    w->level_no_cell_yet[level] = 0;
    w->level_cell_open[level] = 1;
    w->level_cell_pabid[level] = 0;
    record[1] = static_cast<BYTE>(kCellLength);
    *length = kCellLength;
    // bottom_borders has only 30 slots, fewer than the 64 columns, so cells further right keep
    // their borders.
    if (w->border_alignment && column < WRITER_BORDER_COLUMNS) AlignBorders(w, record, column, row);
    return NOERROR;
}

// Restores the paragraph state saved by TableBegin, then validates and resets the level's flags.
// The level itself stays raised until CloseTableLevel, which runs once the end record has been
// appended.
STATUS TableEnd(writer_context *w) {
    const int level = w->table_level;
    if (level > 0) {
        std::memcpy(w->pabdef_image, w->level_pabdef_images[level], WRITER_PABDEF_IMAGE);
        std::memcpy(w->pabref_image, w->level_pabref_images[level], WRITER_PABREF_IMAGE);
    }
    STATUS status = NOERROR;
    if (w->level_no_cell_yet[level])
        status = Fault(w, "ORVIN: Table must contain at least one cell. Operation failed!");
    else if (!InTable(w))
        status = Fault(w, "ORVIN: Table end outside of table.  Operation failed!");
    // On a fault the flags stay as they were, though the paragraph images are already restored.
    if (status) return status;
    w->level_in_table[level] = 0;
    w->level_no_cell_yet[level] = 0;
    w->level_cell_open[level] = 0;
    w->level_cell_hidden[level] = 0;
    w->level_cell_spans[level] = 0;
    w->level_margins_forced[level] = 0;
    w->level_cell_pabid[level] = 0;
    w->table_just_ended = 1;
    return NOERROR;
}

void CloseTableLevel(writer_context *w) {
    if (w->table_level <= 0) return;
    // EnterWriterTableLevel does not clear a level it has entered before, so the entries are wiped
    // here, or the next table at this depth would inherit them.
    std::memset(w->level_columns[w->table_level], 0, sizeof w->level_columns[0]);
    --w->table_level;
}

}  // namespace zvwriter
