/* The CSS rule store: rules parsed from style elements, style sheets and the chunk's style
 * text, and the HTML renderer's named paragraph styles. One store type serves both owners:
 * an import context holds its stores (css_rules, css_rules_extra), a render-options block
 * holds the rules of "UseStyleSheet=" and the render keeps its named styles in a store of
 * its own.
 *
 * A rule is a chain of selector steps, its subject (the rightmost step) first, with the
 * declaration text between its braces. The store keeps three lists: id rules ordered by
 * id, class rules ordered by class, and the other rules ordered by element name (rules
 * naming no element last). There is no cascade: which rule answers a look-up follows from
 * the list order alone (style_lookup.h).
 *
 * Steps, rules and stores come from the parse trees' heap (heap.h): making one may fail, and
 * `new` then gives NULL. A store owns its rules, a rule its chain, its declaration text and
 * its parsed declaration list, a step its tests. */
#ifndef ZV_TOOLKIT_CSS_CSS_RULES_H
#define ZV_TOOLKIT_CSS_CSS_RULES_H

#include <stddef.h>

#include "toolkit/css/css_rule_index.h"
#include "toolkit/css/heap.h"
#include "toolkit/css/style_props.h"
#include "zvp/types.h"

/* An element of the importer's parse tree, which matching reads (import/html/css_match.cpp). */
typedef struct _node Node;

/* Kinds of a step's tests. */
#define CSS_TEST_PRESENT 1    /* the attribute is present */
#define CSS_TEST_EQUALS 2     /* its value equals the text (without regard to case) */
#define CSS_TEST_WORD 3       /* its value holds the text as a blank-separated word */
#define CSS_TEST_PREFIX 4     /* its value is the text, or the text followed by '-' */
#define CSS_PSEUDO_BEFORE 5   /* pseudo-element ::before */
#define CSS_PSEUDO_AFTER 6    /* pseudo-element ::after */

/* Flags of a step: how the step to its left relates to the element it matched. */
#define CSS_STEP_PARENT 0x0001    /* the left step must match the element's parent */
#define CSS_STEP_ANCESTOR 0x0002  /* the left step must match some ancestor */

/* Longest declaration text one AddStylestr or AppendStylestr takes. */
#define CSS_DECLARATIONS_MAX 4096

/* One attribute test or pseudo-element of a step. */
struct css_attrib_match {
    css_attrib_match *next;
    char *name;              /* owned, never empty */
    char *value;             /* owned, or NULL */
    WORD kind;               /* CSS_TEST_* or CSS_PSEUDO_* */
};

/* One step of a selector. */
class _selector {
public:
    char *name;                  /* element name (owned), or the shared empty text */
    WORD flags;                  /* CSS_STEP_* */
    css_attrib_match *tests;     /* attribute tests, newest first */
    css_attrib_match *pseudo;    /* pseudo-elements, newest first */
    _selector *next;             /* the step written to the left of this one */

    /* A step naming `name` (NULL or "" for none), with the flags. When the copy of the name
     * cannot be made the name stays NULL (see Make). */
    _selector(const char *name, WORD flags);
    /* Frees the name, the tests and the pseudo-elements; not the steps to the left. */
    ~_selector();
    _selector(const _selector &) = delete;
    _selector &operator=(const _selector &) = delete;
    static void *operator new(size_t size) noexcept;
    static void operator delete(void *block) noexcept;

    /* A new step, or NULL when memory runs out. */
    static _selector *Make(const char *name, WORD flags);
    /* Deletes the step and every step to its left. */
    static void DeleteChain(_selector *chain);

    /* Adds a test (kinds 1-4) or a pseudo-element (kinds 5, 6) at the front of its list.
     * 1 added; 0 refused (empty name, kinds 3 and 4 without a value, another kind) or out of
     * memory. Kind 1 keeps no value, kind 2 a copy also of an empty one. */
    int AddAttribMatch(const char *name, const char *value, WORD kind);
    /* 1 when the chain starting at this step matches the element. With reject_id (or
     * reject_class) a step testing the attribute "id" ("class") fails; a step with
     * pseudo-elements matches only with want_pseudo, one without only without. */
    int MatchSelector(Node *node, int reject_id, int reject_class, int want_pseudo) const;
    /* 1 when the chains starting at this step and at `other` are identical (flags, names
     * without regard to case, tests byte for byte, and unless ignore_pseudo the
     * pseudo-elements). */
    int MatchExactly(const _selector *other, int ignore_pseudo) const;

    bool NamesElement() const { return name && *name; }
};

/* One rule. */
class _CSSRules {
public:
    _selector *chain;        /* the subject; next links lead leftwards */
    StyleProp *props;        /* the declarations parsed, made by the first look-up */
    char *style;             /* declaration text (owned), or NULL */
    size_t style_length;
    /* The HTML renderer's named paragraph styles; zero for other rules. */
    WORD pabid;
    FONTID font;
    DWORD rgb;               /* 0x00BBGGRR */
    _CSSRules *next;         /* next rule of the list holding this one */
    /* Texts a look-up made from the declarations for a caller that could not take them
     * (look-ups without a copy flag); freed with the store's rules. */
    struct kept_text *kept;

    _CSSRules();
    /* Frees the chain, the text, the declaration list and kept texts; not the next rule. */
    ~_CSSRules();
    _CSSRules(const _CSSRules &) = delete;
    _CSSRules &operator=(const _CSSRules &) = delete;
    static void *operator new(size_t size) noexcept;
    static void operator delete(void *block) noexcept;

    /* Puts a new step in front of the chain (it becomes the subject): the element name and,
     * with a class, a word test on "class". Nothing when both are empty; a step whose class
     * test is refused and that names no element is dropped. 1 when a step was added. */
    int AddSelector(const char *element, const char *className, WORD flags);
    /* The declaration text becomes a copy of the bytes. Nothing for NULL text or a length
     * of 0 or above CSS_DECLARATIONS_MAX. */
    void AddStylestr(const char *text, WORD length);
    /* Appends the bytes to the declaration text as another declaration: after "; " when
     * the text so far does not end in ';' (blanks aside), else after one blank. The same
     * limits as AddStylestr; the text stays as it was when memory runs out. */
    void AppendStylestr(const char *text, WORD length);
    /* 1 when the element (a start or start-end tag) matches the rule; 1 for a rule without
     * chain. */
    int MatchCSSRules(Node *node, int reject_id, int reject_class, int want_pseudo) const;
    /* The parsed declarations, made from the text at the first call; NULL without text. */
    StyleProp *Declarations();
    /* Keeps a new text made from the declarations until the rule goes; the text, or NULL
     * (the text freed) when memory runs out. */
    char *Keep(char *text);
};

/* A rule store. */
class _CSSSRuleHeader {
public:
    _CSSRules *ids;          /* by id, ascending byte order */
    _CSSRules *classes;      /* by class, ascending byte order */
    _CSSRules *others;       /* by element name without case; rules naming none last */
    /* Where each key's rules lie in the lists, kept as rules are filed; NULL once memory ran
     * out (the lists are then walked). The lists stay as the walks make them. */
    css_rule_index *index;

    _CSSSRuleHeader();
    /* Destroys every rule of the three lists. */
    ~_CSSSRuleHeader();
    _CSSSRuleHeader(const _CSSSRuleHeader &) = delete;
    _CSSSRuleHeader &operator=(const _CSSSRuleHeader &) = delete;
    static void *operator new(size_t size) noexcept;
    static void operator delete(void *block) noexcept;

    /* Files the rule into the list its subject calls for: an "id" equality test with a
     * value into the ids, a "class" word test with a value into the classes, the rest into
     * the others. A NULL rule or one without chain is ignored. */
    void AddRule(_CSSRules *rule);
    void AddRuleToIDs(_CSSRules *rule);
    void AddRuleToClasses(_CSSRules *rule);
    /* Also takes a rule without chain, as one naming no element. */
    void AddRuleToOther(_CSSRules *rule);
    /* The first rule whose chain is identical to `chain`, or NULL. */
    _CSSRules *FindMatchingCSSRule(const _selector *chain, int ignore_pseudo) const;

    /* The id rules whose key is `id` and the class rules whose key is `className` (byte for
     * byte), in list order. */
    css_rule_run IdRules(const char *id) const;
    css_rule_run ClassRules(const char *className) const;
    /* The rules of the element list naming the element (without regard to case). */
    css_rule_run ElementRules(const char *element) const;
    /* The first rule of the element list that names no element, or NULL. */
    _CSSRules *FirstUnnamed() const;
    /* Whether some class key holds a blank, and so is found by no single word of a class
     * value (ClassRules of each word then misses it). */
    bool ClassKeyHoldsBlank() const;

private:
    /* Files into a keyed list a rule whose subject's first test is of `kind` with a value;
     * any other rule into the others. */
    void AddRuleByKey(_CSSRules *&list, _CSSRules *rule, WORD kind);
    /* Drops the index after memory ran out. */
    void DropIndex();
};

/* The key of a rule of the id or class list: the value of its subject's first test. */
const char *CSSRuleKey(const _CSSRules *rule);

/* The rules read so far on this thread: by the stores as they file a rule and find the rules
 * of a key, an element or an identical chain (through the index or by walking a list), and
 * by the matches of a rule against an element. A count of that work that does not depend on
 * the machine: tests bound its growth with the sheet and the page. */
size_t CSSRulesRead(void);
/* Adds rules read to that count. */
void CountCSSRulesRead(size_t rules);

ZVP_BEGIN_DECLS

/* Parses CSS text into the rule store `*store` points to, creating the store (also when no
 * rule results). Reads no byte at or beyond `length`. Always 0: what is not understood is
 * passed over. */
STATUS LoadCSSRules(_CSSSRuleHeader **store, const char *text, WORD length);
/* The same, element names, ids and classes also holding '-' and '_' (as selectors commonly
 * write them: .mobile-hide, #side_bar, x-card), for callers that must see such rules. */
STATUS LoadCSSRulesWithDashes(_CSSSRuleHeader **store, const char *text, WORD length);

/* Pieces of the parser, positions being offsets into text of `length` bytes. */
/* Reads an identifier (letters, then letters and digits) at `position` into output (at
 * most outputSize - 1 characters kept); returns the position after it. output is emptied;
 * nothing is read when the character there is no letter. */
size_t GetCSSIdent(size_t position, const char *text, size_t length, char *output, size_t outputSize);
/* The position after the blanks and line feeds at `position`. */
size_t BypassCSSWhitespace(size_t position, const char *text, size_t length);
/* The position after the statement beginning at `position`: through its first ';', or,
 * when a '{' comes first, through the first '}' after it; else the end of the text. */
size_t ByPassCSSStatement(size_t position, const char *text, size_t length);

/* Deletes a store with all its rules (the session hook for render-options blocks). */
void DeleteCSSRules(_CSSSRuleHeader *rules);

ZVP_END_DECLS

#endif
