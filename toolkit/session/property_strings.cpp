// Readers of property strings, flag words, colon declarations and CSS declarations.
#include "toolkit/session/properties.h"

#include <cstdlib>
#include <cstring>

#include "toolkit/session/pool.h"

namespace {

// Reads, tests and removes key=value pairs, bare words, colon declarations and CSS declarations
// directly in NUL-terminated text. The searches go mainly through stristr, which finds candidate
// places; a rule about the neighbouring characters then decides which candidate counts, and
// ValueAt or a scan for a separator finds where the value ends. The switch, flag and number
// readers copy a short value into the caller's work buffer, or a local one, and interpret that
// copy. PropertyReader shares those copying and interpreting helpers but finds keys through the
// '=' places its constructor collects, which are pointers into the caller's text.
constexpr WORD kSwitchMax = 10;  // characters read for switches, flags and 16-bit numbers
constexpr WORD kDwordMax = 20;

// Works on ASCII only and ignores the locale, so bytes outside A to Z, UTF-8 sequences included,
// compare exactly.
inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
inline bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsAlnum(char c) { return IsAlpha(c) || IsDigit(c); }
inline bool IsQuote(char c) { return c == '"' || c == '\'' || c == '|' || c == '~'; }
// Codes 9 to 13 are tab, newline, vertical tab, form feed and carriage return. Colon and CSS
// parsing skip all of these, whereas property pairs are separated by ' ' alone.
inline bool IsSpace(char c) { return c == ' ' || (c >= 9 && c <= 13); }

bool SameWord(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b)
        if (Lower(*a) != Lower(*b)) return false;
    // The loop stops at the first NUL in either word, so this holds only when both ended together:
    // "Yes" against "Yesterday" compares NUL with 't' and fails.
    return *a == *b;
}

bool StartsWith(const char *s, size_t len, const char *prefix, size_t n) {
    // Values lie in the middle of a longer text without a NUL of their own; this test keeps the
    // comparison from running on into what follows the value.
    if (n > len) return false;
    for (size_t i = 0; i < n; ++i)
        if (Lower(s[i]) != Lower(prefix[i])) return false;
    return true;
}

bool StartsWith(const char *s, size_t len, const char *prefix) {
    return StartsWith(s, len, prefix, std::strlen(prefix));
}

// A key counts at the start of text or after a character other than these.
bool BlocksKey(char c) { return IsAlnum(c) || IsQuote(c); }

// First occurrence of key at or after `from` that counts under `blocks`.
const char *FindKey(const char *text, const char *from, const char *key, bool (*blocks)(char)) {
    // The test is against text, not `from`, so a search resumed in the middle still looks at the
    // character before its starting point. In "xw=1 w=2" the key "w=" is refused at offset 1
    // because of the 'x' and found at offset 5.
    for (const char *p = stristr(from, key); p; p = stristr(p + 1, key))
        if (p == text || !blocks(p[-1])) return p;
    return nullptr;
}

// The value that starts right after a key, and where it ends in the text (its closing
// quote, the blank behind it, or the end of the text).
struct Value {
    const char *start;
    size_t length;
    const char *end;
};

// Only the character that opened a quoted value closes it, so a value in '"' may contain '|'.
// Without a closing quote the value runs to the end of the text. For `'a b' c=1` the length is 3
// and end points at the closing quote, not behind it. A tab or newline does not end an unquoted
// value.
Value ValueAt(const char *v) {
    if (IsQuote(*v)) {
        const char *s = v + 1;
        const char *close = std::strchr(s, *v);
        size_t len = close ? size_t(close - s) : std::strlen(s);
        return {s, len, s + len};
    }
    size_t len = std::strcspn(v, " ");
    return {v, len, v + len};
}

void CopyCut(char *destination, const Value &value, size_t maximum) {
    size_t n = value.length < maximum ? value.length : maximum;
    std::memcpy(destination, value.start, n);
    destination[n] = '\0';
}

// Copies the value of the key (keyLength characters) found at p (when a destination is
// given); 0 when p is NULL.
int CopyFound(const char *p, size_t keyLength, char *destination, WORD maximum) {
    if (!p) return 0;
    // Without a destination the call is a mere presence test and still gives 1.
    if (destination) CopyCut(destination, ValueAt(p + keyLength), maximum);
    return 1;
}

int CopyFound(const char *p, const char *key, char *destination, WORD maximum) {
    // A NULL p may come from a NULL key, so the key is measured only after a match.
    return CopyFound(p, p ? std::strlen(key) : 0, destination, maximum);
}

// Reads the short value of the key found at p into work (or a local buffer); false when
// absent or empty.
template <size_t N>
bool ReadShortFound(const char *p, size_t keyLength, char *work, char (&local)[N], WORD maximum,
                    const char *&value) {
    // The local buffer belongs to the caller and comes in by reference, so value stays valid after
    // the return whichever buffer was used.
    char *dst = work ? work : local;
    // On false, value is not assigned; callers that ignore the result must set it to NULL
    // beforehand. An empty value still writes an empty string to work, while an absent key leaves
    // work alone.
    if (!CopyFound(p, keyLength, dst, maximum) || !*dst) return false;
    value = dst;
    return true;
}

template <size_t N>
bool ReadShortFound(const char *p, const char *key, char *work, char (&local)[N], WORD maximum, const char *&value) {
    return ReadShortFound(p, p ? std::strlen(key) : 0, work, local, maximum, value);
}

const char *FindProperty(const char *text, const char *key) {
    return text && key ? FindKey(text, text, key, BlocksKey) : nullptr;
}

template <size_t N>
bool ReadShort(const char *text, const char *key, char *work, char (&local)[N], WORD maximum, const char *&value) {
    return ReadShortFound(FindProperty(text, key), key, work, local, maximum, value);
}

// A Yes/No switch from its value (NULL when absent or empty).
int BoolOf(const char *value, int defaultValue) {
    if (!value) return defaultValue;
    // Only the word opposing the default has an effect, and a non-zero default comes back
    // unchanged: with default 5, "Yes" gives 5 and "No" gives 0.
    if (defaultValue && SameWord(value, "No")) return 0;
    if (!defaultValue && SameWord(value, "Yes")) return 1;
    return defaultValue;
}

// A Yes/No flag bit from its value (NULL when absent or empty).
DWORD FlagOf(const char *value, DWORD bit, DWORD flags) {
    if (!value) return flags;
    if (SameWord(value, "Yes")) return flags | bit;
    if (SameWord(value, "No")) return flags & ~bit;
    return flags;
}

long ParseLong(const char *s) {
    return std::strtol(s, nullptr, 10);  // saturates instead of overflowing
}

// Stops at the first name that stands free, even when no colon follows it; colon is then NULL. For
// "color" the place in "background-color:red" is passed over because of the '-'. When NULL is
// returned colon is not set, so callers check the result as well.
const char *FindCSSName(const char *css, const char *name, const char *&colon) {
    if (!css || !name || !*name) return nullptr;
    size_t n = std::strlen(name);
    for (const char *p = stristr(css, name); p; p = stristr(p + 1, name)) {
        if (p != css && (IsAlnum(p[-1]) || p[-1] == '-')) continue;
        const char *q = p + n;
        while (IsSpace(*q)) ++q;
        colon = *q == ':' ? q : nullptr;
        return p;
    }
    return nullptr;
}

}  // namespace

char *stristr(const char *text, const char *needle) {
    if (!text || !needle) return nullptr;
    size_t n = std::strlen(needle);
    // The scan below needs a first character and starts counting at 1, so it could never report a
    // match for an empty needle.
    if (n == 0) return *text ? const_cast<char *>(text) : nullptr;
    // The places where the needle may start are found by the library's block search for
    // its first character in either case; only there are the others compared.
    const char first = Lower(needle[0]);
    // This is the stop set for strcspn: "w=" gives "wW". For a first character that is no letter
    // the second entry is NUL, which leaves a set of one.
    const char firsts[3] = {first, IsAlpha(first) ? char(first - 'a' + 'A') : '\0', '\0'};
    for (const char *p = text + std::strcspn(text, firsts); *p; p += 1 + std::strcspn(p + 1, firsts)) {
        size_t i = 1;
        while (i < n && p[i] && Lower(p[i]) == Lower(needle[i])) ++i;
        if (i == n) return const_cast<char *>(p);
        if (!p[i]) return nullptr;  // the rest of the text is shorter than the needle
    }
    return nullptr;
}

int ExtractProperty_s(const char *text, const char *key, char *destination, WORD maximum) {
    return CopyFound(FindProperty(text, key), key, destination, maximum);
}

int ExtractProperty(const char *text, const char *key, char *destination) {
    return ExtractProperty_s(text, key, destination, PROPERTY_VALUE_MAX);
}

int ExtractPairProperty_s(const char *text, const char *key, char *destination, WORD maximum) {
    if (!text || !key || !*key) return 0;
    const size_t keyLength = std::strlen(key);
    // Steps over whole pairs rather than searching for the key. In `a="x w=1" w=2` the key "w="
    // gives 2, because the quoted value is skipped as a unit; ExtractProperty_s would match inside
    // it and give `1"`.
    for (const char *p = text;;) {
        while (*p == ' ') ++p;
        if (!*p) return 0;
        // strnlen looks no further than the key's length, which avoids measuring the whole
        // remaining text for each pair and still stops the comparison at the NUL.
        if (StartsWith(p, strnlen(p, keyLength), key, keyLength)) return CopyFound(p, keyLength, destination, maximum);
        // Past this pair: its key up to '=' (a bare word up to the blank), then its value.
        const char *q = p + std::strcspn(p, "= ");
        if (*q != '=') {
            p = q;
            continue;
        }
        const Value value = ValueAt(q + 1);
        // Steps over the closing quote only when there is one. After an unclosed quote end is at
        // the NUL, and moving on would leave the text.
        p = IsQuote(q[1]) && *value.end ? value.end + 1 : value.end;
    }
}

int ExtractEnvironmentVarOrProperty(const char *text, const char *, const char *key, char *destination) {
    return ExtractProperty(text, key, destination);
}

int ExtractPropertyBOOL(const char *text, const char *key, char *work, int defaultValue) {
    char local[kSwitchMax + 1];
    const char *value = nullptr;
    // The result can be ignored because value stays NULL when the key is absent or empty, which
    // BoolOf turns into the default.
    ReadShort(text, key, work, local, kSwitchMax, value);
    return BoolOf(value, defaultValue);
}

namespace {
// A number read as at most MaxChars characters from a key found at p (NULL: absent), cut
// to T and clamped to [minimum, maximum].
template <class T, size_t MaxChars>
T ClampedFound(const char *p, size_t keyLength, char *work, T minimum, T maximum, T defaultValue) {
    char local[MaxChars + 1];
    const char *value;
    // The default is returned as given and is not clamped to the range.
    if (!ReadShortFound(p, keyLength, work, local, MaxChars, value)) return defaultValue;
    // The cut to T comes before the clamping: as a WORD, "70000" becomes 4464 and "-1" becomes
    // 65535, which then gives maximum. Text without a leading number reads as 0.
    T v = static_cast<T>(static_cast<unsigned long>(ParseLong(value)));
    if (v >= maximum) return maximum;
    if (v <= minimum) return minimum;
    return v;
}

template <class T, size_t MaxChars>
T ExtractClamped(const char *text, const char *key, char *work, T minimum, T maximum, T defaultValue) {
    const char *p = FindProperty(text, key);
    return ClampedFound<T, MaxChars>(p, p ? std::strlen(key) : 0, work, minimum, maximum, defaultValue);
}
}  // namespace

WORD ExtractPropertyWORD(const char *text, const char *key, char *work, WORD minimum, WORD maximum,
                         WORD defaultValue) {
    return ExtractClamped<WORD, kSwitchMax>(text, key, work, minimum, maximum, defaultValue);
}

DWORD ExtractPropertyDWORD(const char *text, const char *key, char *work, DWORD minimum, DWORD maximum,
                           DWORD defaultValue) {
    return ExtractClamped<DWORD, kDwordMax>(text, key, work, minimum, maximum, defaultValue);
}

WORD ExtractPropertyWFlags(const char *text, const char *key, char *work, WORD bit, WORD flags, const char *yesWord,
                           const char *noWord) {
    char local[kSwitchMax + 1];
    const char *value;
    if (!ReadShort(text, key, work, local, kSwitchMax, value)) return flags;
    // The value was cut to 10 characters, so a yesWord or noWord longer than that cannot match.
    if (SameWord(value, yesWord ? yesWord : "Yes")) return static_cast<WORD>(flags | bit);
    if (!noWord || SameWord(value, noWord)) return static_cast<WORD>(flags & ~bit);
    return flags;
}

WORD ExtractPropertyWFlagsBOOL(const char *text, const char *key, char *work, WORD bit, WORD flags) {
    char local[kSwitchMax + 1];
    const char *value;
    if (!ReadShort(text, key, work, local, kSwitchMax, value)) return flags;
    if (SameWord(value, "Yes")) return static_cast<WORD>(flags | bit);
    if (SameWord(value, "No")) return static_cast<WORD>(flags & ~bit);
    // An unknown word such as "Maybe" changes nothing here, whereas ExtractPropertyWFlags with a
    // NULL noWord would clear the bit.
    return flags;
}

DWORD ExtractPropertyDWFlagsBOOL(const char *text, const char *key, char *work, DWORD bit, DWORD flags) {
    char local[kSwitchMax + 1];
    const char *value = nullptr;
    ReadShort(text, key, work, local, kSwitchMax, value);
    return FlagOf(value, bit, flags);
}

PropertyReader::PropertyReader(const char *text) : text_(text) {
    if (!text) return;
    for (const char *eq = std::strchr(text, '='); eq; eq = std::strchr(eq + 1, '=')) {
        // Places are stored in text order, which Find relies on to return the first occurrence
        // that counts.
        equals_.push_back({eq, eq == text ? '\0' : Lower(eq[-1])});
        // Different characters can share a bit: '0' is 48 and 'p' is 112, which is also 48 modulo
        // 64. A set bit therefore only means "possible", and Find makes the exact comparison.
        if (eq != text) befores_ |= BeforeBit(eq[-1]);
    }
}

// A key ending in '=' can only occur with that '=' on one of the noted places; trying
// them in order finds the first occurrence that counts, as FindKey does. The character
// before each '=' is noted too, so most places are passed over at a glance.
const char *PropertyReader::Find(const char *key, size_t n) const {
    if (!text_ || !key) return nullptr;
    // Such a key may occur anywhere, so the noted places do not help and the whole text is
    // searched.
    if (n == 0 || key[n - 1] != '=') return FindKey(text_, text_, key, BlocksKey);
    const char last = n >= 2 ? Lower(key[n - 2]) : '\0';
    for (const Place &place : equals_) {
        if (n >= 2 && place.before != last) continue;
        // Keeps p from pointing before the text: "abc=" needs three characters before its '=', so
        // an '=' at offset 2 cannot belong to it.
        if (size_t(place.equals - text_) < n - 1) continue;
        const char *p = place.equals - (n - 1);
        // The n characters compared end exactly on the noted '=', so they lie within the text.
        if ((p == text_ || !BlocksKey(p[-1])) && StartsWith(p, n, key, n)) return p;
    }
    return nullptr;
}

int PropertyReader::ExtractN(const char *key, size_t keyLength, char *destination, WORD maximum) const {
    return CopyFound(Find(key, keyLength), keyLength, destination, maximum);
}

int PropertyReader::BoolN(const char *key, size_t keyLength, char *work, int defaultValue) const {
    char local[kSwitchMax + 1];
    const char *value = nullptr;
    ReadShortFound(Find(key, keyLength), keyLength, work, local, kSwitchMax, value);
    return BoolOf(value, defaultValue);
}

WORD PropertyReader::WordN(const char *key, size_t keyLength, char *work, WORD minimum, WORD maximum,
                           WORD defaultValue) const {
    return ClampedFound<WORD, kSwitchMax>(Find(key, keyLength), keyLength, work, minimum, maximum, defaultValue);
}

DWORD PropertyReader::DWFlagsBOOLN(const char *key, size_t keyLength, char *work, DWORD bit, DWORD flags) const {
    char local[kSwitchMax + 1];
    const char *value = nullptr;
    ReadShortFound(Find(key, keyLength), keyLength, work, local, kSwitchMax, value);
    return FlagOf(value, bit, flags);
}

DWORD ExtractPropertyDWFlags(const char *text, const char *key, char *work, DWORD bit, DWORD flags,
                             const char *yesWord, const char *noWord) {
    char local[kSwitchMax + 1];
    char *dst = work ? work : local;
    // Calls ExtractProperty_s directly because ReadShort reports absent and empty alike, and here
    // an empty value can clear the bit.
    if (!ExtractProperty_s(text, key, dst, kSwitchMax)) return flags;
    if (!*dst) return noWord ? flags : flags & ~bit;
    if (SameWord(dst, yesWord ? yesWord : "Yes")) return flags | bit;
    if (!noWord || SameWord(dst, noWord)) return flags & ~bit;
    return flags;
}

int ExtractIterativeProperty_s(const char *text, const char *key, const char *prefix, const char *suffix,
                               char *destination, WORD maximum) {
    if (!text || !key) return 0;
    size_t keyLen = std::strlen(key);
    const char *from = text;
    while (*from) {
        const char *p = FindKey(text, from, key, BlocksKey);
        if (!p) return 0;
        Value value = ValueAt(p + keyLen);
        bool accept = !prefix || !*prefix;
        if (!accept && StartsWith(value.start, value.length, prefix)) {
            size_t pl = std::strlen(prefix);
            // The suffix must follow the prefix directly, not end the value: with "ab" and "cd",
            // "abcdef" is accepted and "abxcd" is not.
            accept = !suffix || StartsWith(value.start + pl, value.length - pl, suffix);
        }
        if (accept) {
            if (destination) CopyCut(destination, value, maximum);
            return 1;
        }
        // Resuming at the end of a refused value means that a further occurrence of the key inside
        // that value is not tried.
        from = value.end > p ? value.end : p + 1;  // always move forward
    }
    return 0;
}

int ExtractIterativeProperty(const char *text, const char *key, const char *prefix, const char *suffix,
                             char *destination) {
    return ExtractIterativeProperty_s(text, key, prefix, suffix, destination, PROPERTY_VALUE_MAX);
}

char *ExtractFlag(const char *text, const char *word) {
    if (!text || !word) return nullptr;
    size_t n = std::strlen(word);
    for (char *p = stristr(text, word); p; p = stristr(p + 1, word)) {
        if (p == text) return p;
        char before = p[-1];
        // A match covers n characters, so p[n] is at worst the terminating NUL.
        char after = p[n];
        if (IsAlnum(before) || before == '_') continue;
        if (after && IsAlnum(after)) continue;
        return p;
    }
    return nullptr;
}

int EliminateProperty(char *text, const char *key) {
    if (!text || !key) return 0;
    // Blocks on letters and digits only, so a key right after a quote, '|' or '~' is found here
    // although the property readers pass over it.
    char *p = const_cast<char *>(FindKey(text, text, key, IsAlnum));
    if (!p) return 0;
    size_t keyLen = std::strlen(key);
    char *v = p + keyLen;
    // A closed quoted pair is overwritten with blanks, so the text behind it keeps its place:
    // removing "w=" from `a=1 w='x' b=2` leaves seven blanks between the two other pairs.
    if (IsQuote(*v)) {
        char *close = std::strchr(v + 1, *v);
        std::memset(p, ' ', close ? size_t(close + 1 - p) : keyLen);
    } else if (*v == ' ' || *v == '\0') {
        std::memset(p, ' ', keyLen);
    } else if (char *blank = std::strchr(v, ' ')) {
        // Cut out the pair and its blank; the freed tail becomes NULs.
        size_t removed = size_t(blank + 1 - p);
        size_t tail = std::strlen(blank + 1);
        // The ranges may overlap, hence memmove; tail + 1 takes the NUL along. For "w=12 b=3"
        // removed is 5 and tail is 3, so "b=3" and its NUL fill offsets 0 to 4 less one, and the
        // next 4 bytes are cleared up to the old NUL.
        std::memmove(p, blank + 1, tail + 1);
        std::memset(p + tail + 1, 0, removed - 1);
    } else {
        *p = '\0';
    }
    // Runs after each way of removal and also strips blanks and line ends that stood at the end
    // beforehand.
    size_t len = std::strlen(text);
    while (len > 0 && (text[len - 1] == ' ' || text[len - 1] == '\n' || text[len - 1] == '\r')) text[--len] = '\0';
    return 1;
}

char *SemiExtractProperty(char *text, const char *key, char *saved) {
    char dummy;
    // Lets the code below write through saved without testing it each time.
    if (!saved) saved = &dummy;
    *saved = '\0';
    if (!text || !key) return nullptr;
    // Takes the first occurrence whatever stands before it; the BlocksKey rule is not applied
    // here.
    char *p = stristr(text, key);
    if (!p) return nullptr;
    char *v = p + std::strlen(key);
    if (IsQuote(*v)) {
        // With no closing quote the value already ends at the text's own NUL and *saved stays NUL,
        // so writing it back at the end of the value changes nothing.
        if (char *close = std::strchr(v + 1, *v)) {
            *saved = *close;
            *close = '\0';
        }
        return v + 1;
    }
    char *blank = std::strchr(v, ' ');
    if (!blank) return nullptr;
    *saved = ' ';
    *blank = '\0';
    return v;
}

int ExtractColonProperty_s(const char *text, int strict, const char *key, char *destination, WORD maximum) {
    // An empty key must be refused: it matches without advancing, so the loop below could search
    // from the same place forever.
    if (!text || !key || !*key || !destination) return 0;
    size_t keyLen = std::strlen(key);
    const char *from = text;
    const char *at = nullptr;
    const char *colon = nullptr;
    // Without strict, an occurrence that no colon follows is passed over: in "size big size: 4"
    // the first "size" is followed by 'b', and the second gives "4".
    while (!colon) {
        at = stristr(from, key);
        if (!at) return 0;
        const char *q = at + keyLen;
        if (strict) {
            if (at != text || *q != ':') return 0;
            colon = q;
            break;
        }
        while (IsSpace(*q)) ++q;
        if (*q == ':')
            colon = q;
        else
            from = q;
    }
    // A text ending right after the key and its colon counts as not found: "size:" has 5
    // characters, fewer than 4 + 2. With a blank behind the colon it passes and gives an empty
    // value.
    if (std::strlen(at) < keyLen + 2) return 0;
    const char *v = colon + 1;
    while (IsSpace(*v)) ++v;
    size_t len;
    if (strict) {
        len = std::strlen(v);
    } else {
        // Only a colon ends the value, so the next key is part of it: "size: 4 color: red" gives
        // "4 color" for "size".
        len = std::strcspn(v, ":");
        while (len > 0 && IsSpace(v[len - 1])) --len;
    }
    size_t limit = maximum ? maximum : PROPERTY_VALUE_MAX + 1;
    // Here the limit includes the NUL, unlike in CopyCut; ExtractColonProperty passes 4,095 and so
    // copies at most 4,094 characters.
    if (len >= limit) len = limit - 1;
    std::memcpy(destination, v, len);
    destination[len] = '\0';
    return 1;
}

int ExtractColonProperty(const char *text, int strict, const char *key, char *destination) {
    return ExtractColonProperty_s(text, strict, key, destination, PROPERTY_VALUE_MAX);
}

int CSSPropertyExists(const char *css, const char *name) {
    const char *colon = nullptr;
    return FindCSSName(css, name, colon) && colon ? 1 : 0;
}

int ExtractCSSProperty_s(const char *css, const char *name, char *destination, WORD maximum) {
    const char *colon = nullptr;
    if (!destination || !FindCSSName(css, name, colon) || !colon) return 0;
    const char *v = colon + 1;
    // CopyCut reads only start and length, so end can stay NULL. A ';' inside quotes ends the
    // value too.
    CopyCut(destination, Value{v, std::strcspn(v, ";"), nullptr}, maximum);
    return 1;
}

int ExtractCSSProperty(const char *css, const char *name, char *destination) {
    return ExtractCSSProperty_s(css, name, destination, PROPERTY_VALUE_MAX);
}

char *CheckAlphaStart(const char *text, const char *word) {
    char *p = stristr(text, word);
    // Only the first occurrence is judged: for "foo" in "xfoo foo" the result is NULL although the
    // second one stands free. A digit before the word does not matter.
    if (!p || (p != text && IsAlpha(p[-1]))) return nullptr;
    return p;
}

char *CheckAlphaToken(const char *text, const char *word) {
    char *p = stristr(text, word);
    // The length of word is taken last, after p is known to be set, because a NULL word also makes
    // p NULL.
    if (!p || (p != text && IsAlpha(p[-1])) || IsAlpha(p[std::strlen(word)])) return nullptr;
    return p;
}

char *TavixAllocatePtrExtractProperty(ZADLsiSession *session, int line, const char *file, const char *text,
                                      const char *key) {
    if (!session) return nullptr;
    // Overwrites up to 4,096 bytes of scratch1, so neither text nor anything still needed may lie
    // there. An absent key leaves old contents in place, which is why the result is tested before
    // the first character.
    if (!ExtractProperty(text, key, session->scratch1) || !session->scratch1[0]) return nullptr;
    return TavixAllocatePtrAndCopy(session, line, file, session->scratch1, 0);
}
