// The rule store: steps and their tests, rules with their declaration text and the three
// ordered lists. Matching an element against a rule is the importer's (css_match.cpp).
#include "toolkit/css/css_rules.h"

#include <strings.h>

#include <cstring>
#include <new>

#include "zvp/addin.h"

// A text a look-up made for a caller that takes no copies.
struct kept_text {
    // Keep() links each new text in at the front of the rule's `kept` chain, and the rule's
    // destructor frees node and text together, so a text handed out lives as long as its rule.
    kept_text *next;
    char *text;
};

namespace {

constexpr const char *kFileTag = "css_rules";
// The name of a step made without one. It must not reach MemFree, so the destructor tells it from
// an allocated name by its address, not by its being empty.
char kEmptyName[] = "";

void LogOutOfMemory(int line) { AddInLogMessageText("Out of memory at %d in %s", 263, line, kFileTag); }

void FreeMatches(css_attrib_match *m) {
    while (m) {
        css_attrib_match *next = m->next;
        MemFree(m->name);
        MemFree(m->value);
        MemFree(m);
        m = next;
    }
}

// Two null pointers count as equal and a null differs from any text, so tests that carry no value
// compare as alike without strcmp seeing a null.
bool SameText(const char *a, const char *b) { return a == b || (a && b && std::strcmp(a, b) == 0); }

// Both lists hold the same nodes (kind, name, value), in any order.
bool SameMatches(const css_attrib_match *a, const css_attrib_match *b) {
    size_t countA = 0, countB = 0;
    for (const css_attrib_match *m = a; m; m = m->next) ++countA;
    for (const css_attrib_match *m = b; m; m = m->next) ++countB;
    // The loop below looks just for a's nodes in b; without the counts, {x} would pass against {x,
    // y}.
    if (countA != countB) return false;
    for (const css_attrib_match *m = a; m; m = m->next) {
        const css_attrib_match *o = b;
        while (o && !(o->kind == m->kind && SameText(o->name, m->name) && SameText(o->value, m->value))) o = o->next;
        if (!o) return false;
    }
    return true;
}

// The subject's first test when it is of `kind`, named `name`, with a value.
const css_attrib_match *KeyTest(const _selector *subject, WORD kind, const char *name) {
    const css_attrib_match *t = subject ? subject->tests : nullptr;
    // The head of `tests` is the test added last, as AddAttribMatch() links in at the front:
    // classes "a" and then "b" give the key "b". A null or empty value makes no key; a null `name`
    // accepts a test of whatever name.
    if (!t || t->kind != kind || !t->value || !*t->value) return nullptr;
    if (name && strcasecmp(t->name, name) != 0) return nullptr;
    return t;
}

bool NamesElement(const _CSSRules *rule) { return rule->chain && rule->chain->NamesElement(); }

// Each thread counts its own reads. The count just grows, so the cost of one look-up is the
// difference between two readings.
thread_local size_t gRulesRead = 0;

// Files a rule into a list ordered by the key of its subject's first test (byte order).
// Equal keys: right after the first rule when the key is the first rule's, else before
// the first rule of that key.
void FileByKey(_CSSRules *&list, _CSSRules *rule) {
    const char *key = CSSRuleKey(rule);
    if (!list || std::strcmp(key, CSSRuleKey(list)) < 0) {
        rule->next = list;
        list = rule;
        return;
    }
    _CSSRules *at = list;
    ++gRulesRead;
    // For the first rule's own key `at` stays on the head. With keys a1, b1 in the list, b2 goes
    // before b1 (a1, b2, b1), and then a2 gives a1, a2, b2, b1.
    if (std::strcmp(key, CSSRuleKey(list)) != 0)
        while (at->next && std::strcmp(CSSRuleKey(at->next), key) < 0) {
            at = at->next;
            ++gRulesRead;
        }
    rule->next = at->next;
    at->next = rule;
}

void DeleteList(_CSSRules *rule) {
    while (rule) {
        _CSSRules *next = rule->next;
        delete rule;
        rule = next;
    }
}

// The search of FindMatchingCSSRule in a keyed list: up to the first key after `key`.
_CSSRules *FindInKeyedList(_CSSRules *list, const char *key, const _selector *chain, int ignorePseudo) {
    for (_CSSRules *r = list; r; r = r->next) {
        ++gRulesRead;
        if (std::strcmp(CSSRuleKey(r), key) > 0) break;
        // Rules with smaller keys are compared as well, since they may hold the same tests in
        // another order.
        if (r->chain && r->chain->MatchExactly(chain, ignorePseudo)) return r;
    }
    return nullptr;
}

// The first rule of the run whose chain is identical to `chain`.
_CSSRules *FindInRun(css_rule_run run, const _selector *chain, int ignorePseudo) {
    // The list goes on past the run, so the step ends at `last` and not at a null `next`. An empty
    // run has a null `first` and is not entered.
    for (_CSSRules *r = run.first; r; r = r == run.last ? nullptr : r->next) {
        ++gRulesRead;
        if (r->chain && r->chain->MatchExactly(chain, ignorePseudo)) return r;
    }
    return nullptr;
}

// The run of a key in a keyed list found by walking it.
css_rule_run WalkToRun(_CSSRules *list, const char *key) {
    css_rule_run run{nullptr, nullptr};
    for (_CSSRules *r = list; r; r = r->next) {
        ++gRulesRead;
        const int order = std::strcmp(CSSRuleKey(r), key);
        // Equal keys are adjacent in the ordered list, so the first greater key ends the run.
        // Looking for b in a, b, b, c reads four rules and returns the second and third; with no b
        // the run stays empty.
        if (order > 0) break;
        if (order < 0) continue;
        if (!run.first) run.first = r;
        run.last = r;
    }
    return run;
}

}  // namespace

// ---- _selector ----

_selector::_selector(const char *stepName, WORD stepFlags)
    : name(stepName && *stepName ? MemStrdup(stepName) : kEmptyName), flags(stepFlags), tests(nullptr),
      pseudo(nullptr), next(nullptr) {}

// Frees this step alone: `next` is left to DeleteChain(), so a single step can be deleted without
// taking its neighbours along.
_selector::~_selector() {
    if (name != kEmptyName) MemFree(name);
    FreeMatches(tests);
    FreeMatches(pseudo);
}

// Being noexcept, this may return null, and the new expression then yields null without running
// the constructor. That is why callers test the result instead of catching an exception.
void *_selector::operator new(size_t size) noexcept { return MemAlloc(size); }
void _selector::operator delete(void *block) noexcept { MemFree(block); }

_selector *_selector::Make(const char *stepName, WORD stepFlags) {
    auto *step = new _selector(stepName, stepFlags);
    // A step whose name could not be copied has a null name, as a step without an element holds
    // kEmptyName. It is given up here so that name comparisons don't meet a null.
    if (step && !step->name) {
        delete step;
        step = nullptr;
    }
    return step;
}

void _selector::DeleteChain(_selector *chain) {
    while (chain) {
        _selector *left = chain->next;
        delete chain;
        chain = left;
    }
}

int _selector::AddAttribMatch(const char *testName, const char *value, WORD kind) {
    if (!testName || !*testName || kind < CSS_TEST_PRESENT || kind > CSS_PSEUDO_AFTER) return 0;
    // An empty word or prefix is refused, while an equality test may have an empty value: a null
    // one is stored as "" below.
    if ((kind == CSS_TEST_WORD || kind == CSS_TEST_PREFIX) && (!value || !*value)) return 0;
    auto *m = static_cast<css_attrib_match *>(MemAlloc(sizeof(css_attrib_match)));
    if (!m) return 0;
    m->name = MemStrdup(testName);
    m->value = nullptr;
    m->kind = kind;
    if (kind == CSS_TEST_EQUALS || kind == CSS_TEST_WORD || kind == CSS_TEST_PREFIX) m->value = MemStrdup(value ? value : "");
    // Kinds outside the range from CSS_TEST_EQUALS to CSS_TEST_PREFIX keep a null value on
    // purpose; inside it a null means the copy failed. The node is not linked yet, so the step is
    // unchanged on failure.
    if (!m->name || (!m->value && kind >= CSS_TEST_EQUALS && kind <= CSS_TEST_PREFIX)) {
        MemFree(m->name);
        MemFree(m->value);
        MemFree(m);
        return 0;
    }
    // Pseudo kinds go to a list of their own, so they neither change the rule's key nor count when
    // a comparison ignores them. Linking in at the front makes the newest test the key.
    css_attrib_match *&list = kind >= CSS_PSEUDO_BEFORE ? pseudo : tests;
    m->next = list;
    list = m;
    return 1;
}

// Walks both chains in step. Element names compare without regard to case, test names and values
// byte for byte. A null `other` gives 0.
int _selector::MatchExactly(const _selector *other, int ignorePseudo) const {
    const _selector *a = this;
    const _selector *b = other;
    for (; a && b; a = a->next, b = b->next) {
        if (a->flags != b->flags || a->NamesElement() != b->NamesElement()) return 0;
        if (a->NamesElement() && strcasecmp(a->name, b->name) != 0) return 0;
        if (!SameMatches(a->tests, b->tests)) return 0;
        if (!ignorePseudo && !SameMatches(a->pseudo, b->pseudo)) return 0;
    }
    // Both chains must end together, or one that merely begins with the other would match.
    return a == nullptr && b == nullptr;
}

// ---- _CSSRules ----

_CSSRules::_CSSRules()
    : chain(nullptr), props(nullptr), style(nullptr), style_length(0), pabid(0), font(0), rgb(0), next(nullptr),
      kept(nullptr) {}

// Frees what the rule owns but not `next`; the store's lists are taken down by DeleteList().
_CSSRules::~_CSSRules() {
    _selector::DeleteChain(chain);
    MemFree(style);
    FreeStyleProps(props);
    while (kept) {
        kept_text *k = kept->next;
        MemFree(kept->text);
        MemFree(kept);
        kept = k;
    }
}

void *_CSSRules::operator new(size_t size) noexcept { return MemAlloc(size); }
void _CSSRules::operator delete(void *block) noexcept { MemFree(block); }

int _CSSRules::AddSelector(const char *element, const char *className, WORD flags) {
    const bool hasElement = element && *element;
    const bool hasClass = className && *className;
    if (!hasElement && !hasClass) return 0;
    _selector *step = _selector::Make(element, flags);
    if (!step) {
        LogOutOfMemory(__LINE__);
        return 0;
    }
    if (hasClass && !step->AddAttribMatch("class", className, CSS_TEST_WORD) && !hasElement) {
        delete step;
        return 0;
    }
    // The step added last becomes the head and thereby the subject: adding "div" and then "p"
    // leaves p first with div behind it. As filing depends on the subject, steps must be complete
    // before AddRule().
    step->next = chain;
    chain = step;
    return 1;
}

void _CSSRules::AddStylestr(const char *text, WORD length) {
    if (!text || length == 0 || length > CSS_DECLARATIONS_MAX) return;
    // Copied before the old text is freed, so when memory runs out the rule keeps its former
    // declarations and their list.
    char *copy = MemStrndup(text, length);
    if (!copy) {
        LogOutOfMemory(__LINE__);
        return;
    }
    MemFree(style);
    FreeStyleProps(props);  // made from the text replaced
    props = nullptr;
    style = copy;
    style_length = length;
}

void _CSSRules::AppendStylestr(const char *text, WORD length) {
    if (!text || length == 0 || length > CSS_DECLARATIONS_MAX) return;
    if (!style) {
        AddStylestr(text, length);
        return;
    }
    // The old declarations end with a ';' of their own, or get one, so that the first
    // declaration of the new block stays a declaration of its own.
    size_t end = style_length;
    while (end && (style[end - 1] == ' ' || style[end - 1] == '\t' || style[end - 1] == '\n' || style[end - 1] == '\r'))
        --end;
    // "color:red" and "top:0" join as "color:red; top:0", 9 + 2 + 5 = 16 characters. After
    // "color:red;" a blank is enough, and so it is when the old text is all blanks.
    const char *joint = end && style[end - 1] != ';' ? "; " : " ";
    const size_t jointLength = std::strlen(joint);
    const size_t total = style_length + jointLength + length;
    auto *grown = static_cast<char *>(MemRealloc(style, total + 1));
    if (!grown) {
        LogOutOfMemory(__LINE__);
        return;
    }
    std::memcpy(grown + style_length, joint, jointLength);
    std::memcpy(grown + style_length + jointLength, text, length);
    grown[total] = '\0';
    // Points past the joint into the grown buffer, so just the new block is parsed and the old
    // declarations are not entered twice.
    const char *added = grown + style_length + jointLength;
    style = grown;
    style_length = total;
    // A list already made takes the new declarations as well; its entries stay where they
    // are, and the first declaration of a name still wins.
    if (props) props = CreateProps(props, added);
}

StyleProp *_CSSRules::Declarations() {
    // Made on first use and kept until AddStylestr() replaces the text. The list belongs to the
    // rule.
    if (!props && style) props = CreateProps(nullptr, style);
    return props;
}

// Takes over `text` whatever happens: when no node can be made the text is freed and null
// returned, so the caller must not free it in either case.
char *_CSSRules::Keep(char *text) {
    if (!text) return nullptr;
    auto *k = static_cast<kept_text *>(MemAlloc(sizeof(kept_text)));
    if (!k) {
        MemFree(text);
        return nullptr;
    }
    k->text = text;
    k->next = kept;
    kept = k;
    return text;
}

// Gives "" rather than null, so callers can pass it straight to strcmp. Lists and index are
// ordered by this value, so the subject's first test must not change once the rule is filed.
const char *CSSRuleKey(const _CSSRules *rule) {
    const css_attrib_match *t = rule && rule->chain ? rule->chain->tests : nullptr;
    return t && t->value ? t->value : "";
}

// ---- _CSSSRuleHeader ----

_CSSSRuleHeader::_CSSSRuleHeader()
    : ids(nullptr), classes(nullptr), others(nullptr), index(new (std::nothrow) css_rule_index) {}

// The store owns the rules filed in it, while the index merely points at them. A rule must
// therefore stand in one list only.
_CSSSRuleHeader::~_CSSSRuleHeader() {
    DeleteList(ids);
    DeleteList(classes);
    DeleteList(others);
    delete index;
}

// Called when the index is absent or could not take a rule. It would miss that rule from then on,
// so the store gives it up for good and walks the lists, whose order is the same either way.
void _CSSSRuleHeader::DropIndex() {
    delete index;
    index = nullptr;
}

void *_CSSSRuleHeader::operator new(size_t size) noexcept { return MemAlloc(size); }
void _CSSSRuleHeader::operator delete(void *block) noexcept { MemFree(block); }

void _CSSSRuleHeader::AddRule(_CSSRules *rule) {
    // A rule without a chain is not taken, so it stays the caller's.
    if (!rule || !rule->chain) return;
    // Just the subject's first test decides: "p" with a class as that test is filed under the
    // class, not under the element.
    if (KeyTest(rule->chain, CSS_TEST_EQUALS, "id"))
        AddRuleToIDs(rule);
    else if (KeyTest(rule->chain, CSS_TEST_WORD, "class"))
        AddRuleToClasses(rule);
    else
        AddRuleToOther(rule);
}

void _CSSSRuleHeader::AddRuleToIDs(_CSSRules *rule) { AddRuleByKey(ids, rule, CSS_TEST_EQUALS); }

void _CSSSRuleHeader::AddRuleToClasses(_CSSRules *rule) { AddRuleByKey(classes, rule, CSS_TEST_WORD); }

void _CSSSRuleHeader::AddRuleByKey(_CSSRules *&list, _CSSRules *rule, WORD kind) {
    if (!rule) return;
    if (!KeyTest(rule->chain, kind, nullptr)) {
        AddRuleToOther(rule);
        return;
    }
    // Tells the list by the address of the member, since both heads may be null. Callers must pass
    // `ids` or `classes` itself, not a copy of the pointer.
    const auto which = &list == &ids ? css_rule_index::kIds : css_rule_index::kClasses;
    if (index && index->FileKeyed(which, list, rule, CSSRuleKey(rule))) return;
    DropIndex();
    // A failed FileKeyed() has linked nothing, so the rule is filed here for the first time.
    FileByKey(list, rule);
}

void _CSSSRuleHeader::AddRuleToOther(_CSSRules *rule) {
    if (!rule) return;
    if (index && index->FileOther(others, rule, NamesElement(rule) ? rule->chain->name : nullptr)) return;
    DropIndex();
    if (!others) {
        rule->next = nullptr;
        others = rule;
        return;
    }
    _CSSRules *at = others;
    if (NamesElement(rule)) {
        const char *name = rule->chain->name;
        // Rules naming an element stand before those naming none, so a named rule goes to the
        // front when the first rule is unnamed.
        if (!NamesElement(others) || strcasecmp(name, others->chain->name) < 0) {
            rule->next = others;
            others = rule;
            return;
        }
        if (strcasecmp(name, others->chain->name) != 0)
            while (at->next && NamesElement(at->next) && strcasecmp(at->next->chain->name, name) < 0) {
                at = at->next;
                ++gRulesRead;
            }
    } else {
        // Stops at the last named rule, so a new unnamed rule goes before the older ones. In a
        // list of unnamed rules alone it goes second: u1, u2 and then u3 give u1, u3, u2.
        while (at->next && NamesElement(at->next)) {
            at = at->next;
            ++gRulesRead;
        }
    }
    rule->next = at->next;
    at->next = rule;
}

_CSSRules *_CSSSRuleHeader::FindMatchingCSSRule(const _selector *chain, int ignorePseudo) const {
    if (!chain) return nullptr;
    // Only rules of the chain's own key (or element name) can be identical to it, unless the
    // subject has more than one test: tests compare in any order, so a rule of another key
    // may hold the same ones.
    const bool oneTest = !chain->tests || !chain->tests->next;
    if (const css_attrib_match *t = KeyTest(chain, CSS_TEST_EQUALS, "id"))
        return oneTest ? FindInRun(IdRules(t->value), chain, ignorePseudo)
                       : FindInKeyedList(ids, t->value, chain, ignorePseudo);
    if (const css_attrib_match *t = KeyTest(chain, CSS_TEST_WORD, "class"))
        return oneTest ? FindInRun(ClassRules(t->value), chain, ignorePseudo)
                       : FindInKeyedList(classes, t->value, chain, ignorePseudo);
    if (!chain->NamesElement()) return nullptr;
    if (index) return FindInRun(ElementRules(chain->name), chain, ignorePseudo);
    // Reads the whole list, but returns what the run would give: MatchExactly() demands the same
    // element name, and both go in list order.
    for (_CSSRules *r = others; r; r = r->next) {
        ++gRulesRead;
        if (r->chain && r->chain->MatchExactly(chain, ignorePseudo)) return r;
    }
    return nullptr;
}

css_rule_run _CSSSRuleHeader::IdRules(const char *id) const {
    if (!id) return {nullptr, nullptr};
    return index ? index->KeyedRun(css_rule_index::kIds, id) : WalkToRun(ids, id);
}

css_rule_run _CSSSRuleHeader::ClassRules(const char *className) const {
    if (!className) return {nullptr, nullptr};
    return index ? index->KeyedRun(css_rule_index::kClasses, className) : WalkToRun(classes, className);
}

css_rule_run _CSSSRuleHeader::ElementRules(const char *element) const {
    if (!element || !*element) return {nullptr, nullptr};
    if (index) return index->NamedRun(element);
    css_rule_run run{nullptr, nullptr};
    // The named rules come first, so the first unnamed one ends the search.
    for (_CSSRules *r = others; r && NamesElement(r); r = r->next) {
        ++gRulesRead;
        if (strcasecmp(r->chain->name, element) != 0) continue;
        if (!run.first) run.first = r;
        run.last = r;
    }
    return run;
}

_CSSRules *_CSSSRuleHeader::FirstUnnamed() const {
    if (index) return index->FirstUnnamed(others);
    _CSSRules *r = others;
    while (r && NamesElement(r)) {
        r = r->next;
        ++gRulesRead;
    }
    return r;
}

// A class name such as "a b" is filed whole as one key. The index notes this while filing; without
// it the keys are read anew on each call, up to the first with a blank.
bool _CSSSRuleHeader::ClassKeyHoldsBlank() const {
    if (index) return index->ClassKeyHoldsBlank();
    for (_CSSRules *r = classes; r; r = r->next) {
        ++gRulesRead;
        if (std::strchr(CSSRuleKey(r), ' ')) return true;
    }
    return false;
}

size_t CSSRulesRead(void) { return gRulesRead; }

// Lets the index add its reads to the same counter, which is private to this file.
void CountCSSRulesRead(size_t rules) { gRulesRead += rules; }

void DeleteCSSRules(_CSSSRuleHeader *rules) { delete rules; }
