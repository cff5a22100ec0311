/* Target property strings, written: the attributes of a table, section, graphic, layer,
 * horizontal rule, image map or image-map area, read from their records and appended to a
 * property string as "Name=value " pairs (each followed by exactly one blank), for the
 * appliers of attribute_readers.h to read back.
 *
 * Every writer appends at the end of the caller's NUL-terminated text inside a buffer of
 * `size` bytes and never writes past it: a pair that does not fit is left out whole and the
 * writer returns 257 (otherwise 0). Records are in native form; texts inside them are
 * bounded by the record's own length.
 *
 * A writer is called with one property index of its target type (below), or with the
 * type's all index for every pair it knows. `written` holds one flag per property index of
 * the target (NULL for none): a writer skips a property whose flag is set and sets it once
 * the pair is written, so that a property carried by two records is reported once.
 * Texts of the document (HTML attributes, captions, alternate texts, map names, font
 * texts) are written between the quote character ChooseDelimiter picks for them. */
#ifndef ZV_TOOLKIT_RECORDS_ATTRIBUTE_WRITERS_H
#define ZV_TOOLKIT_RECORDS_ATTRIBUTE_WRITERS_H

#include <stddef.h>

#include "toolkit/records/record_storage.h"
#include "zvp/cdrecords.h"
#include "zvp/types.h"

class TavixRTItem;

/* Property indexes of tables. */
enum table_property {
    TABLE_PROP_WIDTH = 0, TABLE_PROP_ROW_DISPLAY, TABLE_PROP_ROW_CYCLE, TABLE_PROP_TRANSITION,
    TABLE_PROP_CELL_BORDER_STYLE, TABLE_PROP_CELL_BORDER_COLOR, TABLE_PROP_COLOR_STYLE, TABLE_PROP_COLOR,
    TABLE_PROP_BODY_COLOR, TABLE_PROP_BORDER_STYLE, TABLE_PROP_BORDER_COLOR, TABLE_PROP_BORDER_EFFECTS,
    TABLE_PROP_BORDER_SHADOW, TABLE_PROP_THICKNESS_LEFT, TABLE_PROP_THICKNESS_TOP, TABLE_PROP_THICKNESS_RIGHT,
    TABLE_PROP_THICKNESS_BOTTOM, TABLE_PROP_R4_SPACING, TABLE_PROP_NAME, TABLE_PROP_HTML_ID, /* 19: HTML base */
    TABLE_PROP_TAB_SIDE = 25, TABLE_PROP_TABS_EQUAL, TABLE_PROP_TABS_INDENT, TABLE_PROP_TAB_FONT,
    TABLE_PROP_ALL = 29
};
#define SECTION_PROP_HTML_ID 11
#define SECTION_PROP_ALL 17
/* Graphics. */
#define GRAPHIC_PROP_ALT_TEXT 0
#define GRAPHIC_PROP_CAPTION 1
#define GRAPHIC_PROP_HTML_ID 2
#define GRAPHIC_PROP_BORDER 8
#define GRAPHIC_PROP_ALL 17
/* Horizontal rules. */
#define HRULE_PROP_FIT_TO_WINDOW 0
#define HRULE_PROP_NO_3D_SHADOW 7
#define HRULE_PROP_USE_COLOR 8
#define HRULE_PROP_USE_GRADIENT 9
#define HRULE_PROP_WIDTH 10
#define HRULE_PROP_HEIGHT 11
#define HRULE_PROP_ALL 12
/* Layers. */
#define LAYER_PROP_TOP 0
#define LAYER_PROP_LEFT 1
#define LAYER_PROP_HTML_ID 2
#define LAYER_PROP_SCHEME 8
#define LAYER_PROP_ZINDEX 9
#define LAYER_PROP_BROWSER_LEFT 10
#define LAYER_PROP_BROWSER_RIGHT 11
#define LAYER_PROP_WIDTH 15
#define LAYER_PROP_HEIGHT 16
#define LAYER_PROP_ALL 17
/* Image maps and their areas. */
#define IMAGEMAP_PROP_NAME 0
#define IMAGEMAP_PROP_ALL 1
#define AREA_PROP_SHAPE 6
#define AREA_PROP_TAB_INDEX 7
#define AREA_PROP_ALL 8

/* The six HTML attribute pairs of an IDNAME record (0xFF7A, 0xFF7B): prefix + HTMLId,
 * HTMLClass, HTMLStyle, HTMLTitle, HTMLOther, HTMLName, at indexes base to base + 5.
 * Nothing when any of those six flags is set; with the all index only non-empty texts. */
STATUS CalculateAttributesIDNAMEString(const CDIDNAME *record, char *text, size_t size, const char *prefix,
                                       WORD property, WORD base, WORD all, DWORD *written);
/* RowCycleMilliseconds of a table timer (0xE1); sets flag 2 without testing it. */
STATUS CalculateTableAttributesTIMERINFOString(const CDTIMER *record, char *text, size_t size, WORD property,
                                               DWORD *written);
/* MapName of an image map node (0xFFF4; other nodes write nothing). */
STATUS CalculateMapElementAttributesString(const record_storage *node, char *text, size_t size, WORD property);
/* Shape and TabIndex of an image-map area node (0xFFF5; other nodes write nothing). */
STATUS CalculateAreaElementAttributesString(const record_storage *node, char *text, size_t size, WORD property);
/* TableWidth, RowDisplay=BASIC, TableColorStyle, CellBorderStyle and CellBorderColor of a
 * table-begin record (0xA3, 0xCF). */
STATUS CalculateTableAttributesTABLEBEGINString(const CDTABLEBEGIN *record, char *text, size_t size,
                                                WORD property, DWORD *written);
/* TableWidth, RowDisplay (with Transition or TabSide), TableBodyColor, TableColor,
 * CellBorderColor and BorderEffects of a pre-table record (0xFFFB). */
STATUS CalculateTableAttributesPRETABLEString(const CDPRETABLEBEGIN *record, char *text, size_t size,
                                              WORD property, DWORD *written);
/* TabIndent, TabsEqual and TabFont of a table data extension (0xFF5C); the font names its
 * face from item's font table. */
STATUS CalculateTableAttributesTABLEDATAEXTENSIONString(const CDTABLEDATAEXTENSION *record, TavixRTItem *item,
                                                        char *text, size_t size, WORD property, DWORD *written);
/* ZIndex, Scheme, BrowserLeftOffset, BrowserRightOffset, Top and Left of a layer (0x6B). */
STATUS CalculateLayerAttributesPOSITIONINGString(const CDPOSITIONING *record, char *text, size_t size,
                                                 WORD property, DWORD *written);
/* Width and Height of a layer box (0x6A). */
STATUS CalculateLayerAttributesBOXSIZEString(const CDBOXSIZE *record, char *text, size_t size, WORD property,
                                             DWORD *written);
/* A layer's background properties produce no text; 0. */
STATUS CalculateLayerAttributesBACKGROUNDPROPERTIESString(const void *record, char *text, size_t size,
                                                          WORD property, DWORD *written);
/* Caption of a graphic (0xFF76). */
STATUS CalculateGraphicAttributesCAPTIONString(const CDCAPTION *record, char *text, size_t size, WORD property,
                                               DWORD *written);
/* AltText of a graphic (0xFFCA). */
STATUS CalculateGraphicAttributesALTTEXTString(const CDALTTEXT *record, char *text, size_t size, WORD property,
                                               DWORD *written);
/* A graphic's border has no text form yet: writes nothing; 0. */
STATUS CalculateGraphicAttributesBORDERString(const void *record, char *text, size_t size, WORD property,
                                              DWORD *written);
/* FitToWindow, No3DShadow, Color, GradientColor, Width and Height of a horizontal-rule node
 * (0xFFC9), its colour from the colour record node that may follow it. */
STATUS CalculateHRuleAttributesString(const record_storage *node, char *text, size_t size, WORD property,
                                      DWORD *written);
/* One length: "auto" / "inherit" and the value in its unit ("1.000000in", "10px", "50%",
 * "2em", "3ex", "4ch"). */
STATUS FormatLengthValue(const LENGTH_VALUE *length, char *text, size_t size);

#endif
