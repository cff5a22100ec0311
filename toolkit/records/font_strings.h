/* Fonts as text: "Bold Red 10pt Arial", "+Bold -Italic", "Plain DarkRed 12pt Courier".
 *
 * A font text names, in any order, attribute words (Bold, Italic, Underline,
 * Strikethrough, Superscript, Subscript, Shadowed, Embossed, Extruded, HighlightYellow,
 * HighlightPink, HighlightBlue, SystemColor, Plain), a colour (a standard or extended name,
 * COLORn, RGBr,g,b, #rrggbb), a point size (10pt) and a face of the item's font table (the
 * generic families serif, sans-serif, monospace, cursive and fantasy too). An attribute
 * word with a leading '+' or '-' adds or removes that attribute instead of setting the
 * whole attribute byte. */
#ifndef ZV_TOOLKIT_RECORDS_FONT_STRINGS_H
#define ZV_TOOLKIT_RECORDS_FONT_STRINGS_H

#include <stddef.h>

#include "zvp/cdrecords.h"
#include "zvp/types.h"

class TavixRTItem;

/* Part codes of the font writers (the chunk property codes of Font, TextAttributes,
 * FontColor, PointSize and FontFace). */
#define FONT_TEXT_ALL 2317
#define FONT_TEXT_ATTRIBUTES 2333
#define FONT_TEXT_COLOR 2318
#define FONT_TEXT_SIZE 2328
#define FONT_TEXT_FACE 2319

/* A parsed font text. Attribute bits are those of a FONTID; effect bits are the
 * application bits of a colour value (0x8000, 0x4000, 0x2000 highlights, 9 system colour). */
struct font_spec {
    BYTE face;
    BYTE attributes;        /* exact attribute byte */
    BYTE color;             /* palette index */
    BYTE size;              /* point size */
    BYTE attributes_set;    /* from "+" words */
    BYTE attributes_clear;  /* from "-" words */
    WORD effects_set;
    WORD effects_clear;
    DWORD rgb;              /* 0x00BBGGRR */
    COLOR_VALUE color_value; /* Flags: the exact effect bits; an override without a run colour
                              * leaves the colour value it built here */
};

/* Which parts of a font_spec were given (non-zero). */
struct font_spec_mask {
    DWORD face;
    DWORD size;
    DWORD color;
    DWORD attributes;
    DWORD attributes_set;
    DWORD attributes_clear;
    DWORD effects;
    DWORD effects_set;
    DWORD effects_clear;
};

/* Parses the first text into specs[0] / masks[0] and the second (NULL or empty for none)
 * into specs[1] / masks[1]; both pairs are cleared first (each array holds two). Faces
 * are looked up in item's font table (item may be NULL). 1028 when first, specs or masks
 * is NULL; else 0. The colour is read whether or not a size is given; a text of digits
 * only is a size and no colour. */
STATUS ParseFontString(const char *first, const char *second, TavixRTItem *item, font_spec *specs,
                       font_spec_mask *masks);

/* Writes the font text of a FONTID at text (not after it), in a buffer of size bytes:
 * attributes, colour (name form, with the RGB colour record when one is given, else NULL),
 * point size and face, or only the part selected by part (FONT_TEXT_*). 0, or 257 when the
 * text does not fit (it is then empty). */
STATUS CalculateFontStringInternal(FONTID font, const CDCOLOR *colorRecord, TavixRTItem *item, char *text,
                                   size_t size, WORD part);
/* The same for the FONTID of a text record (native; FONTID after its 4-byte header). */
STATUS CalculateFontString(const BYTE *textRecord, TavixRTItem *item, char *text, size_t size, WORD part);
/* The font of the second text record when given, else of the first, with a colour record. */
STATUS CalculateFontStringExt(const BYTE *textRecord, const BYTE *secondTextRecord, const CDCOLOR *colorRecord,
                              TavixRTItem *item, char *text, size_t size, WORD part);

#endif
