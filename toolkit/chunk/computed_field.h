/* A form field's value for a document, as text: the document's item of the field's name,
 * or the field's value formula evaluated against the document, converted with the field's
 * list separator, number format and date-time format. */
#ifndef ZV_TOOLKIT_CHUNK_COMPUTED_FIELD_H
#define ZV_TOOLKIT_CHUNK_COMPUTED_FIELD_H

#include "toolkit/chunk/chunk_context.h"
#include "zvp/types.h"

/* Leaves the value of the field (its FIELD node; the extended nodes may be NULL, only the
 * second one is read) for the note in the session's text area (text_length, text_buffer).
 * A computed field with store set appends its evaluated value to the note. The context's
 * p3 is the mask of conditions that read true when bit 0x01 asks for formula revision.
 * 257 without a FIELD node (nothing changed); else 0, with the text as far as it got. */
WORD ComputeFieldValueToFormulaString(chunk_context *context, NOTEHANDLE note, const record_storage *field,
                                      const record_storage *extField, const record_storage *ext2Field,
                                      const record_storage *control, int store);

#endif
