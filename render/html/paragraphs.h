/* Paragraphs: the paragraph step that the stream driver runs at a paragraph reference
 * (closes the element of the paragraph before, skips hidden paragraphs, opens the new
 * paragraph's "div", "p" or list item), and the text tests it and the list and table
 * renderers share. Internal to render/html. */
#ifndef ZV_RENDER_HTML_PARAGRAPHS_H
#define ZV_RENDER_HTML_PARAGRAPHS_H

#include "render/html/stream_dispatch.h"
#include "toolkit/records/record_storage.h"
#include "toolkit/session/render_options.h"

class CssText;

ZVP_BEGIN_DECLS

/* The paragraph step for the current record (a CDPABREFERENCE the driver admitted). */
WORD ProcessXMLParagraph(xml_properties *ctx, stream::StreamCall &call);
/* 1 when the first paragraph after a cell record carries nothing worth an element (a
 * left-aligned definition whose left margin is an offset of at most 20 twips or the
 * default), else 0; 0 for a record that is no cell. */
int FirstTablecellParagraphUseless(xml_properties *ctx, const record_storage *cell);
/* 1 when each of the first length characters is a blank or a tab (1 for length 0). */
int OnlySpacesAndTabs(const char *text, DWORD length);
/* 1 when the text from a record to the end of its paragraph is only blanks and tabs (a
 * NULL record too), 0 as soon as anything else follows. */
int OnlySpacesAndTabsToEndOfParagraph(const record_storage *record);
/* The entry of the render's paragraph definition table (from its last entry back to 1)
 * holding the (mapped) id at or before the reference; 0 when none. */
WORD DefinitionIndexAt(const xml_properties *ctx, const record_storage *reference, WORD id);

ZVP_END_DECLS

/* The line height of a paragraph whose first run has a tiny font (3 points or less):
 * "line-height:%upx;", and "line-height:normal;" for the next paragraph after one;
 * appended to out, nothing otherwise. */
void TinyFontLineHeight(xml_properties *ctx, const record_storage *reference, CssText &out);
/* The first record after `from` (exclusive), NULL when none: the definition of a
 * paragraph id searched backwards. */
const record_storage *DefinitionBefore(const record_storage *from, WORD id);

#endif
