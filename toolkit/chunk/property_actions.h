/* What the property actions of the chunk engine and the property readers of the chunk
 * object share: the size of the text result they leave in the session's text buffer, and
 * the record layout of the paragraph hide-when formula. */
#ifndef ZV_TOOLKIT_CHUNK_PROPERTY_ACTIONS_H
#define ZV_TOOLKIT_CHUNK_PROPERTY_ACTIONS_H

#include <stddef.h>

#include "zvp/types.h"

/* Room of a text result in the session's text buffer: 65,342 bytes and a NUL. */
constexpr size_t PROPERTY_RESULT_SIZE = 65343;
/* A hide-when formula record (0xFFBB): the header, the definition id and 8 zero bytes,
 * then the compiled formula; its length is the formula's plus 14, rounded up to even. */
constexpr DWORD HIDE_FORMULA_FIXED = 14;
/* Flag of a paragraph definition hidden when its formula is true. */
constexpr WORD PAB_HIDE_IF_FORMULA = 0x0800;

#endif
