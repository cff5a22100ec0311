/* Text tests on the records of a paragraph, used where a paragraph that holds nothing but
 * blanks and tabs renders differently (opening whitespace, list items). */
#ifndef ZV_RENDER_HTML_PARAGRAPH_TEXT_H
#define ZV_RENDER_HTML_PARAGRAPH_TEXT_H

#include "toolkit/records/record_storage.h"
#include "zvp/types.h"

ZVP_BEGIN_DECLS

/* 1 when the length bytes of text are all blanks and tabs (an empty text counts). */
int OnlySpacesAndTabs(const char *text, DWORD length);

/* 1 when the text from the record to the end of its paragraph is only blanks and tabs: the
 * walk (from the record after a paragraph reference) passes text effects, colour records
 * and the BEGIN and END around text, and stops with 1 at the list's end or a paragraph
 * record, reference, definition or hide-when record; any other record gives 0. NULL: 1. */
int OnlySpacesAndTabsToEndOfParagraph(const record_storage *record);

ZVP_END_DECLS

#endif
