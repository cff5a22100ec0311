/* Formula revision: before a stored formula is evaluated for a rendering, the functions
 * that ask about the document's state (@IsNewDoc, @IsDocBeingLoaded, ...Recalculated,
 * ...Mailed, ...Saved, ...Edited) become the constants @Yes or @No as the FormulaTrue=
 * option says, and @ThisName and @ThisValue can become the rendered item's name. */
#ifndef ZV_TOOLKIT_CHUNK_FORMULA_REVISION_H
#define ZV_TOOLKIT_CHUNK_FORMULA_REVISION_H

#include "zvp/types.h"

ZVP_BEGIN_DECLS

/* Rewrites the compiled formula (length bytes) in buffer, which holds bufferSize bytes,
 * by the FormulaTrue= bits (XTRUE_*): each of the six functions becomes @Yes when its bit
 * is among them, else @No; with XTRUE_THIS and a name, @ThisName becomes the name as a
 * string and @ThisValue the name as a field. Returns the new compiled length; the buffer
 * and the given length stay when there is nothing to change, when the formula cannot be
 * decompiled or recompiled, or when the new formula would not fit. selection is handed to
 * the decompiler. */
WORD ReviseCompiledFormula(const char *name, DWORD formulaTrue, BOOL selection, char *buffer, WORD length,
                           WORD bufferSize);

ZVP_END_DECLS

#endif
