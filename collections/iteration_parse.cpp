// Reading iteration definitions: field definitions from the items of a definition note,
// item definitions from comma-separated text, and what both share: the scan that tells a
// formula from a name, the rich-text selector in square brackets, output names, type words
// and type letters.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "collections/iteration_definitions.h"
#include "toolkit/chunk/target_types.h"
#include "toolkit/records/attribute_text.h"
#include "toolkit/session/db_helpers.h"
#include "toolkit/session/utilities.h"
#include "zvp/formula.h"
#include "zvp/item.h"

using zvrecords::ReadDecimal;
using zvrecords::SameText;

namespace {

constexpr size_t npos = std::string_view::npos;
constexpr size_t kLevelNameMax = 8;
constexpr WORD kNameRoom = 64;      // 63 characters and the NUL
constexpr WORD kTypeRoom = 256;
constexpr WORD kLenRoom = 11;
constexpr WORD kFormulaRoom = 2048;
constexpr size_t kLettersRead = 3;  // type letters applied at most

bool IsTrimmed(char c) { return c == ' ' || (c >= 9 && c <= 13); }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Blanks and the control characters 9 to 13 off both ends.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsTrimmed(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsTrimmed(text.back())) text.remove_suffix(1);
    return text;
}
std::string_view TrimTrailingBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}
std::string_view SkipBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    return text;
}
std::string_view Blanked(std::string_view text) { return TrimTrailingBlanks(SkipBlanks(text)); }

// An owned copy of a text (NULL when out of memory).
char *Copy(std::string_view text) {
    char *copy = new (std::nothrow) char[text.size() + 1];
    if (!copy) return nullptr;
    if (!text.empty()) std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

// Stores a copy into field unless text is empty; false when out of memory.
bool Store(char *&field, std::string_view text) {
    if (text.empty()) return true;
    field = Copy(text);
    return field != nullptr;
}

// ---- The formula scan ----

struct Scan {
    bool formula = false;
    size_t stop = 0;          // where the walk ended: a ',' or '=' of an item definition, or the end
    size_t brace = npos;      // the first '{' outside any group: the name ends there
    std::string_view letters; // what follows that '{' up to its '}'
};

// Walks text keeping the depth of its groups: parentheses (a formula), square brackets (a
// selector) and braces (type letters, which end the name). A quote, '@', or one of
// "+*/-" outside any group makes the text a formula; inside brackets they do not count.
// Item definitions end at a ',' or '=' outside any group; a field definition's text ends at
// its '{'.
Scan FormulaScan(std::string_view text, bool itemDefinition) {
    Scan scan;
    int depth = 0;
    char closer = 0;
    size_t lettersFrom = npos;
    size_t i = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (depth > 0) {
            if (c == closer) {
                if (--depth == 0) {
                    if (closer == '}' && lettersFrom != npos && scan.letters.empty())
                        scan.letters = text.substr(lettersFrom, i - lettersFrom);
                    closer = 0;
                }
            } else if ((c == '(' && closer == ')') || (c == '[' && closer == ']')) {
                ++depth;
            }
            continue;
        }
        switch (c) {
        case '{':
            if (!itemDefinition) {
                scan.brace = i;
                scan.stop = i;
                return scan;
            }
            if (scan.brace == npos) {
                scan.brace = i;
                lettersFrom = i + 1;
            }
            depth = 1;
            closer = '}';
            break;
        case '"': {
            scan.formula = true;
            const size_t quote = text.find('"', i + 1);
            i = quote == npos ? text.size() - 1 : quote;
            break;
        }
        case '(':
            scan.formula = true;
            depth = 1;
            closer = ')';
            break;
        case '[':
            depth = 1;
            closer = ']';
            break;
        case '@': case '+': case '*': case '/': case '-':
            scan.formula = true;
            break;
        case ',': case '=':
            if (itemDefinition) {
                scan.stop = i;
                return scan;
            }
            break;
        default:
            break;
        }
    }
    scan.stop = text.size();
    if (closer == '}' && lettersFrom != npos && scan.letters.empty() && lettersFrom <= text.size())
        scan.letters = text.substr(lettersFrom);
    return scan;
}

// ---- The rich-text selector ----

struct Selector {
    std::string_view name;     // the text before '['
    std::string_view chunk;    // chunk_definition
    std::string_view property; // property_name
    std::string_view literal, start, end;
    char kind = 0;             // '#' count, '$' text property, '%' number property
};

// Splits a definition "Name[chunk#property>start><end<]" or "Name[chunk:literal]". Every
// part is looked for within the definition's own text: an open part runs to its end.
Selector ParseSelector(std::string_view definition) {
    Selector s;
    const size_t open = definition.find('[');
    if (open == npos) {
        s.name = definition;
        return s;
    }
    s.name = definition.substr(0, open);
    std::string_view rest = definition.substr(open + 1);

    // The closing bracket: the first ']' followed by '{', ',' or the end.
    size_t close = npos;
    for (size_t i = rest.find(']'); i != npos; i = rest.find(']', i + 1))
        if (i + 1 == rest.size() || rest[i + 1] == '{' || rest[i + 1] == ',') {
            close = i;
            break;
        }
    const size_t limit = close == npos ? rest.size() : close;
    const std::string_view inside = rest.substr(0, limit);
    auto followedByText = [&](size_t at) { return at + 1 < rest.size() && rest[at + 1] != ']'; };

    size_t selectorEnd = limit;
    const size_t colon = inside.find(':');
    const size_t marker = inside.find('>');
    if (colon != npos && (marker == npos || marker > colon)) {
        if (followedByText(colon)) s.literal = inside.substr(colon + 1);
        selectorEnd = colon;
    } else if (marker != npos) {
        if (followedByText(marker)) {
            const size_t second = inside.find('>', marker + 1);
            s.start = inside.substr(marker + 1, (second == npos ? limit : second) - marker - 1);
            if (second != npos) {
                const size_t lt = inside.find('<', second + 1);
                if (lt != npos && followedByText(lt)) {
                    const size_t next = inside.find('<', lt + 1);
                    s.end = inside.substr(lt + 1, (next == npos ? limit : next) - lt - 1);
                }
            }
        }
        selectorEnd = marker;
    }
    std::string_view selector = rest.substr(0, selectorEnd);

    size_t split = selector.find('#');
    if (split == npos) split = selector.find('$');
    if (split == npos) split = selector.find('%');
    if (split == npos) {
        s.chunk = Blanked(selector);
    } else {
        s.kind = selector[split];
        s.chunk = Blanked(selector.substr(0, split));
        s.property = Blanked(selector.substr(split + 1));
    }
    return s;
}

// Stores the selector's texts and sets its bits; false when out of memory.
bool ApplySelector(_ITER_ITEM &item, const Selector &s) {
    if (!s.chunk.empty() || !s.property.empty()) {
        if (!Store(item.chunk_definition, s.chunk) || !Store(item.property_name, s.property)) return false;
        item.flags |= ITER_RICH_TEXT | ITER_TYPE_KNOWN;
        if (!s.chunk.empty()) item.flags |= ITER_CHUNK;
        char kind = s.kind;
        if (kind == '%' && item.property_name && LookupTargetTypeExact(item.property_name) != 0) kind = '#';
        if (!s.property.empty()) {
            if (kind == '#') item.flags |= ITER_COUNT;
            else if (kind == '$') item.flags |= ITER_PROPERTY;
            else if (kind == '%') item.flags |= ITER_PROPERTY | ITER_NUMBER;
        }
    }
    return Store(item.literal_text, s.literal) && Store(item.end_text, s.end) && Store(item.start_text, s.start);
}

// ---- Output names ----

// The candidate as a column title, JSON key or variable name: ASCII letters, digits, '$'
// and '_' (any other character becomes '_', an unfit first one '$'), ending at a '[' or '{'.
// Without JSON '!' stays where it stands and a first digit is unfit; with JSON a reserved
// JavaScript word gets a leading '_'.
std::string OutputName(std::string_view candidate, bool json) {
    std::string name(candidate);
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (!json && c == '!') continue;
        if (i == 0) {
            if (!(IsLetter(c) || c == '$' || c == '_' || (json && IsDigit(c)))) name[0] = '$';
            continue;
        }
        if (c == '[' || c == '{') {
            name.resize(i);
            break;
        }
        if (!(IsLetter(c) || IsDigit(c) || c == '$' || c == '_')) name[i] = '_';
    }
    if (json && !ValidJSVarname(name.c_str())) name.insert(name.begin(), '_');
    return name;
}

// The label: the output name of the candidate when the entry has an item name and the two
// differ.
bool StoreLabel(_ITER_ITEM &item, std::string_view candidate, WORD format) {
    if (!item.item_name) return true;
    const std::string name = OutputName(candidate, (format & ITER_FORMAT_JSON) != 0);
    if (name == item.item_name) return true;
    item.label = Copy(name);
    return item.label != nullptr;
}

// ---- Types ----

// Up to three type letters; '}' ends them. In an item definition's braces N reads the
// bounds ({N0;100}) and S or T the length ({T40}); in a Type item H and M take the value
// out of inline rendering.
void ApplyLetters(_ITER_ITEM &item, std::string_view letters, bool braces) {
    const std::string text(letters);
    for (size_t i = 0; i < kLettersRead && i < text.size(); ++i) {
        char c = text[i];
        if (c == '}') break;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        switch (c) {
        case 'B':
            item.flags |= ITER_BOOLEAN;
            break;
        case 'H':
        case 'M':
            item.flags |= c == 'H' ? ITER_AS_HTML : ITER_AS_MIME;
            if (!braces) item.flags &= ~static_cast<DWORD>(ITER_INLINE_RENDER);
            break;
        case 'N':
            item.flags |= ITER_NUMERIC;
            if (braces) {
                item.minimum = ReadDecimal(text.c_str() + i + 1);
                const size_t semicolon = text.find(';');
                item.maximum = semicolon == npos ? ITER_DEFAULT_MAXIMUM : ReadDecimal(text.c_str() + semicolon + 1);
                if (item.maximum < item.minimum) std::swap(item.minimum, item.maximum);
            }
            break;
        case 'S':
        case 'T':
            item.flags |= ITER_TRIMMED;
            if (braces) {
                const double length = ReadDecimal(text.c_str() + i + 1);
                item.max_length = length > ITER_MAX_LENGTH ? ITER_MAX_LENGTH
                                  : length > 0            ? static_cast<DWORD>(length)
                                                          : 0;
            }
            break;
        default:
            break;
        }
    }
}

// A Type item: one of the type words, else its first letters.
void ApplyTypeWord(_ITER_ITEM &item, std::string_view type) {
    const std::string word(type);
    if (SameText(word.c_str(), "Boolean")) item.flags |= ITER_BOOLEAN;
    else if (SameText(word.c_str(), "Date")) item.flags |= ITER_DATE;
    else if (SameText(word.c_str(), "Time")) item.flags |= ITER_TIME;
    else if (SameText(word.c_str(), "Integer")) {
        item.flags |= ITER_NUMERIC;
        item.minimum = 0;
    } else if (SameText(word.c_str(), "Salary")) item.flags |= ITER_NUMERIC;
    else if (SameText(word.c_str(), "Trimmed")) item.flags |= ITER_TRIMMED;
    else if (SameText(word.c_str(), "Literal")) item.flags |= ITER_LITERAL;
    else ApplyLetters(item, type, false);
}

void Begin(_ITER_ITEM &item) {
    item = _ITER_ITEM{};
    item.minimum = ITER_DEFAULT_MINIMUM;
    item.maximum = ITER_DEFAULT_MAXIMUM;
}

// Reads a note item as trimmed text of at most room - 1 characters (NUL bytes inside
// become blanks).
std::string_view ReadTrimmed(NOTEHANDLE note, const char *level, unsigned number, const char *suffix, char *buffer,
                             WORD room) {
    char name[kLevelNameMax + 16];
    std::snprintf(name, sizeof name, "%s%u%s", level, number, suffix);
    const WORD length = NSFItemGetText(note, name, buffer, room);
    for (WORD i = 0; i < length; ++i)
        if (buffer[i] == '\0') buffer[i] = ' ';
    return Trim(std::string_view(buffer, length));
}

}  // namespace

void ReleaseIterItems(_ITER_ITEM *table, WORD count) {
    if (!table) return;
    for (WORD i = 0; i < count && i < ITER_MAX_DEFINITIONS; ++i) {
        _ITER_ITEM &item = table[i];
        for (char *text : {item.item_name, item.label, item.chunk_definition, item.property_name, item.literal_text,
                           item.end_text, item.start_text})
            delete[] text;
        if (item.compute) NSFComputeStop(item.compute);
        item = _ITER_ITEM{};
    }
}

void ReleaseConvertContext13(_ConvertContext13 *context) {
    if (!context) return;
    for (iter_level_table *level : {&context->Main, &context->Prnt, &context->Resp, &context->Link}) {
        ReleaseIterItems(level->items, level->count);
        level->count = 0;
    }
}

WORD ParseIterFieldDefinitions(ZADLsiSession *, NOTEHANDLE note, const char *level, WORD first, WORD end,
                               WORD format, WORD *count, _ITER_ITEM *table) {
    if (!level || !level[0] || std::strlen(level) > kLevelNameMax || !count || !table) return ITER_ERR_BAD_ARGUMENT;
    WORD made = 0;
    char nameBuffer[kNameRoom], typeBuffer[kTypeRoom], lenBuffer[kLenRoom], formulaBuffer[kFormulaRoom];
    for (unsigned n = first; n < end && n <= ITER_LAST_FIELD_NUMBER && made < ITER_MAX_DEFINITIONS; ++n) {
        const std::string_view name = ReadTrimmed(note, level, n, "Name", nameBuffer, kNameRoom);
        if (name.empty()) break;  // a gap ends the level
        const std::string_view type = ReadTrimmed(note, level, n, "Type", typeBuffer, kTypeRoom);
        const double len = ReadDecimal(std::string(ReadTrimmed(note, level, n, "Len", lenBuffer, kLenRoom)).c_str());
        std::string_view formula = ReadTrimmed(note, level, n, "Formula", formulaBuffer, kFormulaRoom);
        if (formula.empty()) formula = name;

        _ITER_ITEM &item = table[made];
        Begin(item);
        const bool literal = SameText(std::string(type).c_str(), "Literal");
        const bool special = !literal && formula.size() > 1 && (formula[0] == '#' || formula[0] == '!');
        const Scan scan = literal || special ? Scan{} : FormulaScan(formula, false);
        const bool inlineName = name.size() >= 2 && name[0] == '$' && name[1] == '$';
        bool stored = true;
        std::string_view candidate = name;
        Selector selector;
        if (literal) {
            stored = Store(item.item_name, name) && Store(item.literal_text, formula);
        } else if (special) {
            stored = Store(item.item_name, formula);
        } else if (scan.formula) {
            if (StartFormulaText(std::string(formula).c_str(), static_cast<WORD>(formula.size()), &item.compute)) {
                item.compute = nullptr;
                continue;  // a formula that does not compile is dropped; the next takes its place
            }
            stored = Store(item.item_name, name);
        } else {
            selector = ParseSelector(formula.substr(0, scan.stop));
            const std::string_view namePart = TrimTrailingBlanks(selector.name);
            stored = Store(item.item_name, inlineName ? namePart : name);
            candidate = namePart;
        }
        stored = stored && StoreLabel(item, candidate, format);

        item.max_length = len > 0 && len <= ITER_MAX_LENGTH ? static_cast<DWORD>(len) : ITER_MAX_LENGTH;
        if (inlineName) item.flags |= ITER_INLINE_RENDER;
        if (literal) item.flags |= ITER_LITERAL;
        if (!type.empty()) ApplyTypeWord(item, type);
        if (special) item.flags |= ITER_SPECIAL;
        if (!literal && !special && !scan.formula) stored = stored && ApplySelector(item, selector);
        if (!stored) {
            ReleaseIterItems(table, static_cast<WORD>(made + 1));
            return ITER_ERR_NO_MEMORY;
        }
        ++made;
    }
    *count = made;
    return 0;
}

WORD ParseIterItemDefinitions(ZADLsiSession *, WORD format, char *text, WORD *count, _ITER_ITEM *table,
                              LONG *includeSystemItems) {
    if (!text || !text[0] || !count || !table) return ITER_ERR_BAD_ARGUMENT;
    const std::string_view all(text);
    size_t at = 0;
    WORD made = 0;
    while (made < ITER_MAX_DEFINITIONS) {
        while (at < all.size() && IsBlank(all[at])) ++at;
        if (at >= all.size()) break;
        const std::string_view rest = all.substr(at);

        std::string_view definition, outputName, letters;
        bool hasLetters = false, special = false, formula = false;
        size_t next;
        if ((rest[0] == '#' || rest[0] == '!') && rest.size() > 1) {
            // A special name ends at the first ',' outside square brackets; its last '='
            // outside them names the output.
            special = true;
            int depth = 0;
            size_t end = rest.size(), equals = npos;
            for (size_t i = 0; i < rest.size(); ++i) {
                const char c = rest[i];
                if (c == '[') ++depth;
                else if (c == ']' && depth > 0) --depth;
                else if (depth == 0 && c == '=') equals = i;
                else if (depth == 0 && c == ',') {
                    end = i;
                    break;
                }
            }
            if (equals != npos) {
                definition = rest.substr(0, equals);
                outputName = Blanked(rest.substr(equals + 1, end - equals - 1));
            } else {
                definition = TrimTrailingBlanks(rest.substr(0, end));
            }
            next = end < rest.size() ? end + 1 : rest.size();
        } else {
            const Scan scan = FormulaScan(rest, true);
            formula = scan.formula;
            definition = rest.substr(0, scan.stop);
            if (scan.stop < rest.size() && rest[scan.stop] == '=') {
                const std::string_view after = rest.substr(scan.stop + 1);
                const size_t comma = after.find(',');
                outputName = Blanked(after.substr(0, comma));
                next = comma == npos ? rest.size() : scan.stop + 1 + comma + 1;
            } else {
                definition = TrimTrailingBlanks(definition);
                next = scan.stop < rest.size() ? scan.stop + 1 : rest.size();
            }
            if (scan.brace != npos && scan.brace < definition.size()) {
                hasLetters = true;
                letters = scan.letters;
                definition = definition.substr(0, scan.brace);
            }
        }

        _ITER_ITEM &item = table[made];
        Begin(item);
        bool stored = true;
        std::string_view candidate = outputName;
        Selector selector;
        char numbered[16];
        if (special) {
            stored = Store(item.item_name, definition);
            if (candidate.empty()) candidate = definition;
        } else if (formula) {
            if (StartFormulaText(std::string(definition).c_str(), static_cast<WORD>(definition.size()),
                                 &item.compute) == 0) {
                std::snprintf(numbered, sizeof numbered, "Formula%u", static_cast<unsigned>(made) + 1);
                stored = Store(item.item_name, numbered);
                if (candidate.empty()) candidate = numbered;
            } else {
                item.compute = nullptr;  // kept without name, formula or output name
            }
        } else {
            selector = ParseSelector(definition);
            const std::string_view name = TrimTrailingBlanks(selector.name);
            stored = Store(item.item_name, name);
            if (!name.empty() && name[0] == '$' && includeSystemItems) *includeSystemItems = 1;
            if (candidate.empty()) candidate = name;
        }
        stored = stored && StoreLabel(item, candidate, format);
        if (hasLetters) ApplyLetters(item, letters, true);
        if (special) item.flags |= ITER_SPECIAL;
        if (!special && !formula) stored = stored && ApplySelector(item, selector);
        if (!stored) {
            ReleaseIterItems(table, static_cast<WORD>(made + 1));
            return ITER_ERR_NO_MEMORY;
        }
        ++made;
        at += next;
    }
    *count = made;
    return 0;
}
