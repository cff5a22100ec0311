/* The render hand-off of the chunk engine. The render action (2419, sent only by the
 * chunk's render entry, which prepares the chunk's render-options block first) walks the
 * chunk like any read-only action and hands each selected part, as it ends, to the
 * renderer's stream driver, which the HTML renderer installs here.
 *
 * What the engine leaves in the render-options block (xml_properties) for the driver:
 *   current_record, end_record  the part's first and last record (both inclusive; NULL
 *                               when the part holds no record)
 *   pabdef_table               record_storage *[2048]: the body's paragraph definitions
 *                               in slots 1 to pabdef_index_count (at most 2047)
 *   style_names                the body's style-name records in slots 1 to style_name_count
 *   pabdef_nodes ... pabid_*   the paragraph consolidation (paragraph_consolidation.h)
 *   replica_db                 the item's database, whose replica information the renderer
 *                               reads when it first asks for it in the part (RenderReplicaInfo)
 *   continued_render           set when the action carried an extra definition: parts are
 *                               rendered as they end (mode 1) and a final pass follows
 *                               (mode 2); otherwise each part is a document (mode 0)
 *   chunk_target_type          the target type of the chunk's last clause when that clause
 *                               is a plain target or a Starts With clause */
#ifndef ZV_TOOLKIT_CHUNK_RENDER_HANDOFF_H
#define ZV_TOOLKIT_CHUNK_RENDER_HANDOFF_H

#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_context.h"
#include "toolkit/session/render_options.h"

/* Modes of the stream driver. */
#define CHUNK_RENDER_DOCUMENT 0   /* one part, a complete document */
#define CHUNK_RENDER_CONTINUED 1  /* one part of a continued render */
#define CHUNK_RENDER_FINAL 2      /* after the walk of a continued render */

/* Size of the paragraph-definition table the engine allocates in the block. */
#define RENDER_PABDEF_SLOTS 2048
#define RENDER_STYLE_NAMES 256

/* The renderer's stream driver: renders the block's records from current_record to
 * end_record (begin signature 0 and level 0 from the engine) and returns a status. */
typedef STATUS (*ChunkRenderStreamProc)(xml_properties *block, WORD beginSignature, WORD level, DWORD mode);

ZVP_BEGIN_DECLS

/* Installs the stream driver (NULL removes it) and returns the one installed before.
 * Without one the render action fails with CHUNK_STATUS_UNAVAILABLE. */
ChunkRenderStreamProc SetChunkRenderStream(ChunkRenderStreamProc driver);

/* Steps of the driver for the render action (render_handoff.cpp). */
/* Marks the block for a continued render when the action carries an extra definition. */
void PrepareRender(chunk_context *context, int extraDefinition);
/* Before the walk: starts the index of the body's paragraph definitions and style names in
 * the block. With the render's own hooks the walk fills it, with the scan for the paragraph
 * consolidation of the first part, as it passes each record (IndexWalkedRecord), and it is
 * completed (CompleteRenderIndex) before the driver first reads it; with other hooks it is
 * made at once. */
STATUS IndexRenderRecords(chunk_context *context);
/* The walk passes `node`: it is indexed when it follows the last record indexed, else the
 * rest of the body is indexed at once. */
void IndexWalkedRecord(chunk_context *context, record_storage *node);
/* Indexes the records the walk has not passed; the index is then whole. */
void CompleteRenderIndex(chunk_context *context);
/* After the walk of every render: drops the pre-pass's scan, then runs the final pass of a
 * continued render; returns the new status. */
STATUS FinishRender(chunk_context *context, STATUS status);

ZVP_END_DECLS

#endif
