/* Appends at an item's end without walking the item again. A text, line break, tab, anchor
 * or link appended after the "Everything" chunk walks and copies every record of the item
 * before it writes its own, so that an item built by many such appends (a table of contents
 * of thousands of lines) costs in the square of its size. When the item keeps its records
 * between operations (CacheRecords), such an append keeps, with the new body, where its
 * walk stood when it had passed the last record: the walk's and the writer's state and the
 * output's last node and open segment. The next such append takes the body as its output,
 * cuts off what the last one wrote after that point, restores the state and walks only the
 * records from there on: those the last append wrote, then writes its own.
 *
 * That gives the records a whole walk would give only when a walk of the records before that
 * point gives them back unchanged and ends in the state kept. So the state is kept only
 * when every record the walk passed came out of the writer as it went in (one record for
 * one, the same bytes): by induction the whole front part then walks to itself. Any other
 * operation on the body, a failure, or a record that the writer changed or dropped lets the
 * state go, and the next append walks the whole body as before. */
#ifndef ZV_TOOLKIT_CHUNK_APPEND_RESUME_H
#define ZV_TOOLKIT_CHUNK_APPEND_RESUME_H

#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_context.h"
#include "zvp/types.h"

/* 1 when the operation is an append at the end of the whole item that may resume a kept
 * walk or keep its own: text, line breaks, tabs, an anchor or a link with their own
 * hooks, the chunk in append mode with the one clause "Everything" and no extra clauses,
 * on an item that keeps its records between operations and is not MIME. */
bool AppendAtEnd(const chunk_context *context, const chunk_action *row, const chunkdef_info *extra);

/* Lets go of the walk kept with the item's loaded body, if any: every operation that is
 * not an append at the end calls it, since it may change the records. */
void ForgetAppendResume(TavixRTItem *item);

/* When the item's body keeps a walk: makes the body the operation's output, cut back to
 * the walk's last record, restores the walk's state into the context and sets the walk to
 * go on at the first record after it. 1 when resumed; 0 (nothing changed) otherwise. */
bool ResumeAppend(chunk_context *context);

/* Checks, while such an append walks, that the record just walked came out of the writer
 * unchanged: `before` is the output's last node before the record was walked. */
void CheckWalkedRecord(chunk_context *context, const record_storage *walked, const record_storage *before);

/* At the end of the walk: keeps the walk's state aside (when every record came out
 * unchanged), to be given to the new body when the operation succeeds. */
void KeepAppendWalk(chunk_context *context);

/* A resumed append that failed: the body is put back as it was (the records the last
 * append wrote follow the walk's point again) and is no longer the operation's output, so
 * that dropping the output leaves the item's records whole. */
void UndoResumedAppend(chunk_context *context);

/* At the end of the operation: after a success (the new body swapped in), the state kept
 * aside goes with the item's body, and a resumed walk's segments past its point are freed;
 * the state kept aside is freed when it is not used. */
void SettleAppendResume(chunk_context *context, bool succeeded);

#endif
