/* Where the rules of each key lie in the lists of a rule store (css_rules.h): for the id and
 * class lists the first and last rule of each key, for the element list those of each
 * element name and the last rule naming an element. Filing a rule then takes a look-up in
 * place of a walk from the list's head, and so does finding the rules a look-up consults;
 * the lists themselves stay as they are, and a rule goes exactly where the walk would put
 * it. */
#ifndef ZV_TOOLKIT_CSS_CSS_RULE_INDEX_H
#define ZV_TOOLKIT_CSS_CSS_RULE_INDEX_H

#include <stddef.h>

#include <map>
#include <string>
#include <string_view>

class _CSSRules;

/* The rules of one key, adjacent in their list: `first` through `last` (both NULL for none). */
struct css_rule_run {
    _CSSRules *first;
    _CSSRules *last;
};

class css_rule_index {
public:
    enum Keyed { kIds = 0, kClasses = 1 };

    /* Files the rule, whose key is `key`, into the keyed list as the ordered walk files it
     * (ties as that walk leaves them). False when memory ran out: nothing was filed, and the
     * index no longer answers for the list. */
    bool FileKeyed(Keyed which, _CSSRules *&list, _CSSRules *rule, const char *key) noexcept;
    /* Files the rule into the element list; `name` is the element its subject names, or
     * NULL. False as above. */
    bool FileOther(_CSSRules *&list, _CSSRules *rule, const char *name) noexcept;

    css_rule_run KeyedRun(Keyed which, const char *key) const;
    /* The rules naming the element (without regard to case). */
    css_rule_run NamedRun(const char *name) const;
    /* The first rule of the element list `list` that names no element. */
    _CSSRules *FirstUnnamed(_CSSRules *list) const;
    /* Whether some class key holds a blank: such a key is no single word of a class value. */
    bool ClassKeyHoldsBlank() const { return classBlank_; }

private:
    // Names without regard to case, as strcasecmp orders them in the C locale.
    struct CaseLess {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const;
    };
    std::map<std::string, css_rule_run, std::less<>> keyed_[2];
    std::map<std::string, css_rule_run, CaseLess> named_;
    _CSSRules *lastNamed_ = nullptr;  // the last rule of the element list naming an element
    bool classBlank_ = false;
};

#endif
