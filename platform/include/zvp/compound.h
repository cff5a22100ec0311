/* Compound text: building a rich-text item from text and from documents rendered through
 * their forms. A context collects canonical CD records and writes them into an item of its
 * note when closed; until then the note is unchanged. */
#ifndef ZVP_COMPOUND_H
#define ZVP_COMPOUND_H

#include "zvp/types.h"

/* Style id: keep the current paragraph style (the layer defines no other styles; any
 * style id is taken as this one). */
#define STYLE_ID_SAMEASPREV 0xFFFFFFFFu
/* Most bytes of one written item value, type word included; items split between records. */
#define COMPOUND_TEXT_ITEM_MAX 65406u

ZVP_BEGIN_DECLS

/* A new context that will write item `itemName` of the note. */
ZVP_API STATUS CompoundTextCreate(NOTEHANDLE hNote, const char *itemName, HANDLE *retHandle);

/* Appends the document rendered through its form: the form note given (hForm), else the
 * document's stored form ("$Body" with "$Body_StoredForm" or "$TITLE"), else the form its
 * "Form" item names (forms only), else the database's default form; no form at all:
 * ERR_COMPOUND_TEXT. The form body's records are copied in order, except that each field
 * (0xFF8A with its 0xFFB0 / 0xFFFE / 0xFFF7 / 0xFFE9 companions, or its whole BEGIN/END
 * bracket) is replaced by the document's value: a rich-text field by the records of the
 * document's items of that name, any other by one text run in the field's font holding
 * the value as text (list entries joined by ", "). Paragraph definitions are renumbered
 * so that form and values keep their own, and font faces are taken into the note's font
 * table (written at close). `flags` is accepted and ignored. */
ZVP_API STATUS CompoundTextAddRenderedNote(HANDLE hCompound, NOTEHANDLE hDoc, NOTEHANDLE hForm, DWORD flags);

/* Appends text runs in the font `fontId`, a paragraph break at each `lineDelim` (NULL or
 * "": none). The text is LMBCS when `info` is NULL or the LMBCS information, else it is
 * translated from that character set. The first text of a context that holds no
 * paragraph definition yet gets a default definition (id 1) and a reference to it.
 * `flags` is accepted and ignored. */
ZVP_API STATUS CompoundTextAddTextExt(HANDLE hCompound, DWORD style, DWORD fontId, const char *text, DWORD len,
                                      const char *lineDelim, DWORD flags, NLS_PINFO info);

/* A paragraph break, then the text as CompoundTextAddTextExt adds it (no line splitting). */
ZVP_API STATUS CompoundTextAddParagraphExt(HANDLE hCompound, DWORD style, DWORD fontId, const char *text,
                                           DWORD len, NLS_PINFO info);

/* Writes the records into the note and ends the context: every item of the name is
 * deleted, then the records are appended as TYPE_COMPOSITE items of at most
 * COMPOUND_TEXT_ITEM_MAX bytes each, split only between records (a record too long for
 * that gets an item of its own); font faces taken from other notes are added to the note's
 * "$Fonts". Nothing added: the old items are deleted and none is written. The other
 * outputs are not provided: retBuffer, retSize and file must be NULL (ERR_BAD_ARGUMENT).
 * On failure the note and the context are unchanged and the caller discards. */
ZVP_API STATUS CompoundTextClose(HANDLE hCompound, DHANDLE *retBuffer, DWORD *retSize, char *file, WORD fileLen);

/* Drops the context; the note is unchanged. */
ZVP_API STATUS CompoundTextDiscard(HANDLE hCompound);

ZVP_END_DECLS

#endif
