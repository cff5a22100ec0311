// Appending text, line breaks, tabs, page breaks, anchors and links to a chunk, and
// setting the text of a target inside it. Each method makes one chunk operation through
// the gateway; the engine writes the records after the chunk or before it, by the chunk's
// append flag.
#include <algorithm>
#include <cstring>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "zvp/charset.h"
#include "zvp/status.h"

namespace {

enum : WORD {
    kCleanup = 49,
    kSetText = 10,
    kAnchor = 2351,
    kLink = 2353,
    kNewLines = 2354,
    kTabs = 2360,
    kText = 2361,
    kPageBreak = 2409,
};

constexpr DWORD kTextProperty = 2332;
constexpr STATUS kNoTarget = 1028;
constexpr WORD kLinkOnly = 1, kLinkWithText = 3, kUrlLink = 4;

}  // namespace

STATUS TavixRTChunk::AppendText(const char *text, WORD length, const char *font) {
    status = 0;
    AlterRichText(kText, 0, length, 0, 0, text, font, nullptr, nullptr);
    // Empty text the writer met inside a text bracket is cleaned away at once.
    if (item && item->merge_requested && length) AlterRichText(kCleanup, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (item) item->merge_requested = 0;
    return status;
}

STATUS TavixRTChunk::InsertText(const char *text, WORD length, const char *font) {
    append = 0;
    return AppendText(text, length, font);
}

STATUS TavixRTChunk::AppendNewLines(WORD count, DWORD paragraph) {
    status = 0;
    AlterRichText(kNewLines, count, paragraph, 0, 0, nullptr, nullptr, nullptr, nullptr);
    return status;
}

STATUS TavixRTChunk::AppendTabs(WORD count) {
    status = 0;
    AlterRichText(kTabs, count, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    return status;
}

STATUS TavixRTChunk::AppendPageBreak() {
    status = 0;
    AlterRichText(kPageBreak, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    return status;
}

STATUS TavixRTChunk::AppendAnchor(const char *anchor, WORD length) {
    status = 0;
    AlterRichText(kAnchor, 0, length, 0, 0, anchor, nullptr, nullptr, nullptr);
    return status;
}

STATUS TavixRTChunk::AppendLink(const char *text, WORD textLength, const char *target, const char *viewId,
                                const char *noteId, const char *popup, WORD popupLength, const char *hint,
                                WORD hintLength, const char *anchor, WORD anchorLength) {
    // The link's texts travel in the link and event strings for the length of the call;
    // the strings hold copies, which the chunk owns and frees.
    const auto store = [this](WORD slot, const char *value) {
        CleanupEventRetString(slot);
        if (value) SetEventRetString(slot, value, static_cast<WORD>(std::min<size_t>(std::strlen(value), 0xFFFF)));
    };
    for (WORD slot = 1; slot <= RTCHUNK_EVENT_STRINGS; ++slot) CleanupEventRetString(slot);
    session->priv->call_options = nullptr;
    link_kind = text && *text ? kLinkWithText : kLinkOnly;
    store(1, target);
    if (!target || !*target) return kNoTarget;
    if (std::strchr(target, ':')) link_kind = kUrlLink;
    store(2, viewId);
    store(3, noteId);
    store(4, popup);
    store(5, hint);
    store(6, anchor);
    status = 0;
    AlterRichText(kLink, textLength, popupLength, hintLength, anchorLength, text, nullptr, nullptr, nullptr);
    for (WORD slot = 1; slot <= RTCHUNK_EVENT_STRINGS; ++slot) CleanupEventRetString(slot);
    return 0;
}

STATUS TavixRTChunk::SetText(const char *definition, const char *text, WORD length, const char *font) {
    if (!definition || !*definition) return 0;
    if (!text) text = "";
    const size_t bytes = std::min<size_t>(std::strlen(text), 0xFFFF);
    WORD count = static_cast<WORD>(bytes);
    if (length) {
        // Characters to bytes, never past the text's own end.
        NLS_PINFO info = session->priv->lmbcs_cls;
        const BYTE *at = reinterpret_cast<const BYTE *>(text);
        WORD chars = 0;
        if (NLS_string_chars(at, count, &chars, info) == NLS_SUCCESS && length < chars &&
            NLS_string_bytes(at, length, &count, info) != NLS_SUCCESS)
            count = static_cast<WORD>(bytes);
    }
    status = 0;
    AlterRichText(kSetText, kTextProperty, count, 0, 0, text, font, definition, nullptr);
    return status;
}
