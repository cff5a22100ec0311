// Search and replace (2392, and 2399 whose replacements keep the length of the match).
// The where-flags of p3 name what is searched: text runs (1), which go whole to the text
// stream, and the text held in other records: hotspot texts and URLs, hotspot, section-title and hide-when formulas (turned
// into formula text, replaced and compiled again), resource URLs, button labels and table
// labels. A changed record is built anew in a pooled buffer and written in place of the
// walked one.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/action_writes.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/chunk/text_search.h"
#include "toolkit/chunk/text_stream.h"
#include "toolkit/session/pool.h"
#include "zvp/formula.h"
#include "zvp/memory.h"
#include "zvp/status.h"

namespace {

// Where-flags of p3.
constexpr DWORD kTextRuns = 0x01;
constexpr DWORD kTexts = 0x02;
constexpr DWORD kFormulas = 0x04;
constexpr DWORD kHideFormulas = 0x08;
constexpr DWORD kUrls = 0x10;

constexpr DWORD kHotspotFixed = 16;
constexpr DWORD kResourceFixed = 28;
constexpr DWORD kResourceMoreBeforeName = 16;
constexpr DWORD kBarFixed = 12;
constexpr DWORD kBarHasColor = 0x04000000;
constexpr DWORD kBarTitleFormula = 0x00002000;
constexpr DWORD kButtonFixed = 16;
constexpr DWORD kHideFixed = 14;
constexpr DWORD kLabelAt = 4;
constexpr DWORD kLabelMax = 127;

// A byte range of the walked record and the length field that counts it (0: none).
struct Span {
    DWORD start = 0;
    DWORD end = 0;
    DWORD length_field = 0;
};

// The record with the span replaced by `with`: its header length and its length field set
// to the new sizes. The new record lives in the hook's work buffer.
STATUS Splice(chunk_context *c, chunk_record *r, const Span &span, std::string_view with) {
    const DWORD length = span.start + static_cast<DWORD>(with.size()) + (r->length - span.end);
    if (length > 0xFFFF) return CHUNK_STATUS_FAILED;
    BYTE *record = TavixAllocatePtr(c->session, __LINE__, "rtrepl", static_cast<int>(length + 1), 1);
    if (!record) return CHUNK_STATUS_NO_MEMORY;
    std::memcpy(record, r->data, span.start);
    std::memcpy(record + span.start, with.data(), with.size());
    std::memcpy(record + span.start + with.size(), r->data + span.end, r->length - span.end);
    const WORD newLength = static_cast<WORD>(length);
    std::memcpy(record + 2, &newLength, sizeof newLength);
    if (span.length_field) {
        // The field counts the span and whatever of its data follows the span.
        const WORD old = RecordWord(r->data, r->length, span.length_field);
        const WORD count = static_cast<WORD>(old - (span.end - span.start) + with.size());
        std::memcpy(record + span.length_field, &count, sizeof count);
    }
    r->work = record;
    r->data = record;
    r->length = length;
    MarkItemModified(c);
    return NOERROR;
}

// The replacement of a text span (texts end at their first NUL within the span).
STATUS ReplaceTextSpan(chunk_context *c, chunk_record *r, Span span) {
    if (span.end > r->length || span.start > span.end) return NOERROR;
    const char *text = reinterpret_cast<const char *>(r->data + span.start);
    const DWORD length = static_cast<DWORD>(strnlen(text, span.end - span.start));
    span.end = span.start + length;  // the NUL and what follows stay
    const WORD n = ReplaceTextInBuffer(text, static_cast<WORD>(std::min<DWORD>(length, 0xFFFF)), c);
    const std::string_view result(c->session->scratch2, n);
    if (result == std::string_view(text, length)) return NOERROR;
    return Splice(c, r, span, result);
}

// A compiled formula span: turned into text, replaced and compiled again. A formula that
// does not turn into text or compile again ends the action with the platform's status.
STATUS ReplaceFormulaSpan(chunk_context *c, chunk_record *r, const Span &span) {
    if (span.end > r->length || span.start >= span.end) return NOERROR;
    DHANDLE textHandle = NULLHANDLE;
    WORD textLength = 0;
    STATUS status = NSFFormulaDecompile(r->data + span.start, FALSE, &textHandle, &textLength);
    if (status) return status;
    const char *text = static_cast<const char *>(OSLockObject(textHandle));
    const WORD n = text ? ReplaceTextInBuffer(text, textLength, c) : 0;
    const bool same = text && std::string_view(text, textLength) == std::string_view(c->session->scratch2, n);
    OSUnlockObject(textHandle);
    OSMemFree(textHandle);
    if (!text || same) return NOERROR;
    FORMULAHANDLE formula = NULLHANDLE;
    WORD formulaLength = 0;
    STATUS error = NOERROR;
    status = NSFFormulaCompile(nullptr, 0, c->session->scratch2, n, &formula, &formulaLength, &error, nullptr,
                               nullptr, nullptr, nullptr);
    if (status) return status;
    const char *compiled = static_cast<const char *>(OSLockObject(formula));
    status = compiled ? Splice(c, r, span, std::string_view(compiled, formulaLength)) : CHUNK_STATUS_NO_MEMORY;
    OSUnlockObject(formula);
    OSMemFree(formula);
    return status;
}

STATUS Hotspot(chunk_context *c, chunk_record *r) {
    if (r->length < kHotspotFixed) return NOERROR;
    const WORD type = RecordWord(r->data, r->length, 4);
    const DWORD flags = RecordDword(r->data, r->length, 8);
    const Span data{kHotspotFixed, kHotspotFixed + RecordWord(r->data, r->length, 12), 12};
    const bool formula = flags & HOTSPOTREC_RUNFLAG_FORMULA;
    const bool url = flags & HOTSPOTREC_RUNFLAG_URLDATA;
    // A button holds a formula unless it holds a script.
    const bool script = flags & (HOTSPOTREC_RUNFLAG_SCRIPT | HOTSPOTREC_RUNFLAG_JAVASCRIPT);
    if ((formula || (type == HOTSPOTREC_TYPE_BUTTON && !script)) && (c->p3 & kFormulas))
        return ReplaceFormulaSpan(c, r, data);
    if (formula || type == HOTSPOTREC_TYPE_BUTTON) return NOERROR;
    if (type == HOTSPOTREC_TYPE_URL && url && (c->p3 & kUrls)) return ReplaceTextSpan(c, r, data);
    const bool textual = type == HOTSPOTREC_TYPE_POPUP || type == HOTSPOTREC_TYPE_URL ||
                         type == HOTSPOTREC_TYPE_MOUSEOVER_POPUP;
    if (textual && !url && (c->p3 & kTexts)) return ReplaceTextSpan(c, r, data);
    return NOERROR;
}

STATUS Resource(chunk_context *c, chunk_record *r) {
    if (r->length < kResourceFixed || RecordWord(r->data, r->length, 8) != CDRESOURCE_TYPE_URL) return NOERROR;
    if (!(c->p3 & (kTexts | kUrls))) return NOERROR;
    const DWORD flags = RecordDword(r->data, r->length, 4);
    DWORD start = kResourceFixed + RecordWord(r->data, r->length, 14) + RecordWord(r->data, r->length, 16);
    if (flags & CDRESOURCE_FLAGS_MORE_BEFORE_NAME) start += kResourceMoreBeforeName;
    const Span name{start, start + RecordWord(r->data, r->length, 12), 12};
    return (flags & CDRESOURCE_FLAGS_FORMULA) ? ReplaceFormulaSpan(c, r, name) : ReplaceTextSpan(c, r, name);
}

STATUS Bar(chunk_context *c, chunk_record *r) {
    if (r->length < kBarFixed) return NOERROR;
    const DWORD flags = RecordDword(r->data, r->length, 4);
    const DWORD start = kBarFixed + ((flags & kBarHasColor) ? 2 : 0);
    const Span title{start, r->length, 0};
    if (flags & kBarTitleFormula) return (c->p3 & kFormulas) ? ReplaceFormulaSpan(c, r, title) : NOERROR;
    return (c->p3 & kTexts) ? ReplaceTextSpan(c, r, title) : NOERROR;
}

// A table label keeps its fixed size: the new label, cut to 127 bytes, in place.
STATUS TableLabel(chunk_context *c, chunk_record *r) {
    if (r->length < kLabelAt + kLabelMax + 1) return NOERROR;
    const char *label = reinterpret_cast<const char *>(r->data + kLabelAt);
    const DWORD length = static_cast<DWORD>(strnlen(label, kLabelMax));
    const WORD n = ReplaceTextInBuffer(label, static_cast<WORD>(length), c);
    if (std::string_view(label, length) == std::string_view(c->session->scratch2, n)) return NOERROR;
    r->work = TavixAllocatePtr(c->session, __LINE__, "rtrepl", static_cast<int>(r->length), 0);
    if (!r->work) return CHUNK_STATUS_NO_MEMORY;
    std::memcpy(r->work, r->data, r->length);
    std::memset(r->work + kLabelAt, 0, kLabelMax + 1);
    std::memcpy(r->work + kLabelAt, c->session->scratch2, std::min<DWORD>(n, kLabelMax));
    r->data = r->work;
    MarkItemModified(c);
    return NOERROR;
}

STATUS ReplaceRecord(chunk_context *c, chunk_record *r) {
    if ((c->p3 & kTextRuns) && StartsTextRun(r->data, r->signature, r->length)) {
        const STATUS status = ProcessTextStream(r->data, r->signature, r->length, c);
        // A run without a text record is no run: its records pass as they are.
        if (!c->skip_through) return NOERROR;
        r->length = 0;
        return status;
    }
    switch (r->signature) {
    case SIG_CD_HOTSPOTBEGIN:
    case SIG_CD_V4HOTSPOTBEGIN: return Hotspot(c, r);
    case SIG_CD_RESOURCE:
    case SIG_CD_BACKGROUNDRESOURCE:
    case SIG_CD_RESOURCE_FF71:
    case SIG_CD_RESOURCE_FF78: return Resource(c, r);
    case SIG_CD_BAR: return Bar(c, r);
    case SIG_CD_PABHIDE:
        return (c->p3 & kHideFormulas) ? ReplaceFormulaSpan(c, r, Span{kHideFixed, r->length, 0}) : NOERROR;
    case SIG_CD_BUTTON: return (c->p3 & kTexts) ? ReplaceTextSpan(c, r, Span{kButtonFixed, r->length, 0}) : NOERROR;
    case SIG_CD_TABLELABEL: return (c->p3 & kTexts) ? TableLabel(c, r) : NOERROR;
    default: return NOERROR;
    }
}

}  // namespace

const chunk_action_hooks kReplaceActions = {nullptr, nullptr, ReplaceRecord, nullptr};
