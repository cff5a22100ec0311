/* Where generated records go. A producer of records (image records, the replacement of a
 * graphic kept in an attached file) hands each native record to a record_output; the
 * record writer of a rewrite supplies an output that passes them on to it, and a
 * record_chain collects them as nodes of their own. */
#ifndef ZV_TOOLKIT_RECORDS_RECORD_OUTPUT_H
#define ZV_TOOLKIT_RECORDS_RECORD_OUTPUT_H

#include "toolkit/records/record_storage.h"
#include "zvp/types.h"

/* Takes one native record (header included); the caller's buffer may be reused once it
 * returns. 0, or a status that ends the producer. */
typedef STATUS (*RecordWriteProc)(void *target, const BYTE *record, WORD signature, DWORD length);

struct record_output {
    RecordWriteProc write;
    void *target;
};

/* Records collected as a doubly linked chain of nodes that own their data. */
struct record_chain {
    record_storage *head;
    record_storage *tail;
    DWORD count;
};

/* A new node (sequence 0, flag RECORD_FLAG_OWNS_DATA) holding a copy of the record in a
 * zero-filled buffer rounded up to even; the length stays as given. NULL without memory. */
record_storage *NewRecordNode(const BYTE *record, WORD signature, DWORD length);
/* RecordWriteProc of a record_chain: appends a new node after the tail. 263 without memory. */
STATUS AppendRecordToChain(void *chain, const BYTE *record, WORD signature, DWORD length);
/* An output that appends to the chain. */
inline record_output ChainOutput(record_chain *chain) { return record_output{AppendRecordToChain, chain}; }
/* Frees every node of the chain and empties it. */
void ReleaseRecordChain(record_chain *chain);
struct writer_context;
/* RecordWriteProc of a writer_context: hands the record to the record writer
 * (CopyCDUpdated) and returns its status. */
STATUS CopyRecordToWriter(void *writer, const BYTE *record, WORD signature, DWORD length);
/* An output that writes through the record writer. */
inline record_output WriterOutput(writer_context *writer) { return record_output{CopyRecordToWriter, writer}; }

/* Writes a record to an output; 257 without one. */
inline STATUS WriteRecord(record_output *out, const BYTE *record, WORD signature, DWORD length) {
    return out && out->write ? out->write(out->target, record, signature, length) : 257;
}

#endif
