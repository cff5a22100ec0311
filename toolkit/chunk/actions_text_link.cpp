// Setting the URL of the chunk's URL links (55 with the LinkURL code): URL hotspots and URL
// resource references take the new URL. The new record is built in the operation's record
// work area; a URL that would not fit it is refused.
#include <cstring>

#include "toolkit/api/rtchunk.h"
#include "toolkit/chunk/action_writes.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/chunk/record_view.h"
#include "zvp/addin.h"
#include "zvp/status.h"

namespace {

constexpr DWORD kLinkURL = 2341;
constexpr DWORD kHotspotFixed = 16;
constexpr DWORD kResourceFixed = 28;
// The work area: the 16-byte record image and the 4,080 bytes behind it, one block.
constexpr DWORD kWorkArea = sizeof(chunk_context::link_record) + sizeof(chunk_context::append_area);
static_assert(offsetof(chunk_context, append_area) ==
                  offsetof(chunk_context, link_record) + sizeof(chunk_context::link_record),
              "the record image and the work area form one block");

STATUS TooLong(chunk_context *c, DWORD length) {
    AddInLogMessageText("%s: A URL of %lu bytes does not fit a link record; the link is left unchanged", 0,
                        c->session->product_name, static_cast<unsigned long>(length));
    return CHUNK_STATUS_FAILED;
}

// The fixed part (and hints) of the walked record followed by the URL, as the new record.
STATUS Rebuild(chunk_context *c, chunk_record *r, DWORD keep, DWORD lengthField, bool nul) {
    const DWORD url = static_cast<DWORD>(std::strlen(c->str1));
    if (keep + url + (nul ? 1 : 0) > kWorkArea) return TooLong(c, url);
    BYTE *area = c->link_record;
    std::memcpy(area, r->data, keep);
    std::memcpy(area + keep, c->str1, url + (nul ? 1 : 0));
    const WORD length = static_cast<WORD>(keep + url), count = static_cast<WORD>(url);
    std::memcpy(area + 2, &length, sizeof length);
    std::memcpy(area + lengthField, &count, sizeof count);
    r->data = area;
    r->length = length;
    c->found = 1;
    MarkItemModified(c);
    return NOERROR;
}

STATUS LinkURLRecord(chunk_context *c, chunk_record *r) {
    if (c->p1 != kLinkURL || !c->str1) return NOERROR;
    switch (r->signature) {
    case SIG_CD_HOTSPOTBEGIN:
    case SIG_CD_V4HOTSPOTBEGIN:
        if (r->length < kHotspotFixed || RecordWord(r->data, r->length, 4) != HOTSPOTREC_TYPE_URL ||
            !(RecordDword(r->data, r->length, 8) & HOTSPOTREC_RUNFLAG_URLDATA))
            return NOERROR;
        return Rebuild(c, r, kHotspotFixed, 12, true);
    case SIG_CD_RESOURCE:
    case SIG_CD_RESOURCE_FF71:
    case SIG_CD_RESOURCE_FF78:
    case SIG_CD_BACKGROUNDRESOURCE: {
        if (r->length < kResourceFixed || RecordWord(r->data, r->length, 8) != CDRESOURCE_TYPE_URL) return NOERROR;
        const DWORD hints = RecordWord(r->data, r->length, 14) + RecordWord(r->data, r->length, 16);
        if (kResourceFixed + hints > r->length) return NOERROR;
        return Rebuild(c, r, kResourceFixed + hints, 12, false);
    }
    default: return NOERROR;
    }
}

}  // namespace

const chunk_action_hooks kLinkURLActions = {nullptr, nullptr, LinkURLRecord, nullptr};
