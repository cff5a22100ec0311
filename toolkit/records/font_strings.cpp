// Font texts: parsing them into font specifications and writing a FONTID as text.
#include "toolkit/records/font_strings.h"

#include <cstring>

#include "toolkit/api/rtitem.h"
#include "toolkit/records/attribute_text.h"
#include "toolkit/records/colors.h"
#include "toolkit/session/properties.h"
#include "toolkit/session/utilities.h"
#include "zvp/status.h"

using zvrecords::TextAppender;

namespace {

// Turns a font text into a font_spec plus a mask that tells which parts were given, and turns a
// FONTID back into text. Parsing makes separate passes over one bounded copy of the text, for
// face, digit runs, colour and keywords; no pass consumes what it finds, so the parts may stand in
// any order. The face pass hands its match to the colour pass. Words that no pass knows raise no
// error. The writers share one routine, and the record forms only choose the FONTID it gets.
constexpr STATUS kNoText = 1028;
constexpr size_t kCopySize = 100;  // a font text is read to its first 99 characters
constexpr WORD kHighlightBits = COLOR_VALUE_FLAGS_HIGHLIGHT_YELLOW | COLOR_VALUE_FLAGS_HIGHLIGHT_PINK |
                                COLOR_VALUE_FLAGS_HIGHLIGHT_BLUE;

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Changes ASCII letters only, in place, so the length and the offsets into the text stay the same
// and bytes beyond ASCII are left alone.
void Upper(char *text) {
    for (; *text; ++text)
        if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
}

bool OnlyDigits(const char *text) {
    if (!*text) return false;
    for (; *text; ++text)
        if (!IsDigit(*text)) return false;
    return true;
}

// True when word ends exactly at position at. The length test comes first so that the comparison
// does not reach back before copy: in "RGB255" the digits start at offset 3, which is just enough
// for "RGB". The comparison is case-sensitive and expects upper-cased text.
bool Preceded(const char *copy, const char *at, const char *word) {
    const size_t n = std::strlen(word);
    return static_cast<size_t>(at - copy) >= n && std::strncmp(at - n, word, n) == 0;
}

enum KeywordKind { kAttribute, kEffect };
enum Match { kWholeWord, kWordStart };
// One word of a font text. bits is a WORD because effect words use the 16-bit colour value flags;
// attribute words fit a BYTE and are narrowed when applied.
struct Keyword {
    const char *word;
    Match match;
    KeywordKind kind;
    WORD bits;
    BYTE plusClears;  // attribute bits a "+" form also removes
};
constexpr Keyword kKeywords[] = {
    {"BOLD", kWholeWord, kAttribute, FONT_ATTRIB_BOLD, 0},
    {"ITALIC", kWordStart, kAttribute, FONT_ATTRIB_ITALIC, 0},
    {"UNDERLINE", kWordStart, kAttribute, FONT_ATTRIB_UNDERLINE, 0},
    {"STRIKE", kWordStart, kAttribute, FONT_ATTRIB_STRIKEOUT, 0},
    {"SUPERSCRIPT", kWholeWord, kAttribute, FONT_ATTRIB_SUPER, FONT_ATTRIB_EFFECT},
    {"SUBSCRIPT", kWholeWord, kAttribute, FONT_ATTRIB_SUB, FONT_ATTRIB_EFFECT},
    {"EMBOSS", kWordStart, kAttribute, FONT_ATTRIB_EMBOSS, 0},
    {"EXTRUDE", kWordStart, kAttribute, FONT_ATTRIB_EXTRUDE, 0},
    {"SHADOW", kWordStart, kAttribute, FONT_ATTRIB_SHADOW, 0},
    {"HIGHLIGHTYELLOW", kWordStart, kEffect, COLOR_VALUE_FLAGS_HIGHLIGHT_YELLOW, 0},
    {"HIGHLIGHTPINK", kWordStart, kEffect, COLOR_VALUE_FLAGS_HIGHLIGHT_PINK, 0},
    {"HIGHLIGHTBLUE", kWordStart, kEffect, COLOR_VALUE_FLAGS_HIGHLIGHT_BLUE, 0},
    {"SYSTEMCOLOR", kWordStart, kEffect, 9, 0},
};

// Sorts each word found by the sign before it. "+Bold -Italic" fills attributes_set and
// attributes_clear and leaves mask.attributes at 0, while "Bold Italic" puts both bits into
// attributes as the exact byte. Bits are combined with OR, so the order of the table has no
// influence.
void ApplyKeywords(const char *copy, font_spec &spec, font_spec_mask &mask) {
    spec.attributes = 0;
    for (const Keyword &k : kKeywords) {
        const char *at = k.match == kWholeWord ? CheckAlphaToken(copy, k.word) : CheckAlphaStart(copy, k.word);
        if (!at) continue;
        // A word at the very start of the text has no character before it, hence the test before
        // at[-1] is read.
        const char sign = at > copy && (at[-1] == '+' || at[-1] == '-') ? at[-1] : 0;
        if (k.kind == kAttribute) {
            const BYTE bits = static_cast<BYTE>(k.bits);
            if (sign == '+') {
                spec.attributes_set |= bits;
                mask.attributes_set = 1;
                if (k.plusClears) {
                    spec.attributes_clear |= k.plusClears;
                    mask.attributes_clear = 1;
                }
            } else if (sign == '-') {
                spec.attributes_clear |= bits;
                mask.attributes_clear = 1;
            } else {
                spec.attributes |= bits;
                mask.attributes = 1;
            }
        } else if (sign == '-') {
            spec.effects_clear |= k.bits;
            mask.effects_clear = 1;
        } else {
            // Bare and "+" effect words store the same bits; only the mask tells an exact setting
            // from an addition.
            spec.effects_set |= k.bits;
            spec.color_value.Flags |= k.bits;
            (sign == '+' ? mask.effects_set : mask.effects) = 1;
        }
    }
    // Handled after the loop so that it wins over bare words: "Bold Plain" ends with attributes 0
    // and mask.attributes 1, an explicit request for no attributes. The signed attribute words
    // keep their set and clear bits.
    if (CheckAlphaToken(copy, "PLAIN")) {
        spec.attributes = 0;
        mask.attributes = 1;
        spec.color_value.Flags &= static_cast<WORD>(~kHighlightBits);
        mask.effects = 1;
        spec.effects_clear |= kHighlightBits;
        mask.effects_clear = 1;
    }
}

void ParseOne(const char *text, TavixRTItem *item, font_spec &spec, font_spec_mask &mask) {
    char copy[kCopySize];
    // strncpy fills the rest of the buffer with NULs, so the later copy of all kCopySize bytes
    // reads no uninitialised memory.
    std::strncpy(copy, text, kCopySize - 1);
    copy[kCopySize - 1] = '\0';

    // Runs before the upper-casing, so the generic families match in lower case only. "sans-serif"
    // has to be tested first because it contains "serif". A face found in the item's table below
    // replaces this choice.
    if (std::strstr(copy, "sans-serif")) spec.face = FONT_FACE_SANS, mask.face = 1;
    else if (std::strstr(copy, "serif") || std::strstr(copy, "cursive") || std::strstr(copy, "fantasy"))
        spec.face = FONT_FACE_SERIF, mask.face = 1;
    else if (std::strstr(copy, "monospace")) spec.face = FONT_FACE_MONOSPACE, mask.face = 1;

    Upper(copy);

    // The longest face name of the table that occurs in the text.
    const char *faceAt = nullptr;
    size_t longest = 0;
    if (item && item->priv) {
        const font_table &table = item->priv->fonts;
        for (WORD i = 0; i < table.count && i < FONT_TABLE_ENTRIES; ++i) {
            // Leading blanks of a stored name are not part of it, as when it is written.
            const char *stored = table.faces[i].Name;
            // Limited to one less than the size of name, which leaves room for its NUL.
            size_t n = strnlen(stored, FONT_FACE_NAME_SIZE - 1);
            while (n && *stored == ' ') ++stored, --n;
            // Also drops empty names, which strstr would find in every text. Among names of equal
            // length the first in the table wins.
            if (n <= longest) continue;
            char name[FONT_FACE_NAME_SIZE];
            std::memcpy(name, stored, n);
            name[n] = '\0';
            Upper(name);
            if (const char *at = std::strstr(copy, name)) {
                longest = n;
                faceAt = at;
                spec.face = table.faces[i].Face;
                mask.face = 1;
            }
        }
    }

    // Digit runs: after COLOR a palette index, after RGB, ',' or '#' part of a colour,
    // otherwise the point size (low 8 bits; 1 to 200 counts as given).
    for (const char *p = copy; *p;) {
        if (!IsDigit(*p)) {
            ++p;
            continue;
        }
        const char *start = p;
        unsigned value = 0;
        // The mask is applied at each digit, so long runs cannot overflow: 266 goes 2, 26, 10.
        for (; IsDigit(*p); ++p) value = (value * 10 + static_cast<unsigned>(*p - '0')) & 0xFF;
        // In "RGB255,128,0" the first run follows RGB and the others a comma, so none becomes a
        // point size.
        if (Preceded(copy, start, "RGB") || (start > copy && (start[-1] == ',' || start[-1] == '#'))) continue;
        if (Preceded(copy, start, "COLOR")) {
            spec.color = static_cast<BYTE>(value);
            mask.color = 1;
        } else {
            // The value is stored in either case; the mask decides whether it counts.
            spec.size = static_cast<BYTE>(value);
            if (spec.size >= 1 && spec.size <= 200) mask.size = 1;
        }
    }

    // A colour by name, RGB or hexadecimal form, read with the face name blanked out so
    // that a face such as Arial Black does not read as a colour.
    if (!OnlyDigits(copy)) {
        char colorText[kCopySize];
        std::memcpy(colorText, copy, kCopySize);
        // Blanks of the same length keep the remaining words apart and in place. With Arial Black
        // in the table, "ARIAL BLACK RED" leaves only RED to be read as a colour.
        if (faceAt) std::memset(colorText + (faceAt - copy), ' ', longest);
        WORD index = 0;
        DWORD rgb = 0;
        // Runs after the digit pass, so a colour recognised here replaces an index taken from
        // COLORn.
        if (ParseColorString(colorText, &index, &rgb) == NOERROR) {
            spec.color = static_cast<BYTE>(index);
            spec.rgb = rgb;
            mask.color = 1;
        }
    }

    ApplyKeywords(copy, spec, mask);
}

// Copies the bytes instead of casting the pointer, as the FONTID in a record need not be aligned.
FONTID FontOf(const BYTE *textRecord) {
    FONTID font = 0;
    std::memcpy(&font, textRecord + sizeof(WSIG), sizeof font);
    return font;
}

STATUS NoRecord(char *text, size_t size) {
    if (text && size) *text = '\0';
    return 257;
}

}  // namespace

// Both pairs are cleared before any parsing, so without a second text the second mask reads as
// nothing given. NOERROR does not mean that something was recognised; the masks show that.
STATUS ParseFontString(const char *first, const char *second, TavixRTItem *item, font_spec *specs,
                       font_spec_mask *masks) {
    if (!first || !specs || !masks) return kNoText;
    specs[0] = specs[1] = font_spec{};
    masks[0] = masks[1] = font_spec_mask{};
    if (*first) ParseOne(first, item, specs[0], masks[0]);
    if (second && *second) ParseOne(second, item, specs[1], masks[1]);
    return NOERROR;
}

STATUS CalculateFontStringInternal(FONTID font, const CDCOLOR *colorRecord, TavixRTItem *item, char *text,
                                   size_t size, WORD part) {
    TextAppender out(text, size, false);
    const BYTE attributes = FONT_ATTRIB(font);
    const WORD application = colorRecord ? (colorRecord->Color.Flags & COLOR_VALUE_FLAGS_APPLICATION_MASK) : 0;
    const bool all = part == FONT_TEXT_ALL;

    if (all || part == FONT_TEXT_ATTRIBUTES) {
        // Plain needs both to be absent: a highlight on a font without attributes is written as
        // the highlight alone.
        if (attributes == 0 && application == 0) {
            out.Put("Plain ");
        } else {
            if (attributes & FONT_ATTRIB_BOLD) out.Put("Bold ");
            if (attributes & FONT_ATTRIB_ITALIC) out.Put("Italic ");
            if (attributes & FONT_ATTRIB_UNDERLINE) out.Put("Underline ");
            if (attributes & FONT_ATTRIB_STRIKEOUT) out.Put("Strikethrough ");
            if (attributes & FONT_ATTRIB_SUPER) out.Put("Superscript ");
            if (attributes & FONT_ATTRIB_SUB) out.Put("Subscript ");
            if (application & COLOR_VALUE_FLAGS_HIGHLIGHT_YELLOW) out.Put("HighlightYellow ");
            if (application & COLOR_VALUE_FLAGS_HIGHLIGHT_PINK) out.Put("HighlightPink ");
            if (application & COLOR_VALUE_FLAGS_HIGHLIGHT_BLUE) out.Put("HighlightBlue ");
            // Compares all bits of 0xB0 at once, so a byte that has further bits of that group
            // besides those of the shadow is not called Shadowed.
            if ((attributes & 0xB0) == FONT_ATTRIB_SHADOW) out.Put("Shadowed ");
            if ((attributes & FONT_ATTRIB_EMBOSS) == FONT_ATTRIB_EMBOSS) out.Put("Embossed ");
            if ((attributes & FONT_ATTRIB_EXTRUDE) == FONT_ATTRIB_EXTRUDE) out.Put("Extruded ");
        }
    }
    if (all || part == FONT_TEXT_COLOR) {
        char color[64];
        // A colour that cannot be written is left out, and the other parts still follow.
        if (CalculateColorStringExt(FONT_COLOR(font), colorRecord, color, sizeof color, COLOR_FORM_NAME) == NOERROR) {
            out.Put(color);
            out.Put(" ");
        }
    }
    if (all || part == FONT_TEXT_SIZE) out.Putf("%dpt ", FONT_SIZE(font));
    if ((all || part == FONT_TEXT_FACE) && item) {
        char face[FONT_FACE_NAME_SIZE];
        // The first table entry with the id supplies the name: face 0 gives "Default Serif", not
        // the later "Roman". An unknown id adds nothing.
        if (item->FindFaceByID(FONT_FACE(font), face, sizeof face)) out.Put(face);
    }
    out.DropTrailingBlank(0);
    out.Commit(0);
    return out.Status();
}

// Passes no colour record, so highlight words cannot appear in the result.
STATUS CalculateFontString(const BYTE *textRecord, TavixRTItem *item, char *text, size_t size, WORD part) {
    if (!textRecord) return NoRecord(text, size);
    return CalculateFontStringInternal(FontOf(textRecord), nullptr, item, text, size, part);
}

// The first record is not read when a second is given. With neither, the text is emptied and the
// status is 257.
STATUS CalculateFontStringExt(const BYTE *textRecord, const BYTE *secondTextRecord, const CDCOLOR *colorRecord,
                              TavixRTItem *item, char *text, size_t size, WORD part) {
    const BYTE *record = secondTextRecord ? secondTextRecord : textRecord;
    if (!record) return NoRecord(text, size);
    return CalculateFontStringInternal(FontOf(record), colorRecord, item, text, size, part);
}
