/* Fonts of imported text: point sizes from HTML font sizes, CSS keywords and CSS lengths,
 * face ids from face names, the CSS font shorthand, and the nearest palette colour. Shared
 * by the text runs, the CSS settings and the element imports.
 *
 * The size table of an import: index 0 is base_point_size, 1 to 7 the html_font_sizes
 * (Size1 to Size7). */
#ifndef ZV_IMPORT_HTML_FONT_MAPPING_H
#define ZV_IMPORT_HTML_FONT_MAPPING_H

#include "zvp/types.h"

struct html_import_context;
class TavixRTItem;

/* How a CSS font-size in picas becomes points. */
#define CSS_PICA_POINTS 0   /* the whole number × 12 */
#define CSS_PICA_SCALED 1   /* the number × 0.77 × 12, rounded */
#define CSS_PICA_TIMES_12 2 /* the number × 12, rounded, at least 2 */

/* Longest face name the mapping keeps. */
#define CSS_FACE_NAME_MAX 32

ZVP_BEGIN_DECLS

/* The point size of an HTML font size: with sign '+' or '-' that many steps from the size
 * table's index of `current`, else `number` as the index; the base size for index 0 or
 * above 7. */
BYTE PointSizeFromHTMLSize(const html_import_context *context, int number, char sign, BYTE current);
/* The point size of a CSS size keyword (xx-small to xx-large, smaller, larger, without
 * regard to case); `current` for anything else. */
BYTE PointSizeFromCSSConstant(const html_import_context *context, const char *keyword, BYTE current);
/* The point size of a CSS font-size value, by its first fitting form: "px" × 0.77 rounded,
 * "pt" whole, "pc" (by `pica`), "em" × base size (at least 2), a keyword from `current`,
 * "%" of `percentBase` (truncated), else the whole number. */
BYTE PointSizeFromCSSFontSize(const html_import_context *context, const char *value, BYTE current,
                              BYTE percentBase, int pica);

/* The nearest palette index to an RGB word (0x00BBGGRR; least sum of component
 * differences, the first of equals); with `replace` the word becomes that entry's, unless
 * it matched exactly. */
WORD ClosestRGBMatch(DWORD *rgb, int replace);

/* The face a CSS family or HTML face text names: its first name (at most 32 characters,
 * cut at the first ',', blanks and quotes removed at both ends) from the standard names
 * ("serif", "Swiss", "Default Monospace" ...), else from the import's face cache, else
 * defined in the item's font table and cached (while the cache has room). *found (may be
 * NULL) is 0 when no name was left; the face is then 0. */
BYTE FaceIdFromFaceName(html_import_context *context, TavixRTItem *item, const char *value, int *found);
/* The face id of a name in the item's font table (without regard to case), else the face
 * defined for it. */
BYTE FaceIdFromFontTable(TavixRTItem *item, const char *name);

/* Applies a CSS font shorthand ("italic bold 12pt 'Times New Roman', serif") to a font id:
 * "none" clears underline and strikeout, "normal" (else "lighter") clears bold and italic,
 * "italic" sets italic, "bolder" (else "bold") sets bold, the first "pt", "px", "pc" or "em"
 * with the digits right before it gives the size, and the rest names the face (from the
 * item's font table). 1 when anything was set. */
int ApplyCSSFontShorthand(const html_import_context *context, TavixRTItem *item, const char *value, FONTID *font);

ZVP_END_DECLS

#endif
