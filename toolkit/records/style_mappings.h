/* Style mappings: per FONTID, the texts the HTML renderer produced for it, kept on the
 * rich-text item in two lists (the first list, read by the renderer but never filled, and
 * the internal list, the renderer's cache). The item methods that keep them are declared
 * with TavixRTItem (toolkit/api/rtitem.h). */
#ifndef ZV_TOOLKIT_RECORDS_STYLE_MAPPINGS_H
#define ZV_TOOLKIT_RECORDS_STYLE_MAPPINGS_H

#include "zvp/types.h"

/* List selectors. */
#define STYLE_LIST_FIRST 0
#define STYLE_LIST_INTERNAL 1

/* style_mapping::flags. */
#define STYLE_MAPPING_FIRST_A 0x0002  /* entries of the first list */
#define STYLE_MAPPING_FIRST_B 0x0004
#define STYLE_MAPPING_INTERNAL 0x0010

#define STYLE_MAPPING_TEXT1_SIZE 128
#define STYLE_MAPPING_TEXT2_SIZE 32

/* One node; allocated zero-filled, one by one, owned by the item. */
struct style_mapping {
    FONTID font;
    char text1[STYLE_MAPPING_TEXT1_SIZE];  /* the styling text */
    char text2[STYLE_MAPPING_TEXT2_SIZE];  /* the matching closing text */
    WORD flags;                            /* STYLE_MAPPING_* */
    style_mapping *next;
};

#endif
