/* Lists: runs of bulleted or numbered paragraphs as "ul" and "ol" elements with one "li"
 * per paragraph, nested as the indentation grows. Part of the paragraph step (closing
 * before a new paragraph, opening for a list paragraph). Internal to render/html. */
#ifndef ZV_RENDER_HTML_LISTS_H
#define ZV_RENDER_HTML_LISTS_H

#include "toolkit/records/record_storage.h"
#include "toolkit/session/render_options.h"

ZVP_BEGIN_DECLS

/* Closes list items and lists before the paragraph at `reference` (mapped id, list
 * definition or NULL). Returns 1 when the paragraph is an empty list paragraph that is
 * dropped: the current record then stands on its empty text record. */
int CloseListsForParagraph(xml_properties *ctx, record_storage *reference, WORD id, record_storage *definition);
/* A paragraph with that definition ends the numbering of the lists remembered at its table
 * level whose items stand further in than it does; the others may go on counting after it. */
void ForgetNumberingBefore(xml_properties *ctx, const record_storage *definition);
/* 1 when the paragraph (mapped id) stands in a table cell, no list is open in the cell and
 * a list open around the table has that id: the paragraph continues that list's item, whose
 * text the cell holds; it stands in the cell as a paragraph of its own, no item of a list. */
int ContinuesListAroundCell(xml_properties *ctx, WORD id);
/* Opens or continues the list of a list paragraph (kind 1 numbered, 2 bulleted) and
 * writes its item. */
WORD OpenListParagraph(xml_properties *ctx, record_storage *reference, WORD id, record_storage *definition,
                       int kind);
/* Writes the nesting margins of a list element at the write cursor (classText: the
 * paragraph's declarations). 0, or 1028 when the paragraph has no list definition. */
WORD HandleSpecialListNesting(xml_properties *ctx, const record_storage *reference, const char *classText);

ZVP_END_DECLS

#endif
