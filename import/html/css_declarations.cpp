// One property from a declaration list, worked out from shorthand declarations when it is
// not declared under its own name. The shorthand rules are heuristics over the words of a
// value (only the blank separates words): which word of a border is its width, style or
// colour, which side of a margin a word stands for, and what a background holds.
#include <strings.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "import/html/style_lookup.h"

namespace {

using std::string_view;

constexpr size_t kNameUsed = 119;  // characters of a property name the shorthand rules read

bool Digit(char c) { return c >= '0' && c <= '9'; }

// Views are not terminated, so the size is compared first; strncasecmp then never reads past the
// view's end, and an empty view fails any non-empty prefix before its data pointer is used.
bool StartsWithNoCase(string_view text, const char *prefix) {
    const size_t n = std::strlen(prefix);
    return text.size() >= n && strncasecmp(text.data(), prefix, n) == 0;
}
bool EndsWithNoCase(string_view text, const char *suffix) {
    const size_t n = std::strlen(suffix);
    return text.size() >= n && strncasecmp(text.data() + text.size() - n, suffix, n) == 0;
}
bool EqualsNoCase(string_view text, const char *word) {
    return text.size() == std::strlen(word) && strncasecmp(text.data(), word, text.size()) == 0;
}
bool ContainsNoCase(string_view text, const char *word) {
    const size_t n = std::strlen(word);
    for (size_t i = 0; i + n <= text.size(); ++i)
        if (strncasecmp(text.data() + i, word, n) == 0) return true;
    return false;
}

// Hands out the declaration's own text without copying: *copied is 0, the caller must not free it,
// and it lives no longer than the declaration list.
char *Held(const char *value, BOOL *copied) {
    *copied = 0;
    return const_cast<char *>(value);
}

// A new text of at most `limit` characters.
char *Made(string_view text, size_t limit, BOOL *copied) {
    // A default-made view, such as Side gives without words, has a null data pointer, so "" stands
    // in for it. The result is then an empty text, which callers can tell from the null that means
    // nothing was found.
    char *copy = MemStrndup(text.data() ? text.data() : "", text.size() < limit ? text.size() : limit);
    *copied = copy != nullptr;
    return copy;
}

// The text from `from` to the next blank (or the end).
string_view WordAt(const char *value, size_t from) {
    // `from` must not lie past the terminator. The view points into `value`, so it has to be
    // copied before that text goes away.
    const char *end = std::strchr(value + from, ' ');
    return string_view(value + from, end ? static_cast<size_t>(end - value) - from : std::strlen(value + from));
}

// Only the first character decides: "2px" is a number word, but ".5em" and "-1px" are not and
// count as plain words.
bool NumberWord(string_view w) { return !w.empty() && Digit(w[0]); }
bool ColourWord(string_view w) { return !w.empty() && (w[0] == '#' || StartsWithNoCase(w, "rgb")); }
// Whatever is neither number nor colour by its first characters is plain, so "solid" and also a
// named colour such as "red" land here.
bool PlainWord(string_view w) { return !w.empty() && !NumberWord(w) && !ColourWord(w); }

// Up to four words of a value and how many there are; runs between blanks, empty runs
// passed over.
struct Words {
    // These are views into the text passed to the constructor, which must outlive them. A fifth
    // and later words are dropped.
    string_view w[4];
    int count = 0;
    explicit Words(string_view value) {
        size_t i = 0;
        while (count < 4 && i < value.size()) {
            while (i < value.size() && value[i] == ' ') ++i;
            const size_t start = i;
            while (i < value.size() && value[i] != ' ') ++i;
            if (i > start) w[count++] = value.substr(start, i - start);
        }
    }
    // The word for a side by the four-side rule; empty without words.
    string_view Side(int side) const {  // 0 top, 1 right, 2 bottom, 3 left
        switch (count) {
        case 0: return {};
        case 1: return w[0];
        // The low bit separates the axes: top (0) and bottom (2) take the first word, right (1)
        // and left (3) the second.
        case 2: return w[side & 1];
        // With three words left has none of its own and shares right's: "1em 2em 3em" gives top
        // 1em, right 2em, bottom 3em, left 2em.
        case 3: return side == 3 ? w[1] : w[side];
        default: return w[side];
        }
    }
};

// The side a name names after its first dash ("margin-left", "border-top-width"): 0 top,
// 1 right, 2 bottom, 3 left; -1 for none.
int SideOf(string_view name) {
    const size_t dash = name.find('-');
    if (dash == string_view::npos) return -1;
    string_view rest = name.substr(dash + 1);
    // Cuts off what follows the side, so "border-left-width" leaves "left"; "border-width" leaves
    // "width", which is no side and gives -1.
    rest = rest.substr(0, rest.find('-'));
    static const char *const kSides[] = {"top", "right", "bottom", "left"};
    for (int s = 0; s < 4; ++s)
        if (EqualsNoCase(rest, kSides[s])) return s;
    return -1;
}

// The value without its trailing blanks (declaration lists keep them).
string_view Trimmed(const char *value) {
    string_view v(value);
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    return v;
}

// The first declaration of that name in list order wins. Lengths are compared as well because
// `name` may be a piece of a longer name and has no terminator.
const StyleProp *Declared(const StyleProp *props, string_view name) {
    for (const StyleProp *p = props; p; p = p->next)
        if (std::strlen(p->name) == name.size() && strncasecmp(p->name, name.data(), name.size()) == 0) return p;
    return nullptr;
}

// A side of -1 must not reach Words::Side, which would index with it; it gives an empty text
// instead, not null.
char *SideWord(const char *value, int side, BOOL *copied) {
    return Made(side < 0 ? string_view() : Words(Trimmed(value)).Side(side), STYLE_SIDE_MAX, copied);
}

// Width, colour or style of a border side ("border-left-width"): base "border-left".
char *BorderSidePart(const StyleProp *props, string_view base, string_view part, BOOL *copied) {
    const int side = SideOf(base);
    const StyleProp *decl = Declared(props, base);
    const bool namedAsBase = decl != nullptr;
    if (!decl) {
        // Without a declaration under the base name, the first one whose name begins the base
        // serves, as "border" does for "border-left". The test of n keeps an empty name from
        // matching everything.
        for (const StyleProp *p = props; p && !decl; p = p->next) {
            const size_t n = std::strlen(p->name);
            if (n && n <= base.size() && strncasecmp(base.data(), p->name, n) == 0) decl = p;
        }
    }
    if (!decl) {
        const char *whole = EqualsNoCase(part, "width")   ? "border-width"
                            : EqualsNoCase(part, "style") ? "border-style"
                            : EqualsNoCase(part, "color") ? "border-color"
                                                          : nullptr;
        // The last resort is the four-side shorthand of the part: "border-left-width" with
        // "border-width: 1px 2px" gives "2px".
        const StyleProp *p = whole ? Declared(props, whole) : nullptr;
        return p ? SideWord(p->value, side, copied) : nullptr;
    }
    const char *v = decl->value;
    const char *firstBlank = std::strchr(v, ' ');
    if (EqualsNoCase(part, "width")) {
        if (!firstBlank) return Held(v, copied);
        // Looks for the first number that is not part of a colour. Words from '#' on and rgb(...)
        // groups are jumped over whole, so "#112233 2px solid" gives "2px" and not "112233". An
        // rgb without closing parenthesis ends the search.
        for (size_t i = 0; v[i];) {
            if (v[i] == '#') {
                while (v[i] && v[i] != ' ') ++i;
                continue;
            }
            if (strncasecmp(v + i, "rgb", 3) == 0) {
                const char *close = std::strchr(v + i, ')');
                i = close ? static_cast<size_t>(close - v) + 1 : std::strlen(v);
                continue;
            }
            if ((Digit(v[i]) && !(i && v[i - 1] == '#')) || (v[i] == '.' && Digit(v[i + 1])))
                return Made(WordAt(v, i), STYLE_WORD_MAX, copied);
            ++i;
        }
        if (!namedAsBase) return SideWord(v, side, copied);
        // The copy is made from the keyword and not from the declaration, so the answer is in
        // lower case however it was written.
        for (const char *keyword : {"thick", "thin", "medium"})
            if (ContainsNoCase(v, keyword)) return Made(keyword, STYLE_WORD_MAX, copied);
        return nullptr;
    }
    if (EqualsNoCase(part, "color")) {
        const char *secondBlank = firstBlank ? std::strchr(firstBlank + 1, ' ') : nullptr;
        if (!secondBlank) return Held(v, copied);
        // The search starts at the second blank, past the two words where width and style usually
        // stand. That index is at least 1, so reading v[i - 1] stays inside the text.
        for (size_t i = static_cast<size_t>(secondBlank - v); v[i]; ++i) {
            if ((Digit(v[i]) && v[i - 1] != '#') || (v[i] == '.' && Digit(v[i + 1])))
                return Made(WordAt(v, i), STYLE_WORD_MAX, copied);
            if (v[i] == '#') {
                string_view hex = WordAt(v, i);
                // Keeps '#' and at most six characters after it.
                return Made(hex.substr(0, 7), STYLE_WORD_MAX, copied);
            }
            if (strncasecmp(v + i, "rgb", 3) == 0) {
                const char *close = std::strchr(v + i, ')');
                // Runs to the closing parenthesis and not to the next blank, since "rgb(1, 2, 3)"
                // holds blanks of its own.
                const size_t end = close ? static_cast<size_t>(close - v) + 1 : std::strlen(v);
                return Made(string_view(v + i, end - i), STYLE_WORD_MAX, copied);
            }
        }
        return namedAsBase ? Held(v, copied) : SideWord(v, side, copied);
    }
    if (EqualsNoCase(part, "style")) return firstBlank ? Made(WordAt(v, static_cast<size_t>(firstBlank - v) + 1), STYLE_WORD_MAX, copied) : nullptr;
    return nullptr;
}

// A width, style or colour from a border declaration.
char *BorderPart(const char *value, string_view part, BOOL *copied) {
    // Trailing blanks go first, or "1px " would count as two words and `single` would be false.
    const string_view v = Trimmed(value);
    const size_t b1 = v.find(' ');
    const bool single = b1 == string_view::npos;
    const string_view w1 = v.substr(0, b1);
    string_view w2, rest;
    if (!single) {
        const size_t b2 = v.find(' ', b1 + 1);
        w2 = v.substr(b1 + 1, b2 == string_view::npos ? string_view::npos : b2 - b1 - 1);
        // Everything after the second blank stays together, so in "1px solid rgb(1, 2, 3)" the
        // whole colour is `rest`.
        if (b2 != string_view::npos) rest = v.substr(b2 + 1);
    }
    auto word = [&](string_view w) { return Made(w, STYLE_WORD_MAX, copied); };
    // NumberWord comes first because it also rules out an empty word, on which back() would be
    // undefined.
    auto sized = [](string_view w) {
        return NumberWord(w) && (Digit(w.back()) || ContainsNoCase(w, "px") || ContainsNoCase(w, "pt") ||
                                 ContainsNoCase(w, "in") || ContainsNoCase(w, "em"));
    };
    if (EqualsNoCase(part, "width")) {
        if (NumberWord(w1)) return word(w1);
        if (EqualsNoCase(w1, "none")) return word("none");
        if (sized(w2)) return word(w2);
        if (sized(rest)) return word(rest);
        // A lone word that is no number, such as "solid", still draws a border, so it gets "1px";
        // several words without a width give an empty text.
        return word(single ? "1px" : "");
    }
    if (EqualsNoCase(part, "style")) {
        if (single) return nullptr;
        // The second word is tried first, the usual place: "1px solid red" gives "solid" at once,
        // while "solid 1px red" falls through to the first word.
        if (PlainWord(w2)) return word(w2);
        if (EqualsNoCase(w1, "none")) return word("none");
        if (PlainWord(w1)) return word(w1);
        if (PlainWord(rest)) return word(rest);
        return word("");
    }
    if (EqualsNoCase(part, "color")) {
        if (single) return nullptr;
        if (ColourWord(rest)) return word(rest);
        if (EqualsNoCase(w1, "none")) return word("");
        if (ColourWord(w2)) return word(w2);
        if (ColourWord(w1)) return word(w1);
        // When the value ends in its width, the word before is taken as a named colour: "solid red
        // 2px" gives "red".
        if (rest.size() >= 3 && (EndsWithNoCase(rest, "pt") || EndsWithNoCase(rest, "px"))) return word(w2);
        return word("");
    }
    return nullptr;
}

// "border-<part>" with one dash.
char *BorderOneDash(const StyleProp *props, string_view name, string_view part, BOOL *copied) {
    // Whichever of "border" and "border-width" comes first in the list settles the answer, even
    // when that answer is null or empty; the candidates below are then not tried.
    for (const StyleProp *p = props; p; p = p->next) {
        if (strcasecmp(p->name, "border") == 0) return BorderPart(p->value, part, copied);
        if (strcasecmp(p->name, "border-width") == 0) return SideWord(p->value, SideOf(name), copied);
    }
    // Neither: a side asks its own parts, then the whole border's.
    const int side = SideOf(name);
    if (side < 0) return nullptr;
    static const char *const kSides[] = {"top", "right", "bottom", "left"};
    std::string candidates[] = {std::string("border-") + kSides[side] + "-width",
                                std::string("border-") + kSides[side] + "-style",
                                std::string("border-") + kSides[side] + "-color",
                                "border-width",
                                "border-style",
                                "border-color"};
    // The order of the candidates decides, not that of the list. The strings are only search keys;
    // the text returned belongs to the declaration.
    for (const std::string &candidate : candidates)
        if (const StyleProp *p = Declared(props, candidate)) return Held(p->value, copied);
    return nullptr;
}

char *BoxSide(const StyleProp *props, string_view prefix, string_view part, BOOL *copied) {
    const StyleProp *decl = Declared(props, prefix);
    if (!decl) return nullptr;
    // SideOf reads what follows a dash, so a bare "left" gets a dummy prefix to become "x-left".
    const int side = SideOf(std::string("x-") + std::string(part));
    if (side < 0) return Made("0in", STYLE_WORD_MAX, copied);
    return SideWord(decl->value, side, copied);
}

bool PositionWord(string_view w) {
    for (const char *p : {"center", "top", "left", "right", "bottom"})
        if (StartsWithNoCase(w, p)) return true;
    return false;
}

char *BackgroundPart(const StyleProp *props, string_view part, BOOL *copied) {
    const StyleProp *decl = Declared(props, "background");
    if (!decl) return nullptr;
    const Words words(Trimmed(decl->value));
    string_view w[4];
    // Side spreads short values over all four slots, so w[i] is the i-th word only when there are
    // four: "red" fills every slot, and "url(a) no-repeat" also gives w[2] = "url(a)" and w[3] =
    // "no-repeat".
    for (int i = 0; i < 4; ++i) w[i] = words.Side(i);
    auto made = [&](string_view text) { return Made(text, STYLE_BACKGROUND_MAX, copied); };
    if (EqualsNoCase(part, "position")) {
        std::string joined;
        // The first word is passed over; "red url(a) left top" gives "left top".
        for (int i = 1; i < 4; ++i) {
            if (!PositionWord(w[i])) continue;
            if (!joined.empty()) joined += ' ';
            joined += w[i];
        }
        return made(joined);
    }
    if (EqualsNoCase(part, "repeat")) {
        for (int i = 1; i < 4; ++i)
            if (ContainsNoCase(w[i], "repeat")) return made(w[i]);
        return made("");
    }
    if (EqualsNoCase(part, "image")) {
        for (int i = 0; i < 3; ++i)
            if (StartsWithNoCase(w[i], "url")) return made(w[i]);
        return made("");
    }
    if (EqualsNoCase(part, "color")) {
        if (!StartsWithNoCase(w[0], "url")) {
            // rgb(1, 2, 3) comes in three words; they are joined again.
            if (StartsWithNoCase(w[0], "rgb(") && !w[0].empty() && w[0].back() == ',')
                return made(std::string(w[0]) + std::string(w[1]) + std::string(w[2]));
            return made(w[0]);
        }
        // After a leading image the second word is the colour unless it is a repeat or position
        // word: "url(a) red" gives "red", "url(a) no-repeat" an empty text.
        if (!ContainsNoCase(w[1], "repeat") && !PositionWord(w[1])) return made(w[1]);
        return made("");
    }
    // Other parts give an empty text, while null is kept for a missing background declaration.
    return made("");
}

}  // namespace

// A declaration under the name itself wins over any shorthand. Otherwise the dashes in the name
// choose the rule: two or more go to BorderSidePart, one to the border, margin, padding or
// background rules. When *copied is set the result is a new text the caller must free; otherwise
// it belongs to the list.
char *FindStyleValueInternal(StyleProp *props, const char *name, BOOL *copied, void *) {
    if (copied) *copied = 0;
    if (!props || !name || !*name) return nullptr;
    for (const StyleProp *p = props; p; p = p->next)
        if (strcasecmp(p->name, name) == 0) return p->value;
    // The helpers write *copied unconditionally, so a caller that passes null gets only the lookup
    // by name.
    if (!copied || !std::strchr(name, '-')) return nullptr;

    // The cut applies only from here on; the loop above compared the full name.
    const string_view used(name, strnlen(name, kNameUsed));
    const size_t firstDash = used.find('-');
    const size_t lastDash = used.rfind('-');
    if (firstDash != lastDash) {
        // Split at the last dash, "border-left-width" gives base "border-left" and part "width".
        const string_view base = used.substr(0, lastDash);
        if (!StartsWithNoCase(base, "border")) return nullptr;
        return BorderSidePart(props, base, used.substr(lastDash + 1), copied);
    }
    const string_view prefix = used.substr(0, firstDash);
    const string_view part = used.substr(firstDash + 1);
    if (EqualsNoCase(prefix, "border")) return BorderOneDash(props, used, part, copied);
    if (EqualsNoCase(prefix, "margin") || EqualsNoCase(prefix, "padding")) return BoxSide(props, prefix, part, copied);
    if (EqualsNoCase(prefix, "background")) return BackgroundPart(props, part, copied);
    return nullptr;
}
