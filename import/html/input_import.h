/* Form inputs of imported HTML: every input element, whatever its type, and every
 * textarea element becomes an editable text field control: a hotspot (type 28) holding the
 * element's value as text, a placeholder with the control's size and colours, the control
 * record (text area, password) and the hotspot end. The hotspot opens and closes inside the
 * call, so the import's link state stays as it was. */
#ifndef ZV_IMPORT_HTML_INPUT_IMPORT_H
#define ZV_IMPORT_HTML_INPUT_IMPORT_H

#include "import/html/parse_tree.h"
#include "zvp/types.h"

struct chunk_context;
struct html_import_context;

/* Longest value attribute taken: a longer one gives an empty field. */
#define INPUT_VALUE_MAX 2047
/* Longest field text in bytes (the scratch string it is built in, less its NUL). */
#define INPUT_TEXT_MAX 4095

ZVP_BEGIN_DECLS

/* Imports an input or textarea element at the insertion point (depth is not used). The
 * status of the hotspot end; 0 without writing anything for any other element. */
STATUS ImportHTMLInput(chunk_context *chunk, html_import_context *context, Node *element, WORD depth);

ZVP_END_DECLS

#endif
