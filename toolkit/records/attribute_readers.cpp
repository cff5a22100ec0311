// Target property strings read back: sizes, lengths, image-map coordinates, and property
// strings applied to IDNAME, border, horizontal-rule, colour and table records.
#include "toolkit/records/attribute_readers.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "toolkit/records/attribute_text.h"
#include "toolkit/records/colors.h"
#include "toolkit/session/properties.h"
#include "zvp/status.h"

using zvrecords::InchesToTwips;
using zvrecords::ReadDecimal;
using zvrecords::ReadInteger;
using zvrecords::SameText;
using zvrecords::StartsWithText;

// Turns property text into the fields of binary records, and written lengths and coordinates into
// numbers. A Reader looks up one key at a time and the helpers convert its value. Table records
// enter through ApplyPropertiesToTableRecord, which picks a helper by signature and passes border
// records on to ApplyPropertiesToBorderRecord. An absent key usually leaves its field alone, so
// the same code fills a fresh record (initialise set) or edits an existing one. Keys take effect
// in the order of the code, not of the text, and several later ones override what an earlier one
// set.
const border_style_choice BorderStyleChoices[BORDER_STYLE_CHOICES] = {
    {"NONE", 0},   {"SOLID", 1},  {"DOUBLE", 2}, {"INSET", 3},   {"OUTSET", 4},  {"RIDGE", 5},
    {"GROOVE", 6}, {"DOTTED", 7}, {"DASHED", 8}, {"PICTURE", 9}, {"IMAGE", 10}, {"GRAPHIC", 10},
};

namespace {

// Counts the closing NUL, so prefix and suffix together may take up to 95 characters.
constexpr size_t kKeySize = 96;

// Reads keys of one property text into a value buffer of its own.
class Reader {
public:
    // Keeps the pointer, not a copy: the text must outlive the Reader.
    explicit Reader(const char *text) : text_(text) {}
    // The key's value (kept until the next Get), or NULL when the key is absent.
    const char *Get(const char *key) {
        // A null text makes every key absent, so callers pass theirs on unchecked. Since each
        // look-up reuses value_, a caller must finish with one value before it asks for the next
        // key.
        if (!text_ || !ExtractProperty(text_, key, value_)) return nullptr;
        return value_;
    }
    // The same for prefix + suffix; NULL too when the key would be too long.
    const char *Get(const char *prefix, const char *suffix) {
        char key[kKeySize];
        const int n = std::snprintf(key, sizeof key, "%s%s", prefix ? prefix : "", suffix);
        // snprintf returns the length it wanted, so a cut key is caught here. Searching with it
        // could match a different, shorter key.
        if (n < 0 || static_cast<size_t>(n) >= sizeof key) return nullptr;
        return Get(key);
    }

private:
    const char *text_;
    char value_[PROPERTY_VALUE_MAX + 1];
};

// Keeps the low 16 bits with no range check: 65546 becomes 10 and -1 becomes 65535.
WORD ToWord(LONG value) { return static_cast<WORD>(value); }

// Copies bytes because the target may be unaligned: polygon points start at offset 2 of the
// geometry.
void PutLong(BYTE *at, LONG value) { std::memcpy(at, &value, sizeof value); }

// a + b and a - b kept within LONG: edges read from a document may be any numbers.
LONG Plus(LONG a, LONG b) {
    // The sum is formed in 64 bits, so it cannot overflow before it is clamped: INT_MAX plus 20
    // stays INT_MAX.
    return static_cast<LONG>(std::clamp<long long>(static_cast<long long>(a) + b, INT_MIN, INT_MAX));
}
LONG Minus(LONG a, LONG b) {
    return static_cast<LONG>(std::clamp<long long>(static_cast<long long>(a) - b, INT_MIN, INT_MAX));
}

// Comma-separated numbers read as 16-bit values.
size_t ReadNumbers(const char *text, LONG *out, size_t maximum) {
    // Even an empty text yields one number, because a value is read before a comma is looked for.
    // Callers therefore compare the count with what they need.
    size_t count = 0;
    for (const char *p = text; count < maximum;) {
        // The narrowing wraps: 40000 comes back as -25536. It also keeps later sums of these
        // values well inside LONG.
        out[count++] = static_cast<SWORD>(static_cast<WORD>(ReadInteger(p)));
        p = std::strchr(p, ',');
        if (!p) break;
        ++p;
    }
    return count;
}

// The lowest byte goes into Component1: 0x336699 gives 0x99, 0x66, 0x33. The top byte is dropped,
// and Flags and Component4 are left to the caller.
void SetRGB(COLOR_VALUE &color, DWORD rgb) {
    color.Component1 = static_cast<BYTE>(rgb);
    color.Component2 = static_cast<BYTE>(rgb >> 8);
    color.Component3 = static_cast<BYTE>(rgb >> 16);
}

// A null value counts as no colour, so the result of Reader::Get can be passed straight in. Both
// outputs are zeroed first and are defined even on failure.
bool ReadColor(const char *value, WORD *index, DWORD *rgb) {
    *index = 0;
    *rgb = 0;
    return value && ParseColorString(value, index, rgb) == NOERROR;
}

// The part of a font specification a tab label takes: face, size, colour index and RGB,
// then the attribute byte, the bits to set and the bits to clear.
void ApplyFontSpec(FONTID &font, const font_spec &spec, const font_spec_mask &mask, DWORD &rgb) {
    // Reset even when the specification names no colour. ApplyToDataExtension takes 0 as the sign
    // to look the RGB up by the font's colour index.
    rgb = 0;
    if (mask.face) FONT_SET_FACE(font, spec.face);
    if (mask.size) FONT_SET_SIZE(font, spec.size);
    if (mask.color) {
        FONT_SET_COLOR(font, spec.color);
        rgb = spec.rgb;
    }
    BYTE attributes = FONT_ATTRIB(font);
    // The order decides conflicts: the whole byte is replaced first, then bits are set, then
    // cleared, so a bit both set and cleared ends up clear. From 0x01, setting 0x04 and clearing
    // 0x01 gives 0x04.
    if (mask.attributes) attributes = spec.attributes;
    if (mask.attributes_set) attributes |= spec.attributes_set;
    if (mask.attributes_clear) attributes &= static_cast<BYTE>(~spec.attributes_clear);
    FONT_SET_ATTRIB(font, attributes);
}

STATUS ApplyToTableBegin(CDTABLEBEGIN &r, Reader &in) {
    // Changes gather in a local copy that is stored once at the end.
    WORD flags = r.Flags;
    if (const char *v = in.Get("TableWidth="); v && StartsWithText(v, "FIT")) flags |= CDTABLE_AUTO_WIDTH;
    if (const char *v = in.Get("RowDisplay=")) {
        // Any display other than BASIC counts as non-basic, even an unknown word. TabSide is
        // consulted only when RowDisplay is absent, so an explicit BASIC wins over a tab side.
        if (SameText(v, "BASIC")) flags &= static_cast<WORD>(~CDTABLE_NONBASIC);
        else flags |= CDTABLE_NONBASIC;
    } else if (in.Get("TabSide=")) {
        flags |= CDTABLE_NONBASIC;
    }
    if (const char *v = in.Get("CellBorderStyle=")) {
        if (StartsWithText(v, "Groove") || StartsWithText(v, "Emboss")) flags |= 0x0004;
        else if (StartsWithText(v, "Ridge") || StartsWithText(v, "Extrude")) flags |= 0x0008;
        else flags &= static_cast<WORD>(~0x000C);
    }
    if (const char *v = in.Get("TableColorStyle=")) {
        static const struct {
            const char *word;
            WORD bits;
        } styles[] = {{"ALTERNATING_ROWS", 0x0800}, {"ALTERNATING_COLUMNS", 0x0400}, {"LEFT_TOP", 0x0080},
                      {"LEFT", 0x0200},             {"RIGHT_TOP", 0x2000},           {"RIGHT", 0x4000},
                      {"TOP", 0x0100},              {"SOLID", CDTABLE_COLOR_MASK}};
        // NONE matches no entry of the table, so the loop below adds nothing back after this
        // clearing.
        if (SameText(v, "NONE")) flags &= static_cast<WORD>(~CDTABLE_COLOR_MASK);
        for (const auto &s : styles)
            if (SameText(v, s.word)) flags |= s.bits;
    }
    r.Flags = flags;
    return NOERROR;
}

// Row display values of the pre-table record.
constexpr BYTE kDisplayBasic = 0, kDisplayTabbed = 4, kDisplayProgrammable = 5, kDisplayCaptions = 8;
// The top side has no bit of its own: tabs are at the top when none of the three side bits is set.
constexpr DWORD kPreFit = 0x01, kPreShadow = 0x04, kPreProgrammable = 0x08, kPreBorderColor = 0x20,
                kPreFitWindow = 0x40, kPreTabsShown = 0x80, kPreTabsLeft = 0x100, kPreTabsBottom = 0x200,
                kPreTabsRight = 0x400, kPreTabSides = kPreTabsLeft | kPreTabsBottom | kPreTabsRight;

// The result is stored as the record's ViewerType, in the same range of values as the display
// constants above. An absent or unknown word falls back to 1.
BYTE Transition(const char *value) {
    if (!value) return 1;
    if (SameText(value, "CONTINUALLY")) return 2;
    if (SameText(value, "ONCE")) return 3;
    if (SameText(value, "ONCE_ON_CLICK")) return 6;
    return 1;  // ADVANCE_ON_CLICK
}

STATUS ApplyToPreTable(CDPRETABLEBEGIN &r, size_t recordSize, Reader &in, bool init) {
    if (const char *v = in.Get("RowDisplay=")) {
        // An unknown display word leaves ViewerType and the tabs-shown flag as they were.
        bool known = true;
        bool keepsTabs = false;
        BYTE display = r.ViewerType;
        if (SameText(v, "BASIC")) {
            display = kDisplayBasic;
        } else if (SameText(v, "TABBED")) {
            display = kDisplayTabbed;
        } else if (SameText(v, "TABBED_PROGRAMMABLE") || SameText(v, "PROGRAMMABLE_TABBED")) {
            // Both spellings: the writer's and the one older texts carry.
            display = kDisplayProgrammable;
            r.Flags |= kPreProgrammable | kPreTabsShown;
            keepsTabs = true;
        } else if (SameText(v, "PROGRAMMABLE")) {
            display = kDisplayProgrammable;
            r.Flags |= kPreProgrammable;
        } else if (SameText(v, "ANIMATED")) {
            // This look-up overwrites the buffer v points to. That is harmless here because v is
            // not read again in this chain.
            display = Transition(in.Get("Transition="));
        } else if (SameText(v, "CAPTIONS")) {
            display = kDisplayCaptions;
        } else {
            known = false;
        }
        if (known) {
            r.ViewerType = display;
            // Editing an existing record to another display must drop the flag, or the tab-side
            // step below would still treat the table as tabbed. Only the tabbed programmable
            // words, which have just set it, keep it.
            if (!init && !keepsTabs) r.Flags &= ~kPreTabsShown;
        }
    } else if (in.Get("TabSide=") && !(r.Flags & kPreTabsShown)) {
        // A tab side without RowDisplay implies a tabbed table, unless the record already shows
        // tabs, as a tabbed programmable one does. Its ViewerType must then stay.
        r.ViewerType = kDisplayTabbed;
    }

    // Must follow the RowDisplay step, which settles both conditions. For a table without tabs the
    // side is ignored.
    if (r.ViewerType == kDisplayTabbed || (r.Flags & kPreTabsShown)) {
        if (const char *v = in.Get("TabSide=")) {
            DWORD side = 0;
            if (SameText(v, "Left")) side = kPreTabsLeft;
            else if (SameText(v, "Bottom")) side = kPreTabsBottom;
            else if (SameText(v, "Right")) side = kPreTabsRight;
            // Top yields no bits, so it is tested by name to tell it from an unknown word. Top
            // clears the old side of an existing record, while an unknown word leaves that side in
            // place.
            if (side || SameText(v, "Top")) {
                if (!init) r.Flags &= ~kPreTabSides;
                r.Flags |= side;
            }
        }
    }

    if (const char *v = in.Get("BorderEffects=")) {
        if (SameText(v, "DROP_SHADOW")) r.Flags |= kPreShadow;
        else r.Flags &= ~kPreShadow;
    }

    WORD index;
    DWORD rgb;
    if (ReadColor(in.Get("CellBorderColor="), &index, &rgb)) {
        // Black (0) clears the border-colour flag, yet the colour value below is still written as
        // RGB zero.
        if (rgb) r.Flags |= kPreBorderColor;
        else r.Flags &= ~kPreBorderColor;
        r.InnerBorderColor.Flags |= COLOR_VALUE_FLAGS_ISRGB;
        SetRGB(r.InnerBorderColor, rgb);
    } else if (init) {
        r.InnerBorderColor.Flags |= COLOR_VALUE_FLAGS_ISRGB;
    }

    // These greys are defaults for a new record with a colour style. They must come before
    // TableColor and TableBodyColor, which replace them when given.
    if (const char *v = in.Get("TableColorStyle="); v && init && !SameText(v, "NONE")) {
        r.StyleColor1 = 0xC0C0C0;
        r.StyleColor2 = 0x808080;
    }
    if (const char *v = in.Get("TableColor=")) r.StyleColor1 = TranslateColorToDWORD(v);
    if (const char *v = in.Get("TableBodyColor=")) r.StyleColor2 = TranslateColorToDWORD(v);
    if (const char *v = in.Get("MinRowHeight=")) r.MinRowHeight = ToWord(InchesToTwips(ReadDecimal(v)));

    if (const char *v = in.Get("TableName=")) {
        // The name goes behind the fixed part, within the caller's record, padded to even.
        const size_t fixed = sizeof(CDPRETABLEBEGIN);
        // The cap at 0xFFFF keeps Header.Length within its 16 bits. A record with no space behind
        // the fixed part gets room 0 and thus an empty name.
        size_t room = recordSize > fixed ? std::min<size_t>(recordSize - fixed, 0xFFFF - fixed) : 0;
        size_t n = std::min(std::strlen(v), room);
        // An odd name needs one more byte for its padding. With room 5, "ABCDE" is cut to "ABCD";
        // with room 6 it stays whole and a zero byte follows.
        if (n & 1 && n + 1 > room) --n;
        BYTE *name = reinterpret_cast<BYTE *>(&r) + fixed;
        std::memcpy(name, v, n);
        const size_t padded = n + (n & 1);
        if (padded > n) name[n] = 0;
        // NameLength leaves out the padding byte and Header.Length includes it: a three-letter
        // name gives 3 and the fixed size plus 4.
        r.NameLength = static_cast<WORD>(n);
        r.Header.Length = static_cast<WORD>(fixed + padded);
    }

    if (const char *v = in.Get("TableWidth=")) {
        if (StartsWithText(v, "FIT")) {
            r.Flags |= kPreFit;
            if (SameText(v, "FIT_TO_WINDOW")) r.Flags |= kPreFitWindow;
        } else if (!init) {
            // Any other width ends both kinds of fitting, but only in an existing record; a new
            // one keeps the flags its caller put there.
            r.Flags &= ~(kPreFit | kPreFitWindow);
        }
    }
    return NOERROR;
}

STATUS ApplyToDataExtension(CDTABLEDATAEXTENSION &r, size_t recordSize, Reader &in, bool init, TavixRTItem *item,
                            font_spec *fonts, font_spec_mask *masks) {
    if (const char *v = in.Get("TabIndent=")) r.TabIndent = ToWord(InchesToTwips(ReadDecimal(v)));
    if (const char *v = in.Get("TabsEqual=")) r.TabsEqual = SameText(v, "YES") ? 1 : 0;

    // The tab-label part: a FONTID at 48 and its colour value at 56.
    constexpr size_t kFontAt = sizeof(CDTABLEDATAEXTENSION);
    constexpr size_t kColorAt = kFontAt + 8;
    constexpr size_t kPartEnd = kColorAt + sizeof(COLOR_VALUE);
    // Two separate limits: the record must declare a tab-label part, and the caller's buffer must
    // really reach its end. Failing either is no error, and the indent and equal-width fields set
    // above still stand.
    if (r.TabLabelPartLength < 14 || recordSize < kPartEnd) return NOERROR;
    const char *v = in.Get("TabFont=");
    if (!v) return NOERROR;
    BYTE *bytes = reinterpret_cast<BYTE *>(&r);
    FONTID font;
    // A new record starts from 10-point sans; an existing one keeps whatever parts of its font
    // TabFont does not mention.
    if (init) font = FONT_MAKE(FONT_FACE_SANS, 0, 0, 10);
    else std::memcpy(&font, bytes + kFontAt, sizeof font);

    font_spec localFonts[2];
    font_spec_mask localMasks[2];
    // If either pointer is null both are replaced, so specifications and masks always come from
    // the same pair. When both are given, the caller sees the parsed result in them.
    if (!fonts || !masks) fonts = localFonts, masks = localMasks;
    const STATUS status = ParseFontString(v, nullptr, item, fonts, masks);
    // On failure the font and colour bytes are still untouched, because they are written back only
    // at the end.
    if (status) return status;
    DWORD rgb = 0;
    ApplyFontSpec(font, fonts[0], masks[0], rgb);
    // Without an RGB of its own, the colour follows the font's index through the palette, also
    // when TabFont named no colour and the index came from the old font.
    if (FONT_COLOR(font) < RGB_TABLE_COLORS && rgb == 0) rgb = RGB_TABLE[FONT_COLOR(font)];
    if (FONT_SIZE(font) == 0) FONT_SET_SIZE(font, 10);
    COLOR_VALUE color{};
    color.Flags = COLOR_VALUE_FLAGS_ISRGB;
    SetRGB(color, rgb);
    std::memcpy(bytes + kFontAt, &font, sizeof font);
    std::memcpy(bytes + kColorAt, &color, sizeof color);
    return NOERROR;
}

}  // namespace

// Gives a border width in pixels, from a keyword, a number with a unit, or a bare positive number.
// Units are found anywhere in the text and in lower case only; defaultValue answers for a null or
// unreadable text.
WORD CalculatedPXSize(const char *text, WORD defaultValue) {
    if (!text) return defaultValue;
    // The words are tested before the units, since "thin" itself contains "in".
    if (SameText(text, "thin")) return 2;
    if (SameText(text, "medium")) return 4;
    if (SameText(text, "thick")) return 6;
    const double value = ReadDecimal(text);
    // Factors are single-precision constants, products formed in double precision.
    double factor = -1;
    if (std::strstr(text, "in")) factor = 1.0;
    else if (std::strstr(text, "cm")) factor = static_cast<float>(1 / 2.54);
    else if (std::strstr(text, "mm")) factor = static_cast<float>(1 / 25.4);
    else if (std::strstr(text, "pt")) factor = static_cast<float>(1 / 72.0);
    else if (std::strstr(text, "px")) return ToWord(ReadInteger(text));
    else if (std::strstr(text, "em") || std::strstr(text, "ex")) factor = static_cast<float>(0.15);
    // The factor turns the value into inches, 1440 turns inches into twips, and 15 twips make a
    // pixel: "0.5in" gives 0.5 * 1440 / 15 = 48.
    if (factor >= 0) return ToWord(zvrecords::ToLong(value * factor * 1440 / 15));
    const size_t n = std::strlen(text);
    // A bare number must begin and end with a digit, and zero does not count: "5" gives 5, "0"
    // gives the default.
    if (n && text[0] >= '0' && text[0] <= '9' && text[n - 1] >= '0' && text[n - 1] <= '9') {
        const LONG number = ReadInteger(text);
        if (number > 0) return ToWord(number);
    }
    return defaultValue;
}

// Reads a length into value, unit and flags. With keepUnit the unit already in the structure
// survives a text that names none; otherwise pixels are assumed.
void ParseLengthValue(LENGTH_VALUE *length, const char *text, int keepUnit) {
    if (!length || !text) return;
    const size_t n = std::strlen(text);
    if (stristr(text, "auto")) {
        length->Flags |= CDLENGTH_AUTO;
        // The text is exactly "auto": only the flag is set, and Length and Units stay as they
        // were.
        if (n == 4 && !keepUnit) return;
    }
    if (stristr(text, "inherit")) {
        length->Flags |= CDLENGTH_INHERIT;
        if (n == 7 && !keepUnit) return;
    }
    length->Length = ReadDecimal(text);
    if (!keepUnit) length->Units = CDLENGTH_UNITS_PIXELS;
    // Tested before the units, because "inherit" contains "in" and would otherwise be taken for
    // inches.
    if (length->Flags & (CDLENGTH_AUTO | CDLENGTH_INHERIT)) {
        length->Units = CDLENGTH_UNITS_NONE;
    } else if (stristr(text, "px")) {
        length->Units = CDLENGTH_UNITS_PIXELS;
    } else if (std::strchr(text, '%')) {
        length->Units = CDLENGTH_UNITS_PERCENT;
    } else if (stristr(text, "in")) {
        length->Units = CDLENGTH_UNITS_TWIPS;
        // Inches are stored as twips, so "2in" becomes 2880. The other units keep the number as
        // written.
        length->Length *= 1440;
    } else if (stristr(text, "ch")) {
        length->Units = CDLENGTH_UNITS_CHARS;
    } else if (stristr(text, "em")) {
        length->Units = CDLENGTH_UNITS_EMS;
    } else if (stristr(text, "ex")) {
        length->Units = CDLENGTH_UNITS_EXS;
    }
}

// Writes the geometry and returns its size in bytes, or 0 with nothing written. The shape text
// serves twice: it names the kind of shape and, when coords is null, supplies the properties the
// numbers are read from. The caller's buffer must hold 2 + 8 * COORDS_MAX_POINTS bytes for the
// largest polygon.
DWORD ParseCoords(ZADLsiSession *, const char *shape, const char *coords, BYTE *geometry) {
    if (!geometry) return 0;
    Reader in(shape);
    if (shape && stristr(shape, "poly")) {
        LONG points[2 * COORDS_MAX_POINTS + 2];
        size_t count = 0;
        if (coords) {
            // One point more than the most tells that there are too many.
            const size_t numbers = ReadNumbers(coords, points, 2 * COORDS_MAX_POINTS + 2);
            // An odd last number is dropped: five numbers make two points.
            count = numbers / 2;
            if (count == 0 || count > COORDS_MAX_POINTS) return 0;
            // A last point that repeats the first only closes the outline and is removed:
            // "0,0,10,0,10,10,0,0" is stored as three points. Two equal points alone are kept.
            if (count > 2 && points[0] == points[2 * count - 2] && points[1] == points[2 * count - 1]) --count;
        } else {
            const char *v = in.Get("NumPoints=");
            const LONG n = v ? ReadInteger(v) : 0;
            // A missing NumPoints reads as 0 and is refused here. The upper limit also protects
            // the points array filled below.
            if (n < 1 || n > COORDS_MAX_POINTS) return 0;
            count = static_cast<size_t>(n);
            for (size_t i = 0; i < count; ++i) {
                char key[32];
                std::snprintf(key, sizeof key, "x%zu=", i + 1);
                const char *x = in.Get(key);
                points[2 * i] = x ? ReadInteger(x) : 0;
                std::snprintf(key, sizeof key, "y%zu=", i + 1);
                const char *y = in.Get(key);
                points[2 * i + 1] = y ? ReadInteger(y) : 0;
            }
        }
        const WORD n = static_cast<WORD>(count);
        std::memcpy(geometry, &n, sizeof n);
        for (size_t i = 0; i < 2 * count; ++i) PutLong(geometry + 2 + 4 * i, points[i]);
        // Two bytes for the count and two 4-byte numbers a point: a triangle takes 26 bytes.
        return static_cast<DWORD>(2 + 8 * count);
    }

    // This 20 by 20 square stays when coords holds too few numbers, as with "5,5".
    LONG left = 0, top = 0, right = 20, bottom = 20;
    if (coords && shape && stristr(shape, "circ")) {
        LONG n[3];
        if (ReadNumbers(coords, n, 3) == 3) {
            // Plain arithmetic is enough here because ReadNumbers yields 16-bit values; the
            // properties below are not narrowed and need Plus and Minus.
            left = n[0] - n[2];
            top = n[1] + n[2];
            right = n[0] + n[2];
            bottom = n[1] - n[2];
        }
    } else if (coords) {
        LONG n[4];
        if (ReadNumbers(coords, n, 4) == 4) {
            left = n[0];
            top = n[1];
            right = n[2];
            bottom = n[3];
        }
    } else {
        if (const char *v = in.Get("left=")) {
            left = ReadInteger(v);
            // Keeps the right edge beyond the left while no width is known: left=100 moves it to
            // 120. A width or right edge read later replaces it, which is why left and top come
            // first.
            if (right <= left) right = Plus(left, 20);
        }
        if (const char *v = in.Get("top=")) {
            top = ReadInteger(v);
            if (bottom <= top) bottom = Plus(top, 20);
        }
        if (const char *v = in.Get("width=")) {
            right = Plus(left, ReadInteger(v));
            if (right <= left) right = Plus(left, 20);
        } else if (const char *r = in.Get("right=")) {
            right = ReadInteger(r);
            // An explicit right edge is kept and the left one gives way: left=100 with right=90
            // ends as 70 to 90.
            if (right <= left) left = Minus(right, 20);
        }
        if (const char *v = in.Get("height=")) {
            bottom = Plus(top, ReadInteger(v));
            if (bottom <= top) bottom = Plus(top, 20);
        } else if (const char *b = in.Get("bottom=")) {
            bottom = ReadInteger(b);
            if (bottom <= top) top = Minus(bottom, 20);
        }
    }
    PutLong(geometry, left);
    PutLong(geometry + 4, top);
    PutLong(geometry + 8, right);
    PutLong(geometry + 12, bottom);
    return 16;
}

// Rebuilds the record's six texts, each from the property text when its key is present, else from
// source, or empty without a source. Returns 1 when the text or extra brought a change, and 0
// otherwise or when the record is null or too small.
int ApplyPropertiesToIDNAMERecord(ZADLsiSession *, CDIDNAME *record, size_t recordSize, const CDIDNAME *source,
                                  const char *prefix, const char *text, const char *extra) {
    constexpr size_t fixed = sizeof(CDIDNAME);
    if (!record || recordSize < fixed) return 0;
    WORD *const lengths[6] = {&record->IdLength,    &record->ClassLength, &record->StyleLength,
                              &record->TitleLength, &record->OtherLength, &record->NameLength};

    // The source's texts, copied first: the source may be the record itself.
    std::string sourcePieces[6];
    if (source) {
        WSIG header;
        std::memcpy(&header, source, sizeof header);
        const WORD sourceLengths[6] = {source->IdLength,    source->ClassLength, source->StyleLength,
                                       source->TitleLength, source->OtherLength, source->NameLength};
        size_t offset = fixed;
        for (int k = 0; k < 6; ++k) {
            // Each length is trusted only up to the source's own total. If 5 bytes follow the
            // fixed part and the lengths are 3 and 4, the pieces get 3 and 2 bytes, and the later
            // ones none.
            const size_t n = offset < header.Length ? std::min<size_t>(sourceLengths[k], header.Length - offset) : 0;
            sourcePieces[k].assign(reinterpret_cast<const char *>(source) + offset, n);
            offset += sourceLengths[k];
        }
    }

    Reader in(text);
    const std::string pre = prefix ? prefix : "";
    BYTE *area = reinterpret_cast<BYTE *>(record) + fixed;
    // The limit of 0xFFFF lets every length, and the header's total, fit in 16 bits.
    const size_t room = std::min<size_t>(recordSize, 0xFFFF) - fixed;
    size_t used = 0;
    int changed = 0;
    auto put = [&](const char *bytes, size_t n) {
        // A text that does not fit is cut, and the returned count is what the length field must
        // hold.
        n = std::min(n, room - used);
        std::memcpy(area + used, bytes, n);
        used += n;
        return n;
    };
    // One piece from the text when given, else from the source.
    auto piece = [&](int k, const char *value) {
        if (value) {
            const size_t n = std::strlen(value);
            // A non-empty value always counts as a change, even if equal to the old one. An empty
            // value counts only if the record's length field was not already 0.
            if (n || n != *lengths[k]) changed = 1;
            *lengths[k] = static_cast<WORD>(put(value, n));
        } else {
            *lengths[k] = static_cast<WORD>(put(sourcePieces[k].data(), sourcePieces[k].size()));
        }
    };

    static const char *const keys[5] = {"HTMLID=", "HTMLClass=", "HTMLStyle=", "HTMLTitle=", "HTMLOther="};
    for (int k = 0; k < 5; ++k) piece(k, in.Get(pre.c_str(), keys[k]));
    // The pieces lie back to back, so extra must be joined to the fifth before the sixth is
    // written behind it. The added length includes the space and whatever was cut.
    if (extra && *extra) {
        const size_t before = used;
        put(" ", 1);
        put(extra, std::strlen(extra));
        *lengths[4] = static_cast<WORD>(*lengths[4] + (used - before));
        changed = 1;
    }
    const char *name = in.Get(pre.c_str(), "HTMLName=");
    // Name is only a fallback: an HTMLName that is present but empty still wins.
    if (!name) name = in.Get(pre.c_str(), "Name=");
    piece(5, name);
    record->Header.Length = static_cast<WORD>(fixed + used);
    return changed;
}

STATUS ApplyPropertiesToBorderRecord(ZADLsiSession *, WORD signature, CDBORDERINFO *record, const char *text,
                                     int initialise) {
    if (signature != SIG_CD_BORDERINFO || !record) return NOERROR;
    CDBORDERINFO &r = *record;
    if (initialise) {
        r.DropShadowWidth = 12;
        r.BorderWidthTop = r.BorderWidthLeft = r.BorderWidthBottom = r.BorderWidthRight = 0;
    }
    Reader in(text);
    if (const char *v = in.Get("BorderStyle=")) {
        for (const border_style_choice &choice : BorderStyleChoices) {
            if (!SameText(v, choice.name)) continue;
            r.BorderStyle = choice.value;
            // NONE also removes the thickness, but the thickness keys are read afterwards and can
            // set it again.
            if (choice.value == 0) r.BorderWidthTop = r.BorderWidthLeft = r.BorderWidthBottom = r.BorderWidthRight = 0;
            break;
        }
    }
    struct Side {
        const char *key;
        WORD *width;
    };
    const Side sides[4] = {{"BorderThicknessTop=", &r.BorderWidthTop},
                           {"BorderThicknessLeft=", &r.BorderWidthLeft},
                           {"BorderThicknessBottom=", &r.BorderWidthBottom},
                           {"BorderThicknessRight=", &r.BorderWidthRight}};
    for (const Side &side : sides) {
        const char *v = in.Get(side.key);
        // The common thickness serves each side without a key of its own. If neither key is
        // present the side keeps its width; an unreadable value makes it 0.
        if (!v) v = in.Get("BorderThickness=");
        if (v) *side.width = CalculatedPXSize(v, 0);
    }
    const Side outer[4] = {{"OuterBottom=", &r.OuterWidthBottom},
                           {"OuterTop=", &r.OuterWidthTop},
                           {"OuterLeft=", &r.OuterWidthLeft},
                           {"OuterRight=", &r.OuterWidthRight}};
    for (const Side &side : outer)
        if (const char *v = in.Get(side.key)) *side.width = CalculatedPXSize(v, 0);
    if (const char *v = in.Get("BorderEffects=")) {
        if (SameText(v, "DROP_SHADOW")) {
            r.BorderFlags |= 1;
            // Without BorderShadow an existing record keeps its shadow width, and a new one gets
            // 12.
            if (const char *shadow = in.Get("BorderShadow=")) r.DropShadowWidth = ToWord(ReadInteger(shadow));
            else if (initialise) r.DropShadowWidth = 12;
        } else if (SameText(v, "NONE")) {
            r.BorderFlags &= static_cast<WORD>(~1);
            r.DropShadowWidth = 0;
        }
    }
    WORD index;
    DWORD rgb;
    if (ReadColor(in.Get("BorderColor="), &index, &rgb)) {
        r.Color.Flags |= COLOR_VALUE_FLAGS_ISRGB;
        SetRGB(r.Color, rgb);
    }
    const Side padding[4] = {{"PaddingLeft=", &r.InnerWidthLeft},
                             {"PaddingRight=", &r.InnerWidthRight},
                             {"PaddingTop=", &r.InnerWidthTop},
                             {"PaddingBottom=", &r.InnerWidthBottom}};
    for (const Side &side : padding)
        if (const char *v = in.Get(side.key)) *side.width = ToWord(ReadInteger(v));
    return NOERROR;
}

// Handles a colour record or a rule record, by signature. For a colour record the buffer needs
// COLOR_RECORD_GRADIENT_SIZE bytes, since a gradient may be added behind the fixed part.
STATUS ApplyPropertiesToHRuleRecord(ZADLsiSession *, WORD signature, void *record, const char *text,
                                    int initialise) {
    if (!record) return NOERROR;
    Reader in(text);
    WORD index;
    DWORD rgb;
    if (signature == SIG_CD_COLOR) {
        auto *bytes = static_cast<BYTE *>(record);
        CDCOLOR c;
        std::memcpy(&c, bytes, sizeof c);
        if (initialise) {
            c = CDCOLOR{};
            c.Header.Signature = static_cast<BYTE>(SIG_CD_COLOR);
            c.Header.Length = sizeof(CDCOLOR);
            c.Color.Flags = COLOR_VALUE_FLAGS_ISRGB;
        }
        if (const char *v = in.Get("Color=")) {
            if (SameText(v, "none")) {
                c.Color.Flags |= COLOR_VALUE_FLAGS_ISRGB | COLOR_VALUE_FLAGS_NOCOLOR;
                SetRGB(c.Color, 0);
            } else if (SameText(v, "system")) {
                c.Color.Flags |= COLOR_VALUE_FLAGS_ISRGB | COLOR_VALUE_FLAGS_SYSTEMCOLOR;
                SetRGB(c.Color, 0);
            } else if (ReadColor(v, &index, &rgb)) {
                // A real colour must clear the no-colour and system-colour marks that an earlier
                // value may have left.
                c.Color.Flags = static_cast<WORD>((c.Color.Flags | COLOR_VALUE_FLAGS_ISRGB) &
                                                  ~(COLOR_VALUE_FLAGS_NOCOLOR | COLOR_VALUE_FLAGS_SYSTEMCOLOR));
                SetRGB(c.Color, rgb);
                c.Color.Component4 = 0;
            }
        }
        if (const char *v = in.Get("GradientColor=")) {
            if (SameText(v, "none")) {
                // No second colour value follows any more.
                c.Header.Length = sizeof(CDCOLOR);
                c.Color.Flags &= static_cast<WORD>(~COLOR_VALUE_FLAGS_HASGRADIENT);
            } else if (ReadColor(v, &index, &rgb)) {
                COLOR_VALUE gradient{};
                gradient.Flags = COLOR_VALUE_FLAGS_ISRGB;
                SetRGB(gradient, rgb);
                // Written straight into the caller's buffer behind the fixed part, so the final
                // copy of c does not overwrite it. Length and flag change along with it, so that
                // the record announces the second colour.
                std::memcpy(bytes + sizeof c, &gradient, sizeof gradient);
                c.Header.Length = COLOR_RECORD_GRADIENT_SIZE;
                c.Color.Flags |= COLOR_VALUE_FLAGS_HASGRADIENT;
            }
        }
        std::memcpy(bytes, &c, sizeof c);
        return NOERROR;
    }
    if (signature != SIG_CD_HRULE) return NOERROR;
    auto &r = *static_cast<CDHRULE *>(record);
    if (initialise) {
        r.Header.Signature = SIG_CD_HRULE;
        r.Header.Length = sizeof(CDHRULE);
        // The same bit as FitToWindow below: a new rule fits the window unless the text says No.
        r.Flags = 0x04;
        r.Width = 100;
        r.Height = 7;
    }
    // Only Yes and No act; any other word leaves the bit unchanged.
    auto yesNo = [&](const char *key, DWORD bit) {
        if (const char *v = in.Get(key)) {
            if (SameText(v, "Yes")) r.Flags |= bit;
            else if (SameText(v, "No")) r.Flags &= ~bit;
        }
    };
    yesNo("FitToWindow=", 0x04);
    yesNo("No3DShadow=", 0x08);
    if (const char *v = in.Get("Color=")) {
        if (SameText(v, "none")) {
            // A rule stores a colour index rather than RGB. Bit 0x01 tells whether it is set, and
            // 0xFFFF stands in the field when there is none; the gradient does the same with 0x02.
            r.Color = 0xFFFF;
            r.Flags &= ~0x01u;
        } else if (ReadColor(v, &index, &rgb)) {
            r.Color = index;
            r.Flags |= 0x01;
        }
    }
    if (const char *v = in.Get("GradientColor=")) {
        if (SameText(v, "none")) {
            r.GradientColor = 0xFFFF;
            r.Flags &= ~0x02u;
        } else if (ReadColor(v, &index, &rgb)) {
            r.GradientColor = index;
            r.Flags |= 0x02;
        }
    }
    return NOERROR;
}

// Signatures not listed are accepted and left unchanged with NOERROR, so a caller can pass the
// records of a table through one by one.
STATUS ApplyPropertiesToTableRecord(ZADLsiSession *, TavixRTItem *item, font_spec *fonts, font_spec_mask *masks,
                                    WORD signature, void *record, size_t recordSize, const char *text, int initialise) {
    if (!record) return NOERROR;
    Reader in(text);
    switch (signature) {
        case SIG_CD_TABLEDATAEXTENSION:
            if (recordSize < sizeof(CDTABLEDATAEXTENSION)) return NOERROR;
            return ApplyToDataExtension(*static_cast<CDTABLEDATAEXTENSION *>(record), recordSize, in, initialise,
                                        item, fonts, masks);
        case SIG_CD_TABLEBEGIN:
        case SIG_CD_NESTEDTABLEBEGIN:
            return ApplyToTableBegin(*static_cast<CDTABLEBEGIN *>(record), in);
        case SIG_CD_PRETABLEBEGIN:
            if (recordSize < sizeof(CDPRETABLEBEGIN)) return NOERROR;
            return ApplyToPreTable(*static_cast<CDPRETABLEBEGIN *>(record), recordSize, in, initialise);
        case SIG_CD_BORDERINFO:
            // The border function builds its own Reader, so it gets the text itself.
            return ApplyPropertiesToBorderRecord(nullptr, signature, static_cast<CDBORDERINFO *>(record), text,
                                                 initialise);
        default:
            return NOERROR;
    }
}

STATUS ApplyPropertiesToGraphicRecord(void *, const char *) { return NOERROR; }

STATUS ValidateProperties(const char *) { return NOERROR; }
