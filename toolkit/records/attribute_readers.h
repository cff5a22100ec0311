/* Target property strings, read: sizes, lengths and image-map coordinates read from text,
 * and whole property strings applied to CD records (IDNAME, border, horizontal rule and
 * its colour, the table records). Keys are found with the property-string reader
 * (toolkit/session/properties.h); keywords compare without regard to case. Colours are
 * read with ParseColorString and fonts with ParseFontString. Records are in native form.
 *
 * The initialise flag of the appliers is 1 when the caller builds a new record (defaults
 * are set first; bits a fresh record cannot have are not cleared) and 0 when it changes
 * an existing one (fields the text does not mention stay as they are). */
#ifndef ZV_TOOLKIT_RECORDS_ATTRIBUTE_READERS_H
#define ZV_TOOLKIT_RECORDS_ATTRIBUTE_READERS_H

#include <stddef.h>

#include "toolkit/records/font_strings.h"
#include "toolkit/session/session.h"
#include "zvp/cdrecords.h"
#include "zvp/types.h"

#define BORDER_STYLE_CHOICES 12
#define COORDS_MAX_POINTS 100
/* Most bytes ParseCoords writes: a point count and 100 points of two 32-bit numbers. */
#define COORDS_MAX_BYTES (2 + 8 * COORDS_MAX_POINTS)
/* Room a 0xD2 colour record needs for a gradient colour. */
#define COLOR_RECORD_GRADIENT_SIZE (sizeof(CDCOLOR) + sizeof(COLOR_VALUE))

struct border_style_choice {
    const char *name;
    WORD value;
};
/* NONE 0, SOLID 1, DOUBLE 2, INSET 3, OUTSET 4, RIDGE 5, GROOVE 6, DOTTED 7, DASHED 8,
 * PICTURE 9, IMAGE 10, GRAPHIC 10. */
extern const border_style_choice BorderStyleChoices[BORDER_STYLE_CHOICES];

/* Pixels of a size text: thin 2, medium 4, thick 6; a number with in, cm, mm, pt, px, em or
 * ex (96 pixels to the inch, an em 14.4 pixels); a bare number above 0; else the default. */
WORD CalculatedPXSize(const char *text, WORD defaultValue);
/* Updates a length from text: "auto" and "inherit" add their flags (and end the reading
 * when they are the whole text and keepUnit is 0); otherwise the number, in pixels unless
 * keepUnit, or in the unit the text names (px, %, in as twips, ch, em, ex). */
void ParseLengthValue(LENGTH_VALUE *length, const char *text, int keepUnit);
/* Area geometry of an image-map area into `geometry` (COORDS_MAX_BYTES of room): for a
 * polygon ("poly" in shape) a 16-bit count and the points as 32-bit x, y pairs, from the
 * comma-separated coordinates or from NumPoints=, x1=, y1=, ... in the shape text; for any
 * other shape left, top, right, bottom (32-bit) from the coordinates (a circle: x, y, r)
 * or from left=, top=, width= / right=, height= / bottom=. Returns the bytes written; 0
 * for a polygon without points or with more than 100. */
DWORD ParseCoords(ZADLsiSession *session, const char *shape, const char *coords, BYTE *geometry);

/* Fills an IDNAME record from prefix + HTMLID=, HTMLClass=, HTMLStyle=, HTMLTitle=,
 * HTMLOther=, HTMLName= (or prefix + Name=), a piece the text lacks coming from source
 * (may be NULL); extra (may be NULL) is appended to the other piece after a blank. The
 * texts are written behind the fixed part within recordSize bytes (cut when longer) and
 * the record length set. 1 when the text changed or added something, else 0. */
int ApplyPropertiesToIDNAMERecord(ZADLsiSession *session, CDIDNAME *record, size_t recordSize,
                                  const CDIDNAME *source, const char *prefix, const char *text, const char *extra);
/* A border record (0xFFFC; other signatures are left alone): BorderStyle=,
 * BorderThickness[Top|Left|Bottom|Right]=, Outer{Top,Left,Bottom,Right}=, BorderEffects=
 * (DROP_SHADOW with BorderShadow=, NONE), BorderColor=, Padding{Left,Right,Top,Bottom}=. 0. */
STATUS ApplyPropertiesToBorderRecord(ZADLsiSession *session, WORD signature, CDBORDERINFO *record, const char *text,
                                     int initialise);
/* A horizontal rule (0xFFC9: FitToWindow=, No3DShadow=, Color=, GradientColor=) or its
 * colour record (0xD2, with COLOR_RECORD_GRADIENT_SIZE bytes of room: Color=,
 * GradientColor=; "none" and "system" too). 0. */
STATUS ApplyPropertiesToHRuleRecord(ZADLsiSession *session, WORD signature, void *record, const char *text,
                                    int initialise);
/* The table records: table begin (0xA3, 0xCF), pre-table (0xFFFB; a TableName= is written
 * behind the fixed part within recordSize bytes), tab data extension (0xFF5C; TabFont=
 * needs the tab-label part, recordSize 62 or more) and border (0xFFFC). A TabFont= is read
 * with item's font table into fonts and masks (the chunk operation's font pair: two each;
 * NULL for a pair of the call's own). 0, or the status of ParseFontString. */
STATUS ApplyPropertiesToTableRecord(ZADLsiSession *session, TavixRTItem *item, font_spec *fonts,
                                    font_spec_mask *masks, WORD signature, void *record, size_t recordSize,
                                    const char *text, int initialise);
/* Accept anything and change nothing; 0. */
STATUS ApplyPropertiesToGraphicRecord(void *record, const char *text);
STATUS ValidateProperties(const char *text);

#endif
