// Field data set-up: the records of one form field built or changed from property text.
// The field record's six variable parts (three formulas, name, description, text values)
// are read into strings, changed there and written back in order at the end, so that a
// part changing length never overlaps the parts after it.
#include "toolkit/records/field_setup.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <strings.h>
#include <vector>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/font_filter.h"
#include "toolkit/records/attribute_text.h"
#include "toolkit/records/font_strings.h"
#include "toolkit/records/writer_rules.h"
#include "toolkit/session/properties.h"
#include "zvp/cdrecords.h"
#include "zvp/formula.h"
#include "zvp/memory.h"

using zvwriter::Get16;
using zvwriter::Get32;
using zvwriter::Put16;
using zvwriter::Put32;

namespace {

// Field record (0xFF8A) offsets.
constexpr int kFlags = 4;
constexpr int kDataType = 6;
constexpr int kListDelim = 8;
constexpr int kNumberDigits = 10;
constexpr int kNumberFormat = 11;
constexpr int kNumberAttributes = 12;
constexpr int kTimeDate = 14;
constexpr int kTimeTime = 15;
constexpr int kTimeZone = 16;
constexpr int kTimeStructure = 17;
constexpr int kFontId = 20;
constexpr int kTabOrder = 28;
// The variable parts start at this offset and lie back to back without padding, so a part begins
// at 40 plus the lengths of the parts before it. With lengths 10, 0 and 5 for the three formulas,
// the name starts at 55.
constexpr DWORD kFieldFixed = 40;
// Length words of the six variable parts, in the order the parts are stored.
constexpr int kPartLengths[6] = {24, 26, 30, 32, 34, 36};
// These values index both FieldState::parts and kPartLengths, and their order is the storage
// order, so an entry moved here must move in that table too.
enum Part { kDefault, kTranslation, kValidation, kName, kDescription, kTextValues };

// Extended field record (0xFFB0).
constexpr int kExtFlags1 = 4;
constexpr int kExtFlags2 = 8;
constexpr int kExtDbName = 14;
constexpr int kExtViewName = 16;
// The two names whose lengths are kept at 14 and 16 follow from this offset, and the computed HTML
// formula, when there is one, comes after them.
constexpr DWORD kExtFixed = 20;

// Second extended field record (0xFFFE).
constexpr int kExt2TextLengths32[4] = {8, 12, 16, 36};
// These lengths are single bytes, unlike the four-byte ones in the table above. Finish adds both
// groups to the fixed size to get the record's length.
constexpr int kExt2TextLengths8[4] = {68, 69, 70, 71};
constexpr int kExt2CurrencyPreference = 28;
constexpr int kExt2CurrencyFlags = 30;
constexpr int kExt2IsoCountry = 32;
constexpr int kExt2DateTimePreference = 52;
constexpr int kExt2DateTimeFlags = 56;
constexpr int kExt2DayOfWeek = 64;
constexpr int kExt2Year = 65;
constexpr int kExt2Month = 66;
constexpr int kExt2Day = 67;
constexpr int kExt2DateShow = 72;
constexpr int kExt2DateSpecial = 73;
constexpr int kExt2TimeShow = 74;
constexpr DWORD kExt2Fixed = 88;

// Native control record (0xFFF7).
constexpr int kCtlFlags = 4;
constexpr int kCtlWidth = 8;
constexpr int kCtlHeight = 10;
constexpr int kCtlStyle = 14;
constexpr int kCtlMaxChars = 18;
constexpr int kCtlMaxLines = 20;
constexpr int kCtlWidthPercent = 22;
constexpr DWORD kCtlFixed = 36;
constexpr DWORD kCtlNative = 0x80000000u;
constexpr WORD kCtlStylePercent = 0x20;

// IDNAME record (0xFF7A).
constexpr DWORD kIdNameFixed = 26;

// Field flags.
constexpr WORD kFlagEditable = 0x008A;
// The radio, check box, list box, combo, dialog and keyword types add this bit, while names,
// author and reader types clear it. SetupFieldData tests it after the type step to decide whether
// SetChoices runs.
constexpr WORD kFlagKeywords = 0x0200;
// Extended flags.
constexpr DWORD kExt2Password = 0x20;
constexpr DWORD kExt2NativeControl = 0x80;

// A null first argument counts as no match, so optional arguments such as type and kind can be
// passed straight in. The second argument must not be null.
bool Same(const char *a, const char *b) { return a && strcasecmp(a, b) == 0; }
// A prefix match that ignores case: "Rich", "RichText" and "rich text" all match the prefix
// "Rich". Null text matches nothing.
bool Starts(const char *text, const char *prefix) {
    return text && strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// Reads the keys of the property string, one value at a time.
class Properties {
public:
    explicit Properties(const char *text) : text_(text) {}
    // Each call reuses the one value buffer, so Value, Yes, Is and Number speak of the key asked
    // for last. Test a value before the next Has, or copy it first as SetDelimiterWord does.
    bool Has(const char *key) { return text_ && ExtractProperty(text_, key, value_.data()) != 0; }
    const char *Value() const { return value_.data(); }
    bool Yes() const { return Same(value_.data(), "Yes"); }
    bool No() const { return Same(value_.data(), "No"); }
    bool Is(const char *word) const { return Same(value_.data(), word); }
    bool Contains(const char *word) const { return stristr(value_.data(), word) != nullptr; }
    long Number() const { return zvrecords::ReadInteger(value_.data()); }  // saturated to 32 bits
    // Never NaN (no exponent or inf/nan words), so the clamps below always hold.
    double Decimal() const { return zvrecords::ReadDecimal(value_.data()); }
    const char *Text() const { return text_; }

private:
    // The text is borrowed, not copied, and may be null, in which case Has finds no key.
    const char *text_;
    std::array<char, PROPERTY_VALUE_MAX + 1> value_{};
};

// The state of one set-up: the five records and what the text has decided so far.
struct FieldState {
    // The five pointers refer to the chunk's own buffers, so a write through them changes the
    // chunk at once and is not undone when a later step returns an error.
    BYTE *field = nullptr;
    BYTE *ext = nullptr;
    BYTE *ext2 = nullptr;
    BYTE *control = nullptr;
    BYTE *idname = nullptr;
    // The field record's variable parts while they are being changed, indexed by Part. They reach
    // the record in Finish, which also writes their lengths.
    std::string parts[6];
    bool newField = false;
    bool multi = false;
    // Makes Finish write the extended record's signature. The type step may set or clear it, and
    // SetExtendedSwitches, which runs later, can set it again.
    bool extNeeded = false;
    // Set once a number or date key has touched the second extended record, so that Finish writes
    // its signature and recomputes its length.
    bool ext2Marked = false;

    WORD Flags() const { return Get16(field + kFlags); }
    void SetFlags(WORD v) { Put16(field + kFlags, v); }
    void AddFlags(WORD v) { SetFlags(static_cast<WORD>(Flags() | v)); }
    void KeepFlags(WORD v) { SetFlags(static_cast<WORD>(Flags() & v)); }
    DWORD Ext1() const { return Get32(ext + kExtFlags1); }
    void SetExt1(DWORD v) { Put32(ext + kExtFlags1, v); }
    // This is the second flag word of the extended record that ext points to. It has nothing to do
    // with the second extended record, which is reached through ext2.
    DWORD Ext2() const { return Get32(ext + kExtFlags2); }
    void SetExt2(DWORD v) { Put32(ext + kExtFlags2, v); }
    // A zero signature word means that the field has no native control. SetControlStyle settles
    // this word, so it has to run before any step that asks.
    bool HasControl() const { return Get16(control) != 0; }
    void ControlFlag(DWORD bit, bool on) {
        const DWORD f = Get32(control + kCtlFlags);
        Put32(control + kCtlFlags, on ? (f | bit) : (f & ~bit));
    }
    WORD Delimiters() const { return Get16(field + kListDelim); }
    void SetDelimiters(WORD v) { Put16(field + kListDelim, v); }
};

// Reads the field record's variable parts, each bounded by the buffer.
void ReadParts(FieldState &s) {
    // Clamping each length to what is left of the buffer keeps `at` from passing its end, so the
    // subtraction cannot wrap. A length word that is too large yields a shortened part, and the
    // parts after it come out empty.
    DWORD at = kFieldFixed;
    for (int i = 0; i < 6; ++i) {
        const DWORD length = std::min<DWORD>(Get16(s.field + kPartLengths[i]), FIELD_RECORD_BUFFER - at);
        s.parts[i].assign(reinterpret_cast<const char *>(s.field + at), length);
        at += length;
    }
}

// Compiles a formula into out: its compiled bytes (empty when the formula compiles to
// nothing). 0 or the compiler's status.
STATUS Compile(const char *text, WORD length, std::string &out) {
    // Cleared first, so that a failed compile leaves an empty result and not the previous formula.
    out.clear();
    FORMULAHANDLE handle = NULLHANDLE;
    WORD compiledLength = 0;
    STATUS error = 0;
    STATUS status = NSFFormulaCompile(nullptr, 0, text, length, &handle, &compiledLength, &error, nullptr, nullptr,
                                      nullptr, nullptr);
    if (status) return status;
    // Success without a handle is a valid outcome: the result stays empty, and callers treat that
    // as no formula.
    if (handle) {
        if (const void *p = OSLockObject(handle)) {
            // The bytes are copied while the handle is locked, because the memory is released just
            // below and the pointer would not outlive it.
            out.assign(static_cast<const char *>(p), compiledLength);
            OSUnlockObject(handle);
        }
        OSMemFree(handle);
    }
    return NOERROR;
}

void StartNewField(FieldState &s, const char *name) {
    std::memset(s.field, 0, kFieldFixed);
    std::memset(s.ext, 0, kExtFixed);
    std::memset(s.ext2, 0, kExt2Fixed);
    // The field record gets its signature here, but its length word stays zero until Finish knows
    // the size of the parts. The two extended records start with no texts, so their fixed sizes
    // are already their full lengths.
    Put16(s.field, SIG_CD_FIELD);
    Put16(s.ext, SIG_CD_EXTFIELD);
    Put16(s.ext + 2, kExtFixed);
    Put16(s.ext2, SIG_CD_EXT2FIELD);
    Put16(s.ext2 + 2, kExt2Fixed);
    Put32(s.ext2 + kExt2IsoCountry, 840);
    for (auto &part : s.parts) part.clear();
    // A null name becomes an empty one, since a std::string must not be assigned a null pointer.
    s.parts[kName] = name ? name : "";
}

// Step: OSStyle=.
void SetControlStyle(FieldState &s, Properties &p) {
    // Without the key an existing field keeps its control record, while a new field has the fixed
    // part cleared so that HasControl does not see what the buffer held before.
    if (!p.Has("OSStyle=")) {
        if (s.newField) std::memset(s.control, 0, kCtlFixed);
        return;
    }
    if (p.Is("Notes")) {
        // Zeroing the signature is what removes the control: HasControl then answers no, and the
        // later steps skip their control flags and sizes.
        Put16(s.control, 0);
        Put16(s.control + 2, 0);
        Put32(s.control + kCtlFlags, 0);
    } else if (p.Is("Native") && s.newField) {
        // Native builds a control just for a new field. On an existing field the word changes
        // nothing, so the size and flags already stored there survive.
        std::memset(s.control, 0, kCtlFixed);
        Put16(s.control, SIG_CD_EMBEDDEDCTL);
        Put16(s.control + 2, kCtlFixed);
        Put32(s.control + kCtlFlags, kCtlNative);
    } else if (s.newField) {
        std::memset(s.control, 0, kCtlFixed);
    }
}

// Step: the six HTML attribute pieces of the IDNAME record.
STATUS SetHtmlAttributes(FieldState &s, Properties &p) {
    // A quick search of the whole text: when no FieldHTML key occurs in it, the IDNAME record is
    // left exactly as it is.
    if (!p.Text() || !stristr(p.Text(), "FieldHTML")) return NOERROR;
    std::string pieces[6];
    // The stored pieces are read first because the record is rewritten as a whole below. A key
    // that is not given thus keeps its old text, although the pieces before it may change length
    // and shift it.
    if (!s.newField && Get16(s.idname) == SIG_CD_IDNAME) {
        DWORD at = kIdNameFixed;
        for (int i = 0; i < 6; ++i) {
            const DWORD length = std::min<DWORD>(Get16(s.idname + 4 + 2 * i), FIELD_RECORD_BUFFER - at);
            pieces[i].assign(reinterpret_cast<const char *>(s.idname + at), length);
            at += length;
        }
    }
    static const char *const kKeys[6] = {"FieldHTMLID=",    "FieldHTMLClass=", "FieldHTMLStyle=",
                                         "FieldHTMLTitle=", "FieldHTMLOther=", "FieldHTMLName="};
    DWORD total = kIdNameFixed;
    for (int i = 0; i < 6; ++i) {
        if (p.Has(kKeys[i])) pieces[i] = p.Value();
        total += static_cast<DWORD>(pieces[i].size());
    }
    // Checked before anything is written, so a set that is too large leaves the old record intact.
    // The second limit is that of the 16-bit length word.
    if (total > FIELD_RECORD_BUFFER || total > 0xFFFF) return FIELD_STATUS_TOO_LARGE;
    std::memset(s.idname, 0, kIdNameFixed);
    Put16(s.idname, SIG_CD_IDNAME);
    Put16(s.idname + 2, static_cast<WORD>(total));
    DWORD at = kIdNameFixed;
    for (int i = 0; i < 6; ++i) {
        // Lengths sit from offset 4 on, two bytes each, and the texts follow the fixed part in the
        // same order. An ID "abc" and a class "de" go to offsets 26 and 29, for a total of 31.
        Put16(s.idname + 4 + 2 * i, static_cast<WORD>(pieces[i].size()));
        std::memcpy(s.idname + at, pieces[i].data(), pieces[i].size());
        at += static_cast<DWORD>(pieces[i].size());
    }
    return NOERROR;
}

// Step 6.1: the native control's size and options.
void SetControlSize(FieldState &s, Properties &p) {
    s.SetExt2(s.Ext2() | kExt2NativeControl);
    if (p.Has("Width=")) {
        std::string width = p.Value();
        // The number is taken before Unit= is looked up, since that lookup overwrites the value
        // buffer.
        const double value = zvrecords::ReadDecimal(width.c_str());
        bool percent;
        // A suffix in the value wins over Unit=. Without either, the size of the number decides:
        // "5in" is inches, "50%" is a percentage, a bare 10 is inches and a bare 20 is a
        // percentage, because it is above 14. With Unit=INCH that 20 stays inches.
        if (width.size() > 2 && strcasecmp(width.c_str() + width.size() - 2, "in") == 0) {
            percent = false;
        } else if (!width.empty() && width.back() == '%') {
            percent = true;
        } else {
            const bool unitPercent = p.Has("Unit=") && p.Is("PERCENT");
            const bool unitInch = p.Has("Unit=") && p.Is("INCH");
            percent = unitPercent || (value > 14 && !unitInch);
        }
        WORD style = Get16(s.control + kCtlStyle);
        if (percent) {
            // The clamp comes before the cast because converting a double outside the range of
            // WORD is undefined. Fractions are cut off, and a share below 2 becomes 100, so both 0
            // and 1.9 give the full width.
            WORD share = static_cast<WORD>(std::clamp(value, 0.0, 65535.0));
            if (share < 2) share = 100;
            Put16(s.control + kCtlWidthPercent, share);
            style |= kCtlStylePercent;
        } else {
            // One inch is 1440 twips, so 2.5 is stored as 3600, and anything above about 45.5
            // inches is held at 65535. A result below 2 twips falls back to one inch.
            WORD twips = static_cast<WORD>(std::clamp(value * 1440.0, 0.0, 65535.0));
            if (twips < 2) twips = 1440;
            Put16(s.control + kCtlWidth, twips);
            style &= static_cast<WORD>(~kCtlStylePercent);
        }
        // The style bit tells which of the two widths counts. It is switched both ways because an
        // existing control may have had the other kind.
        Put16(s.control + kCtlStyle, style);
    }
    if (p.Has("DynamicSize=")) s.SetExt2(p.Is("YES") ? (s.Ext2() | 0x200) : (s.Ext2() & ~0x200u));
    if (p.Has("Height=")) {
        WORD twips = static_cast<WORD>(std::clamp(p.Decimal() * 1440.0, 0.0, 65535.0));
        // A height of 0.5 becomes 720 twips. A missing or zero number falls back to 288, a fifth
        // of an inch.
        Put16(s.control + kCtlHeight, twips < 2 ? 288 : twips);
    }
    if (p.Has("MaxChars=")) Put16(s.control + kCtlMaxChars, static_cast<WORD>(p.Number()));
    if (p.Has("MaxLines=")) Put16(s.control + kCtlMaxLines, static_cast<WORD>(p.Number()));
}

// A list data type: its delimiters become comma and semicolon with semicolon shown, when
// none are set.
void SetListType(FieldState &s, WORD type) {
    Put16(s.field + kDataType, type);
    if (s.Delimiters() == 0) s.SetDelimiters(0x3006);
}
void SetSingleType(FieldState &s, WORD type) {
    Put16(s.field + kDataType, type);
    // A single value needs no separators, so those left from an earlier list type are dropped.
    s.SetDelimiters(0);
}

void SetByte(BYTE *at, BYTE value) { *at = value; }
void SetBit(BYTE *at, BYTE bit, bool on) { *at = static_cast<BYTE>(on ? (*at | bit) : (*at & ~bit)); }

// Step 6.2: number fields.
void SetNumber(FieldState &s, Properties &p) {
    if (s.multi) SetListType(s, TYPE_NUMBER_RANGE);
    else SetSingleType(s, TYPE_NUMBER);
    if (p.Has("NumberFormat=")) {
        s.ext2Marked = true;
        // The format word has to be tested before the loops below, whose lookups replace the
        // value. A word that is not known leaves the format byte as it was.
        if (p.Is("Currency")) SetByte(s.field + kNumberFormat, 3);
        else if (p.Is("Fixed")) SetByte(s.field + kNumberFormat, 1);
        else if (p.Is("Scientific")) SetByte(s.field + kNumberFormat, 2);
        else if (p.Is("General")) SetByte(s.field + kNumberFormat, 0);
        static const struct { const char *key; BYTE bit; } kAttributes[] = {
            {"NumberPercent=", 4}, {"ParensWhenNegative=", 2}, {"ThousandsPunctuated=", 1}, {"VaryingDecimal=", 8}};
        // A switch changes its bit just for Yes or No; any other value leaves it alone. These
        // switches are looked at solely when NumberFormat= is given.
        for (const auto &a : kAttributes)
            if (p.Has(a.key) && (p.Yes() || p.No())) SetBit(s.field + kNumberAttributes, a.bit, p.Yes());
        static const struct { const char *key; BYTE bit; } kCurrency[] = {
            {"CurrencySymFollows=", 1}, {"CurrencySpaceAfter=", 2}, {"CurrencyISOSym=", 4}};
        for (const auto &c : kCurrency) {
            if (!p.Has(c.key)) continue;
            // Switching a currency option on also turns on the record's currency preference byte.
            // Switching one off clears its bit but leaves that byte, since another option may
            // still rely on it.
            if (p.Yes()) {
                SetBit(s.ext2 + kExt2CurrencyFlags, c.bit, true);
                s.ext2[kExt2CurrencyPreference] = 1;
            } else if (p.No()) {
                SetBit(s.ext2 + kExt2CurrencyFlags, c.bit, false);
            }
        }
    }
    if (p.Has("ISOCountry=")) {
        Put32(s.ext2 + kExt2IsoCountry, static_cast<DWORD>(std::strtoul(p.Value(), nullptr, 10)));
        s.ext2Marked = true;
    }
    if (p.Has("NumberDigits=")) SetByte(s.field + kNumberDigits, static_cast<BYTE>(p.Number()));
    if (p.Has("NumberAttribs=")) {
        BYTE attributes = 0;
        static const struct { const char *word; BYTE bit; } kWords[] = {
            {"Punctuated", 1}, {"Paren", 2}, {"Percent", 4}, {"Vary", 8}};
        for (const auto &w : kWords)
            if (p.Contains(w.word)) {
                attributes = w.bit;
                break;
            }
        // The byte is replaced, not merged, so this key overrides the attribute switches handled
        // further up. A value with none of the words clears it.
        SetByte(s.field + kNumberAttributes, attributes);
    }
}

// A keyword value among choices (any case, or exact); its code, or -1.
struct Choice {
    const char *word;
    BYTE code;
};
template <size_t N>
int Pick(const Properties &p, const Choice (&choices)[N], bool exact = false) {
    for (const Choice &c : choices)
        if (exact ? std::strcmp(p.Value(), c.word) == 0 : p.Is(c.word)) return c.code;
    // The result is -1 and not 0 for no match, because 0 is a valid code in several tables.
    // Callers test for >= 0 before they store it.
    return -1;
}

// Step 6.3: date and time fields.
void SetDateTime(FieldState &s, Properties &p) {
    // The multi flag settled in SetupFieldData picks the range type here. For a native control,
    // flag 4 goes with a list of dates, flag 1 with a single calendar value and flag 2 with any
    // other single value.
    if (s.multi) {
        SetListType(s, TYPE_TIME_RANGE);
        if (s.HasControl()) s.ControlFlag(4, true);
    } else {
        SetSingleType(s, TYPE_TIME);
        const bool calendar = p.Has("TimeStyle=") && p.Is("Calendar");
        if (s.HasControl()) s.ControlFlag(calendar ? 1 : 2, true);
    }
    // "YYMMDD" and "yyMMDD" differ in case alone yet have different codes, so DateFormat= is
    // picked with the exact comparison while the other keys ignore case.
    static const Choice kDate[] = {{"YYMMDD", 0},   {"yyMMDD", 1},   {"MMDD", 2},  {"YYMM", 3},
                                   {"YYYYMMDD", 4}, {"yyyyMMDD", 5}, {"YYYYMM", 6}};
    static const Choice kTime[] = {{"HHMMSS", 0}, {"HHMM", 1}, {"HH", 2}};
    static const Choice kZone[] = {{"NEVER", 0}, {"SOMETIMES", 1}, {"ALWAYS", 2}};
    static const Choice kShow[] = {{"DATE", 0}, {"TIME", 1}, {"Date&Time", 2}, {"CDATE&TIME", 3}};
    int code;
    // The && order matters: Pick reads the value that Has has just fetched. An unknown word gives
    // -1 and leaves the stored byte unchanged.
    if (p.Has("DateFormat=") && (code = Pick(p, kDate, true)) >= 0) SetByte(s.field + kTimeDate, static_cast<BYTE>(code));
    if (p.Has("TimeFormat=") && (code = Pick(p, kTime)) >= 0) SetByte(s.field + kTimeTime, static_cast<BYTE>(code));
    if (p.Has("TimeZone=") && (code = Pick(p, kZone)) >= 0) SetByte(s.field + kTimeZone, static_cast<BYTE>(code));
    if (p.Has("TimeDateDisplay=") && (code = Pick(p, kShow)) >= 0)
        SetByte(s.field + kTimeStructure, static_cast<BYTE>(code));

    // The preferences of the second extended record: each key given switches them on.
    BYTE *e = s.ext2;
    auto preference = [&] {
        e[kExt2DateTimePreference] = 1;
        s.ext2Marked = true;
    };
    if (p.Has("Input4DigitYear=")) {
        preference();
        // Yes sets the key's own bit together with 0x8000, which InputAlphaMonth= sets as well. No
        // therefore clears just its own bit, so that the other key does not lose the shared one.
        if (p.Yes()) Put32(e + kExt2DateTimeFlags, Get32(e + kExt2DateTimeFlags) | 0x8001);
        else if (p.No()) Put32(e + kExt2DateTimeFlags, Get32(e + kExt2DateTimeFlags) & ~1u);
    }
    if (p.Has("InputAlphaMonth=")) {
        preference();
        if (p.Yes()) Put32(e + kExt2DateTimeFlags, Get32(e + kExt2DateTimeFlags) | 0x8002);
        else if (p.No()) Put32(e + kExt2DateTimeFlags, Get32(e + kExt2DateTimeFlags) & ~2u);
    }
    // The codes in these tables start at 1. The value 0, which StartNewField leaves in a new
    // record, thus stays distinct from each format that can be chosen.
    static const Choice kYear[] = {{"YY", 1},  {"YYYY", 2}, {"GE", 3},   {"GEE", 4},
                                   {"GGE", 5}, {"GGEE", 6}, {"GGGE", 7}, {"GGGEE", 8}};
    static const Choice kMonth[] = {{"M", 1}, {"MM", 2}, {"MMM", 3}, {"MMMM", 4}};
    static const Choice kWeekday[] = {{"WWW", 1}, {"WWWW", 2}, {"WWWP", 3}, {"WWWWP", 4}};
    static const Choice kDay[] = {{"D", 1}, {"DD", 2}};
    static const Choice kDateShow[] = {{"ALL", 1}, {"YM", 2}, {"WMD", 3}, {"W", 4}, {"M", 5},
                                       {"MD", 6},  {"MDY", 7}, {"D", 8},   {"Y", 9}};
    static const Choice kTimeShow[] = {{"ALL", 4}, {"HM", 2}, {"HMS", 3}, {"H", 1}};
    // One row per key. The tables have different lengths, so each row carries a pointer and a
    // count, which lets a single loop serve them all.
    struct Keyed {
        const char *key;
        const Choice *choices;
        size_t count;
        int at;
    };
    // Month and day formats go into bytes of their own next to the year format.
    const Keyed keyed[] = {
        {"DTYearFormat=", kYear, std::size(kYear), kExt2Year},
        {"DTMonthFormat=", kMonth, std::size(kMonth), kExt2Month},
        {"DTDayOfWeekFormat=", kWeekday, std::size(kWeekday), kExt2DayOfWeek},
        {"DTDayFormat=", kDay, std::size(kDay), kExt2Day},
        {"DTDateDisplay=", kDateShow, std::size(kDateShow), kExt2DateShow},
        {"DTTimeDisplay=", kTimeShow, std::size(kTimeShow), kExt2TimeShow},
    };
    for (const Keyed &k : keyed) {
        if (!p.Has(k.key)) continue;
        preference();
        for (size_t i = 0; i < k.count; ++i)
            if (p.Is(k.choices[i].word)) {
                // Reached for a known word; for any other the old byte stays, although the
                // preference has been switched on by then.
                e[k.at] = k.choices[i].code;
                break;
            }
    }
    if (p.Has("DTDateToday=")) {
        preference();
        if (p.Yes() || p.No()) SetBit(e + kExt2DateSpecial, 1, p.Yes());
    }
    if (p.Has("Output4DigitYear=")) {
        preference();
        // Bits 2 and 4 exclude each other, so setting one clears the other while the rest of the
        // byte is kept. Always turns 0x0D into 0x0B.
        if (p.Is("Always")) e[kExt2DateSpecial] = static_cast<BYTE>((e[kExt2DateSpecial] | 2) & ~4);
        else if (p.Is("OtherCentury")) e[kExt2DateSpecial] = static_cast<BYTE>((e[kExt2DateSpecial] | 4) & ~2);
        else if (p.No()) SetBit(e + kExt2DateSpecial, 2, false);
    }
    if (p.Has("DTHideCurrentYear=")) {
        preference();
        if (p.Yes() || p.No()) SetBit(e + kExt2DateSpecial, 8, p.Yes());
    }
}

// Step 6.4: rich text, formula, radio and check boxes, and the text types.
void SetOtherType(FieldState &s, Properties &p, const char *type) {
    // The types tested first return early, so they leave both extended flag words alone. Rich text
    // also drops the delimiters.
    if (Starts(type, "Rich")) {
        Put16(s.field + kDataType, 1);
        s.AddFlags(0x80);
        s.SetDelimiters(0);
        return;
    }
    if (Same(type, "Formula")) {
        Put16(s.field + kDataType, TYPE_FORMULA);
        return;
    }
    if (Starts(type, "Radio")) {
        Put16(s.field + kDataType, TYPE_TEXT);
        // The value includes the keyword bit 0x0200, which makes SetupFieldData go on to
        // SetChoices. The check box value below includes it too.
        s.AddFlags(0x8280);
        return;
    }
    if (Starts(type, "Check")) {
        // Check boxes are stored as a text list even when the multi flag is off, since several
        // boxes can be ticked at once.
        Put16(s.field + kDataType, TYPE_TEXT_LIST);
        s.AddFlags(0x4280);
        return;
    }
    // Without a type the data type and delimiters stay as they are. The prefix tests above accept
    // a null type, but the comparisons from here on expect a real word.
    if (!type || !*type) return;
    if (s.multi) SetListType(s, TYPE_TEXT_LIST);
    else SetSingleType(s, TYPE_TEXT);

    // Both flag words are changed in local copies and written back once at the end. A branch that
    // called SetExt1 or SetExt2 directly would have its change overwritten there.
    DWORD ext1 = s.Ext1(), ext2 = s.Ext2();
    if (Same(type, "Text")) {
        s.AddFlags(0x80);
        s.extNeeded = false;
        if (s.HasControl()) {
            // Unlike most switches, an absent key counts as no here: the control flag is cleared
            // unless the text says YES.
            s.ControlFlag(1, p.Has("MultiLine=") && p.Is("YES"));
            s.ControlFlag(2, p.Has("VertScroll=") && p.Is("YES"));
        }
    } else if (Same(type, "Names")) {
        s.AddFlags(0x84);
        // The mask removes what another type may have left, among it the keyword bit. A list box
        // with 0x0280 that becomes a names field goes to 0x0284 and then to 0x0084, so SetChoices
        // no longer runs for it. Author and reader use near-identical masks, each sparing its own
        // low bit.
        s.KeepFlags(0x3DEE);
        ext2 &= ~kExt2Password;
    } else if (Starts(type, "Author")) {
        s.AddFlags(0x85);
        s.KeepFlags(0x3DEF);
        ext1 |= 0x80040000u;
        ext2 &= ~kExt2Password;
        s.extNeeded = true;
    } else if (Starts(type, "Reader")) {
        s.AddFlags(0x94);
        s.KeepFlags(0x3DFE);
        ext1 |= 0x80040000u;
        ext2 &= ~kExt2Password;
        s.extNeeded = true;
    } else if (Same(type, "Listbox")) {
        s.AddFlags(0x280);
        // List box and combo use opposite top bits, 0x80000000 and 0x40000000. Each sets its own
        // and clears the other's, so that changing between the two types does not leave both set.
        ext1 = (ext1 | 0x80040000u) & ~0x40000000u;
        ext2 &= ~kExt2Password;
        if (s.HasControl()) s.ControlFlag(2, true);
        s.extNeeded = true;
    } else if (Starts(type, "Combo")) {
        s.AddFlags(0xC280);
        ext1 = (ext1 | 0x40040000u) & ~0x80010000u;
        ext2 &= ~kExt2Password;
        if (s.HasControl()) s.ControlFlag(1, true);
        s.extNeeded = true;
    } else if (Same(type, "Password")) {
        s.AddFlags(0x2080);
        ext1 |= 0x80040000u;
        ext2 |= kExt2Password;
        if (s.HasControl()) s.ControlFlag(4, true);
        s.extNeeded = true;
    } else if (Starts(type, "Dialog") || Starts(type, "Keyword")) {
        s.AddFlags(0x280);
        // The whole first flag word is reset, so column count, border and switches from before are
        // lost. SetChoices and SetExtendedSwitches run later and put back what the text gives.
        ext1 = 0;
        s.extNeeded = false;
    }
    s.SetExt1(ext1);
    s.SetExt2(ext2);
}

// Step 7: the kind.
void SetKind(FieldState &s, const char *kind) {
    // Three bits carry the kind: 0x0100, 0x0008 and 0x0002. Starting from 0x0080, an editable
    // field becomes 0x008A, "Computed when" stays 0x0080, "Computed for" gives 0x0180 and
    // "Computed" gives 0x0188. A null or unknown kind counts as editable. The other flags set by
    // the type step are kept.
    if (Starts(kind, "Edit")) s.AddFlags(kFlagEditable);
    else if (Starts(kind, "Computed when")) s.KeepFlags(0xFEF5);
    else if (Starts(kind, "Computed for")) s.SetFlags(static_cast<WORD>((s.Flags() | 0x100) & 0xFFF5));
    else if (Same(kind, "Computed")) s.SetFlags(static_cast<WORD>((s.Flags() | 0x108) & 0xFFFD));
    else s.AddFlags(kFlagEditable);
}

// Step 11: keyword choices as a text list (count, lengths, texts) or a compiled formula.
STATUS SetChoices(FieldState &s, Properties &p, const char *choices, WORD choicesLength) {
    // Without this key the stored choices stay untouched, even if a choices text was passed.
    if (p.Has("ChoiceStyle=")) {
        std::string_view text;
        // A length of 0 means that the text ends at its null byte. Null choices leave the view
        // empty, which clears the stored choices below.
        if (choices) text = std::string_view(choices, choicesLength ? choicesLength : std::strlen(choices));
        if (p.Is("LIST")) {
            std::vector<std::string_view> entries;
            while (!text.empty()) {
                const size_t comma = text.find(',');
                std::string_view entry = text.substr(0, comma);
                // An empty entry ends the list, so a comma at the start yields no entries. A
                // trailing comma does no harm: "a,b," gives two entries.
                if (entry.empty()) break;
                entries.push_back(entry);
                if (comma == std::string_view::npos) break;
                text.remove_prefix(comma + 1);
            }
            // Room for the count and all lengths is made first, then the texts are appended.
            // "red,blue" gives count 2, lengths 3 and 4 and seven characters, 13 bytes in all.
            // Appending can move the string's storage, which is why data() is asked for again on
            // each pass.
            std::string list(2 + 2 * entries.size(), '\0');
            Put16(reinterpret_cast<BYTE *>(list.data()), static_cast<WORD>(entries.size()));
            for (size_t i = 0; i < entries.size(); ++i) {
                Put16(reinterpret_cast<BYTE *>(list.data()) + 2 + 2 * i, static_cast<WORD>(entries[i].size()));
                list.append(entries[i]);
            }
            // With no entries the part is left empty. A bare zero count would look like the start
            // of the formula form below.
            s.parts[kTextValues] = entries.empty() ? std::string() : list;
        } else if (p.Is("FORMULA")) {
            std::string compiled;
            STATUS status = Compile(text.data(), static_cast<WORD>(text.size()), compiled);
            if (status) return status;
            // Two zero bytes stand where a list has its count, followed by the compiled formula,
            // which sets this form apart from a list of entries.
            s.parts[kTextValues] = compiled.empty() ? std::string() : std::string(2, '\0') + compiled;
        }
    }
    if (p.Has("NumberKeywordColumns=")) {
        // Columns 1 to 8 are stored as 0 to 7 in bits 25 to 27, and other numbers are pulled into
        // that range. Three columns become 2 << 25, or 0x04000000.
        const long n = std::clamp<long>(p.Number() - 1, 0, 7);
        s.SetExt1((s.Ext1() & ~0x0E000000u) | (static_cast<DWORD>(n) << 25));
    }
    if (p.Has("KeywordBorder=")) {
        // Bits 28 and 29 hold the border. Both are cleared before the new choice goes in, so a
        // word other than Single or None leaves them at zero.
        DWORD border = p.Is("Single") ? 0x10000000u : p.Is("None") ? 0x20000000u : 0;
        s.SetExt1((s.Ext1() & ~0x30000000u) | border);
    }
    return NOERROR;
}

// Step 12: the switches of the extended record, and choices not in the list.
void SetExtendedSwitches(FieldState &s, Properties &p) {
    static const struct { const char *key; bool second; DWORD bit; } kSwitches[] = {
        {"HideDelimiters=", true, 4},          {"RefreshFields=", false, 0x00020000},
        {"RefreshChoices=", true, 1},          {"DisplayEntryHelper=", false, 0x00040000},
        {"LookupNamesByChar=", false, 0x00010000}};
    // Both flag words belong to the same extended record, so a change in either one marks it as
    // needed, also when a switch is turned off. Values other than YES turn a switch off; absent
    // keys leave it alone.
    for (const auto &k : kSwitches) {
        if (!p.Has(k.key)) continue;
        const bool on = p.Is("YES");
        if (k.second) s.SetExt2(on ? (s.Ext2() | k.bit) : (s.Ext2() & ~k.bit));
        else s.SetExt1(on ? (s.Ext1() | k.bit) : (s.Ext1() & ~k.bit));
        s.extNeeded = true;
    }
    if (p.Has("ChoicesNotInList=")) {
        if (p.Is("YES")) s.AddFlags(0xC000);
        else s.KeepFlags(0x3FFF);
    }
}

// Step 13: input and display delimiters of a multi-valued field.
void SetDelimiterWord(FieldState &s, Properties &p) {
    const bool input = p.Has("InputDelimiters=");
    // Copied because the next lookup reuses the value buffer, and both values are needed below.
    std::string inputValue = input ? p.Value() : "";
    const bool display = p.Has("DisplayDelimiter=");
    std::string displayValue = display ? p.Value() : "";
    // With neither key given, the delimiters chosen by the type step stay. That is why this step
    // has to come after it.
    if (!input && !display) return;
    WORD word = 0;
    if (input && s.multi) {
        static const Choice kInput[] = {{"SPACE", 1}, {"COMMA", 2}, {"SEMICOLON", 4}, {"NEWLINE", 8}, {"BLANKLINE", 0x10}};
        // Input delimiters add up, one bit each: a value that names COMMA and SEMICOLON gives 2 |
        // 4 = 6. The same 6 is the fallback when no known word is found.
        for (const Choice &c : kInput)
            if (stristr(inputValue.c_str(), c.word)) word = static_cast<WORD>(word | c.code);
        if ((word & 0x0FFF) == 0) word = 6;
    }
    if (display && s.multi) {
        static const struct { const char *word; WORD code; } kDisplay[] = {
            {"SPACE", 0x1001}, {"COMMA", 0x2002}, {"SEMICOLON", 0x3004}, {"NEWLINE", 0x4008}, {"BLANKLINE", 0x5010}};
        for (const auto &d : kDisplay)
            if (stristr(displayValue.c_str(), d.word)) {
                // The top four bits say which delimiter is shown, and the low bits of each code
                // add that same delimiter to the accepted ones. Input COMMA (2) with display
                // SEMICOLON gives 2 | 0x3004 = 0x3006. The first word found in table order wins,
                // as one delimiter can be shown.
                word = static_cast<WORD>((word & 0x0FFF) | d.code);
                break;
            }
        if ((word & 0xF000) == 0) word = static_cast<WORD>(word | 0x3004);
    }
    // For a single-valued field the word is still 0 here, so giving either key clears its
    // delimiters.
    s.SetDelimiters(word);
}

// Step 14: the computed HTML formula behind the extended record's names.
STATUS SetComputedHtml(FieldState &s, Properties &p) {
    if (!p.Has("ComputedHTML=")) return NOERROR;
    std::string compiled;
    // An empty value is not compiled; it leaves the result empty, which removes the stored formula
    // below.
    if (*p.Value()) {
        STATUS status = Compile(p.Value(), static_cast<WORD>(std::strlen(p.Value())), compiled);
        if (status) return status;
    }
    // The formula goes behind the two names, so their combined length gives its place. The bound
    // keeps that place within the buffer even when the stored lengths are too large.
    const DWORD names = std::min<DWORD>(static_cast<DWORD>(Get16(s.ext + kExtDbName)) + Get16(s.ext + kExtViewName),
                                        FIELD_RECORD_BUFFER - kExtFixed);
    if (compiled.empty()) {
        // Removing the formula takes both steps: the flag bit says whether one is present, and the
        // shortened length cuts its bytes off the record.
        s.SetExt2(s.Ext2() & ~2u);
        Put16(s.ext + 2, static_cast<WORD>(kExtFixed + names));
        return NOERROR;
    }
    const DWORD total = kExtFixed + names + 4 + static_cast<DWORD>(compiled.size());
    if (total > FIELD_RECORD_BUFFER || total > 0xFFFF) return FIELD_STATUS_TOO_LARGE;
    // A four-byte length comes before the formula. With names of 5 and 7 bytes and a 30-byte
    // formula, the length goes to offset 32, the formula to 36, and the record is 66 bytes long.
    Put32(s.ext + kExtFixed + names, static_cast<DWORD>(compiled.size()));
    std::memcpy(s.ext + kExtFixed + names + 4, compiled.data(), compiled.size());
    Put16(s.ext + 2, static_cast<WORD>(total));
    s.SetExt2(s.Ext2() | 2u);
    return NOERROR;
}

// Step 15: the remaining switches.
void SetFieldSwitches(FieldState &s, Properties &p) {
    if (p.Has("UseApplet=")) s.SetExt2(p.Is("YES") ? (s.Ext2() | 0x40) : (s.Ext2() & ~0x40u));
    if (p.Has("DefaultField=")) s.SetExt1(p.Is("YES") ? (s.Ext1() | 0x00100000) : (s.Ext1() & ~0x00100000u));
    if (p.Has("TabOrder=")) Put16(s.field + kTabOrder, static_cast<WORD>(p.Number()));
    static const struct { const char *key; WORD bit; } kFlags[] = {
        {"RestrictToEditor=", 0x0400}, {"SignField=", 0x1000}, {"EncryptField=", 0x2000}};
    // An absent key leaves its bit alone, so an existing field keeps the setting. Any value other
    // than YES clears it.
    for (const auto &f : kFlags) {
        if (!p.Has(f.key)) continue;
        if (p.Is("YES")) s.AddFlags(f.bit);
        else s.KeepFlags(static_cast<WORD>(~f.bit));
    }
}

// Step 16: the field record's parts in order, and the records' final headers.
STATUS Finish(FieldState &s) {
    // The size is checked before the first part is copied, so a field that is too large fails
    // without overwriting the stored parts or their lengths.
    DWORD total = kFieldFixed;
    for (const auto &part : s.parts) total += static_cast<DWORD>(part.size());
    if (total > FIELD_RECORD_BUFFER || total > 0xFFFF) return FIELD_STATUS_TOO_LARGE;
    DWORD at = kFieldFixed;
    for (int i = 0; i < 6; ++i) {
        Put16(s.field + kPartLengths[i], static_cast<WORD>(s.parts[i].size()));
        std::memcpy(s.field + at, s.parts[i].data(), s.parts[i].size());
        at += static_cast<DWORD>(s.parts[i].size());
    }
    Put16(s.field, SIG_CD_FIELD);
    Put16(s.field + 2, static_cast<WORD>(total));
    // The record's contents were already written in place by the earlier steps; just the signature
    // is missing if the record was not in use before.
    if (s.extNeeded) Put16(s.ext, SIG_CD_EXTFIELD);
    // A marked second extended record keeps the values just set: it is written with its
    // signature and its length recomputed from its texts.
    if (s.ext2Marked) {
        // The sum covers the fixed part and all eight text lengths, four of them stored as 32-bit
        // values and four as bytes. Texts of 10 and 3 bytes give 88 + 13 = 101. The result is
        // capped at the buffer size before it goes into the length word.
        DWORD length = kExt2Fixed;
        for (int at32 : kExt2TextLengths32) length += Get32(s.ext2 + at32);
        for (int at8 : kExt2TextLengths8) length += s.ext2[at8];
        Put16(s.ext2, SIG_CD_EXT2FIELD);
        Put16(s.ext2 + 2, static_cast<WORD>(std::min<DWORD>(length, FIELD_RECORD_BUFFER)));
    }
    return NOERROR;
}

}  // namespace

// Runs the steps in a fixed order in which later ones build on earlier ones: control style before
// anything that asks HasControl, type before kind, and both before the keyword test. The first
// failing step ends the call with its status; by then fixed fields may have changed, but the
// field's variable parts are still the old ones, as Finish writes them last. A font text that does
// not parse is the exception: the work goes on and its status is returned at the end.
STATUS SetupFieldData(DWORD newField, TavixRTItem *item, const char *name, const char *type, const char *kind,
                      const char *defaultFormula, WORD defaultLength, const char *translationFormula,
                      WORD translationLength, const char *validationFormula, WORD validationLength,
                      const char *font, const char *choices, WORD choicesLength, const char *description,
                      const char *properties, const DWORD *state, TavixRTChunk *chunk) {
    if (!chunk || !chunk->priv) return FIELD_STATUS_BAD_ARGUMENT;
    _internal_RTCHUNK *priv = chunk->priv;
    // The steps use the record pointers without testing them again, so all five buffers must exist
    // from here on.
    if (!priv->field_record || !priv->extfield_record || !priv->ext2field_record || !priv->control_record ||
        !priv->idname_record)
        return FIELD_STATUS_BAD_ARGUMENT;
    FieldState s;
    s.field = priv->field_record;
    s.ext = priv->extfield_record;
    s.ext2 = priv->ext2field_record;
    s.control = priv->control_record;
    s.idname = priv->idname_record;
    s.newField = newField != 0;
    Properties p(properties);

    // Multiple values: the key decides; without it a new field is single-valued and an
    // existing one keeps its list type.
    const WORD currentType = Get16(s.field + kDataType);
    // Decided before the type step, which overwrites the data type this looks at. A value other
    // than Yes or No is treated as if the key were absent.
    if (p.Has("Multiple=") && (p.Yes() || p.No())) s.multi = p.Yes();
    else s.multi = !s.newField && (currentType == TYPE_NUMBER_RANGE || currentType == TYPE_TIME_RANGE ||
                                   currentType == TYPE_TEXT_LIST);

    if (s.newField) StartNewField(s, name);
    else ReadParts(s);
    SetControlStyle(s, p);
    STATUS status = SetHtmlAttributes(s, p);
    if (status) return status;
    // A null name keeps the one read from the record; an empty name replaces it.
    s.parts[kName] = name ? name : s.parts[kName];

    // Without a state, or with a zero second entry, the type and the control size are not applied,
    // and data type and delimiters stay as stored. A state that is passed must hold at least two
    // entries.
    if (state && state[1]) {
        if (s.HasControl()) SetControlSize(s, p);
        if (Same(type, "Number")) SetNumber(s, p);
        else if (Same(type, "Date/Time") || Same(type, "Date") || Same(type, "Time")) SetDateTime(s, p);
        else SetOtherType(s, p, type);
    }
    SetKind(s, kind);

    const struct { const char *text; WORD length; Part part; } formulas[] = {
        {defaultFormula, defaultLength, kDefault},
        {translationFormula, translationLength, kTranslation},
        {validationFormula, validationLength, kValidation}};
    for (const auto &f : formulas) {
        // A formula without text or with length 0 removes the stored one. To keep a formula of an
        // existing field, it has to be passed again on each call.
        if (f.length == 0 || !f.text) {
            s.parts[f.part].clear();
            continue;
        }
        status = Compile(f.text, f.length, s.parts[f.part]);
        if (status) return status;
    }

    // The font of an existing field: a text that does not parse leaves the FONTID as it is.
    STATUS fontStatus = NOERROR;
    if (!s.newField && font && *font) {
        font_spec specs[2] = {};
        font_spec_mask masks[2] = {};
        fontStatus = ParseFontString(font, nullptr, item, specs, masks);
        if (!fontStatus) {
            FONTID id;
            // Copied out and back with memcpy because the record is a plain byte buffer, whose
            // alignment for a FONTID is not guaranteed.
            std::memcpy(&id, s.field + kFontId, sizeof id);
            ApplyFontOverride(&id, nullptr, nullptr, &specs[0], &masks[0]);
            std::memcpy(s.field + kFontId, &id, sizeof id);
        }
    }

    // Null keeps the stored description, while an empty string clears it.
    if (description) s.parts[kDescription] = description;
    // Read from the record and not from the type argument, so an existing keyword field gets its
    // choices updated even when the type step was skipped.
    if (s.Flags() & kFlagKeywords) {
        status = SetChoices(s, p, choices, choicesLength);
        if (status) return status;
    }
    SetExtendedSwitches(s, p);
    SetDelimiterWord(s, p);
    status = SetComputedHtml(s, p);
    if (status) return status;
    SetFieldSwitches(s, p);
    status = Finish(s);
    // A font error is reported last, after the records have been completed, so this status can
    // come with a field that is otherwise fully set up.
    return status ? status : fontStatus;
}
