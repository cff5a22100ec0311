/* The operations of the element import (tables, images, links, inputs) that the import
 * core calls, as one table of entries. The element import fills its entries as it comes;
 * an entry it has not filled holds a stand-in that does the least the core relies on.
 * Tests may put doubles in the entries and must put the table back afterwards. */
#ifndef ZV_IMPORT_HTML_ELEMENT_SLOTS_H
#define ZV_IMPORT_HTML_ELEMENT_SLOTS_H

#include "import/html/parse_tree.h"
#include "zvp/types.h"

struct html_import_context;

struct html_element_slots {
    /* Copies a text node's text, after skipping `skip` bytes (when fewer than it holds),
     * trimmed of blanks, CR and LF at both ends when `trim` is set, translated from the
     * document's character set into LMBCS, into output: at most size - 1 bytes and a NUL.
     * The default text (NULL: empty) when the node is no text node or nothing is left.
     * Returns the length copied. */
    WORD (*copy_translated_text_node)(html_import_context *context, Node *node, char *output, WORD size,
                                      const char *dflt, int trim, WORD skip);
};
extern html_element_slots gHtmlElementSlots;

ZVP_BEGIN_DECLS

/* Stand-in of copy_translated_text_node until the element import fills it: the text's own
 * bytes, untranslated (as a failed translation leaves them), with the same skip, trim, cut
 * and default text. */
WORD CopyTextNodeBytes(html_import_context *context, Node *node, char *output, WORD size, const char *dflt, int trim,
                       WORD skip);

ZVP_END_DECLS

#endif
