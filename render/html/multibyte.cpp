// Multibyte text detection over the loaded text records of a rich-text item.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "render/html/multibyte.h"
#include "render/html/text_translation_chars.h"
#include "toolkit/records/body_context.h"
#include "toolkit/session/pool.h"
#include "zvp/cdrecords.h"

namespace {

constexpr DWORD kTextStart = 8;        // record header and FONTID
constexpr DWORD kSampleEnd = 200;      // bytes of a record looked at: up to 192 of text
constexpr int kRecordsSampled = 50;    // non-empty text records
constexpr int kCharactersNeeded = 5;   // without strict
constexpr BYTE kFirstNonWesternGroup = 0x04;
constexpr BYTE kUnicodeGroup = 0x14;

bool IsTextRecord(const record_storage *node) {
    return node->signature == SIG_CD_TEXT || node->signature == SIG_CD_RTLTEXT;
}

// The byte below which every LMBCS character of two or more bytes begins (one past the last
// such first byte), measured once: a run of eight bytes that holds none below it holds only
// characters of one byte, which the test steps over one by one and never counts.
int FirstSingleOnly() {
    static const int first = [] {
        const BYTE *lengths = zvtext::LmbcsCharLengths();
        int last = -1;
        for (int b = 0; b < 256; ++b)
            if (lengths[b] >= 2) last = b;
        return last + 1;
    }();
    return first;
}

// Whether any of the eight bytes of w is below `below` (at most 0x80).
bool AnyBelow(uint64_t w, BYTE below) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
    return ((w - kOnes * below) & ~w & kHighs) != 0;
}

uint64_t Word(const BYTE *p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Whether the text bytes of a record, from kTextStart to end, hold a byte below `below`
// (at most 0x80), read eight at a time. A text shorter than eight bytes is read with the
// header bytes before it, which count as bytes of one byte.
bool AnyTextBelow(const BYTE *data, DWORD end, BYTE below) {
    const DWORD n = end - kTextStart;
    if (n < 8) {
        uint64_t w = Word(data + end - 8);
        const uint64_t header = (uint64_t(1) << (8 * (8 - n))) - 1;
        if constexpr (std::endian::native == std::endian::little)
            w |= header;
        else
            w |= header << (8 * n);
        return AnyBelow(w, below);
    }
    const BYTE *text = data + kTextStart;
    for (DWORD at = 0; at + 8 <= n; at += 8)
        if (AnyBelow(Word(text + at), below)) return true;
    return AnyBelow(Word(text + n - 8), below);
}

// Counts the multibyte characters among a record's text bytes up to end into *found; true
// once `needed` are counted.
bool CountInRecord(const record_storage *node, DWORD end, int needed, int *found) {
    const BYTE *lengths = zvtext::LmbcsCharLengths();
    const BYTE *data = node->data;
    for (DWORD pos = kTextStart; pos < end;) {
        const BYTE lead = data[pos];
        const DWORD n = lengths[lead];
        // Groups 0x01 to 0x03 and the Unicode group do not count; their trail bytes are
        // looked at as characters of their own.
        if (n >= 2 && lead >= kFirstNonWesternGroup && lead != kUnicodeGroup && pos + n <= node->length) {
            if (++*found >= needed) return true;
            pos += n;
        } else {
            ++pos;
        }
    }
    return false;
}

int DetectedInBody(body_context *body, int strict) {
    const int first = FirstSingleOnly();
    const BYTE below = static_cast<BYTE>(std::min(first, 0x80));
    const int needed = strict ? 1 : kCharactersNeeded;
    int found = 0;
    int sampled = 0;
    for (record_storage *node = GetNextCDRecord(body, nullptr); node; node = node->next) {
        if (!IsTextRecord(node) || node->length <= kTextStart || !node->data) continue;
        const DWORD end = std::min(node->length, kSampleEnd);
        // A text of one-byte characters only is passed over whole.
        if ((first > 0x80 || AnyTextBelow(node->data, end, below)) && CountInRecord(node, end, needed, &found))
            return 1;
        if (++sampled >= kRecordsSampled) break;
    }
    return 0;
}

}  // namespace

int DetectedMultibyteCharactersFromCDRecords(TavixRTItem *item, int strict) {
    if (!item || !item->priv) return 0;
    _internal_RTITEM *priv = item->priv;
    if (body_context *body = priv->current_body) return DetectedInBody(body, strict);
    if (priv->container_type == RTITEM_CONTAINER_MIME) return 0;  // no text records
    // Nothing loaded yet (the drivers ask just before they render): the bound field is loaded
    // as the render's first need of the records would load it, and stays the item's body for
    // the render, so that the field is read once per mail. An item that keeps its records
    // between operations (CacheRecords) has them committed before a render: it gets them for
    // the test alone.
    body_context *body = StoreItemsAndRecords(item, 0, priv->record_filter, nullptr, 0, 0, NULLHANDLE, nullptr);
    if (!body) return 0;
    const int found = DetectedInBody(body, strict);
    if (!item->CacheRecords) {
        priv->current_body = body;
        return found;
    }
    CleanupBodyContext(item->session, body);
    TavixDeallocatePtr(item->session, body);
    return found;
}
