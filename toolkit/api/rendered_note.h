/* Rendering a document into a form body just appended to a chunk: each rich-text field
 * receives the document's item, each other field becomes computed text showing the
 * document's value (render_note.cpp). */
#ifndef ZV_TOOLKIT_API_RENDERED_NOTE_H
#define ZV_TOOLKIT_API_RENDERED_NOTE_H

#include "toolkit/session/session.h"
#include "zvp/types.h"

/* Renders the note's values into the fields of the chunk's item, after the form (NULL:
 * none) was appended. A status; the engine's in the chunk's status. */
STATUS RenderAppendedForm(TavixRTChunk *chunk, NOTEHANDLE note, const char *form);

/* The mask of formula conditions that read true while a document is rendered, from the
 * value of "FormulaTrue=": "all", "none", or words naming the conditions. */
DWORD FormulaTrueMask(const char *value);

#endif
