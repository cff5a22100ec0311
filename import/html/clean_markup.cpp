// The clean option's clean-up: presentational markup to div, span and style declarations,
// then style attributes to generated classes in a style element of the head.
#include "import/html/clean_markup.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "toolkit/css/style_props.h"
#include "import/html/tree_queries.h"

namespace {

// ---- Attributes ----

AttVal *Attr(Node *node, const char *name) { return FindAttr(node, name); }

bool Named(const AttVal *a, const char *name) { return a->attribute && strcasecmp(a->attribute, name) == 0; }

// Unlinks the attribute from the node's list without freeing it.
void Unlink(Node *node, AttVal *attribute) {
    for (AttVal **p = &node->attributes; *p; p = &(*p)->next) {
        if (*p == attribute) {
            *p = attribute->next;
            attribute->next = nullptr;
            return;
        }
    }
}

void AppendAttr(Node *node, AttVal *attribute) {
    AttVal **tail = &node->attributes;
    while (*tail) tail = &(*tail)->next;
    *tail = attribute;
    attribute->next = nullptr;
}

// The value becomes a copy of the text; false (value unchanged) when memory runs out.
bool SetValue(AttVal *a, const char *text) {
    char *copy = MemStrdup(text);
    if (!copy) return false;
    MemFree(a->value);
    a->value = copy;
    return true;
}

// The element's style attribute changed: its parsed declarations no longer hold.
void ForgetParsedStyle(Node *node) {
    FreeStyleProps(node->style);
    node->style = nullptr;
}

// ---- Declarations ----

// "name: value; name: value" of a declaration list; NULL when memory runs out.
char *PropString(const StyleProp *props) {
    std::string text;
    for (const StyleProp *p = props; p; p = p->next) {
        text += p->name ? p->name : "";
        if (p->value) {
            text += ": ";
            text += p->value;
        }
        if (p->next) text += "; ";
    }
    return MemStrndup(text.data(), text.size());
}

// The declarations of both texts sorted by name, the first text's value of a name kept.
char *MergeProperties(const char *first, const char *second) {
    StyleProp *props = CreateProps(nullptr, first);
    props = CreateProps(props, second);
    char *merged = PropString(props);
    FreeStyleProps(props);
    return merged;
}

// ---- Element helpers ----

bool HasOneChild(const Node *node) { return node->content && !node->content->next; }

// Puts the only child's children in its place.
void StripOnlyChild(Node *node) { ReplaceNodeByChildren(node->content); }

// Class names of the child appended to the node's ("a b"), or copied when it has none.
void MergeClasses(Node *node, Node *child) {
    AttVal *childClass = Attr(child, "class");
    const char *add = childClass ? childClass->value : nullptr;
    if (!add) return;
    AttVal *own = Attr(node, "class");
    if (own && own->value) {
        std::string names = std::string(own->value) + ' ' + add;
        SetValue(own, names.c_str());
    } else if (own) {
        SetValue(own, add);
    } else {
        AddAttribute(node, "class", add);
    }
}

// The child's classes and style declarations added to the node's, the node's value of a
// declaration kept.
void MergeStyles(Node *node, Node *child) {
    MergeClasses(node, child);
    AttVal *childStyle = Attr(child, "style");
    const char *add = childStyle ? childStyle->value : nullptr;
    if (!add) return;
    AttVal *own = Attr(node, "style");
    if (own && own->value) {
        if (char *merged = MergeProperties(own->value, add)) {
            MemFree(own->value);
            own->value = merged;
        }
    } else if (own) {
        SetValue(own, add);
    } else {
        AddAttribute(node, "style", add);
    }
    ForgetParsedStyle(node);
}

// ---- "-moz" declarations ----

// Removes every declaration of the first style attribute that begins with "-moz" at the
// start of the value or after a blank or ';', up to and including its ';' (one that runs
// to the end is cut off there). "-moz" inside a word stays. One pass over the value: what
// stays is copied down over what goes.
void StripMozDeclarations(Node *node) {
    AttVal *style = Attr(node, "style");
    if (!style || !style->value || !std::strstr(style->value, "-moz")) return;
    char *const value = style->value;
    const char *read = value;
    char *write = value;
    while (*read) {
        const bool starts = write == value || write[-1] == ' ' || write[-1] == '\n' || write[-1] == '\r' ||
                            write[-1] == ';';
        if (starts && std::strncmp(read, "-moz", 4) == 0) {
            const char *semicolon = std::strchr(read, ';');
            if (!semicolon) break;
            read = semicolon + 1;
            continue;
        }
        *write++ = *read++;
    }
    *write = '\0';
    ForgetParsedStyle(node);
}

// ---- Fonts ----

// Font sizes as CSS values: 0 to 6 absolute, -n and +n relative steps.
const char *FontSizeName(const char *size) {
    static const char *const kSizes[7] = {"60%", "70%", "80%", nullptr, "120%", "150%", "200%"};
    static const char *const kSmaller[7] = {"100%", "80%", "64%", "51%", "40%", "32%", "26%"};
    static const char *const kLarger[7] = {"100%", "120%", "144%", "172%", "207%", "248%", "298%"};
    if (size[0] == '\0') return nullptr;
    if (size[0] >= '0' && size[0] <= '6') return kSizes[size[0] - '0'];
    const bool digit = size[1] >= '0' && size[1] <= '6';
    if (size[0] == '-') return digit ? kSmaller[size[1] - '0'] : "smaller";
    return digit ? kLarger[size[1] - '0'] : "larger";
}

void AddDeclaration(Node *node, const char *name, const char *value) {
    std::string property = std::string(name) + ": " + value;
    AddStyleProperty(node, property.c_str());
}

void AddFontSize(Node *node, const char *size) {
    if (node->tag == tag_p) {
        const Dict *heading = std::strcmp(size, "6") == 0   ? tag_h1
                              : std::strcmp(size, "5") == 0 ? tag_h2
                              : std::strcmp(size, "4") == 0 ? tag_h3
                                                            : nullptr;
        if (heading) {
            RenameElement(node, heading);
            return;
        }
    }
    if (const char *name = FontSizeName(size)) AddDeclaration(node, "font-size", name);
}

// The face, size and color attributes of a list as the node's style declarations.
void AddFontStyles(Node *node, AttVal *attributes) {
    for (AttVal *a = attributes; a; a = a->next) {
        if (!a->attribute || !a->value) continue;
        if (Named(a, "face")) AddDeclaration(node, "font-family", a->value);
        else if (Named(a, "size")) AddFontSize(node, a->value);
        else if (Named(a, "color")) AddDeclaration(node, "color", a->value);
    }
}

// ---- The transformations ----

// Block elements that take the style of an only child: not div and p (their b, i and
// font stay inline elements), nor table, tr and li, nor center (it becomes a div first).
bool CanApplyBlockStyle(const Node *node) {
    if (!TagHas(node->tag, CM_BLOCK | CM_LIST | CM_DEFLIST | CM_TABLE)) return false;
    const Dict *t = node->tag;
    return t != tag_table && t != tag_tr && t != tag_li && t != tag_div && t != tag_p && t != tag_center;
}

// A dir, ul or ol holding only an inferred li: an indented div holding the li's content.
bool Dir2Div(Node *node) {
    if (node->tag != tag_dir && node->tag != tag_ul && node->tag != tag_ol) return false;
    Node *child = node->content;
    if (!HasOneChild(node) || child->tag != tag_li || !child->implicit) return false;
    if (!RenameElement(node, tag_div)) return false;
    AddStyleProperty(node, "margin-left: 2em");
    StripOnlyChild(node);
    return true;
}

void CleanElement(Lexer *lexer, Node *node, Node **anchor);

// A ul or ol whose only item holds only a list of the same kind: the inner list takes the
// outer list's place; when a ul or ol stands right before it, it moves into that list's
// last item instead. *anchor receives the node in the outer list's place.
bool NestedList(Lexer *lexer, Node *node, Node **anchor) {
    if (node->tag != tag_ul && node->tag != tag_ol) return false;
    if (!HasOneChild(node)) return false;
    Node *item = node->content;
    Node *list = item->content;
    if (!list || list->tag != node->tag || list->next) return false;
    RemoveNode(list);
    InsertNodeBefore(node, list);
    FreeNode(node);
    *anchor = list;
    Node *before = list->prev;
    if (before && (before->tag == tag_ul || before->tag == tag_ol) && NodeIsElement(before->last)) {
        Node *last = before->last;
        RemoveNode(list);
        InsertNodeAtEnd(last, list);
        *anchor = before;
        Node *ignored;
        CleanElement(lexer, list, &ignored);
    }
    return true;
}

bool Center2Div(Node *node) {
    if (node->tag != tag_center || !RenameElement(node, tag_div)) return false;
    AddStyleProperty(node, "text-align: center");
    return true;
}

// A div holding only a div takes in its classes, style and other attributes (the inner
// div's value of an attribute replacing its own), unless both have ids.
bool MergeNestedDivs(Node *node) {
    if (node->tag != tag_div || !HasOneChild(node) || node->content->tag != tag_div) return false;
    Node *child = node->content;
    if (Attr(child, "id") && Attr(node, "id")) return false;
    MergeStyles(node, child);
    for (AttVal *a = child->attributes; a;) {
        AttVal *next = a->next;
        if (!Named(a, "style") && !Named(a, "class") && a->attribute) {
            if (AttVal *own = Attr(node, a->attribute)) RemoveAttribute(node, own);
            Unlink(child, a);
            AppendAttr(node, a);
        }
        a = next;
    }
    StripOnlyChild(node);
    return true;
}

bool HoldsOnlyText(const Node *node) { return HasOneChild(node) && NodeIsText(node->content); }

// The attribute lists agree name by name and value by value, up to the shorter one.
bool AttributesAgree(const AttVal *a, const AttVal *b) {
    for (; a && b; a = a->next, b = b->next) {
        if (!a->attribute || !b->attribute || strcasecmp(a->attribute, b->attribute) != 0) return false;
        if (!a->value != !b->value || (a->value && std::strcmp(a->value, b->value) != 0)) return false;
    }
    return true;
}

// The text node takes in `length` bytes of the lexer's buffer from `from`: in place when
// they follow its text there; appended when its text ends the buffer (as after an earlier
// join, so that a run of joins copies each piece once); else both texts are copied to the
// end of the buffer.
bool ExtendText(Lexer *lexer, Node *text, DWORD from, DWORD length) {
    if (text->end == from) {
        text->end += length;
        return true;
    }
    if (text->end == lexer->lexlength) {
        const std::string piece(lexer->lexbuf + from, length);
        DWORD start = 0;
        if (!AddTextToLexer(lexer, piece.data(), length, &start)) return false;
        text->end = start + length;
        return true;
    }
    std::string joined(lexer->lexbuf + text->start, text->end - text->start);
    joined.append(lexer->lexbuf + from, length);
    DWORD start = 0;
    if (!AddTextToLexer(lexer, joined.data(), static_cast<DWORD>(joined.size()), &start)) return false;
    text->start = start;
    text->end = start + static_cast<DWORD>(joined.size());
    return true;
}

// A span holding only a text, followed at once by a span holding only a text with
// agreeing attributes: one span holding both texts.
bool MergeSiblingSpans(Lexer *lexer, Node *node) {
    Node *next = node->next;
    if (node->tag != tag_span || !next || next->tag != tag_span) return false;
    if (!HoldsOnlyText(node) || !HoldsOnlyText(next) || !AttributesAgree(node->attributes, next->attributes))
        return false;
    const Node *second = next->content;
    if (!ExtendText(lexer, node->content, second->start, second->end - second->start)) return false;
    FreeNode(next);
    return true;
}

bool BlockStyle(Node *node) {
    if (!CanApplyBlockStyle(node)) return false;
    if (node->tag != tag_caption) {
        for (AttVal *a = node->attributes; a; a = a->next) {
            if (!Named(a, "align")) continue;
            Unlink(node, a);
            if (a->value) AddDeclaration(node, "text-align", a->value);
            FreeAttributes(a);
            break;
        }
    }
    if (!HasOneChild(node)) return false;
    Node *child = node->content;
    if (child->tag == tag_b || child->tag == tag_i) {
        MergeStyles(node, child);
        AddStyleProperty(node, child->tag == tag_b ? "font-weight: bold" : "font-style: italic");
    } else if (child->tag == tag_font) {
        MergeStyles(node, child);
        AddFontStyles(node, child->attributes);
    } else {
        return false;
    }
    StripOnlyChild(node);
    return true;
}

// An inline element (or table cell) holding only a font takes the font's style. (Its only
// b or i would take theirs with logical emphasis, which the importer never asks for.)
bool InlineStyle(Node *node) {
    if (node->tag == tag_font || !TagHas(node->tag, CM_INLINE | CM_ROW) || !HasOneChild(node)) return false;
    Node *child = node->content;
    if (child->tag != tag_font) return false;
    MergeStyles(node, child);
    AddFontStyles(node, child->attributes);
    StripOnlyChild(node);
    return true;
}

// A font becomes a span carrying its face, size and colour as style declarations; its
// other attributes go. A font that is its parent's only child stays when the parent can
// take its style.
bool Font2Span(Node *node) {
    if (node->tag != tag_font) return false;
    Node *parent = node->parent;
    if (parent && HasOneChild(parent) && CanApplyBlockStyle(parent)) return false;
    AddFontStyles(node, node->attributes);
    AttVal *style = Attr(node, "style");
    if (style) Unlink(node, style);
    FreeAttributes(node->attributes);
    node->attributes = style;
    return RenameElement(node, tag_span) != 0;
}

// A span or font holding only a non-empty text, followed by a text of one blank: the
// blank joins the end of its text. (With more children the blank stays where it is: at
// the end of the first text it would stand before the rest of the content.)
bool SpaceAfterSpan(Lexer *lexer, Node *node) {
    if (node->tag != tag_span && node->tag != tag_font) return false;
    Node *text = node->content;
    Node *next = node->next;
    if (!HoldsOnlyText(node) || text->end <= text->start || !NodeIsText(next)) return false;
    DWORD length;
    const char *blank = NodeText(lexer, next, &length);
    if (!blank || length != 1 || blank[0] != ' ') return false;
    if (!ExtendText(lexer, text, next->start, 1)) return false;
    FreeNode(next);
    return true;
}

// Cleans one element whose children are clean. *anchor receives the node that stands in
// its place afterwards.
void CleanElement(Lexer *lexer, Node *node, Node **anchor) {
    *anchor = node;
    if (!NodeIsElement(node)) return;
    StripMozDeclarations(node);
    for (;;) {
        if (Dir2Div(node)) continue;
        if (NestedList(lexer, node, anchor)) return;
        if (Center2Div(node)) continue;
        if (MergeNestedDivs(node)) continue;
        if (MergeSiblingSpans(lexer, node)) continue;
        if (BlockStyle(node)) continue;
        if (InlineStyle(node)) continue;
        if (Font2Span(node)) continue;
        if (SpaceAfterSpan(lexer, node)) continue;
        return;
    }
}

// Every element below the root, children before their parent, without recursion.
void CleanTree(Lexer *lexer, Node *root) {
    Node *n = root;
    while (n->content) n = n->content;
    while (n != root) {
        Node *parent = n->parent;
        Node *anchor;
        CleanElement(lexer, n, &anchor);
        if (anchor->next) {
            n = anchor->next;
            while (n->content) n = n->content;
        } else {
            n = parent;
        }
    }
}

// ---- Style attributes to classes ----

struct ClassRule {
    std::string tag;
    std::string name;        // "c1", "c2", ...
    std::string properties;
};

class ClassRules {
public:
    // The class of the element name and declarations: the same one for the same pair, else
    // a new one numbered after the last.
    const std::string &ClassFor(const char *tag, const char *properties) {
        std::string key = std::string(tag) + '\0' + properties;
        auto found = index_.find(key);
        if (found != index_.end()) return rules_[found->second].name;
        rules_.push_back({tag, "c" + std::to_string(rules_.size() + 1), properties});
        index_.emplace(std::move(key), rules_.size() - 1);
        return rules_.back().name;
    }
    // The rules newest first, one line each: " tag.class {declarations}".
    void AppendText(std::string &text) const {
        for (auto rule = rules_.rbegin(); rule != rules_.rend(); ++rule)
            text += ' ' + rule->tag + '.' + rule->name + " {" + rule->properties + "}\n";
    }
    bool empty() const { return rules_.empty(); }

private:
    std::vector<ClassRule> rules_;
    std::unordered_map<std::string, size_t> index_;
};

// The element's style attribute becomes its class (added to a class attribute it has); an
// empty style attribute goes.
void StyleToClass(Node *node, ClassRules &rules) {
    AttVal *style = Attr(node, "style");
    if (!style) return;
    ForgetParsedStyle(node);
    if (!style->value || !style->value[0]) {
        RemoveAttribute(node, style);
        return;
    }
    const std::string &name = rules.ClassFor(node->element ? node->element : "", style->value);
    AttVal *cls = Attr(node, "class");
    if (cls) {
        std::string names = cls->value ? std::string(cls->value) + ' ' + name : name;
        SetValue(cls, names.c_str());
        RemoveAttribute(node, style);
        return;
    }
    char *className = MemStrdup("class");
    char *value = className ? MemStrdup(name.c_str()) : nullptr;
    if (!value) {
        MemFree(className);
        return;
    }
    if (!style->shared_name) MemFree(style->attribute);
    MemFree(style->value);
    style->shared_name = 0;
    style->attribute = className;
    style->value = value;
}

void DefineStyleRules(Node *document, ClassRules &rules) {
    ForEachPostOrder(document, [&rules](Node *n) {
        if (NodeIsElement(n)) StyleToClass(n, rules);
    });
}

const char *const kBodyAttributes[] = {"background", "bgcolor", "text", "link", "vlink", "alink"};

bool NiceBody(Node *body) {
    if (!body) return true;
    for (const char *name : kBodyAttributes)
        if (Attr(body, name)) return false;
    return true;
}

// The value of the body's attribute (moved out, NULL when it has none), the attribute
// removed.
std::string TakeBodyAttribute(Node *body, const char *name, bool *present) {
    std::string value;
    *present = false;
    AttVal *a = Attr(body, name);
    if (!a) return value;
    if (a->value) {
        value = a->value;
        *present = true;
    }
    RemoveAttribute(body, a);
    return value;
}

// The body's background, colour and link colour attributes as rules.
void CleanBodyAttributes(Node *body, std::string &text) {
    if (!body) return;
    bool hasImage, hasBackground, hasColor;
    const std::string image = TakeBodyAttribute(body, "background", &hasImage);
    const std::string background = TakeBodyAttribute(body, "bgcolor", &hasBackground);
    const std::string color = TakeBodyAttribute(body, "text", &hasColor);
    if (hasImage || hasBackground || hasColor) {
        text += " body {\n";
        if (hasImage) text += "  background-image: url(" + image + ");\n";
        if (hasBackground) text += "  background-color: " + background + ";\n";
        if (hasColor) text += "  color: " + color + ";\n";
        text += " }\n";
    }
    static const char *const kLinks[][2] = {{"link", " :link"}, {"vlink", " :visited"}, {"alink", " :active"}};
    for (const auto &link : kLinks) {
        bool present;
        const std::string value = TakeBodyAttribute(body, link[0], &present);
        if (present) text += std::string(link[1]) + " { color: " + value + " }\n";
    }
}

// A style element of type text/css holding the rules, at the end of the head.
void CreateStyleElement(Lexer *lexer, Node *document, const ClassRules &rules) {
    Node *body = FindBody(document);
    if (rules.empty() && NiceBody(body)) return;
    std::string text;
    CleanBodyAttributes(body, text);
    rules.AppendText(text);
    Node *head = FindHead(document);
    if (!head) return;
    Node *style = NewNode(StartTag, "style", 0);
    if (!style) return;
    style->implicit = 1;
    Node *content = NewTextNode(lexer, text.data(), static_cast<DWORD>(text.size()));
    if (!content || !AddAttribute(style, "type", "text/css")) {
        FreeNode(content);
        FreeNode(style);
        return;
    }
    style->start = content->start;
    style->end = content->end;
    InsertNodeAtEnd(style, content);
    InsertNodeAtEnd(head, style);
}

}  // namespace

BOOL RenameElement(Node *node, const Dict *tag) {
    if (!node || !tag) return 0;
    const Dict *old = node->tag;
    node->tag = tag;
    if (SetElementName(node, tag->name, std::strlen(tag->name))) return 1;
    node->tag = old;
    return 0;
}

BOOL AddStyleProperty(Node *node, const char *property) {
    if (!node || !property) return 0;
    ForgetParsedStyle(node);
    AttVal *style = Attr(node, "style");
    if (style && style->value) {
        char *merged = MergeProperties(style->value, property);
        if (!merged) return 0;
        MemFree(style->value);
        style->value = merged;
        return 1;
    }
    if (style) return SetValue(style, property) ? 1 : 0;
    AttVal *added = NewAttribute();
    if (!added) return 0;
    added->attribute = MemStrdup("style");
    added->value = MemStrdup(property);
    if (!added->attribute || !added->value) {
        FreeAttributes(added);
        return 0;
    }
    added->next = node->attributes;
    node->attributes = added;
    return 1;
}

void CleanDocument(Lexer *lexer, Node *document) {
    if (!lexer || !document) return;
    CleanTree(lexer, document);
    ClassRules rules;
    DefineStyleRules(document, rules);
    CreateStyleElement(lexer, document, rules);
}
