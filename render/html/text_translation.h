/* Text translation and escaping: the one place where LMBCS text outside text runs becomes
 * markup-safe text. Markup characters become entity references, blanks and tabs become
 * non-breaking spaces where asked, non-ASCII characters become entity names or numeric
 * references, and bytes of symbol fonts become the Unicode characters they depict.
 *
 * Every copy appends to a destination of known size: a piece that does not fit is left
 * out whole (never half an entity, never half a character), the copy stops there and
 * reports TEXT_COPY_NO_ROOM. The texts stay LMBCS; the output flush translates them. */
#ifndef ZV_RENDER_HTML_TEXT_TRANSLATION_H
#define ZV_RENDER_HTML_TEXT_TRANSLATION_H

#include <stddef.h>

#include "toolkit/session/render_options.h"
#include "zvp/types.h"

/* The copy stopped because the destination was full (the text before is kept). */
constexpr WORD TEXT_COPY_NO_ROOM = 263;
/* Bytes of formula text and formula results in the session's text buffer. */
constexpr WORD TEXT_FORMULA_MAX = 65342;

/* Symbol font kinds (the render state's symbol_font_kind). */
constexpr WORD SYMBOL_FONT_NONE = 0;
constexpr WORD SYMBOL_FONT_WINGDINGS = 1;
constexpr WORD SYMBOL_FONT_WINGDINGS2 = 2;
constexpr WORD SYMBOL_FONT_WINGDINGS3 = 3;
constexpr WORD SYMBOL_FONT_WEBDINGS = 4;
constexpr WORD SYMBOL_FONT_SYMBOL = 5;

/* One row of a symbol font table: the font's byte code, the entity name reference that
 * names the glyph's character (or NULL) and its numeric reference, both complete from "&"
 * to ";". Tables are ordered by code and end with a row of code 0. */
struct symbol_entity {
    BYTE code;
    const char *preferred;
    const char *numeric;
};
extern const symbol_entity symbol_entities[];    /* Wingdings */
extern const symbol_entity Wingding2_entities[];
extern const symbol_entity Wingding3_entities[];
extern const symbol_entity Webding_entities[];
extern const symbol_entity Symbol_entities[];

/* One row of the HTML 4.01 entity table: name (without "&" and ";"), code point, and the
 * character's LMBCS bytes (NULL for nbsp, quot, amp, lt and gt). Ends with a NULL name. */
struct html_entity {
    const char *name;
    DWORD code_point;
    const char *lmbcs;
    BYTE lmbcs_length;
};
extern const html_entity entities[];

ZVP_BEGIN_DECLS

/* The replacement of a byte in a symbol font kind: the row's entity name reference when
 * preferNames is set and the row has one, else its numeric reference; NULL for kind 0, an
 * unknown kind or a byte without a row. */
const char *lookupSymbolReplacement(BYTE code, WORD kind, int preferNames);

/* The entity name (without "&" and ";") of one LMBCS character of `length` bytes, or NULL.
 * A row matches when its LMBCS bytes are the same, or, for a sequence of another length,
 * when the collator finds the two characters equal; a single byte b also matches a row of
 * the two bytes 0x01 b. The first match in table order wins. info is the LMBCS set. */
const char *lookupExtended(NLS_PINFO info, const BYTE *text, WORD length);

/* Appends the escaped form of `length` bytes of text to the terminated text in dest
 * (destSize bytes in all). noNewlineRefs: a NUL byte is not written as "&#10;" and CR and
 * LF are dropped (always so in CSV and JSON collection exports); forceSpaces: every blank
 * becomes the non-breaking space text; formula: the text is a compiled formula whose value
 * is escaped instead; raw: ampersands and blanks stay as they are; periodicFlush: every 100
 * bytes the render's output is flushed when it runs full (dest must then be the output
 * buffer's text, which restarts at the buffer's start). 0, TEXT_COPY_NO_ROOM, or the
 * status of a failed flush. */
WORD CopyTranslatedTextToBuffer(xml_properties *block, const char *text, WORD length, char *dest, size_t destSize,
                                int noNewlineRefs, int forceSpaces, int formula, int raw, int periodicFlush);

/* The same at the render's write cursor, with raw off and the periodic flush on; the write
 * cursor ends at the end of the text. */
WORD CopyTranslatedText(xml_properties *block, const char *text, WORD length, int noNewlineRefs, int forceSpaces,
                        int formula);

/* The escaping copy for callers without a render: no symbol fonts and no entity names for
 * non-ASCII characters (numeric references only), tabs unchanged, every ampersand escaped.
 * dropLineBreaks drops CR and LF; blanksAsNbsp writes every blank as "&#160;". */
WORD CopyTranslatedTextToBufferXML(ZADLsiSession *session, const char *text, WORD length, char *dest,
                                   size_t destSize, int dropLineBreaks, int blanksAsNbsp);

/* Evaluates the compiled formula (length bytes) against the item's note, revised first by
 * the render's FormulaTrue= bits, and leaves its value as text in the session's text buffer
 * (text_length set): times and time ranges as the platform writes them, numbers in "%g",
 * texts, text lists joined by ";"; any other type, or a formula that cannot be started or
 * evaluated, leaves the empty text. Returns the text's length. */
WORD EvaluateFormulaToSessionText(xml_properties *block, const char *formula, WORD length);

ZVP_END_DECLS

#endif
