// Insertion of anchors (2351) and links (2353) at the edges of the chunk's parts. The link
// is made by the link generator from the chunk's link strings and kind; an anchor is a
// named anchor record with an empty text, the anchor nearest the part.
#include <cstring>

#include "toolkit/api/rtchunk.h"
#include "toolkit/chunk/action_writes.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/records/record_generators.h"
#include "zvp/addin.h"
#include "zvp/status.h"

namespace {

enum : WORD { kAnchor = 2351, kLink = 2353 };

constexpr DWORD kAnchorFixed = 12;
// The anchor record is built in the session's first scratch string.
constexpr DWORD kLongestAnchor = ZV_SCRATCH_SIZE - kAnchorFixed;

STATUS WriteAnchor(chunk_context *c) {
    const DWORD length = c->str1 ? c->p2 : 0;
    if (length > kLongestAnchor) {
        AddInLogMessageText("%s: An anchor name of %lu bytes is too long; no anchor was written", 0,
                            c->session->product_name, static_cast<unsigned long>(length));
        return CHUNK_STATUS_FAILED;
    }
    BYTE *record = reinterpret_cast<BYTE *>(c->session->scratch1);
    const WORD recordLength = static_cast<WORD>((kAnchorFixed + length + 1) & ~1u);
    std::memset(record, 0, recordLength);
    const WORD header[3] = {SIG_CD_ANCHOR, recordLength, static_cast<WORD>(length)};
    std::memcpy(record, header, sizeof header);
    if (length) std::memcpy(record + kAnchorFixed, c->str1, length);
    return CopyCDUpdated(record, SIG_CD_ANCHOR, recordLength, &c->writer);
}

STATUS Insert(chunk_context *c, chunk_record *, bool before) {
    STATUS status = NOERROR;
    if (c->action == kLink) {
        status = GenerateLinkFromEventData(c->str1, static_cast<WORD>(c->p1), c);
    } else if (c->action == kAnchor) {
        if (before) status = WriteAnchor(c);
        if (!status) status = GenerateCDText(nullptr, 0, nullptr, &c->writer);
        if (!status && !before) status = WriteAnchor(c);
    }
    MarkItemModified(c);
    return status;
}

}  // namespace

const chunk_action_hooks kLinkInsertActions = InsertionHooks<Insert>::kHooks;
