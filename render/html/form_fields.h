/* Form fields and keyword lists, written as inert form controls: a text field as an empty
 * input with its name and hint, a keyword list as disabled radio buttons, check boxes or
 * text inputs followed by the entries' texts. Internal to render/html. */
#ifndef ZV_RENDER_HTML_FORM_FIELDS_H
#define ZV_RENDER_HTML_FORM_FIELDS_H

#include "toolkit/records/record_storage.h"
#include "toolkit/session/render_options.h"

ZVP_BEGIN_DECLS

/* The CDFIELD that is current: text and text-list fields only. Always 0. */
WORD ProcessXMLField(xml_properties *ctx, WORD beginSignature);

/* A CDKEYWORD: NULL renders the current record with a check box (or radio button) per
 * entry and the display texts; a record given is rendered in mode 0 (text inputs for the
 * selected entries), 1 (checked boxes for the selected entries, with their texts) or 2
 * (every entry, texts separated by line breaks). Always 0. */
WORD ProcessXMLKeyword(xml_properties *ctx, const record_storage *keyword, int mode);

ZVP_END_DECLS

#endif
