/* The chunk engine: one operation (ProcessChunk) walks an item's records, finds the parts
 * that the chunk's definition selects and runs an action where each part starts, on each
 * of its records and where it ends (chunk_actions.h). A rewriting action builds a new
 * body through the record writer, which replaces the item's body and is committed. */
#ifndef ZV_TOOLKIT_CHUNK_CHUNK_ENGINE_H
#define ZV_TOOLKIT_CHUNK_CHUNK_ENGINE_H

#include <array>

#include "toolkit/chunk/chunk_context.h"
#include "zvp/types.h"

/* Statuses of the engine. */
#define CHUNK_STATUS_FAILED 257        /* an invalid record while rewriting, the break hook */
#define CHUNK_STATUS_NO_MEMORY 263
#define CHUNK_STATUS_DONE 546          /* an action finished early; 0 for the caller */
#define CHUNK_STATUS_NOTHING_TO_SORT 1026
#define CHUNK_STATUS_NO_CHUNK 1028
#define CHUNK_STATUS_READ_ONLY 1298    /* left in the chunk: nothing to save */

/* Largest record a rewrite copies, and the highest signature that is never valid. */
#define CHUNK_MAX_RECORD_LENGTH 65536
#define CHUNK_MAX_INVALID_SIGNATURE 81
/* Records between two polls of the break hook. */
#define CHUNK_BREAK_INTERVAL 100

/* Rows of action_parameter_table: codes 2351-2449, then 2801-2829. */
#define ACTION_PARAMETER_ROWS 128

/* Per code of the two table ranges, by position (never by the label): the code, the
 * rewrite flag and a third column nothing reads. */
extern const std::array<std::array<DWORD, 3>, ACTION_PARAMETER_ROWS> action_parameter_table;

ZVP_BEGIN_DECLS

/* Records the chunk engine's walks have handed to the per-record step on this thread: a
 * count of their work that does not depend on the machine, which tests use to bound how it
 * grows with an item. */
size_t ChunkRecordsWalked(void);

/* Signature of the record the walk handled last, across operations. */
extern WORD prev_record_type;
/* Set by colour handling during an operation; cleared at the start of each. */
extern DWORD global_rgb_set;

/* Runs one action over the chunk's item: the set-up, the load, the walk, the copy of what
 * the walk passed over, the swap of bodies and the commit. `extra` is a chain of clauses
 * joined behind the chunk's own for this call only (not kept, not freed). Leaves 1298 in
 * the chunk after an operation that did not rewrite, and a detail code in its error
 * detail when the operation reports one. 1028 without a chunk. */
STATUS ProcessChunk(TavixRTChunk *chunk, NOTEHANDLE note, WORD action, DWORD p1, DWORD p2, DWORD p3, DWORD p4,
                    const char *str1, const char *str2, chunkdef_info *extra, TavixRTChunk *other);

/* Parses a paragraph change string and a selection string (may be NULL) with the paragraph
 * parser of the operation's item (its chunk's, else its writer's) into the context's
 * pab_image and pab_fields; the flag words start from the values they hold. The parser's
 * status (1028 when first is NULL or does not parse, or without an item). */
STATUS ParseChunkParagraphStrings(chunk_context *context, const char *first, const char *second);

/* 1 when the action builds a new body (codes and p1 as the caller sends them). */
WORD ActionRewrites(WORD action, DWORD p1);

/* The three per-action frames (chunk_frames.cpp): where a part starts (the records passed
 * over are copied first when rewriting), on each record inside a part (copied when
 * rewriting unless the action dropped it) and where a part ends. */
STATUS ProcessStartChunk(const BYTE *data, WORD signature, DWORD length, chunk_context *context);
STATUS ProcessChunkRecord(const BYTE *data, WORD signature, DWORD length, chunk_context *context);
STATUS ProcessStopChunk(const BYTE *data, WORD signature, DWORD length, chunk_context *context);
/* Copies the records the walk passed over, from copy_from up to (not including) record
 * number upTo, or to the end of the body when upTo is 0; clears copy_from when every copy
 * succeeded. The walk's position is left as it was. */
STATUS CopyDeferredRecords(chunk_context *context, DWORD upTo);

/* The walk (chunk_walk.cpp). One record: structure state, break hook, start/stop. */
/* Copies the header of the last text record walked into the item's text template, when
 * the walk deferred it (text_template_source); the frames call it before any hook that
 * may read the template, the driver after the walk. */
void ApplyTextTemplate(chunk_context *context);
STATUS Process_OneCDRecord(const BYTE *data, WORD signature, DWORD length, chunk_context *context);
/* The start/stop state machine; calls the frames itself where parts begin and end. */
STATUS CheckStartStop(const BYTE *data, WORD signature, DWORD length, chunk_context *context);
/* Unlinks a node from the body's list and frees it with its side data and owned data;
 * returns the node that followed it. */
record_storage *ConsumeRecord(body_context *body, record_storage *node);
/* 1 when key is one of the first count values of array; 0 for a NULL array. */
int WORDInArray(const WORD *array, int count, WORD key);

/* Target matching (target_match.cpp), for the record at context->node. */
/* 1 when the record begins an occurrence the clause selects; *single: the record is the
 * whole occurrence. */
int MatchInitiator(chunkdef_info *clause, const BYTE *data, WORD signature, WORD prevSignature, DWORD *single,
                   chunk_context *context);
/* 1 when the record ends the clause's target; *outside: the record is not part of it. */
int MatchTerminator(chunkdef_info *clause, const BYTE *data, WORD signature, WORD prevSignature, DWORD *outside,
                    DWORD initiatorMatched, chunk_context *context);

/* The clean-up pass of action 49 over the loaded records (cleanup_pass.cpp). */
STATUS RunCleanupPass(chunk_context *context);

/* Paragraph definitions of the loaded records (paragraph_retrieve.cpp). Loads into
 * context->saved_pabdef the definition of the wanted id (4095: any), starting from the
 * default definition. Flags: 1 backwards, 2 forwards, 4 from context->node (else from the
 * last or first record), 8 stop at the first match. The highest id found (not below
 * the one held) wins. Returns 0. */
STATUS RetrievePABDEF(WORD wantedId, BYTE flags, chunk_context *context);

ZVP_END_DECLS

#endif
