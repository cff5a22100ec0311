/* Field data set-up: fills the records that describe one form field (field 0xFF8A,
 * extended field 0xFFB0, second extended field 0xFFFE, native control 0xFFF7 and IDNAME
 * 0xFF7A) from its name, type, kind, formulas, font, choices, description and a property
 * string, in the record buffers of a rich-text chunk (_internal_RTCHUNK). A new field starts
 * from fixed defaults; an existing field changes only where the text says so. Writing the
 * records into a body is the caller's business. */
#ifndef ZV_TOOLKIT_RECORDS_FIELD_SETUP_H
#define ZV_TOOLKIT_RECORDS_FIELD_SETUP_H

#include "toolkit/session/session.h"
#include "zvp/types.h"

/* Size of each record buffer of the field action. */
#define FIELD_RECORD_BUFFER 65406

/* Statuses besides those of the formula compiler and the font parser. */
#define FIELD_STATUS_BAD_ARGUMENT 1028  /* no chunk or a record buffer missing */
#define FIELD_STATUS_TOO_LARGE 257      /* the field's texts do not fit a record buffer */

/* Fills the chunk's field record buffers. Types: "Number"; "Date/Time", "Date", "Time"; types
 * starting with "Rich", "Radio" or "Check"; "Formula"; and the text types "Text", "Names",
 * "Author...", "Reader...", "Listbox", "Combo...", "Password", "Dialog...", "Keyword..."
 * (any case). Kinds: "Edit...", "Computed when...", "Computed for...", "Computed", anything
 * else editable. Formula and choice lengths of 0 mean none (the choices: up to their NUL).
 * When state is NULL or state[1] is 0 the type-dependent settings are skipped. Returns 0, the
 * status of a formula that does not compile (at once), the font parser's status (the records
 * are still filled), 1028 or 257. */
STATUS SetupFieldData(DWORD newField, TavixRTItem *item, const char *name, const char *type, const char *kind,
                      const char *defaultFormula, WORD defaultLength, const char *translationFormula,
                      WORD translationLength, const char *validationFormula, WORD validationLength,
                      const char *font, const char *choices, WORD choicesLength, const char *description,
                      const char *properties, const DWORD *state, TavixRTChunk *chunk);

#endif
