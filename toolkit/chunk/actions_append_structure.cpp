// A copied table row (2355) appended at the edges of the chunk's parts. A row goes
// into its own table: for a table chunk after its last row (append) or before its first
// (insert), for a row chunk after or before the row.
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/action_writes.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_append.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/chunk/target_types.h"
#include "toolkit/records/record_generators.h"
#include "toolkit/records/record_writer.h"
#include "zvp/status.h"

namespace {

// ---- Rows ----

STATUS CopyRow(chunk_context *c) {
    const DWORD number = c->record_number;
    record_storage *const node = c->node;
    const WORD previous = c->prev_signature;
    const STATUS status = AppendChunk(c->chunk, c, 0);
    c->record_number = number;
    c->node = node;
    c->prev_signature = previous;
    c->append_id = 1;
    MarkItemModified(c);
    return status;
}

bool TableChunk(const chunk_context *c) { return c->chunk->last_target_type == TARGET_TABLE; }

// The model row is the record range the caller located.
STATUS RowSetup(chunk_context *c, chunk_record *) {
    c->range_first = c->p1;
    c->range_last = c->p2;
    return NOERROR;
}

STATUS RowStart(chunk_context *c, chunk_record *) {
    c->append_dword = static_cast<DWORD>(c->writer.table_level + 1);  // the chunk's table, once begun
    c->append_id = 0;
    return !c->chunk->append && !TableChunk(c) ? CopyRow(c) : NOERROR;
}

// In a table chunk the row goes before the table's first cell or before its end.
STATUS RowRecord(chunk_context *c, chunk_record *r) {
    if (!TableChunk(c) || c->append_id || static_cast<DWORD>(c->writer.table_level) != c->append_dword)
        return NOERROR;
    if (c->chunk->append ? IsTableEnd(r->signature) : IsTableCell(r->signature)) return CopyRow(c);
    return NOERROR;
}

STATUS RowStop(chunk_context *c, chunk_record *) {
    return c->chunk->append && !TableChunk(c) && !c->append_id ? CopyRow(c) : NOERROR;
}

}  // namespace

const chunk_action_hooks kRowAppendActions = {RowSetup, RowStart, RowRecord, RowStop};
