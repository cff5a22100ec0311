// Item values as text: every item of one name, each converted by its type, joined into
// one bounded text.
#include "render/mime/item_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "toolkit/chunk/text_lists.h"
#include "render/mime/header_values.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/ods.h"
#include "zvp/status.h"
#include "zvp/time.h"

namespace {

constexpr WORD kTimeText = 81;       // a time as text: at most 80 characters
constexpr WORD kTimePairText = 164;  // a time pair: at most 163
constexpr size_t kRangeHeader = 4;   // RANGE: entry count and range count
constexpr size_t kDescriptorSize = 16;

// The caller's output, NUL-terminated, never written past its capacity.
class TextOut {
public:
    TextOut(char *text, size_t capacity) : text_(text), capacity_(capacity) { text_[0] = '\0'; }

    size_t length() const { return length_; }
    size_t room() const { return capacity_ - length_; }

    void Append(std::string_view s) {
        size_t n = std::min(s.size(), capacity_ - 1 - length_);
        std::memcpy(text_ + length_, s.data(), n);
        length_ += n;
        text_[length_] = '\0';
    }
    // Text from an item value (LMBCS): it goes into a header line, so it keeps to one line.
    void AppendValue(std::string_view s) {
        size_t start = length_;
        Append(s);
        ReplaceLmbcsLineBreaks(text_ + start, length_ - start);
    }

private:
    char *text_;
    size_t capacity_;
    size_t length_ = 0;
};

WORD ReadWord(const BYTE *p) { return static_cast<WORD>(p[0] | p[1] << 8); }

// The entries of a text list value (no type word) that lie wholly inside it; a count
// that claims more than the value holds is cut back. Empty when it is intact.
std::string IntactCopy(std::string_view list) {
    auto bytes = reinterpret_cast<const BYTE *>(list.data());
    const size_t count = ReadWord(bytes);
    size_t whole = 0, texts = 0;
    while (whole < count && 2 + 2 * (whole + 1) <= list.size()) {
        const size_t length = ReadWord(bytes + 2 + 2 * whole);
        if (2 + 2 * count + texts + length > list.size()) break;
        texts += length;
        ++whole;
    }
    if (whole == count && 2 + 2 * count <= list.size()) return {};
    std::string copy(2 + 2 * whole + texts, '\0');
    copy[0] = static_cast<char>(whole & 0xFF);
    copy[1] = static_cast<char>(whole >> 8);
    std::memcpy(copy.data() + 2, list.data() + 2, 2 * whole);
    if (texts) std::memcpy(copy.data() + 2 + 2 * whole, list.data() + 2 + 2 * count, texts);
    return copy;
}

// Entries of a text list value joined by the separator (empty: a NUL) within `room`
// bytes: an entry that would not leave room for the separator after it is left out,
// with every later one.
void AppendTextList(TextOut &out, std::string_view list, const char *separator, size_t room) {
    if (room < 2 || list.size() < 2) return;
    const std::string intact = IntactCopy(list);
    const void *value = intact.empty() ? list.data() : intact.data();
    std::string joined(std::min<size_t>(room, 0xFFFF), '\0');
    const WORD n = ExtractTextList(value, joined.data(), separator, static_cast<WORD>(joined.size()), nullptr);
    out.AppendValue(std::string_view(joined.data(), n));
}

void AppendNumber(TextOut &out, const BYTE *p) {
    double number;
    std::memcpy(&number, p, sizeof number);
    char text[64];
    int n = std::snprintf(text, sizeof text, "%g", number);
    out.Append(std::string_view(text, n > 0 ? std::min<size_t>(n, sizeof text - 1) : 0));
}

STATUS AppendTime(TextOut &out, const BYTE *p) {
    TIMEDATE time;
    std::memcpy(&time, p, sizeof time);
    char text[kTimeText];
    WORD length = 0;
    STATUS status = ConvertTIMEDATEToText(nullptr, nullptr, &time, text, sizeof text, &length);
    if (status) return status;
    out.Append(std::string_view(text, std::min<size_t>(length, sizeof text - 1)));
    return NOERROR;
}

// A time list: each time, then each time pair, all apart by the separator.
STATUS AppendTimeRange(TextOut &out, std::string_view value, std::string_view separator) {
    if (value.size() < kRangeHeader) return NOERROR;
    auto bytes = reinterpret_cast<const BYTE *>(value.data());
    const size_t times = ReadWord(bytes), pairs = ReadWord(bytes + 2);
    const size_t available = (value.size() - kRangeHeader) / sizeof(TIMEDATE);
    const size_t timeCount = std::min(times, available);
    const size_t pairCount = std::min(pairs, (available - timeCount) / 2);
    const BYTE *p = bytes + kRangeHeader;
    bool written = false;
    for (size_t i = 0; i < timeCount; ++i, p += sizeof(TIMEDATE)) {
        if (i) out.Append(separator);
        if (STATUS status = AppendTime(out, p)) return status;
        written = true;
    }
    for (size_t i = 0; i < pairCount; ++i, p += sizeof(TIMEDATE_PAIR)) {
        TIMEDATE_PAIR pair;
        std::memcpy(&pair, p, sizeof pair);
        char text[kTimePairText];
        WORD length = 0;
        if (STATUS status = ConvertTIMEDATEPAIRToText(nullptr, nullptr, &pair, text, sizeof text, &length))
            return status;
        if (written) out.Append(separator);
        out.Append(std::string_view(text, std::min<size_t>(length, sizeof text - 1)));
        written = true;
    }
    return NOERROR;
}

// The native text of an RFC 822 text value: the bytes right after its descriptor.
void AppendRfc822Text(TextOut &out, std::string_view value) {
    if (value.size() < kDescriptorSize) return;
    RFC822ITEMDESC descriptor{};
    void *at = const_cast<char *>(value.data());
    ODSReadMemory(&at, ODS_RFC822ITEMDESC, &descriptor, 1);
    size_t length = std::min<size_t>(descriptor.NativeLength, value.size() - kDescriptorSize);
    out.AppendValue(value.substr(kDescriptorSize, length));
}

// One item's value (type word first) written by its type.
STATUS AppendValue(TextOut &out, const BYTE *value, DWORD valueLength, const char *listSeparator,
                   const char *defaultText) {
    if (valueLength < 2) return NOERROR;
    const WORD type = ReadWord(value);
    const std::string_view data(reinterpret_cast<const char *>(value + 2), valueLength - 2);
    const char *separator = listSeparator ? listSeparator : "";
    switch (type) {
        case TYPE_TEXT: out.AppendValue(data); return NOERROR;
        case TYPE_TEXT_LIST: AppendTextList(out, data, separator, out.room()); return NOERROR;
        case TYPE_RFC822_TEXT: AppendRfc822Text(out, data); return NOERROR;
        case TYPE_NUMBER:
            if (data.size() >= sizeof(double)) AppendNumber(out, value + 2);
            return NOERROR;
        case TYPE_NUMBER_RANGE:
            if (data.size() >= kRangeHeader + sizeof(double) && ReadWord(value + 2) > 0)
                AppendNumber(out, value + 2 + kRangeHeader);
            return NOERROR;
        case TYPE_TIME: return data.size() >= sizeof(TIMEDATE) ? AppendTime(out, value + 2) : NOERROR;
        case TYPE_TIME_RANGE: return AppendTimeRange(out, data, separator);
        default: out.AppendValue(defaultText ? defaultText : ""); return NOERROR;
    }
}

}  // namespace

STATUS GenerateBufferFromFieldValue(NOTEHANDLE note, const char *itemName, const char *prefix,
                                    const char *listSeparator, const char *itemSeparator, const char *defaultText,
                                    char *output, WORD capacity) {
    bool found = false;
    return GenerateBufferFromFieldValueFound(note, itemName, prefix, listSeparator, itemSeparator, defaultText,
                                             output, capacity, &found);
}

STATUS GenerateBufferFromFieldValueFound(NOTEHANDLE note, const char *itemName, const char *prefix,
                                         const char *listSeparator, const char *itemSeparator,
                                         const char *defaultText, char *output, WORD capacity, bool *found) {
    *found = false;
    if (!itemName || !output || capacity == 0) return NOERROR;
    const WORD nameLength = static_cast<WORD>(strnlen(itemName, MAXITEMNAME));
    BLOCKID item{}, value{};
    DWORD valueLength = 0;
    STATUS status = NSFItemInfo(note, itemName, nameLength, &item, nullptr, &value, &valueLength);
    if (ERR(status) == ERR_ITEM_NOT_FOUND) return NOERROR;
    if (status) return status;
    *found = true;

    TextOut out(output, capacity);
    for (;;) {
        out.Append(prefix ? prefix : "");
        if (auto *base = static_cast<const BYTE *>(OSLockObject(value.pool))) {
            status = AppendValue(out, base + value.block, valueLength, listSeparator, defaultText);
            OSUnlockObject(value.pool);
            if (status) return status;
        }
        BLOCKID next{};
        status = NSFItemInfoNext(note, item, itemName, nameLength, &next, nullptr, &value, &valueLength);
        if (status != NOERROR && status != 772) break;
        out.Append(itemSeparator ? itemSeparator : "");
        item = next;
    }
    return ERR(status) == ERR_ITEM_NOT_FOUND ? NOERROR : status;
}
