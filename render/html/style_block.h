/* The style block: the pre-pass over a top-level range that decides which paragraph
 * definitions are hidden, turns every visible definition into CSS declarations (one class
 * rule per definition id in a <style> block, or kept for inline styles), registers the
 * list definitions and, under "CSSBorders=", the cell border classes. Paragraph ids are
 * compared only after ConvertPABIDToMapping. Internal to render/html. */
#ifndef ZV_RENDER_HTML_STYLE_BLOCK_H
#define ZV_RENDER_HTML_STYLE_BLOCK_H

#include "toolkit/chunk/record_view.h"
#include "toolkit/records/record_storage.h"
#include "toolkit/session/render_options.h"

constexpr WORD kHideListSize = 511;          /* hide-if and hidden-definition ids */
constexpr WORD kClassRegistrySize = 2048;
constexpr WORD kSharedStyleTexts = 1023;
constexpr WORD kListDefinitions = 512;
constexpr WORD kCellBorderClasses = 20;
constexpr WORD kTextFonts = 32;              /* distinct text fonts the pre-pass notes */

/* The tables the pre-pass fills, read by every later record of the range. */
struct paragraph_styles {
    WORD hide_if_count;
    WORD hide_if[kHideListSize];
    WORD hidden_count;
    WORD hidden[kHideListSize];
    WORD class_count;                        /* paragraph class registry, in record order */
    const char *class_text[kClassRegistrySize];
    WORD class_id[kClassRegistrySize];
    DWORD class_order[kClassRegistrySize];   /* (class_id << 16 | position) ascending */
    WORD shared_count;                       /* distinct declaration texts (pooled copies) */
    char *shared[kSharedStyleTexts];
    record_storage *list_definitions[kListDefinitions]; /* an empty slot ends the list */
    WORD border_count;                       /* cell border classes */
    char *border_text[kCellBorderClasses];
    char border_key[kCellBorderClasses][5];
    WORD cell_padding[ZV_TABLE_LEVELS + 1][2]; /* a table's horizontal and vertical inter-cell spaces */
    /* The first text record of each font in the range, in record order, so that the head's
     * font mappings need not walk the range again: complete only when the pre-pass walked
     * the whole range from text_fonts_from to text_fonts_to with no more than kTextFonts
     * fonts. */
    bool text_fonts_complete;
    const record_storage *text_fonts_from, *text_fonts_to;
    WORD text_font_count;
    record_storage *text_font_record[kTextFonts];
    FONTID text_font[kTextFonts];
};

#ifdef __cplusplus
/* The font of each text record with characters along a walk: a text effect's font stands
 * for the next such record's own. */
struct TextFontScan {
    FONTID effect = 0;
    bool remembered = false;
    /* True, with *font, for a text record with characters. */
    bool Next(const record_storage *r, FONTID *font) {
        if (r->signature == SIG_CD_TEXTEFFECT) {
            effect = NodeDword(r, 4);
            remembered = true;
            return false;
        }
        if (!IsTextRecord(r->signature) || r->length <= 8) return false;
        *font = remembered ? effect : NodeDword(r, 4);
        remembered = false;
        return true;
    }
};
#endif

/* Named paragraph styles a render keeps at most. */
constexpr WORD kNamedStyles = 256;

ZVP_BEGIN_DECLS

/* Loads the named paragraph styles of the records from the current one to the end of the
 * list ("RestoreCSSRefs=") into the render's named-style store: one rule per name that
 * does not begin with '[' ("e.c" element e with class c, ".c" a class alone, other names
 * an element), with the style's paragraph id and font. Names are kept as written; markup
 * takes only plain names (paragraphs.cpp). Always 0. */
WORD PreLoadCSSFromXMLStream(xml_properties *ctx);
/* The first named-style rule whose (mapped) paragraph id is the paragraph's, or NULL. */
const _CSSRules *FindNamedStyle(const xml_properties *ctx, WORD id);

/* The pre-pass and the block, written at the write cursor (level 0, before "<body>"). 0,
 * or the status of a flush or of an output buffer without room. */
WORD ProcessXMLStyleBlock(xml_properties *ctx);
/* Frees the pre-pass tables and the named styles (the end of a level-0 walk). */
void ReleaseStyleTables(xml_properties *ctx);
/* Frees the pre-pass tables only. */
void ReleaseParagraphTables(xml_properties *ctx);

/* The id a paragraph id is consolidated to (itself when it is not mapped). */
WORD ConvertPABIDToMapping(const xml_properties *ctx, WORD id);
int PABIDIsMapped(const xml_properties *ctx, WORD id);
int PABIDIsHidden(const xml_properties *ctx, WORD id);
int PABIDHasHideFlag(const xml_properties *ctx, WORD id);
/* position (may be NULL) receives the entry of the hide-formula table. */
int PABIDHasHideFormula(const xml_properties *ctx, WORD id, WORD *position);
/* The shared copy of a declaration text; the constant empty text when the store is full
 * or the copy cannot be made. */
const char *FindSharedPabdef(xml_properties *ctx, const char *text);
/* Registers a list definition once; nothing when the registry is full. */
void AddToOrderedList(xml_properties *ctx, record_storage *definition);
/* The registered numbered (bulleted) definition of an id, or NULL. */
record_storage *OrderedList(const xml_properties *ctx, WORD id);
record_storage *UnorderedList(const xml_properties *ctx, WORD id);
/* The declaration text of the first registry entry of an id, else of the registry's first
 * entry; NULL when the registry is empty. found (may be NULL): the id has an entry. */
const char *PabClassText(const xml_properties *ctx, WORD id, int *found);
/* The rule text of a cell border class by its 4-character key, or NULL. */
const char *FindCellBorderClass(const xml_properties *ctx, const char *key);
/* The key of a cell border class: the widths of the top, right, bottom and left borders
 * (each 0 to 15) in decimal one after the other, as "%d%d%d%d" writes them, NUL-ended
 * (at most 9 bytes). Cells name classes by it once per cell: no formatting. */
void CellBorderKey(char *key, int top, int right, int bottom, int left);

ZVP_END_DECLS

class CssText;
/* Line height and spacing before and after of a definition (0 single, 1 one and a half,
 * 2 double). A value of 0 writes nothing, except that a list under "UsePTags=" states its
 * zero spacing. */
void AppendParagraphSpacing(const xml_properties *ctx, WORD lineSpacing, WORD before, WORD after, bool list,
                            CssText &out);

#endif
