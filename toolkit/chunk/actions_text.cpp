// Reading, setting and finding the text of a chunk: action 9 collects the text of its text
// records into the session's text buffer, action 10 replaces the text of the selected
// target by a new text in a font, and action 2398 leaves the last match of a search text
// in the first scratch string.
#include <algorithm>
#include <cstring>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/action_writes.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/chunk/font_filter.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/chunk/text_search.h"
#include "toolkit/records/generator_support.h"
#include "zvp/status.h"

namespace {

enum : WORD { kGetText = 9, kSetText = 10, kFindText = 2398 };

constexpr DWORD kTextHeader = 8;
// Most text the collection of action 9 gathers: the session's text buffer less its slack.
constexpr DWORD kTextLimit = 65340;

const char *TextOf(const chunk_record *r) { return reinterpret_cast<const char *>(r->data + kTextHeader); }

// 9: the first non-empty text record, or with p2 every one joined by the separator in str1.
STATUS GetText(chunk_context *c, chunk_record *r) {
    if (c->found || !IsTextRecord(r->signature) || r->length <= kTextHeader) return NOERROR;
    ZADLsiSession *s = c->session;
    DWORD n = r->length - kTextHeader;
    if (!c->p2) {
        n = std::min(n, kTextLimit);
        std::memcpy(s->text_buffer, TextOf(r), n);
        s->text_buffer[n] = '\0';
        s->text_length = static_cast<WORD>(n);
        c->found = 1;
        return NOERROR;
    }
    DWORD used = std::min<DWORD>(s->text_length, kTextLimit);
    const DWORD separator = used && c->str1 ? static_cast<DWORD>(std::strlen(c->str1)) : 0;
    if (used + separator > kTextLimit) {
        c->found = 1;
        return NOERROR;
    }
    std::memcpy(s->text_buffer + used, c->str1, separator);
    used += separator;
    if (n > kTextLimit - used) {
        n = kTextLimit - used;
        c->found = 1;
    }
    std::memcpy(s->text_buffer + used, TextOf(r), n);
    used += n;
    s->text_buffer[used] = '\0';
    s->text_length = static_cast<WORD>(used);
    return NOERROR;
}

// 10: the first text record of the part takes the new text (in its own font with the
// operation's font applied); the part's other non-empty text records are dropped.
STATUS SetText(chunk_context *c, chunk_record *r) {
    if (!IsTextRecord(r->signature)) return NOERROR;
    if (c->found) {
        if (r->length > kTextHeader) r->length = 0;
        return NOERROR;
    }
    writer_context *writer = &c->writer;
    BYTE templ[kTextHeader] = {};
    std::memcpy(templ, r->data, std::min<DWORD>(r->length, kTextHeader));
    FONTID font;
    std::memcpy(&font, templ + 4, sizeof font);
    DWORD rgb = 0;
    WORD flags = 0;
    ApplyFontOverride(&font, &rgb, &flags, &c->font[0], &c->font_mask[0]);
    std::memcpy(templ + 4, &font, sizeof font);
    c->session->priv->pending_text_color = rgb;
    c->session->priv->pending_text_color_flags = flags;

    STATUS status = NOERROR;
    if (r->length == kTextHeader && (status = GenerateCDText("", 0, templ, writer))) return status;
    if (writer->table_just_ended) {
        // A paragraph of its own after the table that has just ended.
        if ((status = zvgen::WriteParagraph(writer)) || (status = zvgen::WriteCurrentReference(writer)))
            return status;
        writer->table_just_ended = 0;
    }
    status = WriteColouredText(c, c->str1, c->str1 ? c->p2 : 0, templ);
    MarkItemModified(c);
    c->found = 1;
    r->length = 0;
    return status;
}

// 2398: every match of the pattern in the part's text records; the first scratch string
// keeps the last one.
STATUS FindText(chunk_context *c, chunk_record *r) {
    if (!c->str2 || !c->p2 || r->signature != SIG_CD_TEXT || r->length <= kTextHeader) return NOERROR;
    const TavixRTChunk *chunk = c->chunk;
    const char *text = TextOf(r);
    const WORD length = static_cast<WORD>(r->length - kTextHeader);
    const WORD patternLength = static_cast<WORD>(c->p2);
    char *out = c->session->scratch1;
    WORD from = 0, matched = 0;
    while (from < length) {
        const int at = SearchBuffer(text + from, static_cast<WORD>(length - from), c->str2, patternLength,
                                    static_cast<int>(c->wildcards), chunk->CaseSensitive, chunk->AccentSensitive,
                                    chunk->SearchWordBoundaries, &matched, c->session->priv->lmbcs_cls);
        if (at < 0 || matched == 0) break;
        const size_t n = std::min<size_t>(matched, ZV_SCRATCH_SIZE - 1);
        std::memcpy(out, text + from + at, n);
        out[n] = '\0';
        from = static_cast<WORD>(from + at + matched);
        if (length - from < matched) break;
    }
    return NOERROR;
}

STATUS TextRecord(chunk_context *c, chunk_record *r) {
    switch (c->action) {
    case kGetText: return GetText(c, r);
    case kSetText: return SetText(c, r);
    case kFindText: return FindText(c, r);
    default: return NOERROR;
    }
}

}  // namespace

const chunk_action_hooks kTextActions = {nullptr, nullptr, TextRecord, nullptr};
