/* The item property table: the item's settings by name (fonts, switches, the default table
 * width, form formulas) and its read-only facts. TavixRTItem::GetPropertyNumber and its
 * siblings (rtitem.h) use it. */
#ifndef ZV_TOOLKIT_API_RTITEM_PROPERTIES_H
#define ZV_TOOLKIT_API_RTITEM_PROPERTIES_H

#include "zvp/types.h"

/* Kind of value a property stands for, and its value type. */
#define RTITEM_PROP_NUMBER 0x300
#define RTITEM_PROP_TEXT 0x500
#define RTITEM_VALUE_NUMBER 7
#define RTITEM_VALUE_TEXT 0

/* Rows of the table, the end row (no name) not counted. */
#define RTITEM_PROP_ROWS 29

struct rtitem_property {
    const char *name;  /* matched without regard to case; NULL ends the table */
    WORD type;         /* RTITEM_PROP_NUMBER or RTITEM_PROP_TEXT */
    WORD value_type;   /* RTITEM_VALUE_* */
    WORD id;           /* 1801 to 1834 */
    DWORD read_only;
    DWORD handled;     /* 1 on every row */
};

/* In name order; the look-ups walk every row. */
extern const rtitem_property rtitem_prop_table[RTITEM_PROP_ROWS + 1];

#endif
