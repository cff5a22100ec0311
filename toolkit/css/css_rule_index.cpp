// The index of a rule store's lists: filing a rule and finding the rules of a key by a look-up
// in ordered maps, the lists' own order left exactly as the ordered walks make it.
#include "toolkit/css/css_rule_index.h"

#include <cstring>
#include <iterator>
#include <new>

#include "toolkit/css/css_rules.h"

namespace {

unsigned char Lower(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

int CompareNoCase(std::string_view a, std::string_view b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i)
        if (Lower(a[i]) != Lower(b[i])) return Lower(a[i]) < Lower(b[i]) ? -1 : 1;
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Links the rule in right after `at`, or at the list's front when `at` is NULL.
void LinkAfter(_CSSRules *&list, _CSSRules *at, _CSSRules *rule) {
    if (!at) {
        rule->next = list;
        list = rule;
    } else {
        rule->next = at->next;
        at->next = rule;
    }
}

}  // namespace

bool css_rule_index::CaseLess::operator()(std::string_view a, std::string_view b) const {
    return CompareNoCase(a, b) < 0;
}

bool css_rule_index::FileKeyed(Keyed which, _CSSRules *&list, _CSSRules *rule, const char *key) noexcept {
    auto &runs = keyed_[which];
    const std::string_view k(key);
    try {
        CountCSSRulesRead(list ? 2 : 1);  // the one filed and the list's first
        // The walk: a key before the first rule's goes to the front; the first rule's own key
        // right after the first rule; any other before the first rule whose key is equal or
        // after, that is after the last rule of the greatest key before it.
        const int order = list ? std::strcmp(key, CSSRuleKey(list)) : -1;
        if (order < 0) {
            runs.emplace(std::string(k), css_rule_run{rule, rule});
            LinkAfter(list, nullptr, rule);
        } else if (order == 0) {
            css_rule_run &run = runs.find(k)->second;
            LinkAfter(list, list, rule);
            if (run.last == list) run.last = rule;
        } else {
            auto at = runs.lower_bound(k);
            _CSSRules *before = std::prev(at)->second.last;
            if (at != runs.end() && at->first == k)
                at->second.first = rule;
            else
                runs.emplace_hint(at, std::string(k), css_rule_run{rule, rule});
            LinkAfter(list, before, rule);
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    if (which == kClasses && std::strchr(key, ' ')) classBlank_ = true;
    return true;
}

bool css_rule_index::FileOther(_CSSRules *&list, _CSSRules *rule, const char *name) noexcept {
    CountCSSRulesRead(list ? 2 : 1);  // the one filed and the list's first
    if (!name) {
        // After every rule naming an element; when the first rule names none, right after it.
        LinkAfter(list, lastNamed_ ? lastNamed_ : list, rule);
        return true;
    }
    const std::string_view n(name);
    try {
        const int order = lastNamed_ ? CompareNoCase(n, list->chain->name) : -1;
        if (order < 0) {
            named_.emplace(std::string(n), css_rule_run{rule, rule});
            if (!lastNamed_) lastNamed_ = rule;
            LinkAfter(list, nullptr, rule);
        } else if (order == 0) {
            css_rule_run &run = named_.find(n)->second;
            LinkAfter(list, list, rule);
            if (run.last == list) run.last = rule;
            if (lastNamed_ == list) lastNamed_ = rule;
        } else {
            auto at = named_.lower_bound(n);
            _CSSRules *before = std::prev(at)->second.last;
            if (at != named_.end() && CompareNoCase(at->first, n) == 0)
                at->second.first = rule;
            else
                named_.emplace_hint(at, std::string(n), css_rule_run{rule, rule});
            LinkAfter(list, before, rule);
            if (before == lastNamed_) lastNamed_ = rule;
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

css_rule_run css_rule_index::KeyedRun(Keyed which, const char *key) const {
    const auto &runs = keyed_[which];
    auto at = runs.find(std::string_view(key));
    return at == runs.end() ? css_rule_run{nullptr, nullptr} : at->second;
}

css_rule_run css_rule_index::NamedRun(const char *name) const {
    auto at = named_.find(std::string_view(name));
    return at == named_.end() ? css_rule_run{nullptr, nullptr} : at->second;
}

_CSSRules *css_rule_index::FirstUnnamed(_CSSRules *list) const { return lastNamed_ ? lastNamed_->next : list; }
