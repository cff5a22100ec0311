/* Character boundaries in rendered text: which bytes form one character, in LMBCS (the
 * renderer's own text) or in the target character set of a translated render. The flush,
 * the transfer encodings and the markup helpers use them to cut text between characters
 * and to tell single-byte from multi-byte characters. Bytes that always stand alone are
 * told by their value; only the lead bytes of LMBCS groups and of double-byte sets ask the
 * platform, one call per such character. */
#ifndef ZV_RENDER_HTML_OUTPUT_CHARACTERS_H
#define ZV_RENDER_HTML_OUTPUT_CHARACTERS_H

#include <stddef.h>

#include "zvp/types.h"

class xml_properties;

enum class TextCharset : BYTE {
    Lmbcs,       /* the platform's internal set */
    SingleByte,  /* ISO-8859-x, windows-125x, US-ASCII and the like */
    Utf8,
    Other,       /* double-byte and stateful sets: non-ASCII bytes ask the platform */
};

/* Bytes of an LMBCS character by its first byte: 1 for a character by itself, 2 for the
 * group bytes that take one byte more, 0 for the double-byte groups 0x10 to 0x13, whose
 * length depends on the bytes after them. */
inline int LmbcsLeadLength(BYTE b) {
    if (b >= 0x20) return 1;
    if ((b >= 0x01 && b <= 0x06) || b == 0x08 || b == 0x0B || b == 0x0F) return 2;
    if (b == 0x14) return 3;  /* the Unicode group */
    return b >= 0x10 && b <= 0x13 ? 0 : 1;
}

struct TextCharacters {
    TextCharset kind = TextCharset::Lmbcs;
    NLS_PINFO info = nullptr;  /* the set's information for the platform's measuring call */

    /* True when the byte is a whole character by itself in this set. */
    bool Single(BYTE b) const {
        switch (kind) {
            case TextCharset::Lmbcs: return b >= 0x20 || LmbcsLeadLength(b) == 1;
            case TextCharset::SingleByte: return true;
            default: return b < 0x80;
        }
    }
    /* Bytes of the character at p, 1 to remaining (remaining > 0). */
    size_t Length(const BYTE *p, size_t remaining) const;
    /* The longest prefix of the first length bytes, at most limit bytes, that ends between
     * two characters (text starts at a character). */
    size_t WholePrefix(const BYTE *text, size_t length, size_t limit) const;
};

/* LMBCS, the set of text that the renderer writes. */
TextCharacters LmbcsCharacters();
/* The set of a character-set id with its loaded information (NULL: LMBCS rules). */
TextCharacters CharactersOfCharset(WORD csid, NLS_PINFO info);
/* The set the render's output text is in at the flush: the target set when "Translation="
 * is on and the set is loaded, else LMBCS. */
TextCharacters OutputCharacters(const xml_properties *ctx, NLS_PINFO loadedTarget);

#endif
