/* Target types of chunk definitions: their printed names, the record signatures that begin,
 * end and belong to an occurrence of each, and the property names each type reports. */
#ifndef ZV_TOOLKIT_CHUNK_TARGET_TYPES_H
#define ZV_TOOLKIT_CHUNK_TARGET_TYPES_H

#include "zvp/types.h"

/* Target type ids. */
#define TARGET_EVERYTHING 0
#define TARGET_TABLE 1
#define TARGET_HOTSPOT 2
#define TARGET_BUTTON 3
#define TARGET_SECTION 4
#define TARGET_ROW 5
#define TARGET_COLUMN 6
#define TARGET_FILE 7
#define TARGET_DOCLINK 8
#define TARGET_TEXT 9
#define TARGET_STYLIZEDTEXT 10
#define TARGET_RAWTEXT 11
#define TARGET_RECORD 12
#define TARGET_OLEOBJECT 13
#define TARGET_ANCHOR 14
#define TARGET_GRAPHIC 15
#define TARGET_HYPERLINK 16
#define TARGET_ACTIONHOTSPOT 17
#define TARGET_POPUP 18
#define TARGET_FIELD 19
#define TARGET_EVENT 20
#define TARGET_PARAGRAPH 21
#define TARGET_XML 22
#define TARGET_SUBFORM 23
#define TARGET_COMPUTEDTEXT 24
#define TARGET_HTML 25
#define TARGET_XHTML 26
#define TARGET_HR 27
#define TARGET_PASSTHRUHTML 28
#define TARGET_LAYER 29
#define TARGET_LAYOUTREGION 30
#define TARGET_URLLINK 31
#define TARGET_IMAGEMAP 32
#define TARGET_GRAPHICHOTSPOT 33
#define TARGET_IGNORED 34
#define TARGET_NONBLANKTEXT 35
#define TARGET_PARAGRAPHLIST 36
#define TARGET_DELIMITEDHTML 37
#define TARGET_PAGEBREAK 38
#define TARGET_TAGGEDTEXT 39
#define TARGET_TEXTPARAGRAPH 40
#define TARGET_BULLETLIST 41
#define TARGET_NUMBERLIST 42
#define TARGET_PRESECTIONPARAGRAPH 43
#define TARGET_PRETABLEPARAGRAPH 44
#define TARGET_PRERTFIELDPARAGRAPH 45
#define TARGET_RTFIELD 46
#define TARGET_TYPE_COUNT 47

/* How occurrences of one target type are recognised in a record list. Unused slots are 0. */
typedef struct {
    WORD type;
    WORD initiators[4];            /* record signatures that begin an occurrence */
    WORD begin_constructs[4];      /* constructs accepted in a BEGIN that wraps an occurrence */
    WORD index_offset;             /* byte of the initiator holding the occurrence's number; 0: counted */
    WORD discriminator_offset;     /* the initiator's WORD there must equal one of the values */
    WORD discriminator_count;
    WORD discriminator_values[4];
    DWORD exclusion_offset;        /* every mask must miss the initiator's DWORD there */
    WORD exclusion_count;
    DWORD exclusion_masks[3];
    DWORD requirement_offset;      /* one mask must hit the initiator's DWORD there */
    WORD requirement_count;
    DWORD requirement_masks[4];
    const char *start_text;        /* the occurrence's text begins with it (case ignored) */
    const char *end_text;
    const char *end_text2;
    WORD terminators[7];           /* signatures (for an END: its construct) that end it */
    WORD inside[8];                /* signatures of the occurrence's own structure */
    DWORD single_record;           /* the initiator is the whole occurrence */
    DWORD terminator_outside;      /* the terminating record begins what follows */
} target_parameter;

/* Property names a target type reports and accepts; an entry may be NULL. */
typedef struct {
    WORD type;
    WORD count;
    const char *const *names;
} property_parameter;

#define PROPERTY_PARAMETER_COUNT 45

ZVP_BEGIN_DECLS

/* Printed names by type id. */
extern const char *const targettype_name_table[TARGET_TYPE_COUNT];
/* Rows of types 1 to 46: the row of type t is row t - 1. */
extern const target_parameter target_parameter_table[TARGET_TYPE_COUNT - 1];
/* Rows found by type id. */
extern const property_parameter property_parameter_table[PROPERTY_PARAMETER_COUNT];

/* The type's name for ids 0 to 46, else fallback. */
const char *LookupTargetTypeName(WORD type, const char *fallback);
/* The id whose name equals text (case ignored); 0 when none. */
WORD LookupTargetTypeExact(const char *text);
/* The first id, in id order, whose name begins text (case ignored); 0 when none. */
WORD LookupTargetType(const char *text);
/* Position of name in the type's property list (case ignored); the list's count when the
 * name is missing, empty or not listed, or the type has no list (0 without a row). */
WORD LookupPropertyID(WORD type, const char *name);
/* The name at position in the type's list; NULL past its count or without a list. */
const char *LookupPropertyString(WORD type, WORD position);

ZVP_END_DECLS

#endif
