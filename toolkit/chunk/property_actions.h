/* What the property actions of the chunk engine and the property readers of the chunk
 * object share: the size of the text result they leave in the session's text buffer, the
 * record layout of the paragraph hide-when formula, the identity string an action number
 * chooses, and 16-bit fields of record images. */
#ifndef ZV_TOOLKIT_CHUNK_PROPERTY_ACTIONS_H
#define ZV_TOOLKIT_CHUNK_PROPERTY_ACTIONS_H

#include <stddef.h>

#include <cstring>

#include "zvp/types.h"

/* Room of a text result in the session's text buffer: 65,342 bytes and a NUL. */
constexpr size_t PROPERTY_RESULT_SIZE = 65343;
/* A hide-when formula record (0xFFBB): the header, the definition id and 8 zero bytes,
 * then the compiled formula; its length is the formula's plus 14, rounded up to even. */
constexpr DWORD HIDE_FORMULA_FIXED = 14;
/* Flag of a paragraph definition hidden when its formula is true. */
constexpr WORD PAB_HIDE_IF_FORMULA = 0x0800;

/* Index among an identity record's six strings (id, class, style, title, other, name) of
 * the one an HTML attribute number chooses: 1 name, 2 id, 3 class, 4 style, 5 title,
 * anything else other. */
inline int IdentityStringIndex(DWORD attribute) {
    constexpr int kIndex[7] = {4, 5, 0, 1, 2, 3, 4};
    return attribute <= 6 ? kIndex[attribute] : 4;
}

/* A 16-bit field of a record image in memory (the caller keeps within the image). */
inline WORD LoadWord(const BYTE *p) {
    WORD v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void StoreWord(BYTE *p, WORD v) { std::memcpy(p, &v, sizeof v); }

#endif
