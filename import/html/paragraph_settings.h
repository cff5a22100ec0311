/* Paragraphs of imported HTML: the paragraph property text of a block element (margins,
 * first-line indent, right margin, spacing, line spacing, justification, direction) for the
 * record store's paragraph parser; whether a div is a collapsible section the system's own
 * HTML export wrote (with its title, title font and bar colour); and positioned divs
 * imported as layers.
 *
 * Property text is the property-string form: pairs "Name=value" each after one blank,
 * beginning with "-LIST_TYPE"; lengths in inches as "%3.2fin". */
#ifndef ZV_IMPORT_HTML_PARAGRAPH_SETTINGS_H
#define ZV_IMPORT_HTML_PARAGRAPH_SETTINGS_H

#include <stddef.h>

#include "import/html/parse_tree.h"
#include "import/html/property_text.h"
#include "zvp/types.h"

struct html_import_context;
struct chunk_context;

/* Sizes of the section title outputs of IsSectionDiv (with their NUL). */
#define SECTION_TITLE_PART_SIZE 64
#define SECTION_TITLE_SIZE 100

/* Room the layer property text is given. */
#define LAYER_PROPERTY_TEXT_SIZE 2048

ZVP_BEGIN_DECLS

/* Writes the element's paragraph property text into output (size bytes with its NUL),
 * replacing what it held: spacing below and above, line spacing, justification, direction
 * (the import's right_to_left), left margins and first-line indent from the summed and
 * nearest margin-left and padding-left, the right margin. A pair that does not fit whole
 * is left out; a justification that would not stand as one quoted word (a quote character
 * or a blank in it) gives the element's default instead. */
void CalculateParagraphSettingFromHTML(html_import_context *context, Node *element, char *output, size_t size);

/* The indent in inches the quotes around the element give it, up to its table cell: a
 * quarter inch for each quote that sets no margin of its own. */
float QuoteIndentAround(html_import_context *context, Node *element);

/* The margin in inches (name: "margin-left" or "padding-left") a block at the node stands at,
 * from its table cell or the page: the nearest value, its own or that of the nearest element
 * around it (not beyond its cell), so that blocks with margins nested in one another stand at
 * one margin; in a quote (up to its cell), the nearest value around the outermost quote plus
 * every value from that quote in, so that quotes with margins of their own and the blocks in
 * them nest, each level deeper than the one around it. */
float MarginInForce(html_import_context *context, Node *node, const char *name);

/* The nearest list (ul, ol) around the node, up to its table cell, or NULL: a list outside
 * the table is none of the cell's. */
Node *EnclosingList(Node *node);

/* 1 when the element is, or stands for, a collapsible section the system's export wrote:
 * a title div (class "sctnh-RRGGBB<FONTID>" holding a twisty and the title), a title table,
 * or the collapse image with the title parts in the cells to its right or in the text
 * after it. Title outputs (SECTION_TITLE_PART_SIZE, SECTION_TITLE_SIZE, SECTION_TITLE_PART_SIZE
 * bytes; each may be NULL) receive the texts found; a part for which the export's form holds
 * no text keeps the caller's value. *font and *rgb (may be NULL) are written only by the
 * title div form, and only when its class carries them. Asked without outputs, the answer
 * is the same as with them. */
int IsSectionDiv(html_import_context *context, Node *element, char *titlePart1, char *title, char *titlePart3,
                 FONTID *font, DWORD *rgb);
/* Drops what the paragraph settings found in the context's tree (the collapse images of
 * IsSectionDiv, the indents of quotes); called when the tree is freed or may have changed. */
void ForgetParagraphLookups(html_import_context *context);

/* 1 when every attribute of the element is dir (without value, empty or "ltr") or align
 * (without value, empty or "left"), names and values compared with case; also for an
 * element without attributes. 0 for a missing element. */
int OnlyDefaultParaAttributes(Node *element);

/* 1 when the element is positioned: a CSS z-index other than 999, or any position, left,
 * top, bottom or right. With useRules clear only its style attribute counts, else the
 * import's rule stores too. */
int HasLayerElements(html_import_context *context, Node *element, int useRules);

/* Writes the element as a layer construct through the record store's layer generator (its
 * records land in the import's record list while the chunk writer is routed to the
 * import): z-index, position, offsets, size, background colour, the element's class and id,
 * and its paragraph settings (the parser's status goes to context->status). 263 when the
 * property text cannot be allocated, else the generator's status. */
STATUS ImportHTMLLayer(chunk_context *chunk, html_import_context *context, Node *element, WORD depth);

ZVP_END_DECLS

/* Spacing below or above a paragraph from a CSS margin (key "Below" or "Above"): "1.5em"
 * (any case) doubles it, "0.5em" gives one and a half lines; other lengths double from a
 * quarter inch and give one and a half lines above a tenth of an inch. */
void AppendParagraphSpacing(const html_import_context *context, const char *value, const char *key,
                            PropertyText &out);
/* Line spacing from a CSS line-height: "1.5em" double, "0.5em" one and a half; other
 * lengths double from half an inch, one and a half from a quarter inch. */
void AppendLineSpacing(const html_import_context *context, const char *value, PropertyText &out);
/* 1 when the value, trailing blanks aside (declaration lists keep them), is `wanted`
 * compared without case. */
int CSSValueIs(const char *value, const char *wanted);

#endif
