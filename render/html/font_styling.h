/* Font styling: the one place where the font of a text run (its FONTID, an RGB colour and
 * a background) becomes markup: a span with CSS declarations, or with "StandardFontTags="
 * or "HybridFontTags=" a font element, each with the emphasis elements of bold, italic,
 * superscript and subscript. The closing tags of what it opens are pushed on the main
 * open-tag stack; the caller closes them. */
#ifndef ZV_RENDER_HTML_FONT_STYLING_H
#define ZV_RENDER_HTML_FONT_STYLING_H

#include "toolkit/session/render_options.h"

ZVP_BEGIN_DECLS

/* Builds the markup of a font in the session's second scratch string and, unless
 * computeOnly, appends it at the write cursor. extendedColour and background point at a
 * colour value (flags word, red, green, blue) or are NULL. forcedSize states the size even
 * when it is the default's; rightToLeft: the run is right-to-left text; noDecoration: no
 * text-decoration declarations; declarationsOnly: only the CSS declarations, no element.
 * The render's current font becomes *font. Always 0. */
WORD CalculateXMLFontString(const FONTID *font, const BYTE *extendedColour, const BYTE *background,
                            xml_properties *ctx, int computeOnly, int forcedSize, int rightToLeft, int noDecoration,
                            int declarationsOnly);

/* Makes the face name of the item's font table in name (n bytes, size bytes of room) the
 * text the page writes: a name beyond ASCII (kept in the platform's character set) is
 * written as the render writes text runs; an ASCII name stays. Returns its length. */
size_t FaceNameForPage(xml_properties *ctx, char *name, size_t n, size_t size);

/* The HTML font size (1 to 7) of a point size by the render's "Font1=".."Font6=" limits. */
WORD HTMLSizeFromPointSize(const xml_properties *ctx, WORD points);

ZVP_END_DECLS

#endif
