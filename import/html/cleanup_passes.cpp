// The loaders' clean-up passes over a parsed tree.
#include "import/html/cleanup_passes.h"

#include <strings.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "import/html/clean_markup.h"
#include "import/html/parser.h"
#include "import/html/tree_queries.h"

namespace {

// A walk over a node, its following siblings and their descendants, each node before its
// children, that lets the visit replace or remove the node it is at.
class Walk {
public:
    explicit Walk(Node *start) : node_(start) {}
    Node *node() const { return node_; }

    // On to the next node in document order (past the node's children with skipChildren).
    void Next(bool skipChildren = false) {
        if (!skipChildren && node_->content) {
            node_ = node_->content;
            ++level_;
            return;
        }
        Climb();
    }
    // The node is gone; `replacement` stands in its place and is visited next. Without one
    // (it left nothing), the walk goes on after the node's former place under `parent`.
    void Resume(Node *replacement, Node *parent) {
        if (replacement) {
            node_ = replacement;
            return;
        }
        if (level_ == 0 || !parent) {
            node_ = nullptr;
            return;
        }
        node_ = parent;
        --level_;
        Climb();
    }

private:
    void Climb() {
        while (!node_->next && level_ > 0) {
            node_ = node_->parent;
            --level_;
        }
        node_ = node_->next;
    }

    Node *node_;
    int level_ = 0;  // levels below the start's sibling chain
};

// Replaces every node the test picks by its children, going on with what took its place.
template <class Picks>
void UnwrapWhere(Node *start, Picks picks) {
    Walk walk(start);
    while (Node *n = walk.node()) {
        if (picks(n)) {
            Node *parent = n->parent;
            walk.Resume(ReplaceNodeByChildren(n), parent);
        } else {
            walk.Next();
        }
    }
}

bool HasOneChild(const Node *node) { return node->content && !node->content->next; }

bool IsEmptyText(const Node *node) { return NodeIsText(node) && node->end <= node->start; }

bool IsBreakOrEmptyText(const Node *node) { return node && (node->tag == tag_br || IsEmptyText(node)); }

bool IsOneBlank(Lexer *lexer, const Node *node) {
    if (!NodeIsText(node)) return false;
    DWORD length;
    const char *text = NodeText(lexer, node, &length);
    return text && length == 1 && text[0] == ' ';
}

bool IsFontOrSpan(const Node *node) { return node->tag == tag_font || node->tag == tag_span; }
bool IsDivOrP(const Node *node) { return node->tag == tag_div || node->tag == tag_p; }

// The last child when it is only an empty line: a font, span, div or p holding only a br
// or an empty text, or a div or p holding only a font or span that holds only one. With
// `itself`, a last child that is a br (or, with `emptyText`, an empty text) counts too.
Node *TrailingBreak(Node *parent, bool emptyText) {
    Node *last = parent->last;
    if (!last) return nullptr;
    if (last->tag == tag_br || (emptyText && IsEmptyText(last))) return last;
    if ((IsFontOrSpan(last) || IsDivOrP(last)) && HasOneChild(last) && IsBreakOrEmptyText(last->content))
        return last;
    if (IsDivOrP(last) && HasOneChild(last)) {
        const Node *inner = last->content;
        if (IsFontOrSpan(inner) && HasOneChild(inner) && IsBreakOrEmptyText(inner->content)) return last;
    }
    return nullptr;
}

// The integer of a rowspan value, read as far as it is a number (0 for none), bounded to
// an int.
long SpanValue(const char *value) {
    if (!value) return 1;
    long span = std::strtol(value, nullptr, 10);
    if (span > INT_MAX) span = INT_MAX;
    if (span < INT_MIN) span = INT_MIN;
    return span;
}

bool IsRow(const Node *node) { return node->tag == tag_tr || node->tag == tag_th; }

void FixRowSpan(Node *cell) {
    AttVal *rowspan = FindAttr(cell, "rowspan");
    if (!rowspan) return;
    const long span = SpanValue(rowspan->value);
    if (span <= 1) {
        RemoveAttribute(cell, rowspan);
        return;
    }
    // The cell's row and the rows after it, counted up to one past the span.
    long rows = 0;
    for (const Node *row = cell->parent; row && rows <= span; row = row->next)
        if (row == cell->parent || IsRow(row)) ++rows;
    if (rows >= span) return;
    if (rows <= 1) {
        RemoveAttribute(cell, rowspan);
        return;
    }
    char text[24];
    std::snprintf(text, sizeof text, "%ld", rows);
    SetAttribute(cell, "rowspan", text);
}

// ---- Document types ----

const char kXhtmlNamespace[] = "http://www.w3.org/1999/xhtml";

struct XhtmlType {
    const char *public_id;
    const char *system_id;
};
const XhtmlType kXhtmlStrict = {"-//W3C//DTD XHTML 1.0 Strict//EN", "http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd"};
const XhtmlType kXhtmlTransitional = {"-//W3C//DTD XHTML 1.0 Transitional//EN",
                                      "http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd"};
const XhtmlType kXhtmlFrameset = {"-//W3C//DTD XHTML 1.0 Frameset//EN",
                                  "http://www.w3.org/TR/xhtml1/DTD/xhtml1-frameset.dtd"};

// The XHTML 1.0 kind of an HTML public identifier (strict, frameset, else transitional);
// NULL for one that is not an HTML one.
const XhtmlType *XhtmlKindOf(const char *publicId) {
    if (!publicId || !strcasestr(publicId, "//DTD HTML")) return nullptr;
    if (strcasestr(publicId, "Frameset")) return &kXhtmlFrameset;
    if (strcasestr(publicId, "Transitional") || strcasestr(publicId, "Loose") || !strcasestr(publicId, "HTML 4"))
        return &kXhtmlTransitional;
    return &kXhtmlStrict;
}

Node *NewDocType(Node *document) {
    Node *doctype = NewNode(DocTypeTag, "html", 0);
    if (doctype) InsertNodeAtStart(document, doctype);
    return doctype;
}

}  // namespace

namespace {

// The passes' tests and changes at one node, shared by the passes and the walk that runs
// several at once.

bool IsNestedEmphasis(const Node *n) {
    return (n->tag == tag_b || n->tag == tag_i) && n->parent && n->parent->tag == n->tag;
}

bool IsDivAroundP(const Node *n) {
    return n->tag == tag_div && !n->attributes && n->content && n->content->tag == tag_p;
}

bool IsRowGroup(const Node *n) { return n->tag == tag_thead || n->tag == tag_tbody || n->tag == tag_tfoot; }

// A list whose only child is an inferred li becomes an inferred blockquote holding its
// children. Asked again of a node it changed, it changes nothing.
void ListToBlockquote(Node *n) {
    const Dict *t = n->tag;
    if ((t == tag_ul || t == tag_ol || t == tag_dir || t == tag_menu) && HasOneChild(n) && n->content->tag == tag_li &&
        n->content->implicit && RenameElement(n, tag_blockquote)) {
        ReplaceNodeByChildren(n->content);
        n->implicit = 1;
    }
}

// An inferred blockquote takes in the inferred blockquotes it holds as only children and
// becomes a div indented by the nesting. `beforeEach` is applied to each only child before
// it is looked at.
template <class BeforeEach>
void BlockquoteToDiv(Node *n, BeforeEach beforeEach) {
    if (n->tag != tag_blockquote || !n->implicit) return;
    int indent = 1;
    while (HasOneChild(n)) {
        beforeEach(n->content);
        if (n->content->tag != tag_blockquote || !n->content->implicit) break;
        ++indent;
        ReplaceNodeByChildren(n->content);
    }
    if (RenameElement(n, tag_div)) {
        char margin[32];
        std::snprintf(margin, sizeof margin, "margin-left: %dem", 2 * indent);
        AddStyleProperty(n, margin);
    }
}

}  // namespace

void NestedEmphasis(Node *node) { UnwrapWhere(node, IsNestedEmphasis); }

void List2BQ(Node *node) {
    Walk walk(node);
    while (Node *n = walk.node()) {
        ListToBlockquote(n);
        walk.Next();
    }
}

void BQ2Div(Node *node) {
    Walk walk(node);
    while (Node *n = walk.node()) {
        BlockquoteToDiv(n, [](Node *) {});
        walk.Next();
    }
}

void CleanTGROUP(Node *node) { UnwrapWhere(node, IsRowGroup); }

void NestedDivP(Node *node) { UnwrapWhere(node, IsDivAroundP); }

void CleanNestingAndGroups(Node *node, BOOL divsAroundP) {
    // Each node meets the tests in the passes' order. A node a pass changes is above the
    // nodes a later pass's test reads, so the walk meets those after the change, as the later
    // pass would; the tests of earlier passes that a change could mislead are kept to what
    // those passes saw:
    // - a list's or an inferred blockquote's children are read before they are unwrapped
    //   (an unwrapped div begins with a p, an unwrapped row group is read as itself as
    //   List2BQ and BQ2Div read it before CleanTGROUP), and the only child a blockquote
    //   takes in is turned from a list first, as List2BQ would have turned it;
    // - a b or i that an unwrapped div or row group held kept that element as its parent
    //   for NestedEmphasis, which left it in place.
    std::unordered_set<const Node *> kept;
    Walk walk(node);
    auto unwrap = [&](Node *n, bool keepEmphasis) {
        Node *parent = n->parent;
        if (keepEmphasis && parent && (parent->tag == tag_b || parent->tag == tag_i))
            for (const Node *c = n->content; c; c = c->next)
                if (c->tag == parent->tag) kept.insert(c);
        walk.Resume(ReplaceNodeByChildren(n), parent);
    };
    while (Node *n = walk.node()) {
        if (IsNestedEmphasis(n) && !kept.count(n)) {
            unwrap(n, false);
            continue;
        }
        if (divsAroundP && IsDivAroundP(n)) {
            unwrap(n, true);
            continue;
        }
        ListToBlockquote(n);
        BlockquoteToDiv(n, ListToBlockquote);
        if (IsRowGroup(n)) {
            unwrap(n, true);
            continue;
        }
        walk.Next();
    }
}

void StripTrailingBR(Lexer *lexer, Node *node) {
    Walk walk(node);
    while (Node *n = walk.node()) {
        if (TagHas(n->tag, CM_ROW) && n->content) {
            FreeNode(TrailingBreak(n, false));
        } else if (n->tag == tag_br && IsOneBlank(lexer, n->next) && n->next->next &&
                   TagHas(n->next->next->tag, CM_PARA_BLOCK)) {
            FreeNode(n->next);
        } else if (n->tag == tag_li && n->last && n->last->tag == tag_br) {
            FreeNode(n->last);
        } else if (n->tag == tag_body) {
            FreeNode(TrailingBreak(n, true));
        }
        walk.Next();
    }
}

void CleanRowSpan(Lexer *, Node *node) {
    Walk walk(node);
    while (Node *n = walk.node()) {
        if (n->tag == tag_td || n->tag == tag_th) FixRowSpan(n);
        walk.Next();
    }
}

void FixDocumentType(Lexer *lexer, Node *document) {
    if (!lexer || !document || !document->content || lexer->isxml) return;
    Node *doctype = document->content;
    while (doctype && doctype->type != DocTypeTag) doctype = doctype->next;
    if (!lexer->options.xhtml_out) {
        if (!doctype) NewDocType(document);
        return;
    }
    if (!doctype) {
        NewDocType(document);
    } else if (const XhtmlType *kind = XhtmlKindOf(FindAttrValuePtr(doctype, "PUBLIC"))) {
        SetAttribute(doctype, "PUBLIC", kind->public_id);
        SetAttribute(doctype, "SYSTEM", kind->system_id);
    }
    Node *html = document->content;
    while (html && html->tag != tag_html) html = html->next;
    if (html && !FindAttr(html, "xmlns")) AddAttribute(html, "xmlns", kXhtmlNamespace);
}
