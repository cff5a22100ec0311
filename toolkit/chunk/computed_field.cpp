// A form field's value for a document, as text. The value is the document's item of the
// field's name or the field's value formula evaluated against the document (an empty
// result gives way to a stored item), and becomes text by its type: texts as they are,
// lists joined by the field's separator, numbers by the field's number format, times by
// the date-time format of the field's second extended record or its own time format, and
// ranges entry by entry.
#include "toolkit/chunk/computed_field.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/chunk/formula_revision.h"
#include "toolkit/chunk/text_lists.h"
#include "toolkit/chunk/record_view.h"
#include "zvp/formula.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/status.h"
#include "zvp/time.h"

namespace {

// Turns one form field record plus a document into text held in the session. The entry function at
// the end wraps the raw record in a bounded view, then obtains a typed value either by copying the
// document's item or by running the field's formula. That value is handed to the converters, which
// use the record's number and time formats and its separator. The text is built locally and copied
// into the session's shared text area last, cut to fit. An item too long to copy is still found by
// name and goes through the library's own text conversion instead.
constexpr WORD kNoField = 257;
constexpr DWORD kFieldFixed = 40;
// Exclusive bound on the item's length with its type word counted: 65342 bytes pass, which leaves
// at most 65340 bytes of data after the type.
constexpr DWORD kLongestStoredValue = 65343;
// This limit and the next leave room for a terminator within a WORD: 65341 + 1 and 65342 + 1 still
// fit the 16-bit buffer sizes that the conversion calls take.
constexpr DWORD kTextMax = 65341;   // texts and times
constexpr DWORD kListMax = 65342;   // numbers and lists
constexpr WORD kRangeTimeMax = 80;
constexpr WORD kFieldComputed = 0x0100, kFieldEditable = 0x0002;
constexpr WORD kFieldProtected = 0x0400, kFieldNames = 0x0004, kFieldReaders = 0x0010, kFieldAuthors = 0x0001;
constexpr DWORD kReviseFormula = 0x01;
// Revision rewrites the formula inside its buffer and may need more room than the original took,
// so the buffer gets the largest capacity a WORD can state.
constexpr size_t kFormulaRoom = 65535;

// The field record's parts.
struct field_view {
    // The view borrows the record's bytes and owns nothing, so the record must outlive it and the
    // string views it hands out.
    const BYTE *data;
    DWORD length;
    WORD Word(DWORD at) const { return RecordWord(data, length, at); }
    WORD flags() const { return Word(4); }
    WORD type() const { return Word(6); }
    WORD delimiter() const { return Word(8); }
    // The format occupies bytes 10 to 13, hence the test for 14. It is copied out because the
    // record gives no alignment, and a shorter record yields an all-zero format.
    NFMT number() const {
        NFMT f{};
        if (length >= 14) std::memcpy(&f, data + 10, sizeof f);
        return f;
    }
    TFMT time() const {
        TFMT f{};
        if (length >= 18) std::memcpy(&f, data + 14, sizeof f);
        return f;
    }
    // Offsets count from the end of the fixed part and the result is cut at the record's end. With
    // a length of 50, offset 5 and size 20 start at byte 45 and give 5 bytes.
    std::string_view part(DWORD offset, WORD size) const {
        const DWORD at = kFieldFixed + offset;
        if (at >= length) return {};
        return {reinterpret_cast<const char *>(data + at), std::min<DWORD>(size, length - at)};
    }
    std::string_view formula() const { return part(0, Word(24)); }
    // The name follows three formulas, so their lengths add up to its offset. Lengths of 10, 0 and
    // 6 put a five-byte name at bytes 56 to 60 of the record.
    std::string_view name() const { return part(DWORD{Word(24)} + Word(26) + Word(30), Word(32)); }
};

// Only the top four bits of the word choose the separator. The NUL case is built with an explicit
// count, since a string made from a literal "\0" would be empty and callers read its first
// character.
std::string Separator(WORD delimiter) {
    switch (delimiter & 0xF000) {
    case 0x1000: return " ";
    case 0x2000: return ",";
    case 0x4000:
    case 0x5000: return std::string(1, '\0');
    default: return ";";
    }
}

// Translates the form's field bits into the item's own flags, which use different values. The
// summary flag is set whatever the field says.
WORD ItemFlags(WORD fieldFlags) {
    WORD flags = ITEM_SUMMARY;
    if (fieldFlags & kFieldProtected) flags |= ITEM_PROTECTED;
    if (fieldFlags & kFieldNames) flags |= ITEM_NAMES;
    if (fieldFlags & kFieldReaders) flags |= ITEM_READERS;
    if (fieldFlags & kFieldAuthors) flags |= ITEM_READWRITERS;
    return flags;
}

// A value: its type and data.
struct value_data {
    // Tells a missing value from an empty one. The type word is split off, so the bytes begin with
    // the data itself.
    bool present = false;
    WORD type = 0;
    std::vector<BYTE> bytes;
};

// The document's item of that name when its value is short enough to use.
value_data StoredValue(NOTEHANDLE note, const std::string &name) {
    // Each early return hands back a value that is not present. A caller can't tell a missing item
    // from one that is too long without asking HasItem as well.
    value_data v;
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD length = 0;
    if (name.empty() || NSFItemInfo(note, name.c_str(), static_cast<WORD>(name.size()), &item, &type, &value, &length))
        return v;
    // A value under two bytes can't even hold its type word.
    if (length < 2 || length >= kLongestStoredValue) return v;
    const auto *bytes = static_cast<const BYTE *>(OSLockObject(value.pool));
    if (!bytes) return v;
    // The lock gives the start of the pool, and the item's value lies at the block offset inside
    // it. The bytes are copied before the unlock because the pointer holds only while the lock
    // does.
    bytes += value.block;
    std::memcpy(&v.type, bytes, 2);
    v.bytes.assign(bytes + 2, bytes + length);
    v.present = true;
    OSUnlockObject(value.pool);
    return v;
}

bool HasItem(NOTEHANDLE note, const std::string &name) {
    return !name.empty() &&
           NSFItemInfo(note, name.c_str(), static_cast<WORD>(name.size()), nullptr, nullptr, nullptr, nullptr) ==
               NOERROR;
}

bool EmptyResult(const value_data &v) {
    // A text list holding just its two-byte count is empty: 2 + 2 is below 5. A list of one empty
    // entry has a count and a length, 4 + 2, and is kept. Numbers and times don't count as empty.
    return (v.type == TYPE_TEXT_LIST && v.bytes.size() + 2 < 5) || (v.type == TYPE_TEXT && v.bytes.empty());
}

// Evaluates the field's formula against the note; an empty result gives way to the
// document's item, a kept one is stored when asked.
value_data Evaluate(chunk_context *c, NOTEHANDLE note, const field_view &field, const std::string &name, int store) {
    value_data v;
    // Works on a private copy, as revision changes the formula in place and the record must stay
    // as it is.
    std::vector<char> formula(std::max(kFormulaRoom, field.formula().size()));
    std::memcpy(formula.data(), field.formula().data(), field.formula().size());
    WORD length = static_cast<WORD>(field.formula().size());
    if (c && (c->p3 & kReviseFormula))
        length = ReviseCompiledFormula(name.c_str(), c->p3, FALSE, formula.data(), length,
                                       static_cast<WORD>(std::min<size_t>(formula.size(), 0xFFFF)));
    HCOMPUTE compute = nullptr;
    if (NSFComputeStart(0, formula.data(), &compute)) return v;
    DHANDLE result = NULLHANDLE;
    WORD resultLength = 0;
    if (NSFComputeEvaluate(compute, note, &result, &resultLength, nullptr, nullptr, nullptr) == NOERROR && result) {
        const auto *bytes = static_cast<const BYTE *>(OSLockObject(result));
        if (bytes && resultLength >= 2) {
            std::memcpy(&v.type, bytes, 2);
            v.bytes.assign(bytes + 2, bytes + resultLength);
            v.present = true;
        }
        // The result must be unlocked before its memory is freed, and it is freed even when it was
        // too short to hold a type.
        if (bytes) OSUnlockObject(result);
        OSMemFree(result);
    }
    NSFComputeStop(compute);
    if (!v.present) return v;
    // This comes before the append, so an empty result isn't stored beside an existing item. If
    // that item is too long to copy, the returned value is not present and the caller converts the
    // item by name.
    if (EmptyResult(v) && HasItem(note, name)) return StoredValue(note, name);
    if (store)
        NSFItemAppend(note, ItemFlags(field.flags()), name.c_str(), static_cast<WORD>(name.size()), v.type,
                      v.bytes.data(), static_cast<DWORD>(v.bytes.size()));
    return v;
}

// The date-time format the second extended record gives, when it asks for one of its own.
bool TimeFormat(const record_storage *ext2, INTLTIMEDATEFORMAT *format) {
    if (!ext2) return false;
    const BYTE *d = ext2->data;
    const DWORD n = ext2->length;
    // The fixed part takes 88 bytes, and a record that asks for the user's preferences has no
    // format of its own to give.
    if (n < 88 || (RecordDword(d, n, 60) & INTL_TD_USE_PREFERENCES)) return false;
    *format = {};
    format->Preference = d[52];
    format->Flags = RecordDword(d, n, 56);
    format->Flags2 = RecordDword(d, n, 60);
    format->DayOfWeek = d[64];
    format->Year = d[65];
    format->Month = d[66];
    format->Day = d[67];
    format->DateShow = d[72];
    format->DateSpecial = d[73];
    format->TimeShow = d[74];
    format->TimeZone = d[75];
    // The separators follow the number texts in the variable part.
    DWORD at = 88;
    // Skips four texts whose lengths are in the fixed part. Lengths of 1, 1, 0 and 0 put the first
    // separator at byte 90.
    for (DWORD lengthAt : {8u, 12u, 16u, 36u}) at += RecordDword(d, n, lengthAt);
    char *separators[] = {format->DateSep1, format->DateSep2, format->DateSep3, format->TimeSep};
    for (int i = 0; i < 4; ++i) {
        const DWORD size = d[68 + i];
        // Takes the smallest of the stated size, the bytes left in the record and the room before
        // the terminator. The position still advances by the full stated size, so a cut separator
        // doesn't shift the ones after it.
        const DWORD take = at < n ? std::min<DWORD>({size, n - at, INTL_TD_SEPARATOR_SIZE - 1}) : 0;
        std::memcpy(separators[i], d + std::min(at, n), take);
        separators[i][take] = '\0';
        at += size;
    }
    return true;
}

// The converters of single values, bounded by `limit`.
struct converter {
    // The converter keeps references to the caller's field view and format, and the caller keeps
    // ownership of the handle. It must not outlive any of them.
    const field_view &field;
    HANDLE intl;
    const INTLTIMEDATEFORMAT *format;

    std::string Number(const BYTE *bytes) const {
        double value;
        std::memcpy(&value, bytes, sizeof value);
        char text[128];
        WORD length = 0;
        const NFMT f = field.number();
        if (ConvertFLOATToText(nullptr, &f, &value, text, sizeof text, &length) == NOERROR)
            return std::string(text, length);
        // Fallback when the library refuses the value or format. It keeps six significant digits,
        // so 1234567 becomes 1.23457e+06.
        std::snprintf(text, sizeof text, "%g", value);
        return text;
    }
    std::string Time(const BYTE *bytes, WORD limit) const {
        TIMEDATE td;
        std::memcpy(&td, bytes, sizeof td);
        std::vector<char> text(limit + 1u);
        WORD length = 0;
        // The extended record's format is tried first, and a failure falls through to the field's
        // own time format.
        if (format && intl &&
            IntlTIMEDATEConvertToText(intl, format, &td, text.data(), static_cast<WORD>(text.size()), &length) ==
                NOERROR)
            return std::string(text.data(), length);
        const TFMT f = field.time();
        length = 0;
        if (ConvertTIMEDATEToText(nullptr, &f, &td, text.data(), static_cast<WORD>(text.size()), &length) &&
            !length)
            return {};
        return std::string(text.data(), length);
    }
};

// A range value: its list entries, then its pairs, each value converted alone.
std::string Range(const value_data &v, const converter &convert, const std::string &separator, bool time) {
    if (v.bytes.size() < 4) return {};
    WORD entries, ranges;
    std::memcpy(&entries, v.bytes.data(), 2);
    std::memcpy(&ranges, v.bytes.data() + 2, 2);
    // The counts come from the data, so they are capped by the eight-byte values that really
    // follow the four header bytes. Two entries and one range claim 4 values and need 36 bytes;
    // with only 28 bytes, 3 are read.
    const size_t total = std::min<size_t>(entries + 2u * ranges, (v.bytes.size() - 4) / 8);
    const size_t listed = std::min<size_t>(entries, total);
    std::string out;
    // Stops once the text has reached the list limit. The last value may run past it, and the
    // caller cuts the excess.
    for (size_t i = 0; i < total && out.size() < kListMax; ++i) {
        const BYTE *value = v.bytes.data() + 4 + 8 * i;
        out += time ? convert.Time(value, kRangeTimeMax) : convert.Number(value);
        if (i + 1 >= total) break;
        if (i < listed) out += separator;
        else out += ((i - listed) % 2 == 0) ? separator : std::string("-");
    }
    return out;
}

}  // namespace

WORD ComputeFieldValueToFormulaString(chunk_context *context, NOTEHANDLE note, const record_storage *fieldNode,
                                      const record_storage *, const record_storage *ext2, const record_storage *,
                                      int store) {
    if (!fieldNode || !context || !context->session) return kNoField;
    ZADLsiSession *session = context->session;
    session->text_length = 0;
    const field_view field{fieldNode->data, fieldNode->length};
    const std::string name(field.name());
    const bool hasFormula = field.Word(24) != 0;
    // A formula makes the field computed if the computed bit is set or the editable bit is
    // missing. Flags 0x0102 compute; flags 0x0002 don't, and their formula serves only as a
    // default when the item is absent.
    const bool computes = hasFormula && ((field.flags() & kFieldComputed) || !(field.flags() & kFieldEditable));

    value_data v;
    bool evaluated = false;
    if (computes) {
        // Even a computed field prefers the item already in the document, so its formula runs only
        // when no usable item was copied.
        v = StoredValue(note, name);
        if (!v.present) {
            v = Evaluate(context, note, field, name, store);
            evaluated = true;
        }
    } else {
        v = StoredValue(note, name);
    }
    // The evaluated flag keeps a failed formula from running twice. An item that exists but was
    // too long to copy blocks the default here and is converted by name below.
    if (!v.present && !evaluated && hasFormula && !HasItem(note, name)) {
        v = Evaluate(context, note, field, name, store);
        evaluated = true;
    }

    const WORD type = v.present ? v.type : field.type();
    INTLTIMEDATEFORMAT format{};
    HANDLE intl = 0;
    const bool timed = field.type() == TYPE_TIME || field.type() == TYPE_TIME_RANGE || type == TYPE_TIME ||
                       type == TYPE_TIME_RANGE;
    // The order matters: a handle is created only after a format was read, and it stays 0
    // otherwise, which is what the clean-up tests.
    const bool custom = timed && TimeFormat(ext2, &format) && IntlTIMEDATECreateHandle(&intl) == NOERROR;
    const converter convert{field, intl, custom ? &format : nullptr};
    const std::string separator = Separator(field.delimiter());

    std::string text;
    DWORD limit = kTextMax;
    if (!v.present) {
        std::vector<char> buffer(kTextMax + 1);
        WORD length = 0;
        // Reached with no value copied. Without an item the length stays 0 and the text is empty,
        // which still counts as success.
        if (HasItem(note, name)) {
            length = field.type() == TYPE_TEXT
                         ? NSFItemGetText(note, name.c_str(), buffer.data(), static_cast<WORD>(buffer.size()))
                         : NSFItemConvertToText(note, name.c_str(), buffer.data(), static_cast<WORD>(buffer.size()),
                                                separator[0]);
        }
        text.assign(buffer.data(), std::min<DWORD>(length, kTextMax));
    } else {
        // A type with no case below leaves the text empty and the function still returns 0.
        switch (v.type) {
        case TYPE_TEXT: text.assign(v.bytes.begin(), v.bytes.end()); break;
        case TYPE_TEXT_LIST: {
            std::vector<char> buffer(kListMax + 1);
            const WORD length =
                ExtractTextList(v.bytes.data(), buffer.data(), separator.c_str(), static_cast<WORD>(kListMax), nullptr);
            // A NUL separator joins too: the entries and their count tell the length.
            text.assign(buffer.data(), length);
            limit = kListMax;
            break;
        }
        case TYPE_NUMBER:
            if (v.bytes.size() >= 8) text = convert.Number(v.bytes.data());
            limit = kListMax;
            break;
        case TYPE_TIME:
            if (v.bytes.size() >= 8) text = convert.Time(v.bytes.data(), static_cast<WORD>(kTextMax));
            break;
        case TYPE_NUMBER_RANGE:
        case TYPE_TIME_RANGE:
            text = Range(v, convert, separator, v.type == TYPE_TIME_RANGE);
            limit = kListMax;
            break;
        default: break;
        }
    }
    // Released only now because the converter uses the handle for each time value above.
    if (intl) IntlTIMEDATEDeleteHandle(intl);
    // Applies both the limit of the value's type and the session buffer's size less one byte for
    // the terminator. Text may contain NULs, so readers should rely on text_length.
    const size_t length = std::min<size_t>({text.size(), limit, ZV_TEXT_BUFFER_SIZE - 1});
    std::memcpy(session->text_buffer, text.data(), length);
    session->text_buffer[length] = '\0';
    session->text_length = static_cast<WORD>(length);
    return NOERROR;
}
