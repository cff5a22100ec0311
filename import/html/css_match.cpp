// Matching an element of the parse tree against a rule of the store: a rule's chain of
// steps against the element and its ancestors, each step against the element's name and
// attributes.
#include "toolkit/css/css_rules.h"

#include <strings.h>

#include <cstring>

#include "import/html/parse_tree.h"
#include "import/html/tree_queries.h"

namespace {

bool IsBlank(char c) { return c == ' '; }

// The value holds `word` where its first occurrence lies, delimited by blanks or the ends.
bool HoldsWord(const char *value, const char *word) {
    const size_t n = std::strlen(word);
    if (std::strlen(value) < n) return false;
    const char *at = std::strstr(value, word);
    if (!at) return false;
    return (at == value || IsBlank(at[-1])) && (at[n] == '\0' || IsBlank(at[n]));
}

// One test against the element's attributes (searched by name without case; an attribute
// without value has the empty value).
bool PassesTest(const Node *node, const css_attrib_match *t) {
    const size_t testLength = t->value ? std::strlen(t->value) : 0;
    for (const AttVal *a = node->attributes; a; a = a->next) {
        if (!a->attribute || strcasecmp(a->attribute, t->name) != 0) continue;
        const char *value = a->value ? a->value : "";
        switch (t->kind) {
        case CSS_TEST_PRESENT:
            return true;
        case CSS_TEST_EQUALS:
            if (std::strlen(value) != testLength) continue;  // another attribute of the name may match
            return strcasecmp(value, t->value ? t->value : "") == 0;
        case CSS_TEST_WORD:
            return HoldsWord(value, t->value);
        case CSS_TEST_PREFIX:
            return strncasecmp(value, t->value, testLength) == 0 && (value[testLength] == '\0' || value[testLength] == '-');
        default:
            return false;
        }
    }
    return false;
}

// The step alone against the element: pseudo-elements, name and tests.
bool StepMatches(const _selector *step, const Node *node, int rejectId, int rejectClass, int wantPseudo) {
    if (!node || !node->element) return false;
    if ((step->pseudo != nullptr) != (wantPseudo != 0)) return false;
    if (step->NamesElement() && strcasecmp(step->name, node->element) != 0) return false;
    for (const css_attrib_match *t = step->tests; t; t = t->next) {
        if ((rejectClass && strcasecmp(t->name, "class") == 0) || (rejectId && strcasecmp(t->name, "id") == 0))
            return false;
        if (!PassesTest(node, t)) return false;
    }
    return true;
}

}  // namespace

int _selector::MatchSelector(Node *node, int rejectId, int rejectClass, int wantPseudo) const {
    // Parent steps are followed in a loop; only ancestor steps search further up.
    const _selector *step = this;
    for (;;) {
        if (!StepMatches(step, node, rejectId, rejectClass, wantPseudo)) return 0;
        const _selector *left = step->next;
        if (!left) return 1;
        if (step->flags & CSS_STEP_PARENT) {
            step = left;
            node = node->parent;
            continue;
        }
        if (step->flags & CSS_STEP_ANCESTOR) {
            for (Node *a = node->parent; a; a = a->parent)
                if (left->MatchSelector(a, rejectId, rejectClass, wantPseudo)) return 1;
            return 0;
        }
        return 1;
    }
}

int _CSSRules::MatchCSSRules(Node *node, int rejectId, int rejectClass, int wantPseudo) const {
    CountCSSRulesRead(1);
    if (!node || !NodeIsElement(node) || !node->element) return 0;
    if (!chain) return 1;
    return chain->MatchSelector(node, rejectId, rejectClass, wantPseudo);
}
