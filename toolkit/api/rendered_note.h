/* Rendering a document into a chunk: the named form's body is appended and each of its
 * fields becomes computed text showing the document's value (render_note.cpp). */
#ifndef ZV_TOOLKIT_API_RENDERED_NOTE_H
#define ZV_TOOLKIT_API_RENDERED_NOTE_H

#include "toolkit/session/session.h"
#include "zvp/types.h"

/* Appends the form (NULL: none) rendered with the note's values at the chunk's insertion
 * point. A status; the engine's in the chunk's status. */
STATUS RenderNoteIntoChunk(TavixRTChunk *chunk, NOTEHANDLE note, const char *form);

/* The mask of formula conditions that read true while a document is rendered, from the
 * value of "FormulaTrue=": "all", "none", or words naming the conditions. */
DWORD FormulaTrueMask(const char *value);

#endif
