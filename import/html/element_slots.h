/* The operations of the element import (tables, images, links, inputs) that the import
 * core calls, as one table of entries. Tests may put doubles in the entries and must put
 * the table back afterwards. */
#ifndef ZV_IMPORT_HTML_ELEMENT_SLOTS_H
#define ZV_IMPORT_HTML_ELEMENT_SLOTS_H

#include <stddef.h>

#include "import/html/parse_tree.h"
#include "zvp/types.h"

struct html_import_context;
struct chunk_context;

/* Entries marked "NULL: not available" are importers this build may lack: the body walk
 * then imports the element's content without them, logs once per import that the
 * importer is not available and makes the import end with 257. */
struct html_element_slots {
    /* Copies a text node's text, after skipping `skip` bytes (when fewer than it holds),
     * trimmed of blanks, CR and LF at both ends when `trim` is set, translated from the
     * document's character set into LMBCS, into output: at most size - 1 bytes and a NUL.
     * The default text (NULL: empty) when the node is no text node or nothing is left.
     * Returns the length copied. */
    WORD (*copy_translated_text_node)(html_import_context *context, Node *node, char *output, WORD size,
                                      const char *dflt, int trim, WORD skip);

    /* Imports an a element (link, named anchor, attachment link) at the insertion point;
     * sets link_open while its hotspot stays open. NULL: not available. */
    STATUS (*import_hotspot)(chunk_context *chunk, html_import_context *context, Node *element, WORD depth);
    /* Imports an img or v:imagedata element at the insertion point. NULL: not available. */
    STATUS (*import_graphic)(chunk_context *chunk, html_import_context *context, Node *element, WORD depth);
    /* Writes the skeleton of a table (or of a pre as a one-cell table) at the insertion
     * point from the context's properties and the current level's grid. NULL: not
     * available. */
    STATUS (*generate_sparse_table)(BYTE columns, BYTE rows, html_import_context *context, chunk_context *chunk,
                                    Node *element, WORD depth);
    /* Rows and the widest row's columns of a table from its first row node. */
    void (*count_rows_and_columns)(html_import_context *context, Node *first, BYTE *rows, BYTE *columns);
    /* Fills the current table level's span grid from the table's first child. */
    void (*check_spans)(html_import_context *context, Node *first);
    /* 1 when the table stands for one tab of an exported tabbed table (label may be NULL). */
    int (*is_table_representing_tab)(html_import_context *context, Node *element, char *label);
    /* 1 when the row holds a tab of an exported tabbed table (label, span may be NULL). */
    int (*is_tab_row)(html_import_context *context, Node *element, char *label, Node **span);
    /* Appends the table's cell border properties to the text (size bytes with its NUL). */
    void (*calculate_cell_border_setting)(html_import_context *context, Node *element, char *output, size_t size);
    /* Writes the element's border property text into output (size bytes with its NUL). */
    void (*calculate_border_setting)(html_import_context *context, Node *element, char *output, size_t size,
                                     int skipZeroWidths);
    /* Imports an input or textarea element as an editable field control at the insertion
     * point. NULL: not available. */
    STATUS (*import_input)(chunk_context *chunk, html_import_context *context, Node *element, WORD depth);
    /* 1 when the row is the caption row of an exported table (label, span may be NULL). */
    int (*is_caption_row)(html_import_context *context, Node *element, char *label, Node **span);
    /* Formats the table cell that a td or th element stands for and leaves the insertion
     * point where the cell's content goes. NULL: not available. */
    STATUS (*format_table_cell)(chunk_context *chunk, html_import_context *context, Node *cell);
};
extern html_element_slots gHtmlElementSlots;

ZVP_BEGIN_DECLS

/* The table import in the entries' forms: GenerateSparseTable and
 * CalculateCellBorderSettingFromHTML. */
STATUS GenerateSparseTableSlot(BYTE columns, BYTE rows, html_import_context *context, chunk_context *chunk,
                               Node *element, WORD depth);
void CellBorderSettingSlot(html_import_context *context, Node *element, char *output, size_t size);

ZVP_END_DECLS

#endif
