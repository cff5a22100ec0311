/* Iteration definitions: what an iteration export writes for each document of a collection.
 * A definition (_ITER_ITEM) names a note item, a formula, a special value ('#' or '!') or a
 * part of a rich-text item, with its output name, type and limits. _ConvertContext13 holds
 * the definitions of one export in four level tables (the document itself, its parent, its
 * responses, its linked documents) and the switch that lets '$' items into a name list.
 *
 * The export allocates the context zero-filled, fills it before the first document (field
 * definitions of a definition note, item definitions of a text, or, with neither, the
 * names of the items met through ListOfFieldsRoutine), completes the item types with
 * CheckItemsForTypes as documents are examined, and releases it with
 * ReleaseConvertContext13. Every text of an entry is a heap allocation of its own (new[]),
 * owned by the entry; every compute is stopped on release. Entries are written from index 0
 * and count is set last; an entry at or beyond count is never read. */
#ifndef ZV_COLLECTIONS_ITERATION_DEFINITIONS_H
#define ZV_COLLECTIONS_ITERATION_DEFINITIONS_H

#include <stddef.h>

#include "toolkit/session/session.h"
#include "zvp/types.h"

class TavixCollection;

/* Bits of _ITER_ITEM::flags. */
#define ITER_TYPE_KNOWN 0x1         /* the item's data type has been determined */
#define ITER_RICH_TEXT 0x2          /* rich text (type 1) or a MIME part (type 25) */
#define ITER_FILE_WRITTEN 0x4       /* working bit of the export, per document */
#define ITER_CHUNK 0x8              /* chunk_definition is present */
#define ITER_COUNT 0x10             /* the value counts the elements named by property_name */
#define ITER_PROPERTY 0x20          /* the value is the chunk property property_name */
#define ITER_NUMBER 0x40            /* that property is read as a number */
#define ITER_SPECIAL 0x80           /* a special value of the export ('#' or '!' name) */
#define ITER_NUMERIC 0x100          /* numeric, bounded by minimum and maximum */
#define ITER_TRIMMED 0x200          /* trimmed, cut at max_length */
#define ITER_BOOLEAN 0x400          /* written as a truth value */
#define ITER_DATE 0x800
#define ITER_AS_MIME 0x1000         /* rich text exported as MIME */
#define ITER_AS_HTML 0x2000         /* rich text exported as HTML */
#define ITER_INLINE_RENDER 0x10000  /* rich text rendered into the value itself */
#define ITER_LITERAL 0x20000        /* the value is literal_text */
#define ITER_TIME 0x40000

/* Format bits of an export. */
#define ITER_FORMAT_CSV 0x1
#define ITER_FORMAT_JSON 0x2
#define ITER_FORMAT_PLAIN 0x4
#define ITER_FORMAT_HTML 0x8

#define ITER_MAX_DEFINITIONS 500    /* entries of a level table */
#define ITER_LAST_FIELD_NUMBER 499  /* highest number of a field definition */
#define ITER_MAX_LENGTH 65341       /* largest max_length */
#define ITER_DEFAULT_MINIMUM (-9999999.1)
#define ITER_DEFAULT_MAXIMUM 9999999.1
#define ITER_VARIABLE_MAX 63        /* characters of a "$$" variable, the "$$" included */

/* Statuses of the operations below. */
#define ITER_ERR_BAD_ARGUMENT 1028
#define ITER_ERR_NO_MEMORY 263

/* One definition. */
struct _ITER_ITEM {
    char *item_name;        /* the note item; "Formula%d" for a compiled item-definition formula;
                             * a special's whole name with its '#' or '!'; NULL when none */
    HCOMPUTE compute;       /* the formula, compiled and started; NULL when none */
    char *label;            /* output name, only when it differs from item_name */
    char *chunk_definition; /* chunk definition of a rich-text selector */
    char *property_name;    /* element type to count, or chunk property to read */
    char *literal_text;     /* a Literal field's value; a selector's text after ':' */
    char *end_text;         /* a selected value ends before this text */
    char *start_text;       /* a selected value begins after this text */
    DWORD max_length;       /* at most 65,341; 0: none given */
    double minimum;         /* of a numeric value; -9999999.1 unless set */
    double maximum;         /* 9999999.1 unless set */
    DWORD flags;            /* ITER_* */
};

/* One level's definitions. */
struct iter_level_table {
    WORD count;
    _ITER_ITEM items[ITER_MAX_DEFINITIONS];
};

/* The definitions of one export. */
struct _ConvertContext13 {
    iter_level_table Main;  /* the document's own items */
    iter_level_table Prnt;  /* its parent's */
    iter_level_table Resp;  /* its responses' */
    iter_level_table Link;  /* its linked documents' */
    LONG include_system_items; /* non-zero: ListOfFieldsRoutine lists '$' items too */
};

/* Field definitions of a definition note: for n from first while n < end and n <= 499, the
 * items <level>nName (63 characters), <level>nType (255), <level>nLen (10) and
 * <level>nFormula (2,047), such as Main1Name. A missing or blank Name ends the level. The
 * kind: Type "Literal"; a Formula beginning '#' or '!' (special); a Formula holding a
 * formula character (compiled; one that does not compile is dropped); else an item with an
 * optional rich-text selector. format: the export's format bits (ITER_FORMAT_JSON chooses
 * the output-name rule). Writes the entries from table[0] and their number into *count.
 * Returns 0; 1028 for a level name missing, empty or longer than 8 characters, or a missing
 * count or table; 263 when out of memory (*count then unchanged). */
WORD ParseIterFieldDefinitions(ZADLsiSession *session, NOTEHANDLE note, const char *level, WORD first, WORD end,
                               WORD format, WORD *count, _ITER_ITEM *table);

/* Item definitions of comma-separated text, such as
 * "Subject, @Created=Created, #DBName=Database, Body[Everything]{H}": a name (with an
 * optional rich-text selector in square brackets), a formula, or a special name, each with an
 * optional "=output name" and optional type letters in braces. At most 500 entries; the
 * rest of the text is ignored. The text is left as it was. includeSystemItems (may be NULL)
 * is set to 1 when a name begins with '$'. Returns 0 with *count set; 1028 for a missing or
 * empty text or a missing count or table; 263 when out of memory (*count then unchanged). */
WORD ParseIterItemDefinitions(ZADLsiSession *session, WORD format, char *text, WORD *count, _ITER_ITEM *table,
                              LONG *includeSystemItems);

/* The item scan's callback (NSFITEMSCANPROC) with the export's _ConvertContext13 as its
 * parameter: adds the item's name to the Main table, which stays ordered without regard to
 * case and holds each name once, spelled as first met (a name that begins another goes
 * after it when met later). Names beginning '$' only with include_system_items; at most 500.
 * A value of rich text or a MIME part sets ITER_RICH_TEXT; a value with a type sets
 * ITER_TYPE_KNOWN. Returns 0, or 263 when out of memory. */
STATUS ListOfFieldsRoutine(WORD spare, WORD itemFlags, char *name, WORD nameLength, void *value, DWORD valueLength,
                           void *context);

/* Asks the note for the data type of every Main item whose type is still unknown: an item
 * present with a type sets ITER_TYPE_KNOWN, and ITER_RICH_TEXT for rich text or a MIME part;
 * a missing item leaves its entry for a later document. Returns 0. */
WORD CheckItemsForTypes(NOTEHANDLE note, _ConvertContext13 *context);

/* Replaces each "$$Name" variable of text (letters and digits, at most 63 characters with
 * the "$$") by the note's item "$$Name", else by the item "Name" as text (values joined by
 * ';'), escaped for a JSON string unless format has ITER_FORMAT_PLAIN or ITER_FORMAT_HTML
 * (plain: line ends as "\\n", else "<br>"; the controls a JSON string may not hold as
 * "\u00XX"). A variable without a value goes. text holds limit bytes; its length never
 * reaches limit (a value that does not fit is cut and ends the replacing). Returns the new
 * length; 0 without text; the length unchanged without a note or session, or when it is
 * limit or more. */
WORD ReplaceIterVars(ZADLsiSession *session, NOTEHANDLE note, char *text, WORD limit, WORD format, int plain);

/* A Watson template (FormatBody, FormatIteration) of length bytes made ready for the
 * export's format into target (size bytes, NUL-terminated): for plain-text or HTML units its
 * NULs (list separators) become line ends; for pure JSON it is escaped as ReplaceIterVars
 * escapes values, and escaping stops (the rest is dropped) once the text's length and its
 * growth reach 65,341. Returns the length. */
size_t PrepareIterTemplate(const char *text, size_t length, char *target, size_t size, WORD format, int plain);

/* An ActOnText hook: appends the block to the session cache "ActOnText", from which the
 * export takes an inline-rendered value. Nothing without a collection or session. 0. */
WORD ActOnTextGenerateMIME(TavixCollection *collection, const char *text, WORD length);

/* Frees the texts of the first count entries, stops their computes and clears them. */
void ReleaseIterItems(_ITER_ITEM *table, WORD count);
/* ReleaseIterItems for the four levels; the counts become 0. */
void ReleaseConvertContext13(_ConvertContext13 *context);

#endif
