// Evaluating a formula on a note and writing its value as text into a caller's buffer.
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "toolkit/session/date_format.h"
#include "toolkit/session/db_helpers.h"
#include "zvp/charset.h"
#include "zvp/formula.h"
#include "zvp/memory.h"
#include "zvp/status.h"
#include "zvp/time.h"

namespace {

// Turns a formula's result, a type word followed by its data, into text in a fixed buffer.
// CopyComputedValueToBuffer evaluates a formula on a note, starting a computation when the caller
// brings none, while FormulaValueToText takes a result already at hand; both pass it to PutValue,
// which picks a writer by type. The writers put their text through Output, which tracks the
// position, cuts at the buffer's end and keeps the text terminated. Text is translated from LMBCS
// when an output character set is given, and dates take ISO or platform form by isoDateMode.
constexpr WORD kTimeTextMax = 80;       // ConvertTIMEDATEToText
constexpr WORD kTimePairTextMax = 163;  // ConvertTIMEDATEPAIRToText
constexpr char kListSeparator = ';';

// Appends to the text at target[position], never past size - 1 bytes; keeps a NUL behind.
class Output {
public:
    // Position must be below size: the NUL is written there at once, and Room's unsigned
    // arithmetic would wrap otherwise. Both callers check this first.
    Output(char *target, DWORD size, DWORD position) : target_(target), size_(size), at_(position) {
        target_[at_] = '\0';
    }
    // One byte is held back for the NUL: size 10 with 4 bytes written leaves room for 5.
    DWORD Room() const { return size_ - 1 - at_; }
    char *End() const { return target_ + at_; }
    // Text beyond the room is cut at a byte, without notice to the caller.
    void Put(std::string_view text) {
        DWORD n = text.size() < Room() ? static_cast<DWORD>(text.size()) : Room();
        if (n) std::memcpy(target_ + at_, text.data(), n);
        Advance(n);
    }
    // Also used after a translation has written straight to End(); n must not exceed Room().
    void Advance(DWORD n) {
        at_ += n;
        target_[at_] = '\0';
    }
    // Removes the last character written when it is c.
    void DropTrailing(char c, DWORD since) {
        // The since bound protects text that was there before: appending an empty list to a buffer
        // ending in ';' must not remove that ';'.
        if (at_ > since && target_[at_ - 1] == c) target_[--at_] = '\0';
    }
    DWORD Position() const { return at_; }

private:
    char *target_;
    DWORD size_;
    DWORD at_;
};

// LMBCS text into the loaded output character set, whole characters within the room;
// copied unchanged when no set is loaded. Returns the bytes written.
DWORD PutText(Output &out, const BYTE *text, DWORD length, NLS_PINFO outputCharset) {
    // NLS_translate takes its lengths as WORDs, so a longer text is cut here rather than wrapped
    // by the cast.
    if (length > 0xFFFF) length = 0xFFFF;
    if (!outputCharset) {
        DWORD n = length < out.Room() ? length : out.Room();
        out.Put(std::string_view(reinterpret_cast<const char *>(text), n));
        return n;
    }
    DWORD room = out.Room();
    // On entry written holds the space available, after the call the bytes produced; it is held to
    // the room before the position moves.
    WORD written = static_cast<WORD>(room > 0xFFFF ? 0xFFFF : room);
    NLS_translate(text, static_cast<WORD>(length), reinterpret_cast<BYTE *>(out.End()), &written,
                  NLS_TRANSLATE_FROM_LMBCS, outputCharset);
    if (written > room) written = static_cast<WORD>(room);
    out.Advance(written);
    return written;
}

// The entries of a text list joined by ';' (each translated when a set is loaded), stopping
// before an entry that does not fit with its separator.
void PutTextList(Output &out, const BYTE *value, DWORD length, NLS_PINFO outputCharset) {
    // The value is a WORD count, then one WORD length per entry, then the texts without
    // separators. For "ab" and "cde" the lengths start at 2 and the texts at 6 and 8.
    if (length < sizeof(WORD)) return;
    WORD entries;
    std::memcpy(&entries, value, sizeof entries);
    DWORD lengthsAt = sizeof(WORD);
    DWORD textAt = lengthsAt + DWORD{entries} * sizeof(WORD);
    // A count whose length table would run past the value writes nothing.
    if (textAt > length) return;
    DWORD start = out.Position();
    std::vector<BYTE> translated;
    for (WORD i = 0; i < entries; ++i) {
        WORD entryLength;
        // Copied rather than read through a cast, since the bytes need not be aligned for a WORD.
        std::memcpy(&entryLength, value + lengthsAt + i * sizeof(WORD), sizeof entryLength);
        if (textAt + entryLength > length) break;
        const BYTE *entry = value + textAt;
        DWORD entryOut = entryLength;
        if (outputCharset && entryLength) {
            // Four output bytes are allowed per LMBCS byte, capped at what a WORD can state: 10
            // bytes get 40, 20,000 get 65,535.
            translated.resize(DWORD{entryLength} * 4 > 0xFFFF ? 0xFFFF : DWORD{entryLength} * 4);
            WORD written = static_cast<WORD>(translated.size());
            NLS_translate(entry, entryLength, translated.data(), &written, NLS_TRANSLATE_FROM_LMBCS, outputCharset);
            entry = translated.data();
            entryOut = written;
        }
        // The separator counts for the last entry too: with room 5, "ab" and "cd" give "ab",
        // because after "ab;" two bytes remain and "cd;" needs three.
        if (entryOut + 1 > out.Room()) break;
        out.Put(std::string_view(reinterpret_cast<const char *>(entry), entryOut));
        out.Put(std::string_view(&kListSeparator, 1));
        // Advances by the entry's stored length, not the translated one, since textAt walks the
        // source.
        textAt += entryLength;
    }
    out.DropTrailing(kListSeparator, start);
}

// A negative isoDateMode asks for the platform's own format, which is also the fallback when the
// ISO conversion reports failure.
void PutTime(Output &out, const TIMEDATE &time, int isoDateMode) {
    char text[kDateTextSize] = {0};
    WORD length = 0;
    if (isoDateMode >= 0 && ConvertTIMEDATEToISODate(&time, text, &length, static_cast<WORD>(isoDateMode))) {
        out.Put(std::string_view(text, length));
        return;
    }
    char platform[kTimeTextMax + 1] = {0};
    WORD platformLength = 0;
    ConvertTIMEDATEToText(nullptr, nullptr, &time, platform, sizeof platform, &platformLength);
    out.Put(std::string_view(platform, std::strlen(platform)));
}

// A time list or range: each time, then each pair, joined by ';'.
void PutTimeRange(Output &out, const BYTE *value, DWORD length, int isoDateMode) {
    RANGE range;
    if (length < sizeof range) return;
    std::memcpy(&range, value, sizeof range);
    DWORD at = sizeof range;
    bool first = true;
    // The first flag is shared by both loops, so a pair after a time gets its separator and none
    // is left at the end.
    auto separate = [&] {
        if (!first) out.Put(std::string_view(&kListSeparator, 1));
        first = false;
    };
    // The length test stops at the last complete time, so a count larger than the data cannot read
    // past the value.
    for (WORD i = 0; i < range.ListEntries && at + sizeof(TIMEDATE) <= length; ++i, at += sizeof(TIMEDATE)) {
        TIMEDATE time;
        std::memcpy(&time, value + at, sizeof time);
        separate();
        PutTime(out, time, isoDateMode);
    }
    // Pairs follow the times directly, so at carries on from the first loop. They take the
    // platform's format whatever isoDateMode says.
    for (WORD i = 0; i < range.RangeEntries && at + sizeof(TIMEDATE_PAIR) <= length;
         ++i, at += sizeof(TIMEDATE_PAIR)) {
        TIMEDATE_PAIR pair;
        std::memcpy(&pair, value + at, sizeof pair);
        char text[kTimePairTextMax + 1] = {0};
        WORD textLength = 0;
        ConvertTIMEDATEPAIRToText(nullptr, nullptr, &pair, text, sizeof text, &textLength);
        separate();
        out.Put(std::string_view(text, std::strlen(text)));
    }
}

// "%g" keeps six significant digits: 1234567 becomes 1.23457e+06 and 2.0 becomes 2.
void PutNumber(Output &out, double number) {
    char text[64];
    int n = std::snprintf(text, sizeof text, "%g", number);
    // snprintf returns the length the full text would have had, so it is held to what the array
    // contains.
    if (n > 0) out.Put(std::string_view(text, static_cast<size_t>(n) < sizeof text ? n : sizeof text - 1));
}

// Writes one formula result (type word first) at the output position.
void PutValue(Output &out, WORD type, const BYTE *value, DWORD length, int isoDateMode, NLS_PINFO outputCharset) {
    // Values shorter than their type requires, and types not listed, write nothing and leave the
    // output as it was.
    switch (type) {
    case TYPE_TIME:
        if (length >= sizeof(TIMEDATE)) {
            TIMEDATE time;
            std::memcpy(&time, value, sizeof time);
            PutTime(out, time, isoDateMode);
        }
        break;
    case TYPE_TEXT:
        PutText(out, value, length, outputCharset);
        break;
    case TYPE_TEXT_LIST:
        PutTextList(out, value, length, outputCharset);
        break;
    case TYPE_TIME_RANGE:
        PutTimeRange(out, value, length, isoDateMode);
        break;
    case TYPE_NUMBER:
        if (length >= sizeof(double)) {
            double number;
            std::memcpy(&number, value, sizeof number);
            PutNumber(out, number);
        }
        break;
    case TYPE_NUMBER_RANGE: {
        RANGE range;
        // The first list number sits right after the header, so header and one double must be
        // present. With ListEntries 0 those bytes are not a list number, and nothing is written.
        if (length >= sizeof range + sizeof(double)) {
            std::memcpy(&range, value, sizeof range);
            double number;
            std::memcpy(&number, value + sizeof range, sizeof number);
            if (range.ListEntries) PutNumber(out, number);
        }
        break;
    }
    default:
        break;
    }
}

// Starts a computation on the caller's formula: compiled bytes, or text compiled here.
STATUS StartComputation(const char *formula, WORD formulaLength, int compiled, HCOMPUTE *compute) {
    // For compiled bytes formulaLength is not used.
    if (compiled) return NSFComputeStart(0, formula, compute);
    return StartFormulaText(formula, formulaLength, compute);
}

}  // namespace

// Compiles the text and starts a computation on it. A length of 0 means up to the NUL. On success
// the caller owns *retCompute and ends it with NSFComputeStop.
STATUS StartFormulaText(const char *text, WORD length, HCOMPUTE *retCompute) {
    if (!text || !retCompute) return ZV_ERR_NOT_FOUND;
    if (length == 0) length = static_cast<WORD>(strnlen(text, 0xFFFF));
    FORMULAHANDLE handle = 0;
    WORD compiledLength = 0;
    STATUS error = 0;
    STATUS status = NSFFormulaCompile(nullptr, 0, text, length, &handle, &compiledLength, &error, nullptr, nullptr,
                                      nullptr, nullptr);
    if (status) return status;
    void *bytes = handle ? OSLockObject(handle) : nullptr;
    status = NSFComputeStart(0, bytes, retCompute);
    // The compiled formula is unlocked and freed whether or not the computation started.
    if (handle) {
        OSUnlockObject(handle);
        OSMemFree(handle);
    }
    return status;
}

// When evaluation fails or yields no value, target and *retType stay untouched and NOERROR is
// returned, so a caller should set both beforehand.
STATUS CopyComputedValueToBuffer(ZADLsiSession *session, NOTEHANDLE note, const char *formula, WORD formulaLength,
                                 HCOMPUTE compute, WORD *retType, char *target, DWORD targetSize, int append,
                                 int isoDateMode, int compiled) {
    if (!note || !target || targetSize == 0) return ZV_ERR_NOT_FOUND;
    // Remembers a computation started here, so that the end of the function stops that one and
    // leaves a caller's own running for reuse.
    HCOMPUTE started = nullptr;
    if (!compute) {
        if (!formula) return ZV_ERR_NOT_FOUND;
        STATUS status = StartComputation(formula, formulaLength, compiled, &started);
        if (status) return status;
        compute = started;
    }

    STATUS result = NOERROR;
    DHANDLE value = 0;
    WORD valueLength = 0;
    if (NSFComputeEvaluate(compute, note, &value, &valueLength, nullptr, nullptr, nullptr) == NOERROR && value) {
        // If target holds no NUL within targetSize, position equals targetSize and the test below
        // refuses the append.
        DWORD position = append ? static_cast<DWORD>(strnlen(target, targetSize)) : 0;
        DWORD payload = valueLength >= sizeof(WORD) ? valueLength - sizeof(WORD) : 0;
        // Compares the raw size of the value, not of its text: with targetSize 10 and position 4,
        // a payload of 5 passes and 6 is refused. Text that grows in conversion can still be cut
        // by Output.
        if (position >= targetSize || DWORD{payload} + position >= targetSize) {
            // When appending, the earlier text is kept; otherwise target becomes empty.
            if (position < targetSize) target[position] = '\0';
            result = ZV_ERR_VALUE_TOO_LARGE;
        } else {
            const BYTE *bytes = static_cast<const BYTE *>(OSLockObject(value));
            Output out(target, targetSize, position);
            if (bytes && valueLength >= sizeof(WORD)) {
                WORD type;
                std::memcpy(&type, bytes, sizeof type);
                if (retType) *retType = type;
                // Without a session or a loaded set the pointer is null, and text is copied as
                // LMBCS.
                NLS_PINFO outputCharset = session && session->priv ? session->priv->output_charset : nullptr;
                PutValue(out, type, bytes + sizeof(WORD), payload, isoDateMode, outputCharset);
            }
            if (bytes) OSUnlockObject(value);
        }
    }
    if (value) OSMemFree(value);
    if (started) NSFComputeStop(started);
    return result;
}

// Unlike CopyComputedValueToBuffer, this refuses no value for its size: what does not fit is left
// off. Returns the text's length without the NUL; a missing value or one shorter than the type
// word gives an empty string and 0.
DWORD FormulaValueToText(const BYTE *value, DWORD length, char *target, DWORD targetSize, int isoDateMode,
                         NLS_PINFO outputCharset) {
    if (!target || targetSize == 0) return 0;
    Output out(target, targetSize, 0);
    if (value && length >= sizeof(WORD)) {
        WORD type;
        std::memcpy(&type, value, sizeof type);
        PutValue(out, type, value + sizeof(WORD), length - sizeof(WORD), isoDateMode, outputCharset);
    }
    return out.Position();
}
