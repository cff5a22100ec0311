// Yes/no questions about a chunk's content: does it hold anything but empty paragraphs
// (2304), any text (2305), anything besides attached files (2647), anything beyond plain
// text in one face at one size with default margins (2644)? The first record that decides
// adds 1 to the session's result count and ends the walk.
#include <cstring>

#include "toolkit/api/rtchunk.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/chunk/record_view.h"
#include "zvp/status.h"

namespace {

enum : WORD { kContainsSomething = 2304, kContainsText = 2305, kComplexText = 2644, kOnlyAttachments = 2647 };

constexpr DWORD kTextHeader = 8;
constexpr WORD kDefaultMargin = 1440;
constexpr WORD kListFlags = PABFLAG_NUMBEREDLIST | PABFLAG_BULLET;

STATUS Decided(chunk_context *c) {
    ++c->session->priv->result_count;
    return CHUNK_STATUS_DONE;
}

// Records that hold no content of their own.
bool Empty(const chunk_record *r) {
    switch (r->signature) {
    case SIG_CD_TEXT: return r->length <= kTextHeader;
    case SIG_CD_PARAGRAPH:
    case SIG_CD_BEGIN:
    case SIG_CD_END:
    case SIG_CD_COLOR:
    case SIG_CD_PABREFERENCE:
    case SIG_CD_PABDEFINITION:
    case SIG_CD_PABHIDE:
    case SIG_CD_PABFORMULAREF: return true;
    default: return false;
    }
}

bool IsFileHotspot(const chunk_record *r) {
    if (r->signature != SIG_CD_HOTSPOTBEGIN && r->signature != SIG_CD_V4HOTSPOTBEGIN) return false;
    const WORD type = RecordWord(r->data, r->length, 4);
    return type == HOTSPOTREC_TYPE_FILE || type == 10;
}

bool IsHotspotEnd(WORD s) { return s == SIG_CD_HOTSPOTEND || s == SIG_CD_V4HOTSPOTEND || s == SIG_CD_HOTSPOTEND_7F; }

// 2647: the records of a file hotspot, from its begin to its end, are the attachment
// itself; `found` tells that the walk is inside one.
STATUS OnlyAttachments(chunk_context *c, const chunk_record *r) {
    if (IsFileHotspot(r)) {
        c->found = 1;
        return NOERROR;
    }
    if (c->found) {
        if (IsHotspotEnd(r->signature)) c->found = 0;
        return NOERROR;
    }
    return Empty(r) ? NOERROR : Decided(c);
}

// 2644: the first text of 8 to 13 points sets the plain font; any other font, a list or
// a moved margin, and any record other than text and paragraph structure is complex.
bool Complex(chunk_context *c, const chunk_record *r) {
    switch (r->signature) {
    case SIG_CD_TEXT: {
        if (r->length <= kTextHeader) return false;
        FONTID font;
        std::memcpy(&font, r->data + 4, sizeof font);
        font_spec &plain = c->font[0];
        const BYTE size = FONT_SIZE(font);
        if (plain.size == 0 && size >= 8 && size <= 13) {
            plain.face = FONT_FACE(font);
            plain.size = size;
        }
        return font != FONT_MAKE(plain.face, plain.attributes, plain.color, plain.size);
    }
    case SIG_CD_PABDEFINITION:
        return (RecordWord(r->data, r->length, 62) & kListFlags) || RecordWord(r->data, r->length, 14) != kDefaultMargin ||
               RecordWord(r->data, r->length, 18) != kDefaultMargin;
    case SIG_CD_PARAGRAPH:
    case SIG_CD_PABREFERENCE:
    case SIG_CD_PABHIDE: return false;
    default: return true;
    }
}

STATUS ContentRecord(chunk_context *c, chunk_record *r) {
    switch (c->action) {
    case kContainsSomething: return Empty(r) ? NOERROR : Decided(c);
    case kContainsText: return IsTextRecord(r->signature) && r->length > kTextHeader ? Decided(c) : NOERROR;
    case kOnlyAttachments: return OnlyAttachments(c, r);
    case kComplexText: return Complex(c, r) ? Decided(c) : NOERROR;
    default: return NOERROR;
    }
}

}  // namespace

const chunk_action_hooks kContentActions = {nullptr, nullptr, ContentRecord, nullptr};
