/* Style look-ups of the importer: one property of an element from its style attribute and
 * the rule stores, shorthand properties worked out, values inherited from ancestors, and
 * CSS lengths in inches.
 *
 * No cascade: the element's style attribute answers first, then the first store's id
 * rules, class rules and element rules in list order (css_rules.h), then the second
 * store's. Names compare without regard to case.
 *
 * Text results come with a copy flag (a BOOL the caller passes, or NULL): 1 when the text
 * is new and the caller frees it with MemFree, 0 when it lies in a declaration list or an
 * attribute and must not be freed. A caller passing no flag only ever gets texts it must
 * not free: new texts a rule gives it are kept with that rule. */
#ifndef ZV_IMPORT_HTML_STYLE_LOOKUP_H
#define ZV_IMPORT_HTML_STYLE_LOOKUP_H

#include "toolkit/css/css_rules.h"
#include "import/html/parse_tree.h"
#include "toolkit/css/style_props.h"
#include "zvp/types.h"

struct html_import_context;

/* Where StyleAttrElem found its value. */
#define STYLE_SOURCE_NONE 0
#define STYLE_SOURCE_CSS 1
#define STYLE_SOURCE_ATTRIBUTE 2
#define STYLE_SOURCE_ELEMENT1 3   /* to 6: element names 1 to 4 */

/* Limits of the texts shorthand look-ups make. */
#define STYLE_WORD_MAX 31         /* one word of a value */
#define STYLE_SIDE_MAX 15         /* one side of a four-side value */
#define STYLE_BACKGROUND_MAX 131  /* one part of a background value */

ZVP_BEGIN_DECLS

/* The value of `name` in a declaration list: the declaration of that name (any case), as
 * held; else, with a copy flag, worked out from shorthands (border and its sides and parts,
 * margin, padding, background) as a new text. */
char *FindStyleValueInternal(StyleProp *props, const char *name, BOOL *copied, void *unused);

/* The element's value: its style attribute (parsed once, kept in node->style), else the
 * stores. NULL for a section container div, whose style describes the section's frame. */
char *FindStyleValue(Node *node, const char *name, BOOL *copied, _CSSSRuleHeader *rules, _CSSSRuleHeader *extra);
/* The value as an integer (atoi); `dflt` when there is none, 0 without node or name.
 * Shorthands are worked out; section container divs answer too. */
LONG FindStyleInt(Node *node, const char *name, _CSSSRuleHeader *rules, _CSSSRuleHeader *extra, LONG dflt);
/* The value from the rules alone, for the node or its nearest element ancestor. */
char *FindStyleValueFromCSSRules(Node *node, const char *name, BOOL *copied, _CSSSRuleHeader *rules,
                                 _CSSSRuleHeader *extra);
/* The value from the style attribute of a section's container div: the node itself when its
 * class begins with "sctnc", or, for a class beginning with "RTSection", its first child
 * div with a class, when that class begins with "sctnc". No rules. */
char *FindStyleValueInSectionContainer(Node *node, const char *name, BOOL *copied);
/* 1 for a div whose class begins with "sctnc" (with case). */
int IsSectionContainerDiv(Node *node);

/* A value for the node, with inheritance up the ancestors when `inherit` is set (a walk
 * from a div, p, blockquote or center stops at the first ancestor that is none of these;
 * one from a td, th, tr or table likewise). First every node's own style attribute; then,
 * node by node, its style with the stores, the HTML attribute `attribute` (may be NULL),
 * and its element name when it is one of element1 to element4 (may be NULL; a copy of the
 * name is returned, or without a copy flag the caller's text itself). *source (may be NULL)
 * tells which: STYLE_SOURCE_*. */
char *StyleAttrElem(Node *node, const char *name, const char *attribute, const char *element1,
                    const char *element2, const char *element3, const char *element4, WORD *source, int inherit,
                    BOOL *copied, _CSSSRuleHeader *rules, _CSSSRuleHeader *extra);

/* A CSS length in inches with the context's unit factors (in, cm, mm, pt, pc, px, em, ex;
 * a bare number of pixels above 0, or of 0 with allow_zero_size); `dflt` for anything else. */
float CalculatedMarginFloat(const html_import_context *context, const char *text, float dflt);
/* The property's length on the node (percentages as shares of 7.5 inches): level 0 the
 * nearest value on the node or an ancestor (0 when a table cell without one comes first);
 * level 2 the sum over the node and its ancestors, stopping at the first cell without a
 * value when stopAtCell is set. */
float CumulativeMarginFloat(const html_import_context *context, Node *node, const char *name, int level,
                            int stopAtCell);

/* Remembered answers. While the body walk runs (between BeginResolvedStyles and
 * EndResolvedStyles, which nest), a walk up the ancestors that looks for the first node
 * answering a question (an inherited property, a margin to sum, a font element) remembers
 * the answer in every node it passed, so the next walk from a node below stops where the
 * last one did: each node is asked each question once, however deep the tree. The rules
 * may change while the walk runs (a style element in the body): ForgetResolvedStyles then
 * drops every answer. Outside the body walk, and at debug levels above 3 (which trace
 * every node of a walk), nothing is remembered. */
void BeginResolvedStyles(void);
void EndResolvedStyles(void);
void ForgetResolvedStyles(void);
/* Frees a node's remembered answers (node->resolved; NULL: nothing). */
void FreeResolvedStyles(void *resolved);

ZVP_END_DECLS

/* The first node of the walk from `node` up through its ancestors (each next one given by
 * next(n), NULL at the walk's end) for which decides(n) holds, or NULL. `question` names
 * what decides asks, with everything its answer depends on besides the node and the rules
 * (StyleQuestion); the answer is remembered as above. */
DWORD StyleQuestion(const char *kind, const char *name, const char *attribute, const void *more1,
                    const void *more2, const void *more3);
Node *FirstAnswering(Node *node, DWORD question, bool (*decides)(Node *, void *), void *data,
                     Node *(*next)(Node *, void *));
/* The nodes FirstAnswering has asked or looked up an answer for on this thread so far: a
 * count of the look-ups' work that does not depend on the machine (tests bound its growth). */
size_t StyleLookupNodesAsked(void);

template <class Decides>
Node *FirstAnsweringUp(Node *node, DWORD question, Decides decides) {
    return FirstAnswering(
        node, question, [](Node *n, void *d) { return (*static_cast<Decides *>(d))(n); }, &decides,
        [](Node *n, void *) { return n->parent; });
}

/* A looked-up value held for one use: pass &copied to the look-up and keep its result in
 * text; a copy is freed when the holder goes. */
struct HeldStyleValue {
    char *text = nullptr;
    BOOL copied = 0;
    HeldStyleValue() = default;
    ~HeldStyleValue() {
        if (copied && text) MemFree(text);
    }
    HeldStyleValue(const HeldStyleValue &) = delete;
    HeldStyleValue &operator=(const HeldStyleValue &) = delete;
};

#endif
