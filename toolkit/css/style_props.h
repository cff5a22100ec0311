/* Declaration lists: CSS declaration text ("color: red; margin: 0") parsed into a list of
 * name and value pairs. The style look-ups read an element's style attribute and each
 * rule's declarations through these lists. */
#ifndef ZV_TOOLKIT_CSS_STYLE_PROPS_H
#define ZV_TOOLKIT_CSS_STYLE_PROPS_H

#include "zvp/types.h"

struct _styleprop {
    char *name;
    char *value;
    struct _styleprop *next;
};
typedef struct _styleprop StyleProp;

ZVP_BEGIN_DECLS

/* Adds the declarations of `text` to the list `props` (may be NULL) and returns the list:
 * declarations end at ';' outside single or double quotes; a declaration without ':' ends
 * the text. Blanks, tabs and line feeds before a name and before a value are passed over,
 * those after a name removed; a value keeps its trailing blanks. The list is sorted by name
 * in byte order, and a name equal byte for byte to one already listed is dropped, so the
 * first declaration of a name wins. On running out of memory the list built so far is
 * returned. */
StyleProp *CreateProps(StyleProp *props, const char *text);
/* Frees the list. */
void FreeStyleProps(StyleProp *props);

ZVP_END_DECLS

#endif
