// Style look-ups over an element's style attribute and the rule stores, inheritance up the
// ancestors, and CSS lengths in inches.
#include "import/html/style_lookup.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "import/html/import_context.h"
#include "import/html/tree_queries.h"
#include "toolkit/session/session.h"
#include "zvp/addin.h"

namespace {

bool Named(const Node *node, const char *name) {
    return NodeIsElement(node) && node->element && strcasecmp(node->element, name) == 0;
}

// The element's own declarations, parsed from its style attribute at the first look-up.
StyleProp *OwnDeclarations(Node *node) {
    if (!node->style) {
        const char *style = FindAttrValuePtr(node, "style");
        if (style && *style) node->style = CreateProps(nullptr, style);
    }
    return node->style;
}

// Looks the property up in one rule. A new text for a caller without a copy flag stays
// with the rule.
char *Consult(_CSSRules *rule, const char *name, BOOL *copied) {
    if (!rule->style) return nullptr;
    BOOL made = 0;
    char *value = FindStyleValueInternal(rule->Declarations(), name, &made, nullptr);
    if (!value) return nullptr;
    if (copied)
        *copied = made;
    else if (made)
        value = rule->Keep(value);
    return value;
}

// The greatest blank-separated word of a class value (byte order): class rules whose key
// sorts after it cannot match.
std::string GreatestWord(const char *value) {
    std::string greatest;
    for (const char *p = value; *p;) {
        while (*p == ' ') ++p;
        const char *start = p;
        while (*p && *p != ' ') ++p;
        std::string word(start, static_cast<size_t>(p - start));
        if (word > greatest) greatest = word;
    }
    return greatest;
}

char *SearchStore(Node *element, const char *name, BOOL *copied, _CSSSRuleHeader *store) {
    if (!store) return nullptr;
    if (const AttVal *id = FindAttr(element, "id"); id && id->value && *id->value) {
        for (_CSSRules *r = store->ids; r; r = r->next) {
            const int order = std::strcmp(CSSRuleKey(r), id->value);
            if (order > 0) break;
            if (order == 0 && r->MatchCSSRules(element, 0, 1, 0))
                if (char *value = Consult(r, name, copied)) return value;
        }
    }
    if (const AttVal *cls = FindAttr(element, "class"); cls && cls->value && *cls->value) {
        const std::string last = GreatestWord(cls->value);
        for (_CSSRules *r = store->classes; r; r = r->next) {
            const char *key = CSSRuleKey(r);
            if (std::strcmp(key, last.c_str()) > 0) break;
            if (std::strstr(cls->value, key) && r->MatchCSSRules(element, 1, 0, 0))
                if (char *value = Consult(r, name, copied)) return value;
        }
    }
    for (_CSSRules *r = store->others; r;) {
        if (r->chain && r->chain->NamesElement()) {
            const int order = strcasecmp(element->element, r->chain->name);
            if (order < 0) {
                // No later named rule can match: on to the rules naming no element.
                while (r && r->chain && r->chain->NamesElement()) r = r->next;
                continue;
            }
            if (order == 0 && r->MatchCSSRules(element, 0, 1, 0))
                if (char *value = Consult(r, name, copied)) return value;
        } else if (r->MatchCSSRules(element, 0, 1, 0)) {
            if (char *value = Consult(r, name, copied)) return value;
        }
        r = r->next;
    }
    return nullptr;
}

enum class Boundary { None, Block, Cell };

bool IsBlock(const Node *n) { return Named(n, "div") || Named(n, "p") || Named(n, "blockquote") || Named(n, "center"); }
bool IsCell(const Node *n) { return Named(n, "td") || Named(n, "th") || Named(n, "tr") || Named(n, "table"); }

// The next node of an inheritance walk, or NULL at its end.
Node *Up(const Node *n, Boundary boundary) {
    Node *parent = n->parent;
    if (!parent) return nullptr;
    if (boundary == Boundary::Block && !IsBlock(parent)) return nullptr;
    if (boundary == Boundary::Cell && !IsCell(parent)) return nullptr;
    return parent;
}

void Trace(const char *format, const char *text) {
    if (debug_level > 3) AddInLogMessageText(format, 0, text ? text : "");
}

}  // namespace

int IsSectionContainerDiv(Node *node) {
    if (!Named(node, "div")) return 0;
    const char *cls = FindAttrValuePtr(node, "class");
    return cls && std::strncmp(cls, "sctnc", 5) == 0;
}

char *FindStyleValue(Node *node, const char *name, BOOL *copied, _CSSSRuleHeader *rules, _CSSSRuleHeader *extra) {
    if (copied) *copied = 0;
    if (!node || !name || !*name || IsSectionContainerDiv(node)) return nullptr;
    if (char *value = FindStyleValueInternal(OwnDeclarations(node), name, copied, nullptr)) return value;
    if (rules || extra) return FindStyleValueFromCSSRules(node, name, copied, rules, extra);
    return nullptr;
}

LONG FindStyleInt(Node *node, const char *name, _CSSSRuleHeader *rules, _CSSSRuleHeader *extra, LONG dflt) {
    if (!node || !name || !*name) return 0;
    BOOL made = 0;
    char *value = FindStyleValueInternal(OwnDeclarations(node), name, &made, nullptr);
    if (!value && (rules || extra)) value = FindStyleValueFromCSSRules(node, name, &made, rules, extra);
    if (!value) return dflt;
    const LONG result = std::atoi(value);
    if (made) MemFree(value);
    return result;
}

char *FindStyleValueFromCSSRules(Node *node, const char *name, BOOL *copied, _CSSSRuleHeader *rules,
                                 _CSSSRuleHeader *extra) {
    if (copied) *copied = 0;
    if (!name || !*name) return nullptr;
    Node *element = node;
    while (element && !NodeIsElement(element)) element = element->parent;
    if (!element || !element->element) return nullptr;
    if (char *value = SearchStore(element, name, copied, rules)) return value;
    return SearchStore(element, name, copied, extra);
}

char *FindStyleValueInSectionContainer(Node *node, const char *name, BOOL *copied) {
    if (copied) *copied = 0;
    if (!node || !name || !*name) return nullptr;
    const char *cls = FindAttrValuePtr(node, "class");
    if (!cls || !*cls) return nullptr;
    Node *container = nullptr;
    if (std::strncmp(cls, "sctnc", 5) == 0) {
        container = node;
    } else if (std::strncmp(cls, "RTSection", 9) == 0) {
        for (Node *c = node->content; c && !container; c = c->next) {
            const char *childClass = Named(c, "div") ? FindAttrValuePtr(c, "class") : nullptr;
            if (childClass && *childClass) container = c;
        }
        const char *containerClass = container ? FindAttrValuePtr(container, "class") : nullptr;
        if (!containerClass || std::strncmp(containerClass, "sctnc", 5) != 0) return nullptr;
    }
    if (!container) return nullptr;
    return FindStyleValueInternal(OwnDeclarations(container), name, copied, nullptr);
}

char *StyleAttrElem(Node *node, const char *name, const char *attribute, const char *element1,
                    const char *element2, const char *element3, const char *element4, WORD *source, int inherit,
                    BOOL *copied, _CSSSRuleHeader *rules, _CSSSRuleHeader *extra) {
    if (source) *source = STYLE_SOURCE_NONE;
    if (copied) *copied = 0;
    if (!node) return nullptr;
    if (debug_level > 3 && name && attribute)
        AddInLogMessageText("StyleAttrElem: propname=%s  attrname=%s", 0, name, attribute);
    const Boundary boundary = !inherit ? Boundary::None : IsBlock(node) ? Boundary::Block : IsCell(node) ? Boundary::Cell : Boundary::None;
    auto next = [&](const Node *n) { return inherit ? Up(n, boundary) : nullptr; };
    const bool property = name && *name;

    if (property) {
        for (Node *n = node; n; n = next(n)) {
            if (char *value = FindStyleValue(n, name, copied, nullptr, nullptr)) {
                if (source) *source = STYLE_SOURCE_CSS;
                Trace("StyleAttrElem: found propname with value=%s", value);
                return value;
            }
        }
    }
    const char *elements[] = {element1, element2, element3, element4};
    for (Node *n = node; n; n = next(n)) {
        if (n->element) Trace("StyleAttrElem: node_->element=%s", n->element);
        if (property) {
            if (char *value = FindStyleValue(n, name, copied, rules, extra)) {
                if (source) *source = STYLE_SOURCE_CSS;
                Trace("StyleAttrElem: found propname with value=%s", value);
                return value;
            }
        }
        if (attribute && *attribute) {
            if (const char *value = FindAttrValuePtr(n, attribute)) {
                if (source) *source = STYLE_SOURCE_ATTRIBUTE;
                Trace("StyleAttrElem: found attribute with value=%s", value);
                return const_cast<char *>(value);
            }
        }
        if (!NodeIsElement(n) || !n->element) continue;
        for (WORD k = 0; k < 4; ++k) {
            const char *e = elements[k];
            if (!e || !*e || strcasecmp(n->element, e) != 0) continue;
            if (source) *source = static_cast<WORD>(STYLE_SOURCE_ELEMENT1 + k);
            if (!copied) return const_cast<char *>(e);  // the caller's own text: nothing to free
            char *copy = MemStrdup(e);
            *copied = copy != nullptr;
            return copy;
        }
    }
    return nullptr;
}

float CalculatedMarginFloat(const html_import_context *context, const char *text, float dflt) {
    if (!text) return dflt;
    const float pixels = context ? context->pixel_multiplier : 15.0f;
    const float em = context ? context->em_multiplier : 0.15f;
    const float cm = context ? context->cm_factor : 0.3937f;
    const float mm = context ? context->mm_factor : 0.03937f;
    const float pt = context ? context->pt_factor : 1.0f / 72.0f;
    const bool zeroAllowed = context && context->allow_zero_size;

    // A unit counts inside the first word, or anywhere when no blank follows that word.
    size_t end = 0;
    while (text[end] == ' ') ++end;
    while (text[end] && text[end] != ' ') ++end;
    const size_t limit = text[end] == ' ' ? end : std::strlen(text);
    auto unit = [&](const char *u) {
        const char *at = std::strstr(text, u);
        return at && static_cast<size_t>(at - text) + 2 <= limit;
    };
    const float number = static_cast<float>(std::atof(text));
    if (unit("in")) return number;
    if (unit("cm")) return number * cm;
    if (unit("mm")) return number * mm;
    if (unit("pt")) return number * pt;
    if (unit("pc")) return number * pt * 12.0f;
    if (unit("px")) return static_cast<float>(std::atoi(text)) * pixels / 1440.0f;
    if (unit("em")) return number * em;
    if (unit("ex")) return number * em * 0.5f;
    const size_t length = std::strlen(text);
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (length && digit(text[0]) && digit(text[length - 1])) {
        const int whole = std::atoi(text);
        if (whole > 0 || zeroAllowed) return static_cast<float>(whole) * pixels / 1440.0f;
    }
    return dflt;
}

float CumulativeMarginFloat(const html_import_context *context, Node *node, const char *name, int level,
                            int stopAtCell) {
    _CSSSRuleHeader *rules = context ? context->css_rules : nullptr;
    _CSSSRuleHeader *extra = context ? context->css_rules_extra : nullptr;
    float total = 0;
    while (node) {
        BOOL made = 0;
        char *value = StyleAttrElem(node, name, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, &made, rules,
                                    extra);
        if (value) {
            const float amount = std::strchr(value, '%') ? 0.075f * static_cast<float>(std::atof(value))
                                                         : CalculatedMarginFloat(context, value, 0);
            if (made) MemFree(value);
            if (level == 0) return amount;
            total += amount;
            ++level;
        } else if (Named(node, "td") || Named(node, "th")) {
            if (level == 0 || stopAtCell) return total;
            ++level;
        }
        node = node->parent;
    }
    return total;
}
