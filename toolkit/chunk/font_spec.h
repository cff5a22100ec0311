/* A parsed font text such as "BLUE +BOLD": the values it names in a font_spec and, in a
 * font_spec_mask, which of them it named. The font-text parser fills the pair; the chunk
 * engine uses it as a filter or as an override on a text run's FONTID (font_filter.h). */
#ifndef ZV_TOOLKIT_CHUNK_FONT_SPEC_H
#define ZV_TOOLKIT_CHUNK_FONT_SPEC_H

#include "zvp/types.h"

/* The parsed values. The record store's font-text parser and the chunk engine's font
 * filters share this one type; the members that they name differently are the same storage
 * under both names (exact attribute byte attrib / attributes, the bits to set and clear, and
 * the exact effect bits, which are color_value.Flags). */
typedef struct font_spec {
    BYTE face;                /* face id of the item's font table */
    union {
        BYTE attrib;          /* exact attribute byte (FONT_ATTRIB_*) */
        BYTE attributes;
    };
    BYTE color;               /* palette index */
    BYTE size;                /* points */
    union {
        BYTE attrib_set;      /* attribute bits to set ("+" words) */
        BYTE attributes_set;
    };
    union {
        BYTE attrib_clear;    /* attribute bits to clear ("-" words) */
        BYTE attributes_clear;
    };
    WORD effects_set;         /* colour-value bits to set: highlights (0xF000), system colour */
    WORD effects_clear;
    DWORD rgb;                /* 0x00BBGGRR; 0 = none */
    union {
        COLOR_VALUE color_value;  /* Flags: the effect bits named without a sign */
        WORD effects;             /* the same exact effect bits */
    };
    COLOR_VALUE color_value2;
} font_spec;

/* Which parts of a font_spec were named (non-zero). */
typedef struct font_spec_mask {
    DWORD face;
    DWORD size;
    DWORD color;
    union {
        DWORD attrib;         /* exact attribute byte */
        DWORD attributes;
    };
    union {
        DWORD attrib_set;
        DWORD attributes_set;
    };
    union {
        DWORD attrib_clear;
        DWORD attributes_clear;
    };
    DWORD effects;            /* exact effect bits (color_value.Flags) */
    DWORD effects_set;
    DWORD effects_clear;
} font_spec_mask;

#endif
