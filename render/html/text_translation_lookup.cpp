// The look-ups of text translation: symbol-font replacements, entity names of LMBCS
// characters, and the per-character facts that the escaping rules need.
//
// Entity matching follows the platform's collator, which is far too slow to ask 252
// times per character. The table's rows are therefore sorted once by the collator, a
// character is placed among them by binary search, and the answer for each character is
// kept in a small per-thread cache, so that a long text costs one table look-up per
// character once its characters have been seen.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "render/html/text_translation.h"
#include "render/html/text_translation_chars.h"
#include "zvp/charset.h"

namespace zvtext {
namespace {

constexpr DWORD kCollationFlags = 3;  // tertiary: accents and case count
constexpr WORD kTranslateFlags = NLS_TRANSLATE_FROM_LMBCS | 0x80;
constexpr BYTE kGroup1 = 0x01;
constexpr WORD kLatin1Room = 10;
constexpr WORD kUnicodeRoom = 10;
constexpr unsigned kCacheBits = 13;

// The five symbol tables indexed by byte, built once.
struct SymbolIndex {
    std::array<std::array<const symbol_entity *, 256>, SYMBOL_FONT_SYMBOL + 1> rows{};
    SymbolIndex() {
        const symbol_entity *tables[] = {nullptr,          symbol_entities,  Wingding2_entities,
                                         Wingding3_entities, Webding_entities, Symbol_entities};
        for (int kind = 1; kind <= SYMBOL_FONT_SYMBOL; ++kind)
            for (const symbol_entity *r = tables[kind]; r->code; ++r) rows[kind][r->code] = r;
    }
};

int RowCount() {
    int n = 0;
    while (entities[n].name) ++n;
    return n;
}

int Compare(const BYTE *a, WORD aLength, const BYTE *b, WORD bLength) {
    return IntlTextCompare(a, aLength, b, bLength, kCollationFlags);
}

const BYTE *RowBytes(int row) { return reinterpret_cast<const BYTE *>(entities[row].lmbcs); }

// Rows with LMBCS bytes, in collation order (ties in table order).
const std::vector<short> &CollationOrder() {
    static const std::vector<short> order = [] {
        std::vector<short> rows;
        for (int i = 0, n = RowCount(); i < n; ++i)
            if (entities[i].lmbcs) rows.push_back(static_cast<short>(i));
        std::stable_sort(rows.begin(), rows.end(), [](short a, short b) {
            return Compare(RowBytes(a), entities[a].lmbcs_length, RowBytes(b), entities[b].lmbcs_length) < 0;
        });
        return rows;
    }();
    return order;
}

bool SameBytes(int row, const BYTE *ch, WORD length) {
    return entities[row].lmbcs_length == length && std::memcmp(RowBytes(row), ch, length) == 0;
}

NLS_PINFO Charset(WORD csid) {
    NLS_PINFO info = nullptr;
    return NLS_load_charset(csid, &info) == NLS_SUCCESS ? info : nullptr;
}

// The UTF-16 units of a character; empty when it does not translate.
std::u16string Utf16(const BYTE *ch, WORD length) {
    static const NLS_PINFO unicode = Charset(NLS_CS_UNICODE);
    BYTE wide[kUnicodeRoom];
    WORD n = kUnicodeRoom;
    if (!unicode || NLS_translate(ch, length, wide, &n, kTranslateFlags, unicode) != NLS_SUCCESS) return {};
    std::u16string units;
    for (WORD i = 0; i + 1 < n; i += 2) units += static_cast<char16_t>(wide[i] | (wide[i + 1] << 8));
    return units;
}

CharFacts ComputeFacts(const BYTE *ch, WORD length) {
    static const NLS_PINFO latin1 = Charset(NLS_CS_ISO88591);
    CharFacts f{};
    f.entity = static_cast<short>(EntityRowOf(ch, length));
    BYTE out[kLatin1Room];
    WORD n = kLatin1Room;
    if (!latin1 || NLS_translate(ch, length, out, &n, kTranslateFlags, latin1) != NLS_SUCCESS) {
        f.latin1 = kLatin1Failed;
        return f;
    }
    if (n == 1 && out[0] != '?') {
        f.latin1 = kLatin1Byte;
        f.latin1_byte = out[0];
    } else if (n > 1) {
        f.latin1 = kLatin1Other;
        f.latin1_byte = out[0];
    } else {
        // Latin-1 lacks the character ("?"), or leaves it out altogether as one that shows
        // nothing (a zero-width space, a joiner): its Unicode value stands for it.
        f.latin1 = n ? kLatin1Unknown : kLatin1Empty;
        const std::u16string wide = Utf16(ch, length);
        if (wide.size() == 1) {
            f.unicode_ok = 1;
            f.unicode = wide[0];
        }
    }
    return f;
}

// Direct-mapped per-thread cache of facts, keyed by the character's length and bytes.
struct FactsCache {
    struct Slot {
        DWORD key;  // 0: empty (a key always holds its length in the top byte)
        CharFacts facts;
    };
    std::unique_ptr<Slot[]> slots{new Slot[size_t{1} << kCacheBits]()};
};

}  // namespace

SurrogatePair SurrogatePairAt(const BYTE *text, size_t pos, size_t n, size_t length) {
    // Only characters of the Unicode group can be halves; a half alone has no translation
    // of its own, so the two characters are translated together.
    constexpr BYTE kUnicodeGroup = 0x14;
    const size_t next = pos + n;
    if (n != 3 || text[pos] != kUnicodeGroup || next + 3 > length || text[next] != kUnicodeGroup) return {0, 0};
    const std::u16string wide = Utf16(text + pos, 6);
    if (wide.size() != 2 || wide[0] < 0xD800 || wide[0] > 0xDBFF || wide[1] < 0xDC00 || wide[1] > 0xDFFF)
        return {0, 0};
    const unsigned code = 0x10000u + ((unsigned{wide[0]} - 0xD800u) << 10) + (unsigned{wide[1]} - 0xDC00u);
    return {code, 6};
}

int EntityRowOf(const BYTE *ch, WORD length) {
    if (!ch || length == 0) return -1;
    // A character the collator ignores altogether (NUL, DEL, format controls) would equal
    // every other such character, so for it the collator cannot tell the forms apart.
    const bool ignorable = Compare(ch, length, nullptr, 0) == 0;
    int best = -1;
    if (ignorable) {
        // Such a character matches its own bytes, or another form of the same character.
        const std::u16string wide = Utf16(ch, length);
        for (int i = 0; entities[i].name && best < 0; ++i)
            if (entities[i].lmbcs && (SameBytes(i, ch, length) ||
                                      (!wide.empty() && Utf16(RowBytes(i), entities[i].lmbcs_length) == wide)))
                best = i;
    } else {
        // Rows the collator finds equal to the character; of these, one of the same length
        // matches only with the same bytes, one of another length only when it is the same
        // character in other bytes: the collator also finds some different characters
        // equal (the Greek tonos and the acute accent), and an entity must name the
        // character itself.
        const std::vector<short> &order = CollationOrder();
        auto first = std::partition_point(order.begin(), order.end(), [&](short row) {
            return Compare(RowBytes(row), entities[row].lmbcs_length, ch, length) < 0;
        });
        std::u16string wide;
        bool wideKnown = false;
        for (auto it = first; it != order.end(); ++it) {
            const int row = *it;
            if (Compare(RowBytes(row), entities[row].lmbcs_length, ch, length) != 0) break;
            if (best >= 0 && row > best) continue;
            bool same = SameBytes(row, ch, length);
            if (!same && entities[row].lmbcs_length != length) {
                if (!wideKnown) {
                    wide = Utf16(ch, length);
                    wideKnown = true;
                }
                same = !wide.empty() && Utf16(RowBytes(row), entities[row].lmbcs_length) == wide;
            }
            if (same) best = row;
        }
    }
    if (best < 0 && length == 1) {
        for (int i = 0; entities[i].name; ++i)
            if (entities[i].lmbcs_length == 2 && RowBytes(i)[0] == kGroup1 && RowBytes(i)[1] == ch[0]) return i;
    }
    return best;
}

const CharFacts &FactsOf(const BYTE *ch, WORD length) {
    thread_local FactsCache cache;
    DWORD key = DWORD{length} << 24;
    for (WORD i = 0; i < length && i < 3; ++i) key |= DWORD{ch[i]} << (16 - 8 * i);
    FactsCache::Slot &slot = cache.slots[(key * 2654435761u) >> (32 - kCacheBits)];
    if (slot.key != key) {
        slot.facts = ComputeFacts(ch, length);
        slot.key = key;
    }
    return slot.facts;
}

}  // namespace zvtext

const char *lookupSymbolReplacement(BYTE code, WORD kind, int preferNames) {
    static const zvtext::SymbolIndex index;
    if (kind == SYMBOL_FONT_NONE || kind > SYMBOL_FONT_SYMBOL) return nullptr;
    const symbol_entity *row = index.rows[kind][code];
    if (!row) return nullptr;
    return preferNames && row->preferred ? row->preferred : row->numeric;
}

const char *lookupExtended(NLS_PINFO info, const BYTE *text, WORD length) {
    if (!text || length == 0) return nullptr;
    // The rows hold single LMBCS characters, so the character set needs no asking.
    (void)info;
    int row = length <= 3 ? zvtext::FactsOf(text, length).entity : zvtext::EntityRowOf(text, length);
    return row >= 0 ? entities[row].name : nullptr;
}
