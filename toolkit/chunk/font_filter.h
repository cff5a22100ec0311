/* Font filters and overrides: test and change a text run's FONTID (and the colour value of
 * its colour record) against a parsed font specification. Only the parts the mask names are
 * tested or changed. Font ids are read and written bytewise, so they may lie anywhere in a
 * record. */
#ifndef ZV_TOOLKIT_CHUNK_FONT_FILTER_H
#define ZV_TOOLKIT_CHUNK_FONT_FILTER_H

#include "toolkit/records/font_strings.h"
#include "zvp/types.h"

ZVP_BEGIN_DECLS

/* 1 when the font id passes the face, size, colour-index and attribute tests the mask enables. */
int FontNotFiltered(const FONTID *font, const font_spec *spec, const font_spec_mask *mask);
/* The same with the run's colour value (NULL when the run has no colour record): the colour
 * test also compares RGB colours, and the effect tests apply. */
int FontNotFilteredExt(const FONTID *font, const COLOR_VALUE *runColor, const font_spec *spec,
                       const font_spec_mask *mask);
/* Applies face, size, colour index, exact attribute byte and attribute bits to set and to
 * clear. *rgb receives the spec's RGB colour when the mask enables colour, *effects the
 * highlight bits of its colour value when it enables effects. Returns 0. */
WORD ApplyFontOverride(FONTID *font, DWORD *rgb, WORD *effects, const font_spec *spec, const font_spec_mask *mask);
/* The override of a run with its colour value (changed in place; NULL when the run has none).
 * *hasExtended is set when the run needs a colour record (for a run without one, the spec's
 * own colour value is then filled from its RGB colour), *effect when the result carries a
 * text effect (attribute bit 0x80). Returns 0. */
WORD ApplyFontOverrideExt(FONTID *font, COLOR_VALUE *runColor, int *hasExtended, int *effect, font_spec *spec,
                          const font_spec_mask *mask);

ZVP_END_DECLS

#endif
