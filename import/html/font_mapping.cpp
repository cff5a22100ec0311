// Point sizes, faces, the font shorthand and the nearest palette colour of imported text.
#include "import/html/font_mapping.h"

#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "import/html/import_context.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/records/colors.h"
#include "toolkit/records/font_table.h"
#include "toolkit/session/charsets.h"
#include "zvp/charset.h"

namespace {

// The size table of the import (defaults without one).
struct SizeTable {
    // Index 0 holds the base size and 1 to 7 hold the HTML sizes, so an HTML size number can be
    // used directly as the index.
    BYTE size[8];
    explicit SizeTable(const html_import_context *context) {
        static const BYTE kDefaults[8] = {10, 8, 10, 12, 14, 18, 24, 32};
        for (int i = 0; i < 8; ++i) size[i] = kDefaults[i];
        if (!context) return;
        size[0] = context->base_point_size;
        // The context's array starts at HTML size 1, hence the shift by one.
        for (int i = 0; i < 7; ++i) size[i + 1] = context->html_font_sizes[i];
    }
    // 1 when Size1 is above `current`, else the highest index whose size is at or below it.
    int IndexOf(BYTE current) const {
        if (size[1] > current) return 1;
        int index = 1;
        // With the default sizes a current size of 11 gives index 2: 8 and 10 are not above it, 12
        // is. The loop keeps the last match and does not stop early, so it also copes with sizes
        // that are not in rising order.
        for (int i = 1; i <= 7; ++i)
            if (size[i] <= current) index = i;
        return index;
    }
};

BYTE BaseSize(const html_import_context *context) { return context ? context->base_point_size : 10; }

// x rounded half up, kept within a point size byte.
BYTE RoundedSize(double x) {
    const double rounded = std::floor(x) + ((x - std::floor(x)) >= 0.5 ? 1 : 0);
    // The limits apply before the cast, since a double outside the byte's range has no defined
    // conversion. 10.5 becomes 11, 10.4 becomes 10 and 400 becomes 255.
    return static_cast<BYTE>(rounded < 0 ? 0 : rounded > 255 ? 255 : rounded);
}
BYTE WholeSize(long x) { return static_cast<BYTE>(x < 0 ? 0 : x > 255 ? 255 : x); }

BYTE EmSize(const html_import_context *context, double number) {
    const double size = BaseSize(context) * number;
    // With a base of 10, 1.5em gives 15. Results below 2, negative ones included, are raised to 2
    // points.
    return size < 2 ? 2 : RoundedSize(size);
}

// The standard face names.
struct StandardFace {
    const char *name;
    BYTE face;
};
// These names are compared whole and without case before the cache and the font table are
// consulted, so a standard face takes up no entry in either.
constexpr StandardFace kStandardFaces[] = {
    {"sans-serif", FONT_FACE_SANS},         {"Default Sans Serif", FONT_FACE_SANS},
    {"Swiss", FONT_FACE_SANS},              {"serif", FONT_FACE_SERIF},
    {"Default Serif", FONT_FACE_SERIF},     {"Roman", FONT_FACE_SERIF},
    {"Default MultiLingual", FONT_FACE_MULTILINGUAL}, {"Courier", FONT_FACE_MONOSPACE},
    {"Default Monospace", FONT_FACE_MONOSPACE},       {"Default User Interface", FONT_FACE_UI},
};

bool FaceTrimmed(char c) { return c == ' ' || c == '\'' || c == '"'; }

// A face name as the font table keeps it: in the platform's character set (the page's
// names are UTF-8 here; ASCII names are the same in both).
std::string StoredFaceName(const char *name) {
    const size_t length = std::strlen(name);
    bool ascii = true;
    for (size_t i = 0; i < length && ascii; ++i) ascii = static_cast<unsigned char>(name[i]) < 0x80;
    // The length is handed over as a WORD, so a name too long for one is returned unconverted, as
    // a pure ASCII name is.
    if (ascii || length > 0xFFFE) return name;
    char lmbcs[FONT_FACE_NAME_SIZE * 4];
    const WORD n = ConvertToLMBCS(nullptr, name, static_cast<WORD>(length), lmbcs, sizeof lmbcs, NLS_CS_UTF8);
    // Built from the returned length, so the result does not depend on a NUL after the converted
    // bytes.
    return std::string(lmbcs, n);
}

// The first name of a family text: at most 32 characters, cut at ',', blanks and quotes
// removed at both ends.
void FirstFaceName(const char *value, char (&name)[CSS_FACE_NAME_MAX + 1]) {
    // The length limit comes before the search for the comma, so leading blanks and quotes count
    // towards it. From "'Times New Roman', serif" the comma leaves the quoted part and the
    // trimming then leaves Times New Roman.
    size_t n = strnlen(value, CSS_FACE_NAME_MAX);
    if (const void *comma = std::memchr(value, ',', n)) n = static_cast<size_t>(static_cast<const char *>(comma) - value);
    size_t start = 0;
    while (start < n && FaceTrimmed(value[start])) ++start;
    while (n > start && FaceTrimmed(value[n - 1])) --n;
    std::memcpy(name, value + start, n - start);
    name[n - start] = '\0';
}

// Finds a word without regard to case and blanks it out; false when it is not there.
bool TakeWord(char *text, const char *word) {
    const size_t n = std::strlen(word);
    for (char *p = text; *p; ++p) {
        if (strncasecmp(p, word, n) == 0) {
            // Blanks of the same length replace the word, so the rest of the text keeps its place
            // and what remains at the end can be read as the family.
            std::memset(p, ' ', n);
            return true;
        }
    }
    return false;
}

}  // namespace

BYTE PointSizeFromHTMLSize(const html_import_context *context, int number, char sign, BYTE current) {
    const SizeTable table(context);
    int index = number;
    if (sign == '+' || sign == '-') {
        // A signed number is a step from the current size's index. With the defaults, +2 at 12
        // points goes from index 3 to 5 and gives 18; -5 at 12 stops at index 1 and gives 8. Steps
        // upwards stop at 7.
        const int at = table.IndexOf(current);
        if (sign == '+')
            index = at + number > 7 ? 7 : at + number;
        else
            index = number >= at ? 1 : at - number;
    }
    // An unsigned number outside 1 to 7 falls back to the base size.
    return index <= 0 || index > 7 ? table.size[0] : table.size[index];
}

BYTE PointSizeFromCSSConstant(const html_import_context *context, const char *keyword, BYTE current) {
    if (!keyword || !*keyword) return current;
    size_t length = std::strlen(keyword);
    while (length && keyword[length - 1] == ' ') --length;  // declaration lists keep trailing blanks
    auto is = [&](const char *k) { return std::strlen(k) == length && strncasecmp(keyword, k, length) == 0; };
    const SizeTable t(context);
    if (is("xx-small")) return t.size[1];
    // The midpoint of sizes 1 and 2, 9 for 8 and 10. When they are less than two points apart no
    // whole size lies between them and size 1 is used.
    if (is("x-small")) return t.size[2] - t.size[1] > 1 ? static_cast<BYTE>(t.size[1] + (t.size[2] - t.size[1]) / 2) : t.size[1];
    if (is("small")) return t.size[2];
    if (is("medium")) return t.size[3];
    if (is("large")) return t.size[4];
    if (is("x-large")) return t.size[5];
    if (is("xx-large")) return t.size[6];
    if (is("smaller")) {
        const int i = t.IndexOf(current);
        return i <= 1 ? t.size[1] : t.size[i];
    }
    if (is("larger")) {
        const int i = t.IndexOf(current);
        return i >= 5 ? t.size[7] : t.size[i];
    }
    // An unknown keyword leaves the size as it is.
    return current;
}

BYTE PointSizeFromCSSFontSize(const html_import_context *context, const char *value, BYTE current,
                              BYTE percentBase, int pica) {
    if (!value || !*value) return current;
    // Keywords first: "medium" holds "em" but is no length.
    if (std::isalpha(static_cast<unsigned char>(value[0]))) return PointSizeFromCSSConstant(context, value, current);
    const double number = std::atof(value);
    // Pixels are scaled by 0.77 and rounded: 12px is 9.24 and gives 9.
    if (std::strstr(value, "px")) return RoundedSize(number * 0.77);
    // Read as a whole number, so 10.5pt gives 10.
    if (std::strstr(value, "pt")) return WholeSize(std::atol(value));
    if (std::strstr(value, "pc")) {
        // The caller's pica mode decides. For 1.5pc, CSS_PICA_TIMES_12 gives 18, CSS_PICA_SCALED
        // gives 14 (13.86 rounded), and the remaining case reads the whole number 1 and gives 12.
        if (pica == CSS_PICA_TIMES_12) return number * 12 < 2 ? 2 : RoundedSize(number * 12);
        return pica == CSS_PICA_SCALED ? RoundedSize(number * 0.77 * 12) : WholeSize(std::atol(value) * 12);
    }
    if (std::strstr(value, "em")) return EmSize(context, number);
    // Relative to percentBase, not to current, and the fraction is dropped: 125% of 10 is 12.5 and
    // gives 12.
    if (std::strchr(value, '%')) return WholeSize(static_cast<long>(percentBase * number / 100));
    return WholeSize(std::atol(value));
}

WORD ClosestRGBMatch(DWORD *rgb, int replace) {
    if (!rgb) return 0;
    // Red is in the lowest byte, then green, then blue: 0x00102030 is red 48, green 32, blue 16.
    // The top byte takes no part in the match.
    const int red = static_cast<int>(*rgb & 0xFF), green = static_cast<int>((*rgb >> 8) & 0xFF),
              blue = static_cast<int>((*rgb >> 16) & 0xFF);
    WORD best = 0;
    int bestDistance = -1;
    for (WORD i = 0; i < RGB_TABLE_COLORS; ++i) {
        const DWORD entry = RGB_TABLE[i];
        // The distance is the sum of the three channel differences. An exact match ends the search
        // at once; among equally near entries the first wins, because a later one must be strictly
        // nearer.
        const int distance = std::abs(red - static_cast<int>(entry & 0xFF)) +
                             std::abs(green - static_cast<int>((entry >> 8) & 0xFF)) +
                             std::abs(blue - static_cast<int>((entry >> 16) & 0xFF));
        if (distance == 0) return i;
        if (bestDistance < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    if (replace) *rgb = RGB_TABLE[best];
    return best;
}

BYTE FaceIdFromFaceName(html_import_context *context, TavixRTItem *item, const char *value, int *found) {
    if (found) *found = 0;
    if (!value) return 0;
    char name[CSS_FACE_NAME_MAX + 1];
    FirstFaceName(value, name);
    if (!*name) return 0;
    // Reports that the text held a name, whatever id follows: found can be 1 while the returned id
    // is 0, for example when there is no item and the name is neither standard nor cached.
    if (found) *found = 1;
    for (const StandardFace &s : kStandardFaces)
        if (strcasecmp(name, s.name) == 0) return s.face;
    import_face_cache *cache = context ? &context->face_cache : nullptr;
    if (cache) {
        for (WORD i = 0; i < cache->count && i < IMPORT_FACE_CACHE_SIZE; ++i)
            if (strcasecmp(cache->names[i], name) == 0) return cache->ids[i];
    }
    // The cache holds names as the page spells them and the font table holds the converted form,
    // so conversion happens just for the definition. An id of 0 is not cached, which lets a later
    // call try again.
    const BYTE face = item ? item->DefineFont(StoredFaceName(name).c_str()) : 0;
    // A full cache takes no more names: later runs define the face again and get its id.
    if (face && cache && cache->count < IMPORT_FACE_CACHE_SIZE) {
        std::memcpy(cache->names[cache->count], name, sizeof name);
        cache->ids[cache->count] = face;
        ++cache->count;
    }
    return face;
}

BYTE FaceIdFromFontTable(TavixRTItem *item, const char *page_name) {
    if (!item || !page_name || !*page_name) return 0;
    // Converted before the search because the table's names are in the platform's character set.
    // The string must live as long as the pointer taken from it.
    const std::string stored = StoredFaceName(page_name);
    const char *name = stored.c_str();
    if (item->priv) {
        const font_table &table = item->priv->fonts;
        // The comparison is limited to the field's width, so it never reads beyond the field even
        // when a name fills it without a NUL.
        for (WORD i = 0; i < table.count && i < FONT_TABLE_ENTRIES; ++i)
            if (strncasecmp(table.faces[i].Name, name, sizeof table.faces[i].Name) == 0) return table.faces[i].Face;
    }
    return item->DefineFont(name);
}

// Works by using up a copy of the text: attribute words and the size are blanked out as they are
// recognised, and what is left is the family. For "italic bold 14px 'Courier New', serif" this
// sets both attributes, size 11 (10.78 rounded) and the face Courier New. The copy holds 79
// characters; text beyond that is ignored.
int ApplyCSSFontShorthand(const html_import_context *context, TavixRTItem *item, const char *value, FONTID *font) {
    if (!value || !font) return 0;
    char copy[80];
    std::snprintf(copy, sizeof copy, "%s", value);
    BYTE attrib = FONT_ATTRIB(*font);
    int set = 0;
    if (TakeWord(copy, "none")) {
        attrib &= static_cast<BYTE>(~(FONT_ATTRIB_UNDERLINE | FONT_ATTRIB_STRIKEOUT));
        set = 1;
    }
    // Clearing comes before italic and bold are set, so "normal bold" ends up bold and not italic.
    if (TakeWord(copy, "normal") || TakeWord(copy, "lighter")) {
        attrib &= static_cast<BYTE>(~(FONT_ATTRIB_BOLD | FONT_ATTRIB_ITALIC));
        set = 1;
    }
    if (TakeWord(copy, "italic")) {
        attrib |= FONT_ATTRIB_ITALIC;
        set = 1;
    }
    // The longer word is tried first: "bold" would also match the start of "bolder" and leave "er"
    // behind to be taken as part of the family.
    if (TakeWord(copy, "bolder") || TakeWord(copy, "bold")) {
        attrib |= FONT_ATTRIB_BOLD;
        set = 1;
    }
    FONT_SET_ATTRIB(*font, attrib);

    // The size: the first unit (in this order) that has digits right before it.
    for (const char *unit : {"pt", "px", "pc", "em"}) {
        char *at = nullptr;
        // Starting after the first character keeps p[-1] inside the copy. The digit test stops
        // letters inside a face name from passing as a unit.
        for (char *p = copy; *p && !at; ++p)
            if (p > copy && std::isdigit(static_cast<unsigned char>(p[-1])) && strncasecmp(p, unit, 2) == 0) at = p;
        if (!at) continue;
        char *digits = at;
        while (digits > copy && std::isdigit(static_cast<unsigned char>(digits[-1]))) --digits;
        const long number = std::strtol(digits, nullptr, 10);
        BYTE size = 0;
        // The second letter is enough to tell the four units apart.
        if (unit[1] == 't')
            size = WholeSize(number);
        else if (unit[1] == 'x')
            size = RoundedSize(number * 0.77);
        else if (unit[1] == 'c')
            size = WholeSize(number * 12);
        else
            size = EmSize(context, static_cast<double>(number));
        FONT_SET_SIZE(*font, size);
        // Blanks the digits together with the two letters of the unit, so the size cannot end up
        // in the family name.
        std::memset(digits, ' ', static_cast<size_t>(at + 2 - digits));
        set = 1;
        break;
    }

    // The family: a quoted name, or the text up to the first ',' after its first character.
    const char *p = copy;
    while (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t') ++p;
    if (*p) {
        const char *start = p, *end;
        if (*p == '"' || *p == '\'') {
            start = p + 1;
            // The name ends at a quote of the same kind, so a comma inside the quotes belongs to
            // it. Without a closing quote the rest of the text is the name.
            end = std::strchr(start, *p);
            if (!end) end = start + std::strlen(start);
        } else {
            end = std::strchr(p + 1, ',');
            if (!end) end = p + std::strlen(p);
        }
        while (end > start && end[-1] == ' ') --end;
        // As large as the copy, so whatever is left of the text fits with its NUL.
        char name[sizeof copy];
        std::memcpy(name, start, static_cast<size_t>(end - start));
        name[end - start] = '\0';
        // Without an item there is no font table to look in, so the face stays as it was and does
        // not count as set.
        if (*name && item) {
            FONT_SET_FACE(*font, FaceIdFromFontTable(item, name));
            set = 1;
        }
    }
    return set;
}
