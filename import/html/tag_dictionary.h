/* The importer's tag dictionary: one entry per HTML element the parser knows, with the
 * content-model bits the clean-up passes, the body walk and the printer ask for. The table
 * lives for the process, so a parse tree's tag pointers stay valid whatever happens to the
 * parser afterwards. Elements the dictionary does not know (and every element of an XML
 * parse) have no entry. */
#ifndef ZV_IMPORT_HTML_TAG_DICTIONARY_H
#define ZV_IMPORT_HTML_TAG_DICTIONARY_H

#include <stddef.h>

#include "zvp/types.h"

/* Content-model bits of a dictionary entry. */
#define CM_EMPTY 0x00000001u       /* no content, no end tag (br, img, input, button) */
#define CM_HTML 0x00000002u        /* html, head, body, frameset */
#define CM_HEAD 0x00000004u        /* may stand in the head */
#define CM_BLOCK 0x00000008u       /* block-level element */
#define CM_INLINE 0x00000010u      /* inline element */
#define CM_LIST 0x00000020u        /* li */
#define CM_DEFLIST 0x00000040u     /* dt, dd */
#define CM_TABLE 0x00000080u       /* table parts: caption, col, colgroup, row groups, tr */
#define CM_ROWGRP 0x00000100u      /* thead, tbody, tfoot */
#define CM_ROW 0x00000200u         /* allowed in a row: td, th */
#define CM_FIELD 0x00000400u       /* form controls */
#define CM_OBJECT 0x00000800u      /* object, applet */
#define CM_FRAMES 0x00001000u      /* frameset, frame, noframes */
#define CM_HEADING 0x00002000u     /* h1 to h6 */
#define CM_OPT 0x00004000u         /* the end tag may be left out */
#define CM_IMG 0x00008000u         /* image class: img, v:imagedata, w:wrap, ... */
/* paragraph-block: p, h1-h6, ul, ol, pre, blockquote, div, align, center, and those below */
#define CM_PARA_BLOCK 0x00010000u
#define CM_PRE 0x00020000u         /* preformatted content: white space kept */
#define CM_RAW_TEXT 0x00040000u    /* script-like content: text printed as it is */
/* blocks that stand as a div does: address, article, aside, section, header, footer, nav,
 * main, figure, figcaption, and a definition list's dt and dd */
#define CM_DIV_LIKE 0x00080000u

struct _dict {
    int id;                /* the parser's tag id (TidyTagId), or a number above them */
    const char *name;      /* lower case */
    unsigned int model;    /* CM_* */
};
typedef struct _dict Dict;

ZVP_BEGIN_DECLS

/* The entry of an element name (compared without case); NULL for an unknown name. */
const Dict *LookupTagDef(const char *name);
/* The same for a name that is not NUL-terminated. */
const Dict *LookupTagDefN(const char *name, size_t length);
/* The entry of the parser's tag id; NULL for the unknown id or one out of range. */
const Dict *TagDefById(int id);

/* Handles of the entries the importer compares nodes with. */
extern const Dict *const tag_html;
extern const Dict *const tag_head;
extern const Dict *const tag_body;
extern const Dict *const tag_title;
extern const Dict *const tag_meta;
extern const Dict *const tag_style;
extern const Dict *const tag_script;
extern const Dict *const tag_link;
extern const Dict *const tag_table;
extern const Dict *const tag_tr;
extern const Dict *const tag_td;
extern const Dict *const tag_th;
extern const Dict *const tag_tbody;
extern const Dict *const tag_thead;
extern const Dict *const tag_tfoot;
extern const Dict *const tag_colgroup;
extern const Dict *const tag_col;
extern const Dict *const tag_caption;
extern const Dict *const tag_p;
extern const Dict *const tag_div;
extern const Dict *const tag_span;
extern const Dict *const tag_font;
extern const Dict *const tag_br;
extern const Dict *const tag_li;
extern const Dict *const tag_ul;
extern const Dict *const tag_ol;
extern const Dict *const tag_dl;
extern const Dict *const tag_dt;
extern const Dict *const tag_dd;
extern const Dict *const tag_dir;
extern const Dict *const tag_menu;
extern const Dict *const tag_pre;
extern const Dict *const tag_a;
extern const Dict *const tag_img;
extern const Dict *const tag_input;
extern const Dict *const tag_form;
extern const Dict *const tag_textarea;
extern const Dict *const tag_button;
extern const Dict *const tag_b;
extern const Dict *const tag_strong;
extern const Dict *const tag_i;
extern const Dict *const tag_em;
extern const Dict *const tag_u;
extern const Dict *const tag_h1;
extern const Dict *const tag_h2;
extern const Dict *const tag_h3;
extern const Dict *const tag_h4;
extern const Dict *const tag_h5;
extern const Dict *const tag_h6;
extern const Dict *const tag_blockquote;
extern const Dict *const tag_center;
extern const Dict *const tag_hr;
extern const Dict *const tag_frameset;
extern const Dict *const tag_v_imagedata;
extern const Dict *const tag_w_wrap;

ZVP_END_DECLS

/* Tests of an entry's model (a NULL entry has none of the bits). */
inline bool TagHas(const Dict *tag, unsigned int bits) { return tag && (tag->model & bits) != 0; }

#endif
