/* Formulas: compiling, decompiling and evaluating @formulas against a note.
 * A compiled formula is self-contained, position-independent bytes that callers store
 * in items (type 1536), records and buffers and copy by length: "ZVF1", a WORD source
 * length, the source text exactly as given, and a zero pad byte to an even length. */
#ifndef ZVP_FORMULA_H
#define ZVP_FORMULA_H

#include "zvp/types.h"

ZVP_BEGIN_DECLS

/* Compiles `text` (textLen bytes) into a new memory block (*retFormula, freed with
 * OSMemFree) of *retLen bytes. An empty or blank text compiles to length 0.
 * A syntax error returns ERR_FORMULA_COMPILE with no handle, and fills the error outputs
 * (any may be NULL): status, line and column (from 1), byte offset (from 0) and length. */
ZVP_API STATUS NSFFormulaCompile(const char *name, WORD nameLen, const char *text, WORD textLen,
                                 FORMULAHANDLE *retFormula, WORD *retLen, STATUS *retError, WORD *retErrLine,
                                 WORD *retErrCol, WORD *retErrOffset, WORD *retErrLength);
/* The source text of compiled bytes in a new block (NUL-terminated; *retLen excludes the NUL). */
ZVP_API STATUS NSFFormulaDecompile(const void *compiled, BOOL selection, DHANDLE *retText, WORD *retLen);
/* Length of the compiled formula held by a handle from NSFFormulaCompile. */
ZVP_API STATUS NSFFormulaGetSize(FORMULAHANDLE formula, WORD *retSize);

/* Prepares compiled bytes for evaluation (parsed once, kept with the handle). */
ZVP_API STATUS NSFComputeStart(WORD flags, const void *compiled, HCOMPUTE *retCompute);
/* Evaluates against a note (0: none). *retResult (may be NULL) is a new block holding the type
 * word and value (TYPE_TEXT, TYPE_TEXT_LIST, TYPE_NUMBER, TYPE_NUMBER_RANGE, TYPE_TIME,
 * TYPE_TIME_RANGE), freed with OSMemFree. noteMatches: the value of SELECT (TRUE without
 * one); modified: a FIELD assignment changed the note. An evaluation error, or a formula that
 * runs too long or builds too large a value, returns ERR_FORMULA_EVAL. */
ZVP_API STATUS NSFComputeEvaluate(HCOMPUTE compute, NOTEHANDLE hNote, DHANDLE *retResult, WORD *retLen,
                                  BOOL *noteMatches, BOOL *shouldDelete, BOOL *modified);
ZVP_API STATUS NSFComputeStop(HCOMPUTE compute);

ZVP_END_DECLS

#endif
