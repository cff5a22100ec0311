// CSS text into rules: the small subset the importer understands (element names, one id or
// one class per step, ":before", steps joined by whitespace); everything else is passed over
// without a message. The text is read by offset and never beyond its given length.
#include <strings.h>

#include <cstring>

#include "toolkit/css/css_rules.h"
#include "zvp/addin.h"

namespace {

constexpr const char *kFileTag = "css_parse";
constexpr size_t kNameMax = 127;     // element name, id, class or pseudo-element
constexpr size_t kMemberMax = 4095;  // one selector of a group
constexpr size_t kAtRuleName = 128;

void LogOutOfMemory(int line) { AddInLogMessageText("Out of memory at %d in %s", 263, line, kFileTag); }

bool Letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool Digit(char c) { return c >= '0' && c <= '9'; }
bool Alnum(char c) { return Letter(c) || Digit(c); }
// White space between the steps of a selector.
bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A character of a name: a letter or digit, and with `dashes` also '-' and '_'.
bool NameChar(char c, bool dashes) { return Alnum(c) || (dashes && (c == '-' || c == '_')); }

// A run of name characters from *i; false when it is longer than a name may be.
bool NameRun(const char *s, size_t length, size_t *i, size_t *start, size_t *end, bool dashes) {
    *start = *i;
    while (*i < length && NameChar(s[*i], dashes)) ++*i;
    *end = *i;
    return *end - *start <= kNameMax;
}

class Parser {
public:
    Parser(const char *text, size_t length, _CSSSRuleHeader **store, bool dashes)
        : t_(text), n_(length), store_(store), dashes_(dashes) {}

    void Run() {
        size_t pos = 0;
        while (pos < n_) {
            pos = BypassCSSWhitespace(pos, t_, n_);
            if (pos >= n_) break;
            switch (t_[pos]) {
            case '<':
                pos = AfterMarkup(pos);
                break;
            case '/':
                pos = AfterComment(pos);
                break;
            case ',':
            case '}':
                ++pos;
                break;
            case '{':
                pos = AfterBlockWithoutSelector(pos);
                break;
            case '@': {
                char name[kAtRuleName];
                pos = GetCSSIdent(pos + 1, t_, n_, name, sizeof name);
                pos = ByPassCSSStatement(pos, t_, n_);
                break;
            }
            default:
                if (Letter(t_[pos]) || t_[pos] == '#' || t_[pos] == '.' || t_[pos] == ':' || t_[pos] == '[')
                    pos = Group(pos);
                else
                    ++pos;
            }
        }
    }

private:
    // "<": passed over; "<!" also everything up to a '>' right after a '-' (an HTML comment
    // with what it holds), that '>' then being passed over at the top level.
    size_t AfterMarkup(size_t pos) const {
        ++pos;
        if (pos >= n_ || t_[pos] != '!') return pos;
        size_t q = pos + 1;
        while (q < n_ && !(t_[q] == '>' && t_[q - 1] == '-')) ++q;
        return q;
    }

    // "/*" to the next "*/" (or the end); a lone '/' is passed over.
    size_t AfterComment(size_t pos) const {
        if (pos + 1 >= n_ || t_[pos + 1] != '*') return pos + 1;
        for (size_t q = pos + 2; q + 1 < n_; ++q)
            if (t_[q] == '*' && t_[q + 1] == '/') return q + 2;
        return n_;
    }

    // A block without selector: up to its '}' (handled at the top level), or up to the
    // character after a '>' met inside it. A '>' right before the '{' does not count, so
    // the parse always moves on.
    size_t AfterBlockWithoutSelector(size_t pos) const {
        for (size_t p = pos + 1; p < n_; ++p) {
            if (t_[p] == '}') return p;
            if (p - 1 > pos && t_[p - 1] == '>') return p;
        }
        return n_;
    }

    // A selector member that is not understood: on to the next ',' (passed), '{' (its
    // block passed with its '}') or '}' (left for the top level).
    size_t PassOver(size_t p) const {
        while (p < n_ && t_[p] != ',' && t_[p] != '{' && t_[p] != '}') ++p;
        if (p >= n_) return n_;
        if (t_[p] == ',') return p + 1;
        if (t_[p] == '}') return p;
        const char *close = static_cast<const char *>(std::memchr(t_ + p, '}', n_ - p));
        return close ? static_cast<size_t>(close - t_) + 1 : n_;
    }

    // A selector group: its first member that yields steps takes the declaration block.
    size_t Group(size_t pos) {
        size_t p = pos;
        while (p < n_) {
            const char c = t_[p];
            if (NameChar(c, dashes_) || Space(c) || c == '.' || c == '#') {
                ++p;
            } else if (c == ':' && n_ - p >= 7 && strncasecmp(t_ + p, ":before", 7) == 0) {
                p += 7;
            } else {
                break;
            }
        }
        if (p >= n_) return n_;
        if (t_[p] != ',' && t_[p] != '{') return PassOver(p);
        if (p - pos > kMemberMax) return PassOver(p);
        bool refused = false;
        _selector *chain = Steps(t_ + pos, p - pos, &refused, dashes_);
        if (refused) return PassOver(p);
        if (!chain) return p;
        const char *open = static_cast<const char *>(std::memchr(t_ + p, '{', n_ - p));
        const char *close = open ? static_cast<const char *>(std::memchr(open + 1, '}', n_ - (open + 1 - t_))) : nullptr;
        if (!close) {
            _selector::DeleteChain(chain);
            return n_;
        }
        File(chain, open + 1, static_cast<size_t>(close - open - 1));
        return static_cast<size_t>(close - t_) + 1;
    }

    // The steps of a member, the subject first. NULL when it has none; *refused when a name
    // is too long or a step cannot be made (the member is then passed over).
    static _selector *Steps(const char *s, size_t length, bool *refused, bool dashes) {
        _selector *chain = nullptr;
        size_t i = 0;
        while (i < length) {
            size_t elementStart, elementEnd, partStart = 0, partEnd = 0, pseudoStart = 0, pseudoEnd = 0;
            bool isId = false, hasPart = false, hasPseudo = false, ok = NameRun(s, length, &i, &elementStart, &elementEnd, dashes);
            // A pseudo-element name counts when the text or white space follows it.
            auto pseudoElement = [&] {
                ok = NameRun(s, length, &i, &pseudoStart, &pseudoEnd, dashes) && ok;
                if (i >= length) {
                    hasPseudo = true;
                } else if (Space(s[i])) {
                    hasPseudo = true;
                    ++i;
                }
            };
            if (i < length) {
                const char c = s[i];
                if (c == '#' || c == '.') {
                    isId = c == '#';
                    ++i;
                    ok = NameRun(s, length, &i, &partStart, &partEnd, dashes) && ok;
                    if (i >= length) {
                        hasPart = true;
                    } else if (Space(s[i])) {
                        hasPart = true;
                        ++i;
                    } else if (s[i] == ':') {
                        hasPart = true;
                        ++i;
                        pseudoElement();
                    }  // another '#' or '.': the id or class is dropped, a new step begins there
                } else if (Space(c)) {
                    while (i < length && Space(s[i])) ++i;
                } else if (c == ':') {
                    ++i;
                    pseudoElement();
                } else {
                    ++i;
                }
            }
            if (!ok) {
                *refused = true;
                break;
            }
            const bool hasElement = elementEnd > elementStart;
            hasPart = hasPart && partEnd > partStart;
            if (!hasElement && !hasPart) continue;
            char element[kNameMax + 1], part[kNameMax + 1];
            std::memcpy(element, s + elementStart, elementEnd - elementStart);
            element[elementEnd - elementStart] = '\0';
            std::memcpy(part, s + partStart, partEnd - partStart);
            part[partEnd - partStart] = '\0';
            _selector *step = _selector::Make(element, CSS_STEP_PARENT);
            bool made = step != nullptr;
            if (made && hasPart) made = step->AddAttribMatch(isId ? "id" : "class", part, isId ? CSS_TEST_EQUALS : CSS_TEST_WORD);
            if (made && hasPseudo && pseudoEnd - pseudoStart == 6 && strncasecmp(s + pseudoStart, "before", 6) == 0)
                made = step->AddAttribMatch("before", nullptr, CSS_PSEUDO_BEFORE);
            if (!made) {
                LogOutOfMemory(__LINE__);
                delete step;
                *refused = true;
                break;
            }
            step->next = chain;
            chain = step;
        }
        if (*refused) {
            _selector::DeleteChain(chain);
            chain = nullptr;
        }
        return chain;
    }

    // Files a rule: merged into a rule with an identical chain, else added to the store.
    void File(_selector *chain, const char *block, size_t blockLength) {
        const WORD length = static_cast<WORD>(blockLength);
        if (*store_) {
            if (_CSSRules *found = (*store_)->FindMatchingCSSRule(chain, 0)) {
                found->AppendStylestr(block, length);
                _selector::DeleteChain(chain);
                return;
            }
        }
        auto *rule = new _CSSRules;
        if (!rule) {
            LogOutOfMemory(__LINE__);
            _selector::DeleteChain(chain);
            return;
        }
        rule->chain = chain;
        rule->AddStylestr(block, length);
        if (!*store_) *store_ = new _CSSSRuleHeader;
        if (!*store_) {
            LogOutOfMemory(__LINE__);
            delete rule;
            return;
        }
        (*store_)->AddRule(rule);
    }

    const char *t_;
    size_t n_;
    _CSSSRuleHeader **store_;
    bool dashes_;
};

STATUS Load(_CSSSRuleHeader **store, const char *text, WORD length, bool dashes) {
    if (!store) return 0;
    if (text && length) Parser(text, length, store, dashes).Run();
    if (!*store) {
        *store = new _CSSSRuleHeader;
        if (!*store) LogOutOfMemory(__LINE__);
    }
    return 0;
}

}  // namespace

size_t GetCSSIdent(size_t position, const char *text, size_t length, char *output, size_t outputSize) {
    if (output && outputSize) output[0] = '\0';
    if (!text || position >= length || !Letter(text[position])) return position;
    size_t read = 0;
    while (position < length && Alnum(text[position]) && read < outputSize) {
        if (read + 1 < outputSize) output[read] = text[position];
        ++read;
        ++position;
    }
    if (output && outputSize) output[read < outputSize ? read : outputSize - 1] = '\0';
    return position;
}

size_t BypassCSSWhitespace(size_t position, const char *text, size_t length) {
    while (text && position < length && (text[position] == ' ' || text[position] == '\n')) ++position;
    return position;
}

size_t ByPassCSSStatement(size_t position, const char *text, size_t length) {
    for (size_t p = position; text && p < length; ++p) {
        if (text[p] == ';') return p + 1;
        if (text[p] == '{') {
            const char *close = static_cast<const char *>(std::memchr(text + p + 1, '}', length - p - 1));
            return close ? static_cast<size_t>(close - text) + 1 : length;
        }
    }
    return length;
}

STATUS LoadCSSRules(_CSSSRuleHeader **store, const char *text, WORD length) {
    return Load(store, text, length, false);
}

STATUS LoadCSSRulesWithDashes(_CSSSRuleHeader **store, const char *text, WORD length) {
    return Load(store, text, length, true);
}
