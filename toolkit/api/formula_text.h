/* Compiled formulas as the item and chunk properties hand them on: formula text compiled
 * into the session's text buffer or its pending hide-when formula (where the chunk engine
 * reads a formula to store), and compiled formulas turned back into text. */
#ifndef ZV_TOOLKIT_API_FORMULA_TEXT_H
#define ZV_TOOLKIT_API_FORMULA_TEXT_H

#include <stddef.h>

#include <string>

#include "toolkit/session/session.h"
#include "zvp/types.h"

/* Most bytes of a platform message text the properties put into their messages. */
#define FORMULA_MESSAGE_MAX 1024

/* Compiles length bytes of text into the session's text buffer (its length word: the
 * compiled length; an empty text gives length 0). On failure the buffer is left empty and
 * the platform's status is returned. */
STATUS CompileFormulaToTextBuffer(ZADLsiSession *session, const char *text, WORD length);
/* Compiles length bytes of text into the session's pending hide-when formula, which the
 * hide-formula action and the paragraph, layer and table records written next read (an empty
 * text leaves none pending). On failure none is pending and the platform's status is
 * returned. */
STATUS CompilePendingHideFormula(ZADLsiSession *session, const char *text, WORD length);
/* Leaves no hide-when formula pending in the session. */
void ClearPendingHideFormula(ZADLsiSession *session);
/* The platform's text for a status (its low 14 bits) into out, at most size - 1 bytes. */
void FormulaStatusText(STATUS status, char *out, size_t size);
/* The source text of length bytes of compiled formula into out (at most size - 1 bytes and
 * a NUL; out may hold the formula itself); its length, or 0 with *status set when it
 * cannot be decompiled. The work copy comes from the session's pool (the heap without a
 * session). */
size_t DecompileFormulaText(ZADLsiSession *session, const void *compiled, size_t length, char *out, size_t size,
                            STATUS *status);

/* Hotspot script code in the click event skeleton of a button (rtchunk_structure.cpp): the
 * code as it is when it holds its own "Sub Click", else wrapped in one. */
std::string ScriptInEventSkeleton(const char *code, WORD length);

#endif
