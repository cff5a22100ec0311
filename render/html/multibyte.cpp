// Multibyte text detection over the loaded text records of a rich-text item.
#include <algorithm>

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

}  // namespace

namespace {

int DetectedInBody(body_context *body, int strict) {
    const BYTE *lengths = zvtext::LmbcsCharLengths();
    const int needed = strict ? 1 : kCharactersNeeded;
    int found = 0;
    int sampled = 0;
    for (record_storage *node = GetNextCDRecord(body, nullptr); node && sampled < kRecordsSampled;
         node = GetNextCDRecord(body, node)) {
        if (!IsTextRecord(node) || node->length <= kTextStart || !node->data) continue;
        ++sampled;
        const DWORD end = std::min(node->length, kSampleEnd);
        for (DWORD pos = kTextStart; pos < end;) {
            const BYTE lead = node->data[pos];
            const DWORD n = lengths[lead];
            // Groups 0x01 to 0x03 and the Unicode group do not count; their trail bytes are
            // looked at as characters of their own.
            if (n >= 2 && lead >= kFirstNonWesternGroup && lead != kUnicodeGroup && pos + n <= node->length) {
                if (++found >= needed) return 1;
                pos += n;
            } else {
                ++pos;
            }
        }
    }
    return 0;
}

}  // namespace

int DetectedMultibyteCharactersFromCDRecords(TavixRTItem *item, int strict) {
    if (!item || !item->priv) return 0;
    if (body_context *body = item->priv->current_body) return DetectedInBody(body, strict);
    // Nothing loaded yet (the drivers ask before they render): the bound item's records are
    // read for the test and let go again, so the render that follows starts as it would.
    body_context *body = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, NULLHANDLE, nullptr);
    if (!body) return 0;
    const int found = DetectedInBody(body, strict);
    CleanupBodyContext(item->session, body);
    TavixDeallocatePtr(item->session, body);
    return found;
}
