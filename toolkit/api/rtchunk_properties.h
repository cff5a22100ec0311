/* The chunk property table: every property a chunk answers or takes by name ("Text",
 * "GraphicWidth", "Exists", ...), the engine actions behind it and the session area its
 * answer is read from. TavixRTChunk::GetPropertyText and its siblings (rtchunk.h) use it. */
#ifndef ZV_TOOLKIT_API_RTCHUNK_PROPERTIES_H
#define ZV_TOOLKIT_API_RTCHUNK_PROPERTIES_H

#include "zvp/types.h"

/* Kind of value a property stands for. */
#define RTCHUNK_PROP_NUMBER 0x300
#define RTCHUNK_PROP_TEXT 0x500

/* Rows of the table, the end row (no name) not counted. */
#define RTCHUNK_PROP_ROWS 81

struct rtchunk_property {
    const char *name;   /* matched without regard to case; NULL ends the table */
    WORD type;          /* RTCHUNK_PROP_NUMBER or RTCHUNK_PROP_TEXT */
    WORD result_type;   /* where the answer is read (0 to 20) and how it reads */
    WORD code;          /* passed to the engine as the operation's code */
    WORD get_action;    /* 0: none */
    WORD set_action;    /* 0: none */
    DWORD read_only;    /* 1 refuses every set by name */
    DWORD by_chunk;     /* 1: the chunk answers or sets the property itself */
};

/* In ascending order of the names compared without regard to case: a reader's scan stops
 * at the first name that sorts after the one it looks for. */
extern const rtchunk_property rtchunk_prop_table[RTCHUNK_PROP_ROWS + 1];

#endif
