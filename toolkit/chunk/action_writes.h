/* Record writes that the text and insertion actions share: a text run in a font, bracketed
 * with its colour record when the font carries an RGB colour, and the mark on the item. */
#ifndef ZV_TOOLKIT_CHUNK_ACTION_WRITES_H
#define ZV_TOOLKIT_CHUNK_ACTION_WRITES_H

#include "toolkit/api/rtchunk.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_context.h"
#include "zvp/types.h"

/* The start and stop hooks of an insertion: Insert runs where each part starts when the
 * chunk's append flag is clear, where it ends when the flag is set; `before` tells which. */
template <STATUS (*Insert)(chunk_context *, chunk_record *, bool before)>
struct InsertionHooks {
    static STATUS Start(chunk_context *c, chunk_record *r) { return c->chunk->append ? 0 : Insert(c, r, true); }
    static STATUS Stop(chunk_context *c, chunk_record *r) { return c->chunk->append ? Insert(c, r, false) : 0; }
    static constexpr chunk_action_hooks kHooks = {nullptr, Start, nullptr, Stop};
};

ZVP_BEGIN_DECLS

/* A text record of length bytes in the font of the 8-byte header templ; when the session
 * holds a pending text colour, inside BEGIN/END for text with a colour record behind it.
 * The first failing status (the closing records are written all the same), else 0. */
STATUS WriteColouredText(chunk_context *context, const char *text, DWORD length, const BYTE *templ);
/* The item's template font changed by the operation's override font into templ (8 bytes);
 * the override's RGB colour (0 for none) and its flags become the pending text colour. */
void TemplateWithOverride(chunk_context *context, BYTE *templ);
/* Sets the item's Modified. */
void MarkItemModified(chunk_context *context);
/* The paragraph definition with the given id that is in force at the current record:
 * the writer's current definition when it has that id, else the nearest such definition
 * before the current record, else the writer's current definition. Into out (92 bytes,
 * zero-filled past the definition). */
void DefinitionInForce(const chunk_context *context, WORD id, BYTE *out);

/* Applies the change string the driver parsed (template 0 and its words) to a definition
 * in a 92-byte buffer, on copies of the template and its was-given row so that every
 * definition of the operation receives the same change; the header is left a definition's
 * (signature 0xFF82, length 72, 84 or 92). */
void ApplyParagraphChange(chunk_context *context, _CDPABDEFEXT *definition);

ZVP_END_DECLS

#endif
