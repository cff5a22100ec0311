// Paragraph definition strings: margins, spacing, tabs, justification, paragraph flags and
// list styles read from property text into paragraph definitions.
#include "toolkit/records/paragraph_strings.h"

#include <cstring>

#include "toolkit/api/rtitem.h"
#include "toolkit/records/attribute_text.h"
#include "toolkit/session/properties.h"
#include "zvp/status.h"

using zvrecords::InchesToTwips;
using zvrecords::ReadDecimal;
using zvrecords::ReadInteger;
using zvrecords::SameText;

namespace {

constexpr STATUS kNoText = 1028;

// The values index Masks::set and Masks::clear, and the setOut and clearOut arrays in
// ParseParagraphString, so their order must stay the same in all of them.
enum Field { kFlags = 0, kFlags2 = 1, kFlags3 = 2 };

struct FlagWord {
    const char *word;
    Field field;
    WORD bit;
};
// TABLE_FLAGS covers two bits at once, 0x0002 and 0x0004, the same as KEEP_WITH_NEXT and
// KEEP_TOGETHER together.
constexpr FlagWord kFlagWords[] = {
    {"PAGINATE_BEFORE", kFlags, 0x0001},   {"KEEP_WITH_NEXT", kFlags, 0x0002},   {"KEEP_TOGETHER", kFlags, 0x0004},
    {"TABLE_FLAGS", kFlags, 0x0006},       {"PROPAGATE", kFlags, 0x0008},        {"HIDE_READ", kFlags, 0x0010},
    {"HIDE_EDIT", kFlags, 0x0020},         {"HIDE_PRINT", kFlags, 0x0040},       {"DISPLAY_RIGHT", kFlags, 0x0080},
    {"HIDE_COPY", kFlags, 0x0200},         {"HIDE_IF", kFlags, 0x0800},          {"HIDE_PREVIEW_READ", kFlags, 0x2000},
    {"HIDE_PREVIEW_EDIT", kFlags, 0x4000}, {"HIDE_NOTES", kFlags, 0x8000},       {"HIDE_WEB", kFlags2, 0x0001},
    {"RTL", kFlags2, 0x4000},              {"HIDE_EMBEDDED", kFlags3, 0x0001},   {"HIDE_MOBILE", kFlags3, 0x0002},
    {"LAYER_USES_RM", kFlags3, 0x0004},
};

// Margin modes of the second flags; each word excludes its partner.
struct ModeWord {
    const char *word;
    WORD bit;
    WORD partner;
};
constexpr ModeWord kModeWords[] = {
    {"LM_PERCENT", PABFLAG2_LM_PERCENT, PABFLAG2_LM_OFFSET},   {"LM_OFFSET", PABFLAG2_LM_OFFSET, PABFLAG2_LM_PERCENT},
    {"LMF_PERCENT", PABFLAG2_LMF_PERCENT, PABFLAG2_LMF_OFFSET}, {"LMF_OFFSET", PABFLAG2_LMF_OFFSET, PABFLAG2_LMF_PERCENT},
    {"RM_PERCENT", PABFLAG2_RM_PERCENT, PABFLAG2_RM_OFFSET},   {"RM_OFFSET", PABFLAG2_RM_OFFSET, PABFLAG2_RM_PERCENT},
};

struct ListWord {
    const char *word;
    DWORD value;
};
// The order matters: ParseOne goes through this table, not the text, so among unsigned words the
// one furthest down wins.
constexpr ListWord kListWords[] = {
    {"LIST_TYPE", PARAGRAPH_LIST_TYPE},
    {"BULLET", PARAGRAPH_LIST_BULLET},
    {"NUMBERED_LIST", PARAGRAPH_LIST_NUMBERED},
    {"CHECKED_LIST", PARAGRAPH_LIST_CHECKED},
    {"CIRCLE_LIST", PARAGRAPH_LIST_CIRCLE},
    {"SQUARE_LIST", PARAGRAPH_LIST_SQUARE},
    {"UNCHECKED_LIST", PARAGRAPH_LIST_UNCHECKED},
    {"LOWER_ALPHA_LIST", PARAGRAPH_LIST_LOWER_ALPHA},
    {"LOWER_ROMAN_LIST", PARAGRAPH_LIST_LOWER_ROMAN},
    {"UPPER_ALPHA_LIST", PARAGRAPH_LIST_UPPER_ALPHA},
    {"UPPER_ROMAN_LIST", PARAGRAPH_LIST_UPPER_ROMAN},
};

// The sign written right before a flag word: '+', '-' or 0.
char SignBefore(const char *text, const char *word) {
    // The first test keeps word[-1] from reading before the text when the word stands at its very
    // start.
    return word > text && (word[-1] == '+' || word[-1] == '-') ? word[-1] : 0;
}

// A twip is 1/1440 inch, so "1.5" gives 2160.
WORD TwipsWord(const char *value) { return static_cast<WORD>(InchesToTwips(ReadDecimal(value))); }

WORD Spacing(const char *value) {
    if (SameText(value, "DOUBLE")) return SPACING_DOUBLE;
    if (SameText(value, "SINGLE")) return SPACING_SINGLE;
    // Any value other than the two names above, an unknown word included, means one and a half
    // lines.
    return SPACING_ONE_POINT_50;
}

WORD Justify(const char *value) {
    if (SameText(value, "RIGHT")) return JUSTIFY_RIGHT;
    if (SameText(value, "FULL") || SameText(value, "JUSTIFY")) return JUSTIFY_BLOCK;
    if (SameText(value, "CENTER")) return JUSTIFY_CENTER;
    if (SameText(value, "NONE")) return JUSTIFY_NONE;
    return JUSTIFY_LEFT;
}

bool IsTabSeparator(char c) { return c == ',' || c == ';' || c == '"' || c == ' '; }
bool IsNumberChar(char c) { return (c >= '0' && c <= '9') || c == '.'; }

// The kind an entry's first character gives (moving past a kind letter); -1 when the
// character cannot begin an entry.
int TabKind(const char *&p) {
    // A digit or point is left unread because it already belongs to the number; such an entry is a
    // left tab.
    switch (*p) {
        case 'L': case 'l': ++p; return TAB_LEFT;
        case 'R': case 'r': ++p; return TAB_RIGHT;
        case 'C': case 'c': ++p; return TAB_CENTER;
        case 'D': case 'd': ++p; return TAB_DECIMAL;
        default: return IsNumberChar(*p) ? TAB_LEFT : -1;
    }
}

// Tab stops such as "L1 R2.5 C4": up to 20 entries, each an optional kind letter and inches.
// An entry without a number ends the list (it counts, at position 0).
void ParseTabs(const char *value, _CDPABDEFEXT &d) {
    // An empty value removes the stops and also sets the interval in Tab[0] to 0.
    if (!*value) {
        d.Tab[0] = 0;
        d.Tabs = 0;
        return;
    }
    d.TabTypes = 0;
    WORD count = 0;
    const char *p = value;
    // "L1 R2.5 C4" gives positions 1440, 3600 and 5760, a count of 3, and the kinds in bits 0-1,
    // 2-3 and 4-5. The cap keeps the index inside Tab.
    while (count < MAXTABS) {
        while (*p && IsTabSeparator(*p)) ++p;
        if (!*p) break;
        const int kind = TabKind(p);
        // A character that cannot begin an entry ends the list, and the stops read before it are
        // kept.
        if (kind < 0) break;
        const char *number = p;
        while (IsNumberChar(*p)) ++p;
        const bool empty = p == number;
        d.Tab[count] = empty ? 0 : static_cast<SWORD>(TwipsWord(number));
        // Two bits per tab: the kinds word holds the first 16 tabs.
        if (count < 16) d.TabTypes |= static_cast<DWORD>(kind) << (2 * count);
        ++count;
        if (empty) break;
    }
    d.Tabs = count;
}

// The '+' and '-' bits, one word per flag field. One object serves both texts of a
// ParseParagraphString call, so their signed words add up.
struct Masks {
    WORD set[3];
    WORD clear[3];
};

// The row is optional, so callers need not test for it.
void Mark(int *given, int slot) {
    if (given) given[slot] = 1;
}

// A margin given as offset or percent names its mode bits in both masks: the rows mark
// them as touched, so that the update applies them with the margin.
void MarkModeMasks(int *given, int slot) {
    Mark(given, slot);
    Mark(given, PARAGRAPH_GIVEN_SET_MASK);
    Mark(given, PARAGRAPH_GIVEN_CLEAR_MASK);
}

// Anything but kFlags yields Flags2, so kFlags3 has to be handled before calling this, as ParseOne
// does.
WORD *FieldOf(_CDPABDEFEXT &d, Field field) { return field == kFlags ? &d.Flags : &d.Flags2; }

char Folded(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
bool IsWordChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
int LetterIndex(char c) {
    const char f = Folded(c);
    return f >= 'a' && f <= 'z' ? f - 'a' : -1;
}

// The places in a text where a key or flag word may begin (a letter at its start or after a
// character that is not a letter or digit), found in one pass and kept by their first
// letter: a word that begins at none of them is absent, so the readers' full searches run
// only for the few words that may be there.
class WordStarts {
public:
    explicit WordStarts(const char *text) {
        const char *found[kMost];
        BYTE letters[kMost];
        int count = 0;
        for (const char *p = text; *p; ++p) {
            const int letter = LetterIndex(*p);
            if (letter < 0 || (p != text && IsWordChar(p[-1]))) continue;
            // Past 256 places the index is given up. begin_ then holds unsummed counts, which is
            // harmless because MayHold tests overflow_ before using them.
            if (count == kMost) {
                overflow_ = true;
                return;
            }
            found[count] = p;
            letters[count++] = static_cast<BYTE>(letter);
            // Counting at letter + 1 lets the sums below turn begin_[letter] into the first slot
            // of that letter.
            ++begin_[letter + 1];
        }
        // A counting sort by first letter. One B, one K and two T starts give the T range
        // begin_[19] = 2 up to begin_[20] = 4, so T starts occupy slots 2 and 3. The next array is
        // a moving copy, since begin_ must keep the range limits for MayHold.
        for (int i = 0; i < kLetters; ++i) begin_[i + 1] += begin_[i];
        int next[kLetters];
        for (int i = 0; i < kLetters; ++i) next[i] = begin_[i];
        for (int i = 0; i < count; ++i) starts_[next[letters[i]]++] = found[i];
    }
    bool MayHold(const char *word) const {
        const int letter = LetterIndex(word[0]);
        // Without a usable index, or for a word that does not begin with a letter, the answer has
        // to be yes so that the full search still runs.
        if (overflow_ || letter < 0) return true;
        for (int i = begin_[letter]; i < begin_[letter + 1]; ++i) {
            const char *p = starts_[i];
            // The first letter already matches through the range. The comparison stops at the
            // text's terminating zero, because that differs from any remaining character of the
            // word.
            size_t k = 1;
            while (word[k] && Folded(p[k]) == Folded(word[k])) ++k;
            if (!word[k]) return true;
        }
        return false;
    }

private:
    static constexpr int kMost = 256, kLetters = 26;
    const char *starts_[kMost];
    int begin_[kLetters + 1] = {};
    bool overflow_ = false;
};

// Reads one paragraph text into its definition, its list outputs and its row of `given`.
void ParseOne(const char *text, bool first, _CDPABDEFEXT &d, Masks &masks, DWORD &listStyle, DWORD &listClear,
              LONG *const shifts[4], int *given) {
    // All keys share this buffer, so a value has to be used before the next successful get
    // overwrites it.
    char value[PROPERTY_VALUE_MAX + 1];
    const WordStarts starts(text);
    auto get = [&](const char *key) { return starts.MayHold(key) && ExtractProperty(text, key, value) != 0; };
    auto flag = [&](const char *word) { return starts.MayHold(word) ? ExtractFlag(text, word) : nullptr; };

    // Flags and Flags2 are rebuilt from this text alone; bits the caller had in them do not
    // survive.
    d.Flags = 0;
    d.Flags2 = 0;

    // The shifts are read from the first text only. The keys, the shifts array and the four given
    // slots from PARAGRAPH_GIVEN_SHIFT_LEFT_OFFSET on share one order, so i serves for all of
    // them.
    if (first) {
        static const char *const keys[4] = {"ShiftLeftOffset=", "ShiftRightOffset=", "ShiftLeftPercent=",
                                            "ShiftRightPercent="};
        for (int i = 0; i < 4; ++i) {
            if (!get(keys[i])) continue;
            const double number = ReadDecimal(value);
            // Offsets are inches and become twips, while percentages are stored as plain numbers:
            // "ShiftLeftOffset=0.5" gives 720 and "ShiftLeftPercent=50" gives 50.
            const LONG result = i < 2 ? InchesToTwips(number) : zvrecords::ToLong(number);
            if (shifts[i]) *shifts[i] = result;
            Mark(given, PARAGRAPH_GIVEN_SHIFT_LEFT_OFFSET + i);
        }
    }

    if (get("LEFTMARGIN=")) d.LeftMargin = TwipsWord(value), Mark(given, PARAGRAPH_GIVEN_LEFT_MARGIN);
    if (get("RIGHTMARGIN=")) d.RightMargin = TwipsWord(value), Mark(given, PARAGRAPH_GIVEN_RIGHT_MARGIN);
    if (get("LEFTMARGINFIRST=")) d.FirstLineLeftMargin = TwipsWord(value), Mark(given, PARAGRAPH_GIVEN_FIRST_MARGIN);

    if (get("LEFTMARGINOFFSET=")) {
        d.LeftMarginOffset = TwipsWord(value);
        // The mode bits are cleared before one is set, in the definition and through the masks.
        // The percent key is read after this one, so its mode is the one left in Flags2 when a
        // text has both keys.
        d.Flags2 = static_cast<WORD>((d.Flags2 & ~0x000C) | PABFLAG2_LM_OFFSET);
        masks.set[kFlags2] |= PABFLAG2_LM_OFFSET;
        masks.clear[kFlags2] |= PABFLAG2_LM_PERCENT;
        MarkModeMasks(given, PARAGRAPH_GIVEN_LM_MODE);
    }
    if (get("LEFTMARGINPERCENT=")) {
        d.LeftMarginPercent = static_cast<WORD>(ReadInteger(value));
        d.Flags2 = static_cast<WORD>((d.Flags2 & ~0x000C) | PABFLAG2_LM_PERCENT);
        masks.set[kFlags2] |= PABFLAG2_LM_PERCENT;
        masks.clear[kFlags2] |= PABFLAG2_LM_OFFSET;
        MarkModeMasks(given, PARAGRAPH_GIVEN_LM_MODE);
    }

    // The value comes from the first spelling that is present. Here an offset wins over a
    // percentage, because the percent keys are looked up only when both offset keys are absent.
    if (get("FirstLeftMarginOffset=") || get("FirstLineLeftMarginOffset=")) {
        d.FirstLineLeftMarginOffset = TwipsWord(value);
        d.Flags2 = static_cast<WORD>((d.Flags2 & ~0x0030) | PABFLAG2_LMF_OFFSET);
        masks.set[kFlags2] |= PABFLAG2_LMF_OFFSET;
        masks.clear[kFlags2] |= PABFLAG2_LMF_PERCENT;
        MarkModeMasks(given, PARAGRAPH_GIVEN_LMF_MODE);
    } else if (get("FirstLeftMarginPercent=") || get("FirstLineLeftMarginPercent=")) {
        d.FirstLineLeftMarginPercent = static_cast<WORD>(ReadInteger(value));
        d.Flags2 = static_cast<WORD>((d.Flags2 & ~0x0030) | PABFLAG2_LMF_PERCENT);
        masks.set[kFlags2] |= PABFLAG2_LMF_PERCENT;
        masks.clear[kFlags2] |= PABFLAG2_LMF_OFFSET;
        MarkModeMasks(given, PARAGRAPH_GIVEN_LMF_MODE);
    }

    if (get("RightMarginOffset=")) {
        d.RightMarginOffset = TwipsWord(value);
        // Either right margin mode also switches off the default mode bit, which is why the clear
        // mask names two bits.
        d.Flags2 = static_cast<WORD>((d.Flags2 | PABFLAG2_RM_OFFSET) & ~(PABFLAG2_RM_PERCENT | PABFLAG2_RM_DEFAULT));
        masks.set[kFlags2] |= PABFLAG2_RM_OFFSET;
        masks.clear[kFlags2] |= PABFLAG2_RM_PERCENT | PABFLAG2_RM_DEFAULT;
        MarkModeMasks(given, PARAGRAPH_GIVEN_RM_MODE);
    }
    if (get("RightMarginPercent=")) {
        const WORD percent = static_cast<WORD>(ReadInteger(value));
        // A percentage of 0 is stored as 100.
        d.RightMarginPercent = percent ? percent : 100;
        d.Flags2 = static_cast<WORD>((d.Flags2 | PABFLAG2_RM_PERCENT) & ~(PABFLAG2_RM_OFFSET | PABFLAG2_RM_DEFAULT));
        masks.set[kFlags2] |= PABFLAG2_RM_PERCENT;
        masks.clear[kFlags2] |= PABFLAG2_RM_OFFSET | PABFLAG2_RM_DEFAULT;
        MarkModeMasks(given, PARAGRAPH_GIVEN_RM_MODE);
    }

    if (get("Above=")) d.SpacingBefore = Spacing(value), Mark(given, PARAGRAPH_GIVEN_ABOVE);
    if (get("Below=")) d.SpacingAfter = Spacing(value), Mark(given, PARAGRAPH_GIVEN_BELOW);
    if (get("InterLine=")) d.LineSpacing = Spacing(value), Mark(given, PARAGRAPH_GIVEN_INTERLINE);

    if (get("TabInterval=")) {
        // An interval is a definition with no stops whose Tab[0] holds the distance:
        // "TabInterval=0.5" stores 720 with Tabs 0. Tabs= is read afterwards and replaces it when
        // both are given.
        d.Tab[0] = static_cast<SWORD>(TwipsWord(value));
        d.Tabs = 0;
        Mark(given, PARAGRAPH_GIVEN_TAB_INTERVAL);
    }
    if (get("Tabs=")) ParseTabs(value, d), Mark(given, PARAGRAPH_GIVEN_TABS);
    if (get("Justify=")) d.JustifyMode = Justify(value), Mark(given, PARAGRAPH_GIVEN_JUSTIFY);

    // Signed words go to the masks and unsigned ones into the definition: "+HIDE_READ -HIDE_PRINT
    // KEEP_TOGETHER" sets 0x0010 in the first set mask, 0x0040 in the first clear mask and 0x0004
    // in Flags.
    for (const FlagWord &w : kFlagWords) {
        const char *at = flag(w.word);
        if (!at) continue;
        switch (SignBefore(text, at)) {
            case '+':
                masks.set[w.field] |= w.bit;
                Mark(given, PARAGRAPH_GIVEN_SET_MASK);
                break;
            case '-':
                masks.clear[w.field] |= w.bit;
                Mark(given, PARAGRAPH_GIVEN_CLEAR_MASK);
                break;
            default:
                if (w.field == kFlags3) d.Flags3 |= w.bit;
                else *FieldOf(d, w.field) |= w.bit;
                Mark(given, PARAGRAPH_GIVEN_FLAGS);
        }
    }

    // Turning a mode on, signed or not, puts its partner in the clear mask: "+RM_PERCENT" sets the
    // percent bit and clears the offset bit. A '-' clears the word's own bit and leaves the
    // partner alone.
    for (const ModeWord &w : kModeWords) {
        const char *at = flag(w.word);
        if (!at) continue;
        switch (SignBefore(text, at)) {
            case '+':
                masks.set[kFlags2] |= w.bit;
                masks.clear[kFlags2] |= w.partner;
                Mark(given, PARAGRAPH_GIVEN_SET_MASK);
                break;
            case '-':
                masks.clear[kFlags2] |= w.bit;
                break;
            default:
                d.Flags2 |= w.bit;
                masks.clear[kFlags2] |= w.partner;
                Mark(given, PARAGRAPH_GIVEN_FLAGS);
        }
        // Marked for all three signs, since each case above adds to the clear mask.
        Mark(given, PARAGRAPH_GIVEN_CLEAR_MASK);
    }

    // List words in list order: unsigned words replace the style, '+' adds, '-' clears.
    DWORD style = 0;
    DWORD clear = 0;
    for (const ListWord &w : kListWords) {
        const char *at = flag(w.word);
        if (!at) continue;
        const char sign = SignBefore(text, at);
        if (sign == '-') {
            clear |= w.value;
            Mark(given, PARAGRAPH_GIVEN_LIST_CLEAR);
        } else {
            // "BULLET CIRCLE_LIST" leaves only the circle style, while "+BULLET +CIRCLE_LIST"
            // keeps both. LIST_TYPE is always added, but as it comes first in the table, a later
            // unsigned word replaces it too.
            if (sign == '+' || w.value == PARAGRAPH_LIST_TYPE) style |= w.value;
            else style = w.value;
            Mark(given, PARAGRAPH_GIVEN_LIST_SET);
        }
    }

    // Comes after the flag words so that it overrides them. It empties Flags only; Flags2, Flags3
    // and the masks keep what was read, and the mark makes the zero count as given.
    if (stristr(text, "NO_FLAGS")) {
        d.Flags = 0;
        Mark(given, PARAGRAPH_GIVEN_FLAGS);
    }
    listStyle = style;
    listClear = clear;
}

}  // namespace

// Parses up to two paragraph texts, each into its own entry of definitions, which needs a second
// entry when second is not empty. The mask arguments are both input and output, and each output
// except definitions may be NULL. With a missing first or definitions it returns 1028 before
// touching anything.
STATUS TavixRTItem::ParseParagraphString(const char *first, const char *second, _CDPABDEFEXT *definitions,
                                         WORD *flagsSet, WORD *flagsClear, WORD *flags2Set, WORD *flags2Clear,
                                         WORD *flags3Set, WORD *flags3Clear, DWORD *listStyle, DWORD *listClear,
                                         LONG *shiftLeftOffset, LONG *shiftRightOffset, LONG *shiftLeftPercent,
                                         LONG *shiftRightPercent, int (*given)[21]) {
    if (!first || !definitions) return kNoText;
    WORD *const setOut[3] = {flagsSet, flags2Set, flags3Set};
    WORD *const clearOut[3] = {flagsClear, flags2Clear, flags3Clear};
    Masks masks{};
    // The caller's mask values are the starting point, so bits from earlier calls stay and the
    // texts add to them.
    for (int i = 0; i < 3; ++i) {
        masks.set[i] = setOut[i] ? *setOut[i] : 0;
        masks.clear[i] = clearOut[i] ? *clearOut[i] : 0;
    }
    LONG *const shifts[4] = {shiftLeftOffset, shiftRightOffset, shiftLeftPercent, shiftRightPercent};
    for (LONG *shift : shifts)
        if (shift) *shift = 0;
    // Clears both rows, so a row whose text is missing reads as nothing given.
    if (given) std::memset(given, 0, sizeof(int) * 2 * PARAGRAPH_GIVEN_SLOTS);

    const char *texts[2] = {first, second};
    for (int i = 0; i < 2; ++i) {
        // A missing or empty text leaves its definition and its list outputs as the caller had
        // them.
        if (!texts[i] || !*texts[i]) continue;
        DWORD style = 0;
        DWORD clear = 0;
        ParseOne(texts[i], i == 0, definitions[i], masks, style, clear, shifts, given ? given[i] : nullptr);
        // A parsed text without list words stores 0 here; the given row tells that apart from a
        // style that was set.
        if (listStyle) listStyle[i] = style;
        if (listClear) listClear[i] = clear;
    }

    for (int i = 0; i < 3; ++i) {
        if (setOut[i]) *setOut[i] = masks.set[i];
        if (clearOut[i]) *clearOut[i] = masks.clear[i];
    }
    return NOERROR;
}
