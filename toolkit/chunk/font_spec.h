/* A parsed font text such as "BLUE +BOLD": the values it names in a font_spec and, in a
 * font_spec_mask, which of them it named. The font-text parser fills the pair; the chunk
 * engine uses it as a filter or as an override on a text run's FONTID (font_filter.h). */
#ifndef ZV_TOOLKIT_CHUNK_FONT_SPEC_H
#define ZV_TOOLKIT_CHUNK_FONT_SPEC_H

#include "zvp/types.h"

typedef struct {
    BYTE face;                /* face id of the item's font table */
    BYTE attrib;              /* exact attribute byte (FONT_ATTRIB_*) */
    BYTE color;               /* palette index */
    BYTE size;                /* points */
    BYTE attrib_set;          /* attribute bits to set ("+" words) */
    BYTE attrib_clear;        /* attribute bits to clear ("-" words) */
    WORD effects_set;         /* colour-value bits to set: highlights (0xF000), system colour */
    WORD effects_clear;
    DWORD rgb;                /* 0x00BBGGRR; 0 = none */
    COLOR_VALUE color_value;  /* Flags: the effect bits named without a sign */
    COLOR_VALUE color_value2;
} font_spec;

/* Which parts of a font_spec were named. */
typedef struct {
    DWORD face;
    DWORD size;
    DWORD color;
    DWORD attrib;             /* exact attribute byte */
    DWORD attrib_set;
    DWORD attrib_clear;
    DWORD effects;            /* exact effect bits (color_value.Flags) */
    DWORD effects_set;
    DWORD effects_clear;
} font_spec_mask;

#endif
