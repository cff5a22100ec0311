// Style look-ups over an element's style attribute and the rule stores, inheritance up the
// ancestors, and CSS lengths in inches.
#include "import/html/style_lookup.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "import/html/import_context.h"
#include "import/html/tag_dictionary.h"
#include "import/html/tree_queries.h"
#include "toolkit/session/session.h"
#include "zvp/addin.h"

namespace {

bool Named(const Node *node, const char *name) {
    return NodeIsElement(node) && node->element && strcasecmp(node->element, name) == 0;
}

// An element of the dictionary's entry: by the entry when the node has one, by name when it
// has none (an element the dictionary does not know, or one of an XML parse).
bool Is(const Node *node, const Dict *tag) {
    if (!NodeIsElement(node) || !node->element) return false;
    return node->tag ? node->tag == tag : strcasecmp(node->element, tag->name) == 0;
}

// ---- Remembered answers ----

// One question a walk up the ancestors answers: texts (names) and values (rule stores,
// flags) that the answer depends on. Questions are told apart by their contents; the
// pointers the first asker passed find them again without comparing texts.
constexpr int kQuestionTexts = 7, kQuestionValues = 4;
struct Question {
    std::string texts[kQuestionTexts];
    bool present[kQuestionTexts];
    const void *values[kQuestionValues];
    DWORD id;
};

struct Answer {
    DWORD question;
    DWORD generation;
    Node *found;
};
// A node's answers: one heap block, the answers after the counts, grown by doubling. A bit
// per question number (modulo 128) passes over most questions the node was never asked at
// once; the text runs below an element ask its questions in the same order each time, so
// the search starts after the answer found last.
struct ResolvedStyles {
    DWORD count;
    DWORD capacity;
    DWORD next;  // where the next search starts
    DWORD unused;
    uint64_t asked[2];  // bit q % 128 for each question q answered
    Answer *answers() { return reinterpret_cast<Answer *>(this + 1); }
};
uint64_t &AskedWord(ResolvedStyles *r, DWORD question) { return r->asked[(question / 64) % 2]; }
uint64_t QuestionBit(DWORD question) { return uint64_t{1} << (question % 64); }
static_assert(sizeof(ResolvedStyles) % alignof(Answer) == 0, "answers follow the counts aligned");
constexpr DWORD kFirstAnswers = 16;

// The questions asked so far, and their numbers by the pointers they were asked with (the
// same call site asks with the same pointers, so most look-ups end in the table). The
// table is open-addressed, a power of two in size and at most half full.
struct AskedWith {
    const void *pointers[kQuestionTexts + kQuestionValues];
    bool operator==(const AskedWith &other) const {
        for (int i = 0; i < kQuestionTexts + kQuestionValues; ++i)
            if (pointers[i] != other.pointers[i]) return false;
        return true;
    }
    size_t Hash() const {
        // Products summed (independent of each other), then mixed. The kind (or pass), the
        // property, the attribute, the first element name and the first value tell the
        // questions apart; the table compares the rest.
        constexpr int kHashed[] = {0, 1, 2, 3, kQuestionTexts};
        uint64_t h = 0, k = 0x9E3779B97F4A7C15ull;
        for (int i : kHashed) {
            h += reinterpret_cast<uintptr_t>(pointers[i]) * k;
            k += 0x632BE59BD9B4E01Aull;  // stays odd
        }
        h ^= h >> 32;
        h *= 0xD6E8FEB86659FD93ull;
        return static_cast<size_t>(h ^ (h >> 32));
    }
};
struct QuestionBook {
    struct Slot {
        AskedWith key;
        DWORD id;
        bool used;
    };
    // The numbers found last, by a few of the pointers: a call site asks with the same
    // pointers again and again, and is answered here without hashing them all.
    struct Recent {
        AskedWith key;
        DWORD id;
        bool used;
    };
    static constexpr int kRecent = 64;

    std::vector<Question> questions;
    std::vector<Slot> slots;
    size_t filled = 0;
    Recent recent[kRecent] = {};

    void Clear() {
        questions.clear();
        slots.clear();
        filled = 0;
        for (Recent &r : recent) r.used = false;
    }
    static size_t RecentSlot(const AskedWith &key) {
        const auto word = [&](int i) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key.pointers[i])); };
        const uint64_t h = word(0) ^ (word(1) << 1) ^ (word(3) << 2) ^ (word(kQuestionTexts) << 3);
        return static_cast<size_t>((h * 0x9E3779B97F4A7C15ull) >> 58);
    }
    Slot *Find(const AskedWith &key) {
        if (slots.empty()) return nullptr;
        for (size_t i = key.Hash() & (slots.size() - 1);; i = (i + 1) & (slots.size() - 1)) {
            if (!slots[i].used) return nullptr;
            if (slots[i].key == key) return &slots[i];
        }
    }
    void Add(const AskedWith &key, DWORD id) {
        if ((filled + 1) * 2 > slots.size()) {
            std::vector<Slot> old = std::move(slots);
            slots.assign(old.empty() ? 64 : old.size() * 2, Slot{});
            filled = 0;
            for (const Slot &s : old)
                if (s.used) Add(s.key, s.id);
        }
        size_t i = key.Hash() & (slots.size() - 1);
        while (slots[i].used) i = (i + 1) & (slots.size() - 1);
        slots[i] = Slot{key, id, true};
        ++filled;
    }
};

QuestionBook &Questions() {
    static QuestionBook book;
    return book;
}
int gResolving = 0;
DWORD gGeneration = 1;

bool Remembering() { return gResolving > 0 && debug_level <= 3; }

// The question's number while answers are remembered (0 otherwise: nothing to number). The
// numbers last for one body walk, whose rule stores they may name. Each number stands for
// two questions, 2n and 2n + 1: the two passes of one StyleAttrElem call are numbered by
// one look-up.
DWORD QuestionId(const char *const texts[kQuestionTexts], const void *const values[kQuestionValues]) {
    if (!Remembering()) return 0;
    QuestionBook &book = Questions();
    AskedWith key;
    for (int i = 0; i < kQuestionTexts; ++i) key.pointers[i] = texts[i];
    for (int i = 0; i < kQuestionValues; ++i) key.pointers[kQuestionTexts + i] = values[i];
    QuestionBook::Recent &recent = book.recent[QuestionBook::RecentSlot(key)];
    if (recent.used && recent.key == key) return recent.id;
    if (const QuestionBook::Slot *known = book.Find(key)) {
        recent = {key, known->id, true};
        return known->id;
    }
    Question added{};
    added.id = static_cast<DWORD>(book.questions.size());
    for (const Question &q : book.questions) {
        bool same = true;
        for (int i = 0; same && i < kQuestionValues; ++i) same = q.values[i] == values[i];
        for (int i = 0; same && i < kQuestionTexts; ++i)
            same = q.present[i] == (texts[i] != nullptr) && (!texts[i] || q.texts[i] == texts[i]);
        if (same) {
            added.id = q.id;  // the same question asked with other pointers
            break;
        }
    }
    for (int i = 0; i < kQuestionTexts; ++i) {
        added.present[i] = texts[i] != nullptr;
        if (texts[i]) added.texts[i] = texts[i];
    }
    for (int i = 0; i < kQuestionValues; ++i) added.values[i] = values[i];
    book.questions.push_back(added);
    book.Add(key, added.id);
    return added.id;
}

Answer *Remembered(Node *node, DWORD question) {
    auto *resolved = static_cast<ResolvedStyles *>(node->resolved);
    if (!resolved) return nullptr;
    if (!(AskedWord(resolved, question) & QuestionBit(question))) return nullptr;
    Answer *answers = resolved->answers();
    const DWORD count = resolved->count;
    auto found = [&](DWORD i) {
        resolved->next = i + 1 < count ? i + 1 : 0;
        return &answers[i];
    };
    for (DWORD i = resolved->next; i < count; ++i)
        if (answers[i].question == question) return found(i);
    for (DWORD i = 0; i < resolved->next; ++i)
        if (answers[i].question == question) return found(i);
    return nullptr;
}

void Remember(Node *node, DWORD question, Node *found) {
    if (Answer *a = Remembered(node, question)) {
        a->generation = gGeneration;
        a->found = found;
        return;
    }
    auto *resolved = static_cast<ResolvedStyles *>(node->resolved);
    if (!resolved || resolved->count == resolved->capacity) {
        // Answers are only remembered: when memory runs out, the question is asked again.
        const DWORD capacity = resolved ? resolved->capacity * 2 : kFirstAnswers;
        auto *grown = static_cast<ResolvedStyles *>(
            std::realloc(resolved, sizeof(ResolvedStyles) + capacity * sizeof(Answer)));
        if (!grown) return;
        if (!resolved) {
            grown->count = grown->next = 0;
            grown->asked[0] = grown->asked[1] = 0;
        }
        grown->capacity = capacity;
        node->resolved = resolved = grown;
    }
    resolved->answers()[resolved->count++] = {question, gGeneration, found};
    AskedWord(resolved, question) |= QuestionBit(question);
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

// The rules of a run that match the element, consulted in list order.
char *SearchRun(css_rule_run run, Node *element, const char *name, BOOL *copied, int rejectId, int rejectClass) {
    for (_CSSRules *r = run.first; r; r = r == run.last ? nullptr : r->next)
        if (r->MatchCSSRules(element, rejectId, rejectClass, 0))
            if (char *value = Consult(r, name, copied)) return value;
    return nullptr;
}

// The class rules in list order: a rule can match only when its class is one of the value's
// blank-separated words, so the runs of those words, in byte order, hold every rule the walk
// of the whole list would consult, in its order. A key holding a blank is no such word: the
// list is then walked.
char *SearchClasses(Node *element, const char *value, const char *name, BOOL *copied, _CSSSRuleHeader *store) {
    if (store->ClassKeyHoldsBlank()) {
        const std::string last = GreatestWord(value);
        for (_CSSRules *r = store->classes; r; r = r->next) {
            CountCSSRulesRead(1);
            const char *key = CSSRuleKey(r);
            if (std::strcmp(key, last.c_str()) > 0) break;
            if (std::strstr(value, key) && r->MatchCSSRules(element, 1, 0, 0))
                if (char *found = Consult(r, name, copied)) return found;
        }
        return nullptr;
    }
    std::vector<std::string_view> words;
    for (const char *p = value; *p;) {
        while (*p == ' ') ++p;
        const char *start = p;
        while (*p && *p != ' ') ++p;
        if (p > start) words.emplace_back(start, static_cast<size_t>(p - start));
    }
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    std::string word;
    for (std::string_view w : words) {
        word.assign(w);
        if (char *found = SearchRun(store->ClassRules(word.c_str()), element, name, copied, 1, 0)) return found;
    }
    return nullptr;
}

// The store's rules in the order of its lists (id, class and element rules), each list's
// rules that cannot match the element passed over by the store's index.
char *SearchStore(Node *element, const char *name, BOOL *copied, _CSSSRuleHeader *store) {
    if (!store) return nullptr;
    if (const AttVal *id = FindAttr(element, "id"); id && id->value && *id->value)
        if (char *value = SearchRun(store->IdRules(id->value), element, name, copied, 0, 1)) return value;
    if (const AttVal *cls = FindAttr(element, "class"); cls && cls->value && *cls->value)
        if (char *value = SearchClasses(element, cls->value, name, copied, store)) return value;
    if (char *value = SearchRun(store->ElementRules(element->element), element, name, copied, 0, 1)) return value;
    for (_CSSRules *r = store->FirstUnnamed(); r; r = r->next)
        if (r->MatchCSSRules(element, 0, 1, 0))
            if (char *value = Consult(r, name, copied)) return value;
    return nullptr;
}

enum class Boundary { None, Block, Cell };

// Whether the node is one of the elements: by entry, or by name without one (as Is).
template <size_t N>
bool IsAnyOf(const Node *n, const Dict *const (&tags)[N]) {
    if (!NodeIsElement(n) || !n->element) return false;
    for (const Dict *tag : tags)
        if (n->tag ? n->tag == tag : strcasecmp(n->element, tag->name) == 0) return true;
    return false;
}
bool IsBlock(const Node *n) {
    static const Dict *const kBlocks[] = {tag_div, tag_p, tag_blockquote, tag_center};
    return IsAnyOf(n, kBlocks);
}
bool IsCell(const Node *n) {
    static const Dict *const kCells[] = {tag_td, tag_th, tag_tr, tag_table};
    return IsAnyOf(n, kCells);
}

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

void BeginResolvedStyles(void) {
    if (gResolving++ > 0) return;
    // Answers of earlier walks are void, and so are the numbers of their questions.
    ++gGeneration;
    Questions().Clear();
}
void EndResolvedStyles(void) {
    if (gResolving > 0) --gResolving;
}
void ForgetResolvedStyles(void) { ++gGeneration; }
void FreeResolvedStyles(void *resolved) { std::free(resolved); }

DWORD StyleQuestion(const char *kind, const char *name, const char *attribute, const void *more1,
                    const void *more2, const void *more3) {
    const char *texts[kQuestionTexts] = {kind, name, attribute};
    const void *values[kQuestionValues] = {more1, more2, more3};
    return 2 * QuestionId(texts, values);
}

namespace {
// Nodes the look-ups have asked so far (a count of their work, for tests of its growth).
thread_local size_t gNodesAsked = 0;
}  // namespace

size_t StyleLookupNodesAsked(void) { return gNodesAsked; }

Node *FirstAnswering(Node *node, DWORD question, bool (*decides)(Node *, void *), void *data,
                     Node *(*next)(Node *, void *)) {
    if (!Remembering()) {
        for (Node *n = node; n; n = next(n, data)) {
            ++gNodesAsked;
            if (decides(n, data)) return n;
        }
        return nullptr;
    }
    // Up to the first node that answers or that knows the answer; every node passed on the
    // way gets the same answer.
    static thread_local std::vector<Node *> passed;
    const size_t mark = passed.size();  // a decides() may ask a question of its own
    Node *found = nullptr;
    for (Node *n = node; n; n = next(n, data)) {
        ++gNodesAsked;
        if (const Answer *a = Remembered(n, question); a && a->generation == gGeneration) {
            found = a->found;
            break;
        }
        if (decides(n, data)) {
            found = n;
            break;
        }
        passed.push_back(n);
    }
    for (size_t i = mark; i < passed.size(); ++i) Remember(passed[i], question, found);
    if (found && found != node) Remember(found, question, found);
    passed.resize(mark);
    return found;
}

int IsSectionContainerDiv(Node *node) {
    if (!Is(node, tag_div)) return 0;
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

namespace {

// One StyleAttrElem call: what it asks, and the steps of its two passes for one node.
struct InheritedAsk {
    const char *name;
    const char *attribute;
    const char *elements[4];
    const Dict *tags[4];  // the dictionary's entries of the element names (NULL: compared by name)
    Boundary boundary;
    int inherit;
    BOOL *copied;
    _CSSSRuleHeader *rules, *extra;
    DWORD pair = 0;  // the number of the passes' questions, once looked up (FirstOf)
    bool numbered = false;

    bool property() const { return name && *name; }

    // The node's own style attribute answers (the first pass).
    bool OwnAnswers(Node *n) const {
        BOOL made = 0;
        char *value = FindStyleValue(n, name, copied ? &made : nullptr, nullptr, nullptr);
        if (value && made) MemFree(value);
        return value != nullptr;
    }
    // Which element name the node has (0 to 3), or -1.
    int ElementIndex(const Node *n) const {
        if (!NodeIsElement(n) || !n->element) return -1;
        for (int k = 0; k < 4; ++k) {
            const char *e = elements[k];
            if (!e || !*e) continue;
            if (tags[k] && n->tag ? n->tag == tags[k] : strcasecmp(n->element, e) == 0) return k;
        }
        return -1;
    }
    // The node answers the second pass: its style with the stores, the attribute, its name.
    bool Answers(Node *n) const {
        if (property()) {
            BOOL made = 0;
            char *value = FindStyleValue(n, name, copied ? &made : nullptr, rules, extra);
            if (value && made) MemFree(value);
            if (value) return true;
        }
        if (attribute && *attribute && FindAttrValuePtr(n, attribute)) return true;
        return ElementIndex(n) >= 0;
    }
    Node *Next(Node *n) const { return inherit ? Up(n, boundary) : nullptr; }
};

// The dictionary entry of an element name StyleAttrElem is asked with. Callers pass the same
// few names again and again: each is looked up once, and found again by its pointer (and
// its text, which a caller's buffer may change).
const Dict *ElementTag(const char *name) {
    struct Known {
        const char *given;
        char text[16];
        const Dict *tag;
    };
    static Known known[64];
    // Literals lie a few bytes apart: the pointer is mixed before it picks a slot.
    Known &k = known[(reinterpret_cast<uintptr_t>(name) * 0x9E3779B97F4A7C15ull) >> 58];
    if (k.given == name && std::strcmp(k.text, name) == 0) return k.tag;
    const Dict *tag = LookupTagDef(name);
    if (std::strlen(name) < sizeof k.text) {
        k.given = name;
        std::strcpy(k.text, name);
        k.tag = tag;
    }
    return tag;
}

// The first node of the ask's walk that answers its pass (0: the own style attribute, 1: the
// style with the stores, the attribute, the element name).
Node *FirstOf(InheritedAsk &ask, Node *node, DWORD pass, bool (*decides)(Node *, void *)) {
    if (!ask.inherit) return decides(node, &ask) ? node : nullptr;
    if (!ask.numbered) {
        const char *texts[7] = {"inherited", ask.name, ask.attribute, ask.elements[0], ask.elements[1],
                                ask.elements[2], ask.elements[3]};
        // Without a copy flag only declarations of the very name answer: another question.
        const auto flag = static_cast<uintptr_t>(ask.boundary) * 2 + (ask.copied ? 1 : 0);
        const void *values[4] = {reinterpret_cast<const void *>(flag), nullptr, ask.rules, ask.extra};
        ask.pair = QuestionId(texts, values);
        ask.numbered = true;
    }
    return FirstAnswering(node, 2 * ask.pair + pass, decides, &ask,
                          [](Node *n, void *a) { return static_cast<InheritedAsk *>(a)->Next(n); });
}

}  // namespace

char *StyleAttrElem(Node *node, const char *name, const char *attribute, const char *element1,
                    const char *element2, const char *element3, const char *element4, WORD *source, int inherit,
                    BOOL *copied, _CSSSRuleHeader *rules, _CSSSRuleHeader *extra) {
    if (source) *source = STYLE_SOURCE_NONE;
    if (copied) *copied = 0;
    if (!node) return nullptr;
    if (debug_level > 3 && name && attribute)
        AddInLogMessageText("StyleAttrElem: propname=%s  attrname=%s", 0, name, attribute);
    InheritedAsk ask{name, attribute, {element1, element2, element3, element4}, {}, Boundary::None, inherit,
                     copied, rules, extra};
    ask.boundary = !inherit ? Boundary::None : IsBlock(node) ? Boundary::Block : IsCell(node) ? Boundary::Cell : Boundary::None;
    for (int k = 0; k < 4; ++k) ask.tags[k] = ask.elements[k] && *ask.elements[k] ? ElementTag(ask.elements[k]) : nullptr;

    if (ask.property()) {
        auto own = [](Node *n, void *a) { return static_cast<InheritedAsk *>(a)->OwnAnswers(n); };
        if (Node *n = FirstOf(ask, node, 0, own)) {
            char *value = FindStyleValue(n, name, copied, nullptr, nullptr);
            if (source) *source = STYLE_SOURCE_CSS;
            Trace("StyleAttrElem: found propname with value=%s", value);
            return value;
        }
    }
    if (debug_level > 3)  // the walk traced node by node
        for (Node *n = node; n && !ask.Answers(n); n = ask.Next(n))
            if (n->element) Trace("StyleAttrElem: node_->element=%s", n->element);
    Node *n = FirstOf(ask, node, 1, [](Node *n, void *a) { return static_cast<InheritedAsk *>(a)->Answers(n); });
    if (!n) return nullptr;
    if (debug_level > 3 && n->element) Trace("StyleAttrElem: node_->element=%s", n->element);
    if (ask.property()) {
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
    const int k = ask.ElementIndex(n);
    if (k < 0) return nullptr;
    const char *e = ask.elements[k];
    if (source) *source = static_cast<WORD>(STYLE_SOURCE_ELEMENT1 + k);
    if (!copied) return const_cast<char *>(e);  // the caller's own text: nothing to free
    char *copy = MemStrdup(e);
    *copied = copy != nullptr;
    return copy;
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
    // Only nodes with a value or table cells count: the walk goes from one to the next.
    const DWORD question = StyleQuestion("margin", name, nullptr, rules, extra, nullptr);
    auto counts = [&](Node *n) {
        BOOL made = 0;
        char *value = FindStyleValue(n, name, &made, rules, extra);
        if (value && made) MemFree(value);
        return value || Is(n, tag_td) || Is(n, tag_th);
    };
    float total = 0;
    while ((node = FirstAnsweringUp(node, question, counts)) != nullptr) {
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
        } else if (Is(node, tag_td) || Is(node, tag_th)) {
            if (level == 0 || stopAtCell) return total;
            ++level;
        }
        node = node->parent;
    }
    return total;
}
