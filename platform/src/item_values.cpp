// Items as formula values: the value layouts of text, number and time items and lists.
#include "item_values.h"

#include <cstring>

#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/status.h"

namespace zvp {

// Asks NSFItemInfo for the item's place, then copies its bytes out while the pool is locked, so
// the result stays usable after the unlock. `name` must not be null, since strlen reads it.
bool ItemBytes(NOTEHANDLE hNote, const char *name, WORD *type, std::string *bytes) {
    BLOCKID item, value;
    DWORD len = 0;
    WORD t = 0;
    if (NSFItemInfo(hNote, name, static_cast<WORD>(std::strlen(name)), &item, &t, &value, &len) != NOERROR)
        return false;
    auto *p = static_cast<const unsigned char *>(OSLockObject(value.pool));
    if (!p) return false;
    // `len` counts the type word: a text value of 5 characters has len 7, and 5 bytes are copied
    // from offset 2. Anything shorter than 2 bytes gives an empty string, still with a true
    // result.
    if (len >= 2) bytes->assign(reinterpret_cast<const char *>(p + value.block + 2), len - 2);
    else bytes->clear();
    OSUnlockObject(value.pool);
    if (type) *type = t;
    return true;
}

// `p` points just past the type word. Words, numbers and times are read with memcpy, so `p` needs
// no alignment.
std::optional<formula::Value> DecodeValue(WORD type, const unsigned char *p, size_t len) {
    using formula::Value;
    auto word = [&](size_t off) {
        WORD w;
        std::memcpy(&w, p + off, 2);
        return w;
    };
    switch (type) {
        case TYPE_TEXT: return Value::Text(std::string(reinterpret_cast<const char *>(p), len));
        case TYPE_TEXT_LIST: {
            if (len < 2) return std::nullopt;
            const WORD n = word(0);
            // Texts start behind the length table: with n = 2 and lengths 3 and 4, the first text
            // is at 6, the second at 9, and the value ends at 13. Bytes after that are ignored.
            size_t off = 2 + 2u * n;
            if (off > len) return std::nullopt;
            std::vector<std::string> out;
            out.reserve(n);
            for (WORD i = 0; i < n; ++i) {
                const WORD l = word(2 + 2u * i);
                if (off + l > len) return std::nullopt;
                out.emplace_back(reinterpret_cast<const char *>(p + off), l);
                off += l;
            }
            return Value::TextList(std::move(out));
        }
        case TYPE_NUMBER:
        case TYPE_TIME: {
            if (len < 8) return std::nullopt;
            if (type == TYPE_NUMBER) {
                double d;
                std::memcpy(&d, p, 8);
                return Value::Number(d);
            }
            TIMEDATE t;
            std::memcpy(&t, p, 8);
            return Value::Time(t);
        }
        case TYPE_NUMBER_RANGE:
        case TYPE_TIME_RANGE: {
            // RANGE header; the list entries follow (range pairs, if any, are not list entries).
            if (len < 4) return std::nullopt;
            const WORD n = word(0);
            // An empty list is refused, so a value holding only range pairs gives nullopt too.
            // Three entries need 4 + 24 = 28 bytes.
            if (n == 0 || 4 + 8u * n > len) return std::nullopt;
            if (type == TYPE_NUMBER_RANGE) {
                std::vector<double> out(n);
                std::memcpy(out.data(), p + 4, 8u * n);
                return Value::NumberList(std::move(out));
            }
            std::vector<TIMEDATE> out(n);
            std::memcpy(out.data(), p + 4, 8u * n);
            return Value::TimeList(std::move(out));
        }
        default: return std::nullopt;
    }
}

std::vector<std::string> ItemTexts(NOTEHANDLE hNote, const char *name) {
    WORD type = 0;
    std::string bytes;
    // The type is tested before decoding, so numbers and times give an empty result and are not
    // converted to text.
    if (!ItemBytes(hNote, name, &type, &bytes) || (type != TYPE_TEXT && type != TYPE_TEXT_LIST)) return {};
    auto v = DecodeValue(type, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    if (!v) return {};
    return v->texts;
}

}  // namespace zvp
