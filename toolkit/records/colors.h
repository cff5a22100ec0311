/* Colours of the record store: the 240-colour palette, the sixteen standard colour names,
 * the extended named colours, and colours read from and written as text.
 *
 * RGB words hold red in the low byte, then green, then blue (0x00BBGGRR). The standard
 * names follow global_client_preference: set, the names are those of the rich-text client
 * (Green is index 3); clear, the HTML names (Green is index 9). */
#ifndef ZV_TOOLKIT_RECORDS_COLORS_H
#define ZV_TOOLKIT_RECORDS_COLORS_H

#include <stddef.h>

#include "zvp/cdrecords.h"
#include "zvp/types.h"

#define RGB_TABLE_COLORS 240  /* palette indexes 0..239; 240 and above have no entry */
#define EXTENDED_COLOR_COUNT 143

/* Forms of the colour writers. */
#define COLOR_FORM_NAME 0
#define COLOR_FORM_RGB 1
#define COLOR_FORM_HEX 2

/* One named colour: name, RRGGBB, the same as an rgb() text, palette index (always 0). */
struct extended_color {
    const char *name;
    const char *hex;
    const char *rgb;
    WORD index;
};

ZVP_BEGIN_DECLS

/* The palette (0x00BBGGRR) and a closing zero entry. */
extern const DWORD RGB_TABLE[RGB_TABLE_COLORS + 1];
/* Names of indexes 0..15: with the client preference set, and the HTML names. */
extern const char *const ClientColorNames[16];
extern const char *const HTMLColorNames[16];
/* The named colours in table order, ended by a row of NULLs. */
extern const struct extended_color ExtendedColorChoices[EXTENDED_COLOR_COUNT + 1];

/* Reads a colour text: "#f00", "#ff0000", "ff0000", "f00", a standard or extended name,
 * "rgb(r,g,b)" / "RGBr,g,b", and, in texts of several words, a standard name, COLORn or
 * RGB... anywhere. *index (in: the index WINDOWTEXT keeps) receives the palette index
 * (0 when the colour has none) and *rgb the RGB word; both are also left in the session's
 * current colour. An absent or empty text gives 0 with both 0. 1028 when the text names
 * no colour. index and rgb may be NULL. */
STATUS ParseColorString(const char *text, WORD *index, DWORD *rgb);
/* The RGB word of a colour text ("RGB..."/"rgb(...)", "#rrggbb", "#rgb", "rrggbb", else
 * by ParseColorString); 0 when unknown. Components are kept within 0..255. */
DWORD TranslateColorToDWORD(const char *text);
/* First palette index whose entry equals rgb, or -1. */
int PaletteIndexOf(DWORD rgb);

/* Writes palette index `index` at text (not after it) in a buffer of size bytes, in the
 * form COLOR_FORM_*: name form, indexes 0-15 by name, 16-239 as "#rrggbb", others
 * "#000000"; rgb form "rgb(r,g,b)"; hex form "#rrggbb". 0, or 257 when it does not fit
 * (the text is then empty). */
STATUS CalculateColorString(WORD index, char *text, size_t size, WORD form);
/* The colour of a text run or rule that may carry an RGB colour record (0xD2, length 8,
 * or 14 with a gradient colour; NULL for none). Name form: the standard name when the
 * record's RGB is that standard colour and equals index, else "RGBr,g,b" (and
 * " GRADIENTr,g,b"); without an RGB record the standard name or "COLORn". Other forms:
 * "rgb(r,g,b)". Writes at text; 0 or 257 as above. */
STATUS CalculateColorStringExt(WORD index, const CDCOLOR *colorRecord, char *text, size_t size, WORD form);
/* The paper colour of a form note as "#rrggbb" ("#ffffff" when its $Info cannot be read).
 * Writes at text; 0 or 257 as above. */
STATUS GetBackgroundFormColor(NOTEHANDLE form, char *text, size_t size);

ZVP_END_DECLS

#endif
